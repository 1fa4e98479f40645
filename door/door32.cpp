// DOOR32.SYS: eleven text lines written by the host for each call. Hosts
// differ in small ways (line ends, a trailing blank line, what they put in
// the minutes and comm-type lines); the reader takes them all and says
// plainly which line is missing or wrong.
#include "door/door32.h"

#include <array>
#include <charconv>

#include "platform/os.h"

namespace {

constexpr int kLines = 11;
constexpr std::array<std::string_view, kLines> kLineNames = {
    "comm type", "comm handle",    "baud rate",    "BBS name",  "user record", "real name",
    "handle",    "security level", "minutes left", "emulation", "node number",
};
constexpr size_t kNameCapacity = 35;
constexpr uint8_t kAnsiBit = 0x08;    // record byte 675
constexpr uint8_t kAvatarBit = 0x02;  // record byte 676
constexpr uint8_t kFirstStatusPage = 1;
// How much of a line that is no number a message shows.
constexpr size_t kShownBytes = 20;
// The host that writes line 9 in seconds names itself so on line 4.
constexpr std::string_view kSecondsHost = "WWIV";
constexpr long kSecondsPerMinute = 60;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal number with an optional sign, blanks around it allowed.
bool ReadNumber(std::string_view text, long& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && p == end && !text.empty();
}

long Clamp(long v, long lo, long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Splits off up to kLines lines; CR LF, LF and a lone CR each end one.
// Returns the count; `ended` the count of those that had their line end.
int SplitLines(std::string_view text, std::array<std::string_view, kLines>& line, int& ended) {
  int count = 0;
  ended = 0;
  while (count < kLines && !text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    line[count++] = text.substr(0, end);
    if (end == std::string_view::npos) break;
    ++ended;
    const size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return count;
}

std::string LineName(int index) {
  return "line " + std::to_string(index + 1) + " (" + std::string(kLineNames[index]) + ")";
}

// The host names itself on line 4 ("WWIV 5.9.0").
bool WritesSeconds(std::string_view bbsName) {
  bbsName = Trim(bbsName);
  return bbsName.substr(0, kSecondsHost.size()) == kSecondsHost &&
         (bbsName.size() == kSecondsHost.size() || bbsName[kSecondsHost.size()] == ' ');
}

}  // namespace

std::string ShownBytes(std::string_view text, size_t most) {
  std::string shown;
  for (size_t i = 0; i < text.size() && i < most; ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      shown.push_back(static_cast<char>(b));
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown.push_back(kHex[b >> 4]);
      shown.push_back(kHex[b & 0x0F]);
    }
  }
  if (text.size() > most) shown += "...";
  return shown;
}

bool ParseDoor32(std::string_view text, Door32Drop& drop, std::string& error) {
  // 1. Split into lines.
  std::array<std::string_view, kLines> line{};
  int ended = 0;
  const int count = SplitLines(text, line, ended);
  if (count < kLines) {
    error = LineName(count) + " is missing";
    return false;
  }
  // 2. Numbers the session depends on must be numbers; the others fall back.
  long n[kLines] = {};
  for (int i : {7, 8, 9, 10}) {
    if (!ReadNumber(line[i], n[i])) {
      error = LineName(i) + " is not a number: \"" + ShownBytes(line[i], kShownBytes) + "\"";
      return false;
    }
  }
  for (int i : {0, 2, 4}) ReadNumber(line[i], n[i]);
  long handle = -1;
  if (!ReadNumber(line[1], handle) || handle < 0 || handle > 1 << 20) handle = -1;
  // 3.
  drop.commType = static_cast<int>(Clamp(n[0], -1, 9));
  drop.commHandle = static_cast<int>(handle);
  drop.baudRate = n[2];
  drop.bbsName = std::string(Trim(line[3]));
  drop.userRecord = n[4];
  drop.realName = std::string(Trim(line[5]));
  drop.handle = std::string(Trim(line[6]));
  drop.security = n[7];
  // The caller's time, whichever unit the host counts it in.
  drop.minutesLeft = WritesSeconds(line[3]) ? n[8] / kSecondsPerMinute : n[8];
  drop.emulation = static_cast<int>(Clamp(n[9], -1, 99));
  drop.node = static_cast<int>(Clamp(n[10], -1, kDoor32HighestNode + 1));
  drop.nodeText = ShownBytes(Trim(line[10]), kShownBytes);
  return true;
}

std::string FindDoor32(std::string_view pathOrDirectory) {
  std::string given(pathOrDirectory);
  if (given.empty()) return {};
  std::string inside = given;
  if (inside.back() != '/' && inside.back() != '\\') inside.push_back('/');
  inside += kDoor32Name;
  // A directory holding the file, or the file itself (any case). Whatever
  // stands under the name inside counts, so that the reader can say what it
  // is rather than the door looking elsewhere.
  std::string found;
  if (EntryAt(inside) != EntryKind::None)
    found = HostPath(inside);
  else if (const EntryKind kind = EntryAt(given);
           kind != EntryKind::None && kind != EntryKind::Directory)
    found = HostPath(given);
  // A full path, so that messages name the file wherever the door runs.
  if (!found.empty() && found[0] != '/') found = CurrentDirectory() + "/" + found;
  return found;
}

bool ReadDoor32File(const std::string& path, Door32Drop& drop, std::string& error) {
  const std::string what = std::string(kDoor32Name) + ": " + path + ": ";
  DosFile file;
  // Only a plain file: a FIFO is not waited on, a planted link not followed.
  if (!file.OpenRegular(path, FileAccess::Read, FileShare::DenyWrite)) {
    const bool directory = EntryAt(path) == EntryKind::Directory;
    error = what + (directory ? std::string("a directory, not a file")
                              : "cannot be opened: " + file.Reason());
    return false;
  }
  // One byte more than a DOOR32.SYS may hold tells a cut one.
  std::string text(static_cast<size_t>(kDoor32MaxSize + 1), '\0');
  long got = 0;
  for (long r = 1; r > 0 && got <= kDoor32MaxSize; got += r) {
    r = file.Read(text.data() + got, kDoor32MaxSize + 1 - got);
    if (r < 0) {
      error = what + "read error: " + file.Reason();
      return false;
    }
    if (r == 0) break;
  }
  file.Close();
  const bool cut = got > kDoor32MaxSize;
  text.resize(static_cast<size_t>(cut ? kDoor32MaxSize : got));
  if (cut) {
    std::array<std::string_view, kLines> line{};
    int ended = 0;
    SplitLines(text, line, ended);
    if (ended < kLines) {
      error = what + LineName(ended) + " is too long (the file is over " +
              std::to_string(kDoor32MaxSize) + " bytes)";
      return false;
    }
  }
  std::string why;
  if (!ParseDoor32(text, drop, why)) {
    error = what + why;
    return false;
  }
  drop.path = path;
  return true;
}

void BuildDoor32Record(const Door32Drop& drop, bool remote, ExitInfoRecord& record) {
  record.bytes.fill(0);
  // Speed 0 marks a local call; a remote caller always has one, and the
  // field holds no more than a word.
  uint16_t baud = 0;
  if (remote)
    baud = static_cast<uint16_t>(drop.baudRate > 0 ? Clamp(drop.baudRate, 1, 65535)
                                                   : kDoor32DefaultBaud);
  record.SetWord(ExitInfoRecord::kBaudRate, baud);
  record.SetString(ExitInfoRecord::kUserName, kNameCapacity, drop.realName);
  record.SetString(ExitInfoRecord::kUserHandle, kNameCapacity, drop.handle);
  record.SetSecurityLevel(static_cast<uint16_t>(Clamp(drop.security, 0, 65535)));
  // Some hosts write a fixed "plenty" here: anything beyond a day is a day,
  // and the time-limit watchdog still runs.
  record.SetTimeLeft(static_cast<uint16_t>(Clamp(drop.minutesLeft, 1, kDoor32MostMinutes)));
  if (drop.emulation > 0) record.SetByte(ExitInfoRecord::kAttribute, kAnsiBit);
  if (drop.emulation == 2) record.SetByte(ExitInfoRecord::kAttribute2, kAvatarBit);
  record.SetWord(ExitInfoRecord::kScreenLength, kDoor32ScreenLength);
  record.SetWord(
      ExitInfoRecord::kUserRecord,
      static_cast<uint16_t>(static_cast<int16_t>(Clamp(drop.userRecord, -32768, 32767))));
  record.SetStatusPage(kFirstStatusPage);
}
