// The serial link: thin operations over the serial driver (the FOSSIL
// functions), each a no-op while no port is in use (SerialPort 255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

constexpr uint16_t kNoPort = 255;
// FOSSIL port in use: 0 = COM1, ...; 255 = none.
extern uint16_t SerialPort;

// Function 04h: opens SerialPort; a refusal prints the fossil message and
// ends the door with errorlevel 0.
void LinkOpen();
// Function 05h: releases the port without hanging up.
void LinkClose();
// Function 03h: the status word (0 with no port).
uint16_t LinkStatus();
// Sends one byte, only with carrier and outside LocalMode; a full send
// buffer is waited for within the bound LinkDrain keeps.
void LinkSendByte(uint8_t byte);
// LinkSendByte for every byte, in order.
void LinkSendString(std::string_view text);
// Bytes given to the two above since program start, sent or not (in
// LocalMode, without carrier): how much output the door has written.
uint64_t LinkBytesOffered();
// True when a received byte waits.
bool LinkDataReady();
// True when the driver knows its status unchanged since the last one read
// here, which said carrier and room to send: nothing received, nothing new
// to see. Counts as a status read for the carrier test of sending.
bool LinkQuiet();
// LinkQuiet, answered with how many bytes LinkSendQuiet may take from now
// with the link as quiet after them (nothing pushed to the system, so no
// new look at the descriptors): every status test those bytes would make
// finds what this one did. 0 when not quiet.
size_t LinkQuietFor();
// LinkSendString for bytes within what LinkQuietFor allowed, in one call
// to the driver.
void LinkSendQuiet(std::string_view text);
// One received byte; call only after LinkDataReady (0 with no port).
uint8_t LinkReceiveByte();
// True while the carrier (the peer) is there.
bool LinkCarrier();
// Waits until everything sent has left, or the carrier is gone (or a
// termination signal is pending), but no longer than the queued bytes need
// at the line's speed (a few seconds at least, half a minute at most):
// then what is left is dropped, and until the output is seen empty again
// every later wait drops at once.
void LinkDrain();
// Nothing wakes the door when its output has left: a wait for it looks
// again after the first of these, each time twice as long up to the second.
constexpr int kOutputLookFirstMs = 1, kOutputLookLongestMs = 8;
// Function 09h, then a break of 250 ms when MODEM.RA asks for one.
void LinkPurgeOutput();
// Function 06h: lowering DTR hangs up.
void LinkSetDtr(bool raise);
// Pushes queued bytes out without waiting (end of a chunk, before waits).
void LinkFlush();
// Opens the caller's port at door start and after an external command.
void OpenDoorPort();
// At door start: an ANSI or AVATAR caller's terminal is asked whether it
// draws UTF-8, where the sysop left that to the terminal (the driver
// knows). A plain-text terminal would show the question, and a local
// session has nobody to ask.
void LinkAskCharset();
// The longest the door waits for the terminal's answer. A terminal answers
// at once, so the wait is the line's round trip: a telnet caller across an
// ocean (300 ms at worst), or a 2400 bit/s modem for the 15 bytes of
// question and answer (65 ms), is inside it, and a terminal that does not
// answer delays the start by no more than this. An answer that comes
// later still is a terminal report among the keys, and the caller's
// charset stays CP437.
constexpr int kCharsetAnswerWaitMs = 500;

// The message of a refused port, before the errorlevel 0.
constexpr std::string_view kFossilFailureText = "Unable to initialize fossil driver!!";

// Signals from outside. A wait that must end on a signal but cannot act on
// it (LinkDrain) holds the signal here; the next session check takes it.
bool OutsideSignalPending();
OutsideSignal TakeOutsideSignal();

// Program-start state again (tests).
void ResetLink();
