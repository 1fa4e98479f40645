// The BBS log, and the node files through which the nodes of one system
// tell each other what their callers do and leave each other messages.
// Each file is opened and closed within the one operation.
#include <string>

#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "output/device.h"
#include "output/info_codes.h"
#include "platform/os.h"
#include "platform/platform.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr size_t kNodePathCapacity = 60;
constexpr size_t kUserDoesMax = 70;
// A node message larger than this is no message; we show its start.
constexpr long kNodeMessageMax = 65536;
constexpr char kWaitForEnter = 0x01;

std::string Two(int v) { return PadLeft(IntToText(v), 2, '0'); }

std::string NodeText() { return IntToText(DoorSession.NodeNumber); }

bool MultiNode() { return DoorSession.ConfigByte(ConfigRa::kMultiLine) != 0; }

// Writes `text` as a whole new file (errors ignored).
void WriteWholeFile(const std::string& path, std::string_view text) {
  DosFile f;
  if (!f.Create(path, FileAccess::Write, FileShare::DenyWrite)) return;
  f.Write(text.data(), static_cast<long>(text.size()));
  f.Close();
}

// Shows one piece of a node message: its lines as text that cannot act on
// anybody's screen, since other callers wrote them.
void ShowMessageText(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += SafeText(line);
    if (nl == std::string_view::npos) break;
    out += "\r\n";
    text.remove_prefix(nl + 1);
  }
  if (!out.empty()) Write(out);
}

}  // namespace

std::string LogFilePath() {
  // The door's own log is a Linux path of ours, taken as it is.
  if (!DoorSession.OwnLogPath.empty()) return DoorSession.OwnLogPath;
  std::string path = DoorSession.LogPath();
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const size_t star = path.find("*N");
  if (star != std::string::npos) path.replace(star, 2, NodeText());
  return path;
}

std::string LogLine(std::string_view text) {
  const DateTime t = Sys().clock->Now();
  const std::string time = Two(t.hour) + ":" + Two(t.minute) + ":" + Two(t.second);
  if (DoorSession.ConfigByte(ConfigRa::kLogStyle) != 0) return time + "  " + std::string(text);
  const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  return "> " + Two(t.day) + "-" + kMonths[month - 1] + " " + time + " RA" +
         Two(DoorSession.NodeNumber) + " " + std::string(text);
}

void WriteLog(std::string_view text) {
  const std::string path = LogFilePath();
  if (path.empty()) return;
  // Appends from every node go one at a time, so that no line overwrites
  // another node's.
  DosFile f;
  if (!f.Open(path, FileAccess::Write, FileShare::DenyAll)) {
    if (f.Error() != kErrFileNotFound || !f.Create(path, FileAccess::Write, FileShare::DenyAll))
      return;
  }
  const std::string line = LogLine(text) + "\r\n";
  if (f.Seek(f.Size())) f.Write(line.data(), static_cast<long>(line.size()));
  f.Close();
}

std::string NodeFileDirectory() {
  const std::string sem =
      PathPrefix(DoorSession.ConfigString(ConfigRa::kSemPath, kNodePathCapacity));
  return sem.empty() ? PathPrefix(DoorSession.SystemDirectory) : sem;
}

void SetUserDoes(std::string_view text) {
  CopyCallerToUserOn();
  if (!MultiNode()) return;
  WriteWholeFile(NodeFileDirectory() + "UserDoes." + NodeText(),
                 std::string(text.substr(0, kUserDoesMax)) + "\r\n");
}

// Only a multi-node system has the file; on a single node we never wrote
// one, so there is nothing of ours to delete.
void ClearUserDoes() {
  if (!MultiNode()) return;
  RemoveFile(NodeFileDirectory() + "UserDoes." + NodeText());
}

void ShowNodeMessages() {
  if (!MultiNode()) return;
  const std::string path = NodeFileDirectory() + "NODE" + NodeText() + ".RA";
  DosFile f;
  if (!f.Open(path, FileAccess::Read, FileShare::DenyWrite)) return;
  long size = f.Size();
  if (size > kNodeMessageMax) size = kNodeMessageMax;
  std::string text(static_cast<size_t>(size), '\0');
  const long n = f.Read(text.data(), size);
  f.Close();
  if (n < 0) RunTimeFault(kErrDiskRead);
  text.resize(static_cast<size_t>(n));
  std::string_view rest = text;
  for (;;) {
    const size_t wait = rest.find(kWaitForEnter);
    ShowMessageText(rest.substr(0, wait));
    if (wait == std::string_view::npos) break;
    DoorReadKeyOf("\r");
    rest.remove_prefix(wait + 1);
  }
  RemoveFile(path);
}
