// Door start: DoorInit before the board's code, DoorStart once the board has
// its own data. Every message here goes to the local screen only; every
// start-up failure ends the door with errorlevel 0.
#include "door/session.h"

#include <cstdio>

#include "door/drop_choice.h"
#include "door/exit.h"
#include "door/hooks.h"
#include "door/kit.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/device.h"
#include "output/terminal.h"
#include "platform/bytes.h"
#include "platform/monitor.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "zaru/door.h"

namespace {

// The names as the door writes them; the platform matches them ignoring case.
constexpr std::string_view kExitInfoName = "EXITINFO.BBS";
constexpr std::string_view kConfigSearchName = "Config.RA";
constexpr std::string_view kConfigWorkName = "Config.Ra";
constexpr std::string_view kConfigSystemName = "Config.RA";
constexpr std::string_view kModemWorkName = "Modem.Ra";
constexpr std::string_view kModemSystemName = "Modem.RA";
constexpr std::string_view kDorInfoName = "DorInfo1.Def";
constexpr std::string_view kUserOnName = "UserOn.BBS";
constexpr std::string_view kDefaultLogName = "ZARU.LOG";
constexpr size_t kLogPathCapacity = 60;
constexpr size_t kSysPathCapacity = 60;
constexpr uint8_t kPresetColour = 7;

// DORINFO1.DEF: the fourth line names the port ("COM1"), its fourth
// character is the digit.
constexpr int kDorInfoPortLine = 4;
constexpr size_t kDorInfoPortColumn = 4;

// A start-up message, on its own line on the plain console.
void StartMessage(std::string_view line) { WriteLine(line); }

bool IsPathBlank(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b == 0x00 || b == 0x09 || b == 0x20 || b == 0xFF;
}

bool IsAbsolute(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return true;  // a DOS drive
  return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

// A path relative to the current directory made absolute, so that the
// write-back at exit finds the same file after the directory changed.
std::string FullPath(std::string_view path) {
  if (IsAbsolute(path)) return std::string(path);
  return PathPrefix(CurrentDirectory()) + std::string(path);
}

// Reads up to n bytes from the start of an open file into `buffer`; the rest
// of the buffer stays as it was. A read error is a run-time fault.
size_t ReadUpTo(DosFile& file, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    const long r = file.Read(buffer + got, static_cast<long>(n - got));
    if (r < 0) RunTimeFault(file.Error() != 0 ? file.Error() : kErrDiskRead);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Opens a BBS file read-only, others may read but not write: first under
// the work directory's name, then under the system directory's.
bool OpenBbsFile(DosFile& file, std::string_view workName, std::string_view systemName) {
  if (file.Open(DoorSession.WorkDirectory + std::string(workName), FileAccess::Read,
                FileShare::DenyWrite))
    return true;
  return file.Open(DoorSession.SystemDirectory + std::string(systemName), FileAccess::Read,
                   FileShare::DenyWrite);
}

// 1. CONFIG.RA in the current directory, else under the RA variable.
bool ConfigPresent() {
  if (FileExists(PathPrefix(CurrentDirectory()) + std::string(kConfigSearchName))) return true;
  bool found = false;
  const std::string ra = Sys().os->Getenv("RA", &found);
  return found && FileExists(PathPrefix(ra) + std::string(kConfigSearchName));
}

// 7. No usable system: say why and end the door.
[[noreturn]] void NoUsableSystem() {
  StartMessage(DoorSession.ConfigLoaded ? " \xFE Incompatible Remote Access version"
                                        : " \xFE No BBS system detected, halting !");
  EndDoor(0);
}

// The port digit of DORINFO1.DEF's fourth line (0 when the line is shorter).
// Lines end in CR LF, LF or a lone CR.
uint8_t PortDigitFrom(DosFile& file) {
  int line = 1;
  size_t column = 0;
  bool afterCr = false;
  uint8_t block[512];
  for (;;) {
    const long r = file.Read(block, sizeof block);
    if (r < 0) RunTimeFault(file.Error() != 0 ? file.Error() : kErrDiskRead);
    if (r == 0) return 0;
    for (long i = 0; i < r; ++i) {
      const uint8_t c = block[i];
      if (c == '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = c == '\r';
      if (c == '\r' || c == '\n') {
        if (line == kDorInfoPortLine) return 0;
        ++line;
        column = 0;
        continue;
      }
      ++column;
      if (line == kDorInfoPortLine && column == kDorInfoPortColumn)
        return static_cast<uint8_t>(c - '0');
    }
  }
}

// UserOn.BBS: the caller's line number; a later record with the caller's
// name replaces an earlier one. Stops at the end or at the first bad read.
void FindNodeNumber(DosFile& file) {
  const std::string name = DoorSession.ExitInfo.UserName();
  std::array<uint8_t, UserOnBbs::kRecordSize> record{};
  for (int32_t index = 0;; ++index) {
    long got = 0;
    while (got < static_cast<long>(record.size())) {
      const long r = file.Read(record.data() + got, static_cast<long>(record.size()) - got);
      if (r <= 0) return;
      got += r;
    }
    if (GetShortString(record.data(), UserOnBbs::kName, UserOnBbs::kNameCapacity) == name) {
      DoorSession.NodeNumber = record[UserOnBbs::kLine];
      DoorSession.UserOnIndex = index;
    }
  }
}

// The directory part of a path, with its separator ("" for a bare name).
std::string DirectoryOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A DOOR32.SYS session has no RA system to find: CONFIG.RA's values are the
// built-in presets unless a CONFIG.RA lies beside the drop file, and the
// log is the door's own unless that CONFIG.RA names one.
void DetectDoor32System() {
  const std::string dropDirectory = FullPath(DirectoryOf(DoorSession.Door32.path));
  DoorSession.SystemDirectory = PathPrefix(dropDirectory);
  DosFile config;
  if (config.Open(DoorSession.SystemDirectory + std::string(kConfigSystemName), FileAccess::Read,
                  FileShare::DenyWrite)) {
    ReadUpTo(config, DoorSession.ConfigImage.data(), kConfigImageSize);
    config.Close();
    DoorSession.ConfigLoaded = true;
    const std::string sysPath = DoorSession.ConfigString(ConfigRa::kSysPath, kSysPathCapacity);
    if (!PathPrefix(sysPath).empty()) DoorSession.SystemDirectory = PathPrefix(sysPath);
    if (!DoorSession.ConfigString(ConfigRa::kLogFileName, kLogPathCapacity).empty())
      DoorSession.OwnLogPath.clear();
  }
}

// A fatal signal ends the door as a run-time fault at the faulting address.
void OnFault(int faultNumber, uintptr_t address) { RunTimeFaultAt(faultNumber, address); }

}  // namespace

std::string PathPrefix(std::string_view directory) {
  while (!directory.empty() && IsPathBlank(directory.front())) directory.remove_prefix(1);
  while (!directory.empty() && IsPathBlank(directory.back())) directory.remove_suffix(1);
  std::string s;
  s.reserve(directory.size() + 1);  // the separator's room, so that adding it copies nothing
  s = directory;
  if (s.empty() || s.back() == ':' || s.back() == '\\' || s.back() == '/') return s;
  // Keep the form the directory was written in, so that messages read well.
  s.push_back(s.find('\\') != std::string::npos ? '\\' : '/');
  return s;
}

std::string DropDirectory() {
  return DoorSession.ConfigByte(ConfigRa::kMultiLine) ? DoorSession.WorkDirectory
                                                      : DoorSession.SystemDirectory;
}

void DoorInit() {
  // 0. The layers below reach the door through its slots from here on.
  InstallDoorHooks();
  // 1. No video segment and no multitasker on Linux: the console is the
  // screen, and the idle wait never spins.
  // 2. The exit step: EndDoor runs DoorExit once; fatal signals end the door
  // through the run-time fault path.
  InstallSignalHandlers(OnFault);
  // 3. The program's directory with its trailing separator.
  std::string program = Sys().os->ProgramPath();
  while (!program.empty() && program.back() != '/' && program.back() != '\\') program.pop_back();
  DoorSession.ProgramDirectory = program;
  // 4. Where the BBS started us.
  DoorSession.StartDirectory = CurrentDirectory();
  DoorSession.WorkDirectory = PathPrefix(DoorSession.StartDirectory);
  // 5. The sysop's hotkeys, and the session defaults.
  HotkeyTable.fill(nullptr);
  InstallSysopHotkeys();
  HotkeyDispatchOpen = true;
  TimeChargingSuspended = false;
  DoorSession.ComPortDigit = 0;
  DoorSession.NodeNumber = 1;
}

void DoorStart() {
  // The BBS's files, each looked up several times, in one or two directories.
  HoldLookups(true);
  // A record the door did not read for itself is not kept open.
  ForgetCallerExitInfo();
  // 1. Ctrl-Break is the console's raw mode on Linux; nothing to switch.
  DoorSession.ConfigLoaded = false;
  DoorSession.ExitInfoLoaded = false;
  DoorSession.DorInfoLoaded = false;
  // 2. A DOOR32.SYS session has no record file.
  if (!DoorSession.Door32Session)
    DoorSession.ExitInfoPath = FullPath(DoorSession.WorkDirectory + std::string(kExitInfoName));
  // 3.
  DoorSession.ExitInfo.bytes.fill(0);
  DoorSession.ConfigImage.fill(0);
  DoorSession.ModemImage.fill(0);
  // 4. The log path stays ours only when CONFIG.RA is too short to hold one:
  // beside the door's own files, not in a shared directory of programs.
  SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, kLogPathCapacity,
                 CutTo(zaru::DoorFile(kDefaultLogName), kLogPathCapacity));
  // 5.
  DoorSession.ConfigImage[ConfigRa::kStatBack] = kPresetColour;
  DoorSession.ConfigImage[ConfigRa::kWindFore] = kPresetColour;
  // 6.
  if (DoorSession.Door32Session)
    DetectDoor32System();
  else
    DetectBbs();
  // 7. Direct video and snow checking mean nothing to the cell console.
  // 8.
  if (DoorSession.DoorStarted) return HoldLookups(false);
  DoorSession.DoorStarted = true;
  // 9.
  ResetAttributes();
  Sys().console->ClearWindow(TextAttribute);
  // 10.
  ReadExitInfo();
  ReadDorInfo();
  // 11.
  LoadLanguage();
  // 12.
  ShellWaitText = "\r\n" + LangText(72) + "\r" + "\n";
  ShellBackText = "\r\n" + LangText(73) + "\r" + "\n";
  // 13.
  DoorSession.LocalMode = DoorSession.ExitInfo.BaudRate() == 0;
  // 14. DOORLINK may take the descriptor DOOR32.SYS names.
  if (DoorSession.Door32Session) Sys().serial->SetDoor32Handle(DoorSession.Door32.commHandle);
  OpenDoorPort();
  LinkAskCharset();
  // A caller's terminal that knows its size gives the page length.
  if (DoorSession.Door32Session && !DoorSession.LocalMode) {
    const int rows = Sys().serial->TerminalRows();
    if (rows >= 2)
      DoorSession.ExitInfo.SetWord(ExitInfoRecord::kScreenLength, static_cast<uint16_t>(rows));
  }
  // 15. The console takes the sysop's terminal only now, so that a failure
  // of the steps before stays readable on the terminal after the door ends.
  Sys().console->Resume();
  InstallDoorOutput();
  DoorSession.OutputInstalled = true;
  // 16.
  SessionCheck();
  // 17. A stored 0 asks for page 10: the status line stays off.
  StatusLine(DoorSession.ExitInfo.StatusPage() + 10);
  // 18.
  MinuteHook = DefaultMinuteHook;
  InactivityHook = DefaultInactivityHook;
  // 19.
  SetUserDoes(zaru::DoorIdentity().activity);
  // 20.
  ClearScreen();
  // 21. Once the node is known, a door without a terminal offers its screen
  // to the sysop's monitor.
  MonitorNodeKnown(DoorSession.NodeNumber);
  // From here on other nodes' changes to the directories count.
  HoldLookups(false);
}

void DetectBbs() {
  // 1.
  if (!ConfigPresent()) NoUsableSystem();
  // 2.
  DoorSession.SystemDirectory = PathPrefix(Sys().os->Getenv("RA"));
  // 3.
  DosFile config;
  if (OpenBbsFile(config, kConfigWorkName, kConfigSystemName)) {
    ReadUpTo(config, DoorSession.ConfigImage.data(), kConfigImageSize);
    config.Close();
    DoorSession.ConfigLoaded = true;
  } else {
    StartMessage("\xFE Error opening CONFIG.RA!");
  }
  // 4. From here on the system directory is CONFIG.RA's, not the variable's.
  DoorSession.SystemDirectory =
      PathPrefix(DoorSession.ConfigString(ConfigRa::kSysPath, kSysPathCapacity));
  if (DoorSession.ConfigByte(ConfigRa::kMultiLine) == 0)
    DoorSession.ExitInfoPath = FullPath(DoorSession.SystemDirectory + std::string(kExitInfoName));
  // 5.
  if (DoorSession.ConfigWord(ConfigRa::kVersion) < ConfigRa::kLowestVersion) NoUsableSystem();
  // 6.
  DosFile modem;
  if (!OpenBbsFile(modem, kModemWorkName, kModemSystemName)) {
    StartMessage("\xFE Error opening MODEM.RA");
    return;
  }
  ReadUpTo(modem, DoorSession.ModemImage.data(), kModemImageSize);
  modem.Close();
  DoorSession.ModemLoaded = true;
}

void ReadExitInfo() {
  if (DoorSession.Door32Session) {
    // Built once from DOOR32.SYS; after a shell it carries on as it was.
    if (DoorSession.ExitInfoLoaded) return;
    BuildDoor32Record(DoorSession.Door32, Door32Remote(), DoorSession.ExitInfo);
  } else {
    // 1.
    DosFile file;
    if (!file.Open(DoorSession.ExitInfoPath, FileAccess::Read, FileShare::DenyWrite)) {
      StartMessage("\xFE Error opening EXITINFO.BBS! (READ)");
      EndDoor(0);
    }
    // 2. A short file leaves the rest of the record as it was.
    ReadUpTo(file, DoorSession.ExitInfo.bytes.data(), ExitInfoRecord::kSize);
    HoldExitReserve(file);
  }
  // 3.
  if (DoorSession.ExitInfo.TimeLeft() == 0) DoorSession.ExitInfo.SetTimeLeft(1);
  // 4.
  DoorSession.AnsiCaller = (DoorSession.ExitInfo.Byte(ExitInfoRecord::kAttribute) & 0x08) != 0;
  DoorSession.AvatarCaller = (DoorSession.ExitInfo.Byte(ExitInfoRecord::kAttribute2) & 0x02) != 0;
  // 5.
  DoorSession.ExitInfoLoaded = true;
}

void ReadDorInfo() {
  if (DoorSession.Door32Session) {
    // The node comes from DOOR32.SYS, as the host counts its nodes, so that
    // the log, the status line and the monitor's socket all name that one.
    // DOORLINK names the link, so the port number only has to say "remote".
    const int node = DoorSession.Door32.node;
    DoorSession.NodeNumber =
        static_cast<uint16_t>(node >= 1 && node <= kDoor32HighestNode ? node : 1);
    DoorSession.ComPortDigit = Door32Remote() ? 1 : 0;
    return;
  }
  // 1.
  DosFile dorInfo;
  if (dorInfo.Open(DropDirectory() + std::string(kDorInfoName), FileAccess::Read,
                   FileShare::DenyNone)) {
    DoorSession.ComPortDigit = PortDigitFrom(dorInfo);
    DoorSession.DorInfoLoaded = true;
    dorInfo.Close();
  }
  // 2.
  DosFile userOn;
  if (!userOn.Open(DoorSession.SystemDirectory + std::string(kUserOnName), FileAccess::Read,
                   FileShare::DenyNone))
    return;
  // 3.
  FindNodeNumber(userOn);
  // 4.
  userOn.Close();
}

bool RaSystemPresent() { return ConfigPresent(); }

void StartDoor32Session(const Door32Drop& drop) {
  // Line 1 never decides, but a sysop who forgot DOORLINK should know why
  // the caller sees nothing.
  if (drop.commType != 0 && !Door32Remote()) {
    std::fprintf(stderr, "%s: comm type %d, but DOORLINK is not set: a local log-on\n",
                 drop.path.c_str(), drop.commType);
    std::fflush(stderr);
  }
  DoorSession.Door32Session = true;
  DoorSession.Door32 = drop;
  BuildDoor32Record(drop, Door32Remote(), DoorSession.ExitInfo);
}

bool Door32Remote() { return !Sys().os->Getenv("DOORLINK").empty(); }
