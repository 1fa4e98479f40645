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

}  // namespace

bool ParseDoor32(std::string_view text, Door32Drop& drop, std::string& error) {
  // 1. Split into lines; CR LF and LF both end one.
  std::array<std::string_view, kLines> line{};
  int count = 0;
  while (count < kLines && !text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line[count++] = l;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  if (count < kLines) {
    error = "line " + std::to_string(count + 1) + " (" + std::string(kLineNames[count]) +
            ") is missing";
    return false;
  }
  // 2. Numbers the session depends on must be numbers; the others fall back.
  long n[kLines] = {};
  for (int i : {7, 8, 9, 10}) {
    if (!ReadNumber(line[i], n[i])) {
      error = "line " + std::to_string(i + 1) + " (" + std::string(kLineNames[i]) +
              ") is not a number: \"" + std::string(line[i].substr(0, 20)) + "\"";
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
  drop.minutesLeft = n[8];
  drop.emulation = static_cast<int>(Clamp(n[9], -1, 99));
  drop.node = static_cast<int>(n[10]);
  return true;
}

std::string FindDoor32(std::string_view pathOrDirectory) {
  std::string given(pathOrDirectory);
  if (given.empty()) return {};
  std::string inside = given;
  if (inside.back() != '/' && inside.back() != '\\') inside.push_back('/');
  inside += kDoor32Name;
  // A directory holding the file, or the file itself (any case).
  std::string found;
  if (FileExists(inside))
    found = HostPath(inside);
  else if (FileExists(given))
    found = HostPath(given);
  // A full path, so that messages name the file wherever the door runs.
  if (!found.empty() && found[0] != '/') found = CurrentDirectory() + "/" + found;
  return found;
}

bool ReadDoor32File(const std::string& path, Door32Drop& drop, std::string& error) {
  const std::string what = std::string(kDoor32Name) + ": " + path + ": ";
  DosFile file;
  if (!file.Open(path, FileAccess::Read, FileShare::DenyWrite)) {
    error = what + "cannot be opened (error " + std::to_string(file.Error()) + ")";
    return false;
  }
  std::string text(static_cast<size_t>(kDoor32MaxSize), '\0');
  long got = 0;
  for (long r = 1; r > 0 && got < kDoor32MaxSize; got += r) {
    r = file.Read(text.data() + got, kDoor32MaxSize - got);
    if (r < 0) {
      error = what + "read error (error " + std::to_string(file.Error()) + ")";
      return false;
    }
    if (r == 0) break;
  }
  file.Close();
  text.resize(static_cast<size_t>(got));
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
  // Some hosts write seconds here, others a fixed "plenty": anything beyond a
  // day is a day, and the time-limit watchdog still runs.
  record.SetTimeLeft(static_cast<uint16_t>(Clamp(drop.minutesLeft, 1, kDoor32MostMinutes)));
  if (drop.emulation > 0) record.SetByte(ExitInfoRecord::kAttribute, kAnsiBit);
  if (drop.emulation == 2) record.SetByte(ExitInfoRecord::kAttribute2, kAvatarBit);
  record.SetWord(ExitInfoRecord::kScreenLength, kDoor32ScreenLength);
  record.SetWord(
      ExitInfoRecord::kUserRecord,
      static_cast<uint16_t>(static_cast<int16_t>(Clamp(drop.userRecord, -32768, 32767))));
  record.SetStatusPage(kFirstStatusPage);
}
