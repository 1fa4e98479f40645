// The serial link: thin operations over the serial driver, each a no-op
// while no port is in use (SerialPort 255).
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint16_t kNoPort = 255;
// FOSSIL port in use: 0 = COM1, ...; 255 = none.
extern uint16_t SerialPort;

void LinkOpen();
void LinkClose();
uint16_t LinkStatus();
void LinkSendByte(uint8_t byte);
void LinkSendString(std::string_view text);
bool LinkDataReady();
uint8_t LinkReceiveByte();
bool LinkCarrier();
// Waits until everything sent has left, or the carrier is gone.
void LinkDrain();
void LinkPurgeOutput();
void LinkSetDtr(bool raise);
// Pushes queued bytes out without waiting (end of a chunk, before waits).
void LinkFlush();
// Opens the caller's port at door start and after an external command.
void OpenDoorPort();

// Program-start state again (tests).
void ResetLink();
