// The door's process-wide session record, and the door start: finding the
// BBS, reading the caller's record and the drop files, opening the link and
// installing the output device.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door32.h"
#include "door/exitinfo.h"

constexpr size_t kConfigImageSize = 6331;
constexpr size_t kModemImageSize = 1159;

// CONFIG.RA offsets the door reads.
namespace ConfigRa {
constexpr size_t kVersion = 0;
constexpr size_t kTextPath = 812;
constexpr size_t kMsgBasePath = 995;
constexpr size_t kSysPath = 1056;
constexpr size_t kLogFileName = 1410;
constexpr size_t kDirectWrite = 1475;
constexpr size_t kSnowCheck = 1476;
constexpr size_t kAllowFileShells = 1496;
constexpr size_t kStatFore = 1524, kStatBack = 1525;
constexpr size_t kWindFore = 1528, kWindBack = 1529;
constexpr size_t kMultiLine = 1538;
constexpr size_t kLogStyle = 1547;
// Command of the sysop key Alt-Fn, n = 1..10 (String[60]).
constexpr size_t FKey(int n) { return 1491 + 61 * static_cast<size_t>(n); }
constexpr size_t kSemPath = 3027;
// Below this version word the system is too old for us.
constexpr uint16_t kLowestVersion = 0x0200;
}  // namespace ConfigRa

// MODEM.RA offsets the door reads.
namespace ModemRa {
constexpr size_t kSendBreak = 10;
constexpr size_t kErrorFreeString = 843;
}  // namespace ModemRa

// UserOn.BBS: one 214-byte record per node; only these fields are used.
namespace UserOnBbs {
constexpr size_t kRecordSize = 214;
constexpr size_t kName = 0;  // String[35]
constexpr size_t kNameCapacity = 35;
constexpr size_t kHandle = 36;  // String[35]
constexpr size_t kLine = 72;    // node number of the line
constexpr size_t kCity = 75;    // String[25]
}  // namespace UserOnBbs

// What other nodes see the caller doing while the door runs.
constexpr std::string_view kUserDoesText = "Using a door created with ZARU v3.00";

// The local screen of the DOS door was a video segment; here it is the
// console's cell buffer, Sys().console, so there is no segment field.
struct DoorSessionRecord {
  std::string ProgramDirectory;  // ends in a separator
  std::string StartDirectory;
  std::string WorkDirectory;  // StartDirectory by the path rule
  std::string SystemDirectory;
  std::string ExitInfoPath;
  ExitInfoRecord ExitInfo;
  std::array<uint8_t, kConfigImageSize> ConfigImage{};
  std::array<uint8_t, kModemImageSize> ModemImage{};
  bool ConfigLoaded = false, ModemLoaded = false, ExitInfoLoaded = false, DorInfoLoaded = false;
  bool DoorStarted = false;
  uint8_t ComPortDigit = 0;
  uint8_t NodeNumber = 1;
  int32_t UserOnIndex = 0;
  bool LocalMode = false;
  bool AnsiCaller = false, AvatarCaller = false;
  bool DesqviewPresent = false;  // no multitasker to detect on Linux; stays false
  bool OutputInstalled = false;  // DoorOutput is the standard output
  // A host without RA files: the record comes from DOOR32.SYS and lives in
  // memory only; nothing is written back.
  bool Door32Session = false;
  Door32Drop Door32;
  // The door's own log file, used when no CONFIG.RA names a log (DOOR32).
  std::string OwnLogPath;

  // A CONFIG.RA string field (clamped to the image).
  std::string ConfigString(size_t off, size_t capacity) const;
  uint8_t ConfigByte(size_t off) const { return ConfigImage[off]; }
  uint16_t ConfigWord(size_t off) const;
  // LogPath is the CONFIG.RA string at offset 1410 inside ConfigImage.
  std::string LogPath() const { return ConfigString(ConfigRa::kLogFileName, 60); }
};

extern DoorSessionRecord DoorSession;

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

// Program-start state again (tests).
void ResetDoorSession();
