// TODO(output): placeholder bodies until the output device is built.
#include "output/device.h"

std::string StopKeys;
void OutPut(std::string_view) {}
void OutPut(char) {}
void OutPut(unsigned char) {}
void OutFlush() {}
std::string SafeText(std::string_view callerText) { return std::string(callerText); }
void InstallDoorOutput() {}
void RestoreConsoleOutput() {}
void WriteChunk(std::string_view) {}
void ResetOutput() { StopKeys.clear(); }
