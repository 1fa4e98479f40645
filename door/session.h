// The door start: finding the BBS, reading the caller's record and the drop
// files, opening the link and installing the output device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door32.h"
#include "session/ra_files.h"
#include "session/session.h"

// The path rule: trims 00h, 09h, 20h and FFh from both ends and appends a
// separator unless the text is empty or ends in ":", "\" or "/". The
// separator is "\" for a DOS-form directory and "/" otherwise.
std::string PathPrefix(std::string_view directory);
// WorkDirectory when CONFIG.RA byte 1538 is set, else SystemDirectory.
std::string DropDirectory();

// Runs before the board's own code: directories, exit step, hotkey table.
void DoorInit();
// Brings the door up for the caller (see the steps in door/session.cpp).
void DoorStart();
// Finds the RA system and reads CONFIG.RA and MODEM.RA; ends the door
// (errorlevel 0) when there is no usable system.
void DetectBbs();
// Reads EXITINFO.BBS into the record (at start and again after a shell);
// ends the door (errorlevel 0) when it cannot be opened.
void ReadExitInfo();
// The port digit from DORINFO1.DEF and the node number from UserOn.BBS;
// a missing file changes nothing.
void ReadDorInfo();

// Whether an RA system is there for DetectBbs to find (CONFIG.RA in the
// current directory or under RA).
bool RaSystemPresent();
// Makes this a DOOR32.SYS session and builds the caller's record from it,
// so that the board can take the caller's name before DoorStart.
void StartDoor32Session(const Door32Drop& drop);
// In a DOOR32.SYS session, whether the caller is remote: DOORLINK says so
// (hosts write "local" in the comm-type line for remote callers too).
bool Door32Remote();
