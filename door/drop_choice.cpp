// The choice of the caller's drop file. Deliberate order: what the sysop
// names wins, and the node's own DOOR32.SYS beats the files a directory
// shared by all nodes may hold (a leftover EXITINFO.BBS, a general
// door32.sys), so that no caller is ever started on another caller's record.
#include "door/drop_choice.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "door/door32.h"
#include "door/exit.h"
#include "door/session.h"
#include "output/device.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kExitInfoName = "exitinfo.bbs";
constexpr size_t kShownArgument = 20;
constexpr long kMostMinutesArgument = 65535;

bool OpenExitInfo(DosFile& file, const std::string& path) {
  return file.Open(path, FileAccess::ReadWrite, FileShare::DenyNone);
}

// The open of the record that chose the RA start, and the path it opened.
DosFile chosenRecord;
std::string chosenRecordPath;

// A whole EXITINFO.BBS and a CONFIG.RA for DoorStart to find: the RA start
// works. `path` gets the record's path.
bool RaRecordUsable(std::string& path) {
  DosFile file;
  const std::string opened = OpenCallerExitInfo(file);
  if (opened.empty()) return false;
  const bool whole = file.Size() >= static_cast<long>(ExitInfoRecord::kSize);
  path = HostPath(opened);
  if (path.empty() || path[0] != '/') path = PathPrefix(CurrentDirectory()) + path;
  if (!whole || !RaSystemPresent()) return false;
  chosenRecord = std::move(file);
  chosenRecordPath = opened;
  return true;
}

// The one line of a drop file that cannot be used: on the plain console and
// on standard error (which hosts keep in their log), then errorlevel 1.
void SayOnStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Which drop file is taken and which others were in reach.
void SayWhichIsTaken(const std::string& taken, const std::vector<std::string>& left) {
  if (left.empty()) return;
  std::string line = "Drop file: " + taken + " is taken, not ";
  for (size_t i = 0; i < left.size(); ++i) line += (i == 0 ? "" : " nor ") + left[i];
  SayOnStandardError(line);
}

std::string Quoted(std::string_view argument) {
  return "\"" + ShownBytes(argument, kShownArgument) + "\"";
}

// Reads the DOOR32.SYS at `path` (refusing it with its line), applies the
// command line's minutes and node, and starts the session on it.
// A number as the command line gives one: at most five decimal digits, no
// sign, at most `most`.
bool ReadArgumentNumber(std::string_view text, long most, long& value) {
  if (text.empty() || text.size() > 5) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > most) return false;
  value = n;
  return true;
}

void StartOn(const std::string& path, const DropFileRequest& request, int nodeArgument) {
  Door32Drop drop;
  std::string error;
  if (!ReadDoor32File(path, drop, error)) RefuseStart(error);
  if (request.minutesGiven) {
    long minutes = 0;
    if (!ReadArgumentNumber(request.minutes, kMostMinutesArgument, minutes))
      RefuseStart(std::string(kDoor32Name) + ": --minutes " + Quoted(request.minutes) +
                  " is no count of minutes (0-65535)");
    drop.minutesLeft = minutes;
  }
  // One node number for the log, the status line and the monitor's socket.
  if (drop.node < 1 || drop.node > kDoor32HighestNode) {
    const int node = nodeArgument > 0 ? nodeArgument : 1;
    SayOnStandardError(std::string(kDoor32Name) + ": " + path + ": line 11 (node number) " +
                       drop.nodeText + " is no node number (1-65535): node " +
                       std::to_string(node) + " is used");
    drop.node = node;
  }
  StartDoor32Session(drop);
}

}  // namespace

void RefuseStart(const std::string& line) {
  WriteLine(line);
  // A console without a terminal shows its lines on standard error already.
  if (Sys().console->HasTerminal()) SayOnStandardError(line);
  EndDoor(kDropFileErrorlevel);
}

std::string OpenCallerExitInfo(DosFile& file) {
  if (chosenRecord.IsOpen()) {
    file = std::move(chosenRecord);
    return std::exchange(chosenRecordPath, {});
  }
  // The separator is always added; with RA unset the path names the root.
  const std::string viaRa = Sys().os->Getenv("RA") + "\\" + std::string(kExitInfoName);
  if (OpenExitInfo(file, viaRa)) return viaRa;
  if (OpenExitInfo(file, std::string(kExitInfoName))) return std::string(kExitInfoName);
  return {};
}

void ForgetCallerExitInfo() {
  if (chosenRecord.IsOpen()) chosenRecord.Close();
  chosenRecordPath.clear();
}

bool ReadNodeArgument(std::string_view text, int& node) {
  long value = 0;
  if (!ReadArgumentNumber(text, kDoor32HighestNode, value) || value < 1) return false;
  node = static_cast<int>(value);
  return true;
}

CallerDrop ChooseCallerDrop(const DropFileRequest& request) {
  std::string exitInfo;
  int node = 0;
  const bool nodeGiven = !request.node.empty();
  const bool nodeRead = nodeGiven && ReadNodeArgument(request.node, node);
  const bool ra = RaRecordUsable(exitInfo);
  const std::string here = CurrentDirectory();
  const std::string general = FindDoor32(here);
  std::vector<std::string> left;
  if (ra) left.push_back(exitInfo);
  // 1. What the sysop names wins, even over RA files in reach.
  if (request.named) {
    if (request.path.empty()) RefuseStart(std::string(kDoor32Name) + ": --dropfile names no file");
    const std::string path = FindDoor32(request.path);
    if (path.empty())
      RefuseStart(std::string(kDoor32Name) + ": cannot find " + request.path + " (--dropfile)");
    if (!general.empty() && general != path) left.push_back(general);
    SayWhichIsTaken(path + " (--dropfile)", left);
    StartOn(path, request, node);
    return CallerDrop::Door32;
  }
  if (nodeGiven && !nodeRead) {
    // The RA start has no use for it.
    if (ra) return CallerDrop::RaFiles;
    RefuseStart(std::string(kDoor32Name) + ": the node argument " + Quoted(request.node) +
                " is no node number (1-65535)");
  }
  // 2. The node argument names the node's own directory.
  const std::string nodeDirectory = PathPrefix(here) + "node" + std::to_string(node);
  const std::string own = nodeRead ? FindDoor32(nodeDirectory) : std::string();
  if (!own.empty()) {
    if (!general.empty()) left.push_back(general);
    SayWhichIsTaken(own + " (node argument " + std::to_string(node) + ")", left);
    StartOn(own, request, node);
    return CallerDrop::Door32;
  }
  // 3. The RA start, as it always was.
  if (ra) {
    if (!general.empty()) SayWhichIsTaken(exitInfo, {general});
    return CallerDrop::RaFiles;
  }
  // 4. A DOOR32.SYS where the door was started.
  if (!general.empty()) {
    StartOn(general, request, node);
    return CallerDrop::Door32;
  }
  if (nodeRead)
    SayOnStandardError(std::string(kDoor32Name) + ": none in " + nodeDirectory + " nor in " + here +
                       " (node argument " + std::to_string(node) + ")");
  return CallerDrop::None;
}
