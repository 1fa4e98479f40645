// Ending the door: every end, whatever causes it, goes through EndDoor,
// which runs DoorExit once and ends the process with the errorlevel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os.h"

// Ends the program with `errorlevel`; DoorExit runs first (once). Safe from
// any depth: called again while DoorExit runs (a fault, a failed write-back),
// it ends the process at once with the new errorlevel.
[[noreturn]] void EndDoor(int errorlevel);
// A run-time fault: an I/O error after a successful open (classic numbers:
// 2, 3, 4, 5, 6, 100 read error or short read, 101 write error, 103 file
// not open). Logged with the caller's code address, then EndDoor(number).
[[noreturn]] void RunTimeFault(int faultNumber);
// The same with a known code address (fatal signals).
[[noreturn]] void RunTimeFaultAt(int faultNumber, uintptr_t address);
// A run-time fault on a file, said first in one line on standard error
// (and in the log once the door has started, since only then is the log
// known): "Runtime error N: cannot OPERATION PATH: REASON".
[[noreturn]] void FileFault(int faultNumber, std::string_view operation, std::string_view path,
                            std::string_view reason);
// That line.
std::string FileFaultText(int faultNumber, std::string_view operation, std::string_view path,
                          std::string_view reason);

// The log line of a run-time fault; `address` is relative to the program's
// load address, shown as segment (high 16 bits) and offset (low 16 bits).
std::string RunTimeErrorText(int faultNumber, uint32_t address);

// The door's own last step (zaru::OnExit): run once, first, by DoorExit
// after the door has started, whatever ends it.
extern void (*DoorLastStep)();
// The exit step; called by EndDoor, never directly.
void DoorExit();
// Writes ExitInfoRecord back to ExitInfoPath (before shells and at exit).
// Ends the door with errorlevel 0 when the record was never read or the
// file cannot be opened (then says so on both screens, standard error and
// in the log).
void WriteExitInfo();
// Keeps one descriptor for the write-back from now on: `read`'s, the open
// the record was just read through (else a new one); `read` ends closed.
void HoldExitReserve(DosFile& read);
// True from the moment DoorExit begins: the watchdogs then stand still.
bool DoorExitRunning();

// Program-start state again (tests).
void ResetDoorExit();
