// Which drop file gives the caller's record: the RA files (EXITINFO.BBS
// with CONFIG.RA) or a host's DOOR32.SYS, and the command line's say in it.
#pragma once

#include <string>
#include <string_view>

#include "platform/os.h"
#include "zaru/door.h"

// What the command line says about the drop file (zaru/door.h).
using zaru::DropFileRequest;

// Where the caller's record is: the RA files, a DOOR32.SYS, or nowhere.
enum class CallerDrop { RaFiles, Door32, None };

// The errorlevel of a drop file that cannot be found or used.
constexpr int kDropFileErrorlevel = 1;

// Opens the caller's EXITINFO.BBS for reading and writing (the board's way
// of opening its files): through RA, else in the current directory. Returns
// the path opened, empty when neither opens. The open that chose the RA
// files is handed over the first time, at its start, instead of a second
// open of the same file.
std::string OpenCallerExitInfo(DosFile& file);
// Closes that open when nobody took it (the door runs on another record,
// or reads none of its own).
void ForgetCallerExitInfo();

// A start that cannot go on: its one line on the screen and on standard
// error (hosts keep it in their log), then errorlevel 1.
[[noreturn]] void RefuseStart(const std::string& line);

// Reads a node argument: a decimal number from 1 to 65535.
bool ReadNodeArgument(std::string_view text, int& node);

// Chooses the caller's drop file and, for DOOR32.SYS, starts the session on
// it. In this order: the DOOR32.SYS that --dropfile names; node<N>/door32.sys
// for the node argument N; the RA files, when a whole EXITINFO.BBS and a
// CONFIG.RA are there; door32.sys in the current directory. When more than
// one is in reach, one line on standard error says which is taken. What is
// named or found but cannot be used (no such file, not a plain file, a bad
// line, a bad node argument or --minutes) ends the door with one line on the
// screen and on standard error, errorlevel 1. None when nothing is found
// (the board then gives the RA start's own message).
CallerDrop ChooseCallerDrop(const DropFileRequest& request);
