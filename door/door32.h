// DOOR32.SYS, the drop file of the BBS hosts that write no RA record: its
// reader, and the caller's record built from it in the layout of
// EXITINFO.BBS, so that everything after the start works as in an RA call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/door32_drop.h"
#include "session/exitinfo.h"

// The name as hosts write it; found ignoring case.
constexpr std::string_view kDoor32Name = "DOOR32.SYS";
// A DOOR32.SYS larger than this is not one.
constexpr long kDoor32MaxSize = 4096;
// Minutes left beyond this are a host's quirk (a fixed "unlimited"): the
// session gets a day.
constexpr long kDoor32MostMinutes = 1440;
// Node numbers a host may give (line 11, or its node argument).
constexpr int kDoor32HighestNode = 65535;
// Lines per page when the caller's terminal does not tell.
constexpr uint16_t kDoor32ScreenLength = 24;
// The speed shown for a remote caller whose host writes none.
constexpr uint16_t kDoor32DefaultBaud = 38400;

// Reads the lines of a DOOR32.SYS text (CR LF, LF or CR; an empty 12th line
// and anything after the 11th are ignored). Line 9 of a host that counts
// seconds there (it names itself "WWIV" on line 4) is read as seconds. On a
// missing or malformed line returns false with `error` naming the line.
bool ParseDoor32(std::string_view text, Door32Drop& drop, std::string& error);
// The DOOR32.SYS that `pathOrDirectory` names: whatever stands under that
// name in the directory (so that the reader can refuse a directory or a
// FIFO there), else the path itself when it is no directory; empty when
// there is none.
std::string FindDoor32(std::string_view pathOrDirectory);
// Reads and parses the file, which must be a plain file of at most
// kDoor32MaxSize bytes; the error names the file and what is wrong.
bool ReadDoor32File(const std::string& path, Door32Drop& drop, std::string& error);
// Text from a drop file as a message may show it: printable ASCII as it is,
// any other byte as \xHH, at most `most` bytes.
std::string ShownBytes(std::string_view text, size_t most);
// The caller's record: zero but for the fields DOOR32.SYS gives. A local
// session (no DOORLINK) has speed 0, as RA marks a local call.
void BuildDoor32Record(const Door32Drop& drop, bool remote, ExitInfoRecord& record);
