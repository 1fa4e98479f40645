// The public start and end of a door: the identity the door gives itself,
// finding the caller's record the way hosts hand it over, and the facts a
// door reads about its caller.

#include "door/door32.h"
#include "door/drop_choice.h"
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
#include "platform/monitor.h"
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
// True when no caller's record was found at all.
bool NoCallerRecord = false;

constexpr std::string_view kDropFileOption = "--dropfile";
constexpr std::string_view kMinutesOption = "--minutes";

// An argument that reads as a number, signed or not: the node argument
// hosts pass, taken whatever its value so that a later number (a socket)
// is never taken for it.
bool LooksLikeNumber(std::string_view a) {
  if (!a.empty() && (a[0] == '-' || a[0] == '+')) a.remove_prefix(1);
  return !a.empty() && a[0] >= '0' && a[0] <= '9';
}

}  // namespace

void SetIdentity(const Identity& identity) {
  TheIdentity() = identity;
  SetEnvironmentPrefix(identity.envPrefix);
}

const Identity& DoorIdentity() { return TheIdentity(); }

void Init() {
  // Before anything is opened: a file must never become standard error.
  OpenStandardDescriptors();
  InstallLinuxPlatform();
  DoorInit();
}

void InitTool() {
  InstallLinuxOs();
  InstallDoorHooks();
}

bool ReadDropArgument(const std::vector<std::string>& arguments, size_t& i,
                      DropFileRequest& request) {
  const std::string& a = arguments[i];
  // The drop file's path and the minutes are no options, whatever letter
  // they start with.
  for (const std::string_view option : {kDropFileOption, kMinutesOption}) {
    std::string value;
    if (a == option) {
      if (i + 1 < arguments.size()) value = arguments[++i];
    } else if (a.starts_with(std::string(option) + "=")) {
      value = a.substr(option.size() + 1);
    } else {
      continue;
    }
    if (option == kDropFileOption) {
      request.named = true;
      request.path = std::move(value);
    } else {
      request.minutesGiven = true;
      request.minutes = std::move(value);
    }
    return true;
  }
  if (request.node.empty() && LooksLikeNumber(a)) request.node = a;
  return false;
}

bool ChooseCaller(const DropFileRequest& request) {
  // The same few names in the same directories, looked up again and again.
  HoldLookups(true);
  const CallerDrop drop = ChooseCallerDrop(request);
  HoldLookups(false);
  if (drop != CallerDrop::RaFiles) ForgetCallerExitInfo();
  // Without any record the RA start goes on to say what it misses.
  CallerOnRaFiles = drop != CallerDrop::Door32;
  NoCallerRecord = drop == CallerDrop::None;
  // A host without RA files has no BBS log: the door keeps its own.
  if (!CallerOnRaFiles) DoorSession.OwnLogPath = DoorFile(TheIdentity().logName);
  return CallerOnRaFiles;
}

std::string OpenRaRecord(DosFile& file) { return OpenCallerExitInfo(file); }

std::string CallerRecord() {
  const auto& bytes = DoorSession.ExitInfo.bytes;
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::string> Begin(int argc, char** argv) {
  Init();
  const std::vector<std::string> all(argv + 1, argv + argc);
  std::vector<std::string> rest;
  DropFileRequest request;
  for (size_t i = 0; i < all.size(); ++i)
    if (!ReadDropArgument(all, i, request)) rest.push_back(all[i]);
  ChooseCaller(request);
  return rest;
}

bool CallerFromRaFiles() { return CallerOnRaFiles; }

void Open() {
  // A monitor attaches to the node of this door's system only.
  MonitorSystemKnown(DoorDirectory());
  DoorStart();
}

bool Opened() { return DoorSession.OutputInstalled; }

std::vector<std::string> Start(int argc, char** argv) {
  std::vector<std::string> rest = Begin(argc, argv);
  if (NoCallerRecord)
    RefuseStart(TheIdentity().name +
                ": no caller's record: no EXITINFO.BBS of an RA system, no DOOR32.SYS");
  Open();
  return rest;
}

void End(int errorlevel) { EndDoor(errorlevel); }

void OnExit(void (*lastStep)()) { DoorLastStep = lastStep; }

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
  // An installed program lives in a shared bin/ directory, not beside its
  // files: <prefix>_DIR, when set, names the directory of the door's files.
  std::string chosen = Sys().os->Getenv(TheIdentity().envPrefix + "_DIR");
  if (!chosen.empty()) {
    if (chosen.back() != '/' && chosen.back() != '\\') chosen.push_back('/');
    return chosen;
  }
  // Else the directory of the program file itself, with its trailing
  // separator (empty when the path has no directory).
  std::string path = Sys().os->ProgramPath();
  while (!path.empty() && path.back() != '/' && path.back() != '\\') path.pop_back();
  return path;
}

std::string DoorFile(std::string_view name) { return DoorDirectory() + std::string(name); }

void Log(std::string_view text) { WriteLog(text); }

void SetActivity(std::string_view text) { SetUserDoes(text); }

std::string BuiltInText(int n) { return ::BuiltInText(n); }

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
  NoCallerRecord = false;
  ForgetCallerExitInfo();
  // As door init leaves them: the layers below reach the door through these.
  InstallDoorHooks();
}

}  // namespace zaru
