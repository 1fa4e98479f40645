// What a DOOR32.SYS drop file says, as the session record keeps it (the
// reader and the record built from it are the door's, door/door32.h).
#pragma once

#include <string>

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
  std::string nodeText;  // 11 as written (shown safely), for a message about it
};
