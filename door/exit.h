// Ending the door: every end, whatever causes it, goes through EndDoor,
// which runs DoorExit once and ends the process with the errorlevel.
#pragma once

#include <cstdint>

// Ends the program with `errorlevel`; DoorExit runs first (once).
[[noreturn]] void EndDoor(int errorlevel);
// A run-time fault: an I/O error after a successful open (classic numbers:
// 2, 3, 4, 5, 6, 100 read error or short read, 101 write error, 103 file
// not open). Logged with the caller's code address, then EndDoor(number).
[[noreturn]] void RunTimeFault(int faultNumber);
// The same with a known code address (fatal signals).
[[noreturn]] void RunTimeFaultAt(int faultNumber, uintptr_t address);

// The exit step; called by EndDoor, never directly.
void DoorExit();
// Writes ExitInfoRecord back to ExitInfoPath (before shells and at exit).
void WriteExitInfo();

// Program-start state again (tests).
void ResetDoorExit();
