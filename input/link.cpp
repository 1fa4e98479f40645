// TODO(input): placeholder bodies until the serial link is built.
#include "input/link.h"

uint16_t SerialPort = kNoPort;
void LinkOpen() {}
void LinkClose() {}
uint16_t LinkStatus() { return 0; }
void LinkSendByte(uint8_t) {}
void LinkSendString(std::string_view) {}
bool LinkDataReady() { return false; }
uint8_t LinkReceiveByte() { return 0; }
bool LinkCarrier() { return false; }
void LinkDrain() {}
void LinkPurgeOutput() {}
void LinkSetDtr(bool) {}
void LinkFlush() {}
void OpenDoorPort() {}
void ResetLink() { SerialPort = kNoPort; }
