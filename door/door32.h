// DOOR32.SYS, the drop file of the BBS hosts that write no RA record: its
// reader, and the caller's record built from it in the layout of
// EXITINFO.BBS, so that everything after the start works as in an RA call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/exitinfo.h"

// What DOOR32.SYS says, one field per line.
struct Door32Drop {
  std::string path;      // the file read
  int commType = 0;      // 1: 0 local, 1 serial, 2 telnet (never trusted: see Door32Remote)
  int commHandle = -1;   // 2: the descriptor of the caller's connection
  long baudRate = 0;     // 3
  std::string bbsName;   // 4
  long userRecord = 0;   // 5
  std::string realName;  // 6
  std::string handle;    // 7
  long security = 0;     // 8
  long minutesLeft = 0;  // 9
  int emulation = 0;     // 10: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, 4 max graphics
  int node = 1;          // 11
};

// The name as hosts write it; found ignoring case.
constexpr std::string_view kDoor32Name = "DOOR32.SYS";
// A DOOR32.SYS larger than this is not one.
constexpr long kDoor32MaxSize = 4096;
// Minutes left beyond this are a host's quirk (seconds, or "unlimited"):
// the session gets a day.
constexpr long kDoor32MostMinutes = 1440;
// Lines per page when the caller's terminal does not tell.
constexpr uint16_t kDoor32ScreenLength = 24;
// The speed shown for a remote caller whose host writes none.
constexpr uint16_t kDoor32DefaultBaud = 38400;

// Reads the lines of a DOOR32.SYS text (CR LF or LF; an empty 12th line and
// anything after the 11th are ignored). On a missing or malformed line
// returns false with `error` naming the line.
bool ParseDoor32(std::string_view text, Door32Drop& drop, std::string& error);
// The DOOR32.SYS that `pathOrDirectory` names: the file itself, or the one in
// that directory; empty when there is none.
std::string FindDoor32(std::string_view pathOrDirectory);
// Reads and parses the file; the error names the file and what is wrong.
bool ReadDoor32File(const std::string& path, Door32Drop& drop, std::string& error);
// The caller's record: zero but for the fields DOOR32.SYS gives. A local
// session (no DOORLINK) has speed 0, as RA marks a local call.
void BuildDoor32Record(const Door32Drop& drop, bool remote, ExitInfoRecord& record);
