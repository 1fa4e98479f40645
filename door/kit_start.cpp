// The public start and end of a door: the identity the door gives itself,
// finding the caller's record the way hosts hand it over, and the facts a
// door reads about its caller.
#include <cstdio>

#include "door/door32.h"
#include "door/exit.h"
#include "door/hooks.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/colour_codes.h"
#include "output/device.h"
#include "output/display.h"
#include "output/local_terminal.h"
#include "platform/environment.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "zaru/door.h"

namespace zaru {

namespace {

// Made on first use: a door may set its identity from a static initialiser.
Identity& TheIdentity() {
  static Identity identity;
  return identity;
}
bool CallerOnRaFiles = true;

constexpr std::string_view kDropFileOption = "--dropfile";
constexpr std::string_view kExitInfoName = "exitinfo.bbs";
constexpr size_t kExitInfoSize = 2363;
constexpr size_t kNodeArgumentDigits = 3;
constexpr int kStartFailure = 1;

bool IsNodeArgument(std::string_view a) {
  if (a.empty() || a.size() > kNodeArgumentDigits) return false;
  for (char c : a)
    if (c < '0' || c > '9') return false;
  return true;
}

// A whole EXITINFO.BBS (through RA or here) and an RA system for the door
// start to find: the RA start is the one taken.
bool RaRecordUsable() {
  if (!RaSystemPresent()) return false;
  for (const std::string& path :
       {Sys().os->Getenv("RA") + "\\" + std::string(kExitInfoName), std::string(kExitInfoName)}) {
    DosFile file;
    if (file.Open(path, FileAccess::Read, FileShare::DenyNone))
      return file.Size() >= static_cast<long>(kExitInfoSize);
  }
  return false;
}

// A start that cannot go on: one line on standard error (hosts keep it in
// their log) and on the console, then the end.
[[noreturn]] void StartFailure(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", TheIdentity().name.c_str(), line.c_str());
  std::fflush(stderr);
  EndDoor(kStartFailure);
}

}  // namespace

void SetIdentity(const Identity& identity) {
  TheIdentity() = identity;
  SetEnvironmentPrefix(identity.envPrefix);
}

const Identity& DoorIdentity() { return TheIdentity(); }

std::vector<std::string> Begin(int argc, char** argv) {
  // Before anything is opened: a file must never become standard error.
  OpenStandardDescriptors();
  InstallLinuxPlatform();
  DoorInit();
  std::vector<std::string> rest;
  std::string dropFile;
  int node = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == kDropFileOption) {
      if (i + 1 < argc) dropFile = argv[++i];
      continue;
    }
    if (a.starts_with(std::string(kDropFileOption) + "=")) {
      dropFile = std::string(a.substr(kDropFileOption.size() + 1));
      continue;
    }
    if (node == 0 && IsNodeArgument(a)) node = std::stoi(std::string(a));
    rest.emplace_back(a);
  }
  CallerOnRaFiles = true;
  if (dropFile.empty() && RaRecordUsable()) return rest;
  std::string path = FindDoor32(dropFile.empty() ? std::string_view(".") : dropFile);
  if (path.empty() && dropFile.empty() && node > 0)
    path = FindDoor32("node" + std::to_string(node));
  if (path.empty()) {
    if (!dropFile.empty())
      StartFailure(std::string(kDoor32Name) + ": cannot find " + dropFile + " (--dropfile)");
    return rest;
  }
  Door32Drop drop;
  std::string error;
  if (!ReadDoor32File(path, drop, error)) StartFailure(error);
  StartDoor32Session(drop);
  CallerOnRaFiles = false;
  // A host without RA files has no BBS log: the door keeps its own.
  DoorSession.OwnLogPath = DoorFile(TheIdentity().logName);
  return rest;
}

bool CallerFromRaFiles() { return CallerOnRaFiles; }

void Open() { DoorStart(); }

bool Opened() { return DoorSession.OutputInstalled; }

std::vector<std::string> Start(int argc, char** argv) {
  std::vector<std::string> rest = Begin(argc, argv);
  if (CallerOnRaFiles && !RaRecordUsable())
    StartFailure("no caller's record: no EXITINFO.BBS of an RA system, no DOOR32.SYS here");
  Open();
  return rest;
}

void End(int errorlevel) { EndDoor(errorlevel); }

void Fault(int number, std::string_view operation, std::string_view path, std::string_view reason) {
  FileFault(number, operation, path, reason);
}

void Fault(int number) { RunTimeFault(number); }

Caller TheCaller() {
  const ExitInfoRecord& r = DoorSession.ExitInfo;
  Caller c;
  c.name = r.UserName();
  c.handle = r.UserHandle();
  c.city = r.UserLocation();
  c.node = DoorSession.NodeNumber;
  c.securityLevel = r.SecurityLevel();
  c.minutesLeft = r.TimeLeft();
  c.local = DoorSession.LocalMode;
  c.ansi = DoorSession.AnsiCaller;
  c.avatar = DoorSession.AvatarCaller;
  c.screenRows = r.ScreenLength() >= 2 ? r.ScreenLength() : 24;
  return c;
}

std::string DoorDirectory() {
  std::string directory = Sys().os->Getenv(TheIdentity().envPrefix + "_DIR");
  if (directory.empty()) {
    directory = Sys().os->ProgramPath();
    while (!directory.empty() && directory.back() != '/') directory.pop_back();
  } else if (directory.back() != '/') {
    directory.push_back('/');
  }
  return directory;
}

std::string DoorFile(std::string_view name) { return DoorDirectory() + std::string(name); }

void Log(std::string_view text) { WriteLog(text); }

void SetActivity(std::string_view text) { SetUserDoes(text); }

void ResetKitState() {
  ResetDoorSession();
  ResetDoorExit();
  ResetKit();
  ResetLink();
  ResetKeys();
  ResetWatchdogs();
  ResetOutput();
  ResetLocalTerminal();
  ResetColourCodes();
  ResetDisplay();
  SetIdentity({});
  CallerOnRaFiles = true;
  // As door init leaves them: the layers below reach the door through these.
  InstallDoorHooks();
}

}  // namespace zaru
