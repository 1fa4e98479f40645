// The door's process-wide session record: what every layer above the
// platform reads about the call (directories, the CONFIG.RA and MODEM.RA
// images, the caller's record, node, port, graphics mode, start state).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "session/door32_drop.h"
#include "session/exitinfo.h"
#include "session/ra_files.h"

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
  uint16_t NodeNumber = 1;  // RA counts to 255, DOOR32.SYS hosts to 65535
  int32_t UserOnIndex = 0;
  bool LocalMode = false;
  bool AnsiCaller = false, AvatarCaller = false;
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

// Program-start state again (tests).
void ResetDoorSession();
