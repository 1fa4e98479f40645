// make-bbs: a small RemoteAccess 2.x system for one caller on one node, so
// that the door can be started without a real BBS. Every file holds the
// fields the door reads at their offsets, the rest zero, as a real system's
// files would look to it.
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "platform/bytes.h"
#include "platform/os.h"
#include "session/exitinfo.h"
#include "session/ra_files.h"
#include "tools/sysop.h"
#include "zaru/door.h"

namespace {

namespace fs = std::filesystem;

enum class Graphics { Plain, Ansi, Avatar, Rip };

struct BbsOptions {
  std::string directory;
  std::string name = "Test Caller";
  std::string handle;
  Graphics graphics = Graphics::Ansi;
  int minutes = 60;
  int node = 1;
  bool multiNode = false;
  bool force = false;  // replace the files of a test BBS already there
  int baud = 0;        // 0: a local log-on
  int com = 1;
  int security = 100;
  int screenLength = 24;
};

constexpr size_t kModemFileSize = 1287;
constexpr size_t kLanguageRecordSize = 466;
constexpr size_t kUserOnRecordSize = 214;

// CONFIG.RA fields the door does not read itself but a sysop expects.
constexpr size_t kConfigMsgBasePath = 995, kConfigSystemName = 1258, kConfigSysop = 1374;
// EXITINFO.BBS fields besides those the door names.
constexpr size_t kExitLoginTime = 1278, kExitLoginDate = 1284, kExitScreenWidth = 1155;
constexpr size_t kExitStatusPage = 2263, kExitDoesAvatar = 2275;
// USERON.BBS fields.
constexpr size_t kUserOnBaud = 73, kUserOnStatus = 101, kUserOnNoCalls = 212;
constexpr uint8_t kUserOnInDoor = 3;
// LANGUAGE.RA fields.
constexpr size_t kLangName = 0, kLangAttribute = 21, kLangDefName = 22, kLangTextPath = 144;

// The highest text number that has a built-in English text.
constexpr int kLastEnglishText = 653;
// The more prompt is a hot-key prompt, which ends in 255 in a .RAL file.
constexpr int kMorePrompt = 68;

uint8_t* At(std::string& f) { return reinterpret_cast<uint8_t*>(f.data()); }
void PutString(std::string& f, size_t off, size_t capacity, const std::string& text) {
  SetShortString(At(f), off, capacity, text);
}
void PutWord(std::string& f, size_t off, int v) { SetWord(At(f), off, static_cast<uint16_t>(v)); }

// A file made afresh: whatever held the name before (with --force) goes
// first, so that a link planted there is not written through.
bool WriteBytes(const fs::path& path, const std::string& bytes, std::string& why) {
  RemoveFile(path.string());
  DosFile out;
  if (!out.CreateNew(path.string(), FileAccess::Write, FileShare::DenyNone) ||
      !out.Write(bytes.data(), static_cast<long>(bytes.size())) || !out.Close()) {
    why = out.Reason();
    return false;
  }
  return true;
}

std::string Slash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

// "MM-DD-YY" and "HH:MM" of the local time now.
std::string Stamp(const char* format) {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, format, std::localtime(&now));
  return text;
}

std::string ConfigRaFile(const BbsOptions& o) {
  std::string f(kConfigImageSize, '\0');
  PutWord(f, ConfigRa::kVersion, 0x0200);
  PutString(f, ConfigRa::kSysPath, 60, Slash(o.directory));
  PutString(f, kConfigMsgBasePath, 60, Slash(o.directory));
  PutString(f, ConfigRa::kTextPath, 60, Slash(o.directory) + "TEXT/");
  PutString(f, ConfigRa::kLogFileName, 60, Slash(o.directory) + "RA.LOG");
  PutString(f, kConfigSystemName, 30, "Belvano Test BBS");
  PutString(f, kConfigSysop, 35, "Test Sysop");
  f[ConfigRa::kStatFore] = 0;
  f[ConfigRa::kStatBack] = 7;
  f[ConfigRa::kWindFore] = 15;
  f[ConfigRa::kWindBack] = 4;
  f[ConfigRa::kMultiLine] = o.multiNode ? 1 : 0;
  return f;
}

std::string ModemRaFile() {
  std::string f(kModemFileSize, '\0');
  PutString(f, ModemRa::kErrorFreeString, 15, "/ARQ");
  return f;
}

std::string ExitInfoFile(const BbsOptions& o) {
  using R = ExitInfoRecord;
  std::string f(R::kSize, '\0');
  PutWord(f, R::kBaudRate, o.baud);
  f[R::kTotalSystemCalls] = 42;
  PutString(f, R::kLastCallerName, 35, "Previous Caller");
  PutString(f, R::kUserName, 35, o.name);
  PutString(f, R::kUserLocation, 25, "Testville");
  PutString(f, R::kUserHandle, 35, o.handle);
  PutString(f, R::kLastTime, 5, "12:00");
  PutString(f, R::kLastDate, 8, "12-01-26");
  uint8_t attribute = 0x02 | 0x04;  // clear screen, more prompt
  uint8_t attribute2 = 0x01;        // hot-keys
  if (o.graphics != Graphics::Plain) attribute |= 0x08;
  if (o.graphics == Graphics::Avatar) attribute2 |= 0x02;
  f[R::kAttribute] = static_cast<char>(attribute);
  f[R::kAttribute2] = static_cast<char>(attribute2);
  PutWord(f, R::kSecurityLevel, o.security);
  PutWord(f, R::kNoCalls, 5);
  PutWord(f, R::kScreenLength, o.screenLength);
  PutString(f, R::kFirstDate, 8, "01-15-26");
  PutString(f, R::kBirthDate, 8, "05-05-80");
  PutString(f, R::kSubDate, 8, "01-15-27");
  f[kExitScreenWidth] = 80;
  f[R::kLanguageNumber] = 1;
  f[R::kDateFormat] = 1;
  PutString(f, kExitLoginTime, 5, Stamp("%H:%M"));
  PutString(f, kExitLoginDate, 8, Stamp("%m-%d-%y"));
  PutWord(f, R::kTimeLeft, o.minutes);
  f[kExitStatusPage] = 1;
  f[kExitDoesAvatar] = o.graphics == Graphics::Avatar ? 1 : 0;
  f[R::kRipCaller] = o.graphics == Graphics::Rip ? 1 : 0;
  return f;
}

std::string DorInfoFile(const BbsOptions& o) {
  const size_t space = o.name.find(' ');
  const std::string first = o.name.substr(0, space);
  const std::string last = space == std::string::npos ? "" : o.name.substr(space + 1);
  const int graphics = o.graphics == Graphics::Plain ? 0 : o.graphics == Graphics::Avatar ? 2 : 1;
  const std::string lines[] = {
      "Belvano Test BBS",
      "Test",
      "Sysop",
      "COM" + std::to_string(o.baud == 0 ? 0 : o.com),
      std::to_string(o.baud) + " BAUD,N,8,1",
      "0",
      first,
      last,
      "Testville",
      std::to_string(graphics),
      std::to_string(o.security),
      std::to_string(o.minutes),
      "-1",
  };
  std::string f;
  for (const std::string& line : lines) f += line + "\r\n";
  return f;
}

// One record per node up to the caller's; the others are empty lines.
std::string UserOnFile(const BbsOptions& o) {
  std::string f(kUserOnRecordSize * static_cast<size_t>(o.node), '\0');
  const size_t r = kUserOnRecordSize * static_cast<size_t>(o.node - 1);
  std::string rec(kUserOnRecordSize, '\0');
  PutString(rec, UserOnBbs::kName, 35, o.name);
  PutString(rec, UserOnBbs::kHandle, 35, o.handle);
  rec[UserOnBbs::kLine] = static_cast<char>(o.node);
  PutWord(rec, kUserOnBaud, o.baud);
  PutString(rec, UserOnBbs::kCity, 25, "Testville");
  rec[kUserOnStatus] = static_cast<char>(kUserOnInDoor);
  PutWord(rec, kUserOnNoCalls, 5);
  f.replace(r, kUserOnRecordSize, rec);
  return f;
}

std::string LanguageRaFile(const BbsOptions& o) {
  std::string f(kLanguageRecordSize, '\0');
  PutString(f, kLangName, 20, "English");
  f[kLangAttribute] = 1;  // available
  PutString(f, kLangDefName, 60, "ENGLISH");
  PutString(f, kLangTextPath, 60, Slash(o.directory) + "TEXT/");
  return f;
}

// The stored offset W of an entry that starts at file position p, by the
// rule p = W - (W >> 8).
uint16_t StoredOffset(size_t p) {
  size_t w = p;
  while (w - (w >> 8) != p) w = p + (w >> 8);
  return static_cast<uint16_t>(w);
}

// Word 0 the count, then one stored offset per entry; each entry a colour
// byte (0: none) and its text.
std::string EnglishRalFile() {
  const int count = kLastEnglishText;
  std::string table(2 + 2 * static_cast<size_t>(count), '\0');
  PutWord(table, 0, count);
  std::string body;
  for (int i = 1; i <= count; ++i) {
    PutWord(table, 2 * static_cast<size_t>(i), StoredOffset(table.size() + body.size()));
    body.push_back('\0');
    // The door's own built-in texts, so the two can never differ.
    body += zaru::BuiltInText(i);
    if (i == kMorePrompt) body.push_back('\xFF');
  }
  return table + body;
}

bool ParseInt(const std::string& text, int low, int high, int& v) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v = std::stoi(text);
  return v >= low && v <= high;
}

// Reads the options; an empty text means they are fine, else it says why not.
std::string ParseOptions(const Arguments& args, BbsOptions& o) {
  struct Number {
    const char* option;
    int* value;
    int low, high;
  };
  const Number numbers[] = {
      {"--minutes", &o.minutes, 1, 32767},   {"--node", &o.node, 1, 250},
      {"--remote", &o.baud, 1, 65535},       {"--com", &o.com, 1, 8},
      {"--security", &o.security, 0, 65535}, {"--screen-length", &o.screenLength, 1, 255},
  };
  const std::map<std::string, Graphics> graphics = {{"--plain", Graphics::Plain},
                                                    {"--ansi", Graphics::Ansi},
                                                    {"--avatar", Graphics::Avatar},
                                                    {"--rip", Graphics::Rip}};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (auto g = graphics.find(a); g != graphics.end()) {
      o.graphics = g->second;
    } else if (a == "--multi-node") {
      o.multiNode = true;
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "--name" || a == "--handle") {
      if (!hasValue) return a + " needs a value";
      std::string& field = a == "--name" ? o.name : o.handle;
      field = args[++i];
      if (field.size() > 35) return a + " is longer than 35 characters";
    } else if (!a.empty() && a[0] == '-') {
      bool known = false;
      for (const Number& n : numbers) {
        if (a != n.option) continue;
        known = true;
        if (!hasValue || !ParseInt(args[++i], n.low, n.high, *n.value))
          return a + " needs a number from " + std::to_string(n.low) + " to " +
                 std::to_string(n.high);
      }
      if (!known) return "unknown option " + a;
    } else if (o.directory.empty()) {
      o.directory = a;
    } else {
      return "more than one directory given";
    }
  }
  if (o.directory.empty()) return "which directory?";
  return {};
}

}  // namespace

int MakeBbsCommand(const Arguments& args) {
  BbsOptions o;
  if (const std::string why = ParseOptions(args, o); !why.empty()) return Fail("make-bbs: " + why);
  std::error_code ec;
  fs::create_directories(o.directory, ec);
  o.directory = fs::absolute(o.directory, ec).lexically_normal().string();
  if (ec || !fs::is_directory(o.directory)) return Fail("make-bbs: cannot make " + o.directory);
  // CONFIG.RA holds its paths in 60 characters; the longest is the text path.
  if (Slash(o.directory).size() + 5 > 60)
    return Fail("make-bbs: " + o.directory + " is too long for CONFIG.RA's 60-character paths");
  const fs::path system = o.directory;
  const fs::path drops = o.multiNode ? system / ("NODE" + std::to_string(o.node)) : system;
  fs::create_directories(drops, ec);
  fs::create_directories(system / "TEXT", ec);
  const std::pair<fs::path, std::string> files[] = {
      {system / "CONFIG.RA", ConfigRaFile(o)},     {system / "MODEM.RA", ModemRaFile()},
      {system / "LANGUAGE.RA", LanguageRaFile(o)}, {system / "ENGLISH.RAL", EnglishRalFile()},
      {system / "USERON.BBS", UserOnFile(o)},      {drops / "EXITINFO.BBS", ExitInfoFile(o)},
      {drops / "DORINFO1.DEF", DorInfoFile(o)},
  };
  // A real system's files are never replaced by mistake.
  for (const auto& [path, bytes] : files)
    if (!o.force && fs::exists(fs::symlink_status(path, ec)))
      return Fail("make-bbs: " + path.string() + " exists; --force replaces the BBS files in " +
                  o.directory);
  std::string why;
  for (const auto& [path, bytes] : files)
    if (!WriteBytes(path, bytes, why))
      return Fail("make-bbs: cannot write " + path.string() + ": " + why);
  return 0;
}
