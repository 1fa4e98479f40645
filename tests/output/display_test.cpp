#include "output/display.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "output/device.h"
#include "platform/bytes.h"
#include "tests/support/fakes.h"
#include "tests/support/started_door.h"

namespace {

namespace fs = std::filesystem;
using R = ExitInfoRecord;

// A remote plain-text caller on an open port; the door's own directory is
// prog/, the BBS text directory text/, the current directory cwd/.
class DisplayTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    savedCwd_ = fs::current_path();
    fs::create_directories(dir + "cwd");
    fs::create_directories(dir + "prog");
    fs::create_directories(dir + "text");
    fs::current_path(dir + "cwd");
    DoorSession.ProgramDirectory = dir + "prog/";
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kTextPath, 60, dir + "text");
    DoorSession.ExitInfo.SetWord(R::kScreenLength, 24);
    MakeDoorStarted({.statusPage = 0});
  }
  void TearDown() override {
    fs::current_path(savedCwd_);
    DoorTest::TearDown();
  }
  // What the caller received.
  const std::string& Sent() const { return serial.sent; }
  // Loads a language whose text directory is lang/ (or `textPath`) and whose
  // text 68 (the more prompt) is `prompt`, from LANGUAGE.RA and a .RAL file
  // in sys/.
  void LoadTestLanguage(const std::string& prompt, std::optional<std::string> textPath = {}) {
    const std::string path = textPath.value_or(dir + "lang");
    fs::create_directories(dir + "lang");
    DoorSession.SystemDirectory = dir + "sys/";
    std::string record(466, '\0');
    auto* r = reinterpret_cast<uint8_t*>(record.data());
    SetShortString(r, 0, 20, "Testish");
    r[21] = 1;  // available
    SetShortString(r, 22, 60, "TEST");
    SetShortString(r, 144, 60, path);
    WriteFile("sys/LANGUAGE.RA", record);
    // Entries 1..67 empty, entry 68 a colour byte and the prompt.
    constexpr uint16_t kEntries = 68, kStart = 2 + 2 * kEntries;
    std::string ral(kStart, '\0');
    SetWord(reinterpret_cast<uint8_t*>(ral.data()), 0, kEntries);
    for (int i = 1; i <= kEntries; ++i)
      SetWord(reinterpret_cast<uint8_t*>(ral.data()), 2 * i, kStart);
    ral += '\0' + prompt;
    WriteFile("sys/TEST.RAL", ral);
    DoorSession.ExitInfo.SetByte(R::kLanguageNumber, 1);
    LoadLanguage();
    ASSERT_EQ(LanguageTextPath(), path);
  }
  // "Line 01\r\n" ... up to `n` lines.
  static std::string Lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
      s += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
    return s;
  }
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
  // Opens `name` as the display would; returns the path below `dir`, or
  // "-" when nothing opened.
  std::string Opened(const std::string& name, bool fromCode = false) {
    DosFile f;
    const std::string path = OpenDisplayFile(name, fromCode, f);
    if (path.empty()) return "-";
    EXPECT_TRUE(f.IsOpen()) << name;
    const std::string abs = fs::absolute(HostPath(path)).lexically_normal().string();
    return abs.rfind(dir, 0) == 0 ? abs.substr(dir.size()) : abs;
  }

  // A search case: with only `files` in the directories `subs`, the name
  // opens `opened`.
  struct SearchCase {
    const char* what;
    bool rip;
    std::vector<const char*> files;
    const char* opened;
  };
  void ExpectSearches(const std::string& name, std::initializer_list<const char*> subs,
                      const std::vector<SearchCase>& cases) {
    DoorSession.AnsiCaller = true;
    for (const SearchCase& c : cases) {
      for (const char* sub : subs)
        for (const auto& entry : fs::directory_iterator(dir + sub)) fs::remove_all(entry.path());
      for (const char* f : c.files) WriteFile(f, f);
      DoorSession.ExitInfo.SetByte(R::kRipCaller, c.rip ? 1 : 0);
      EXPECT_EQ(Opened(name), c.opened) << c.what;
    }
  }

 private:
  fs::path savedCwd_;
};

TEST_F(DisplayTest, VariantSearchOrder) {
  struct Case {
    const char* what;
    bool ansi, avatar;
    std::vector<const char*> files;
    const char* name;
    const char* opened;
  } cases[] = {
      {"the door's .ASC before the BBS's .ANS",
       true,
       false,
       {"prog/NEWS.ASC", "text/NEWS.ANS"},
       "NEWS",
       "prog/NEWS.ASC"},
      {"the caller's form before .ASC",
       true,
       false,
       {"prog/NEWS.ASC", "prog/NEWS.ANS"},
       "NEWS",
       "prog/NEWS.ANS"},
      {"AVATAR before ANSI",
       true,
       true,
       {"prog/NEWS.ANS", "prog/NEWS.AVT"},
       "NEWS",
       "prog/NEWS.AVT"},
      {".RDU before everything",
       true,
       true,
       {"prog/NEWS.AVT", "prog/NEWS.RDU"},
       "NEWS",
       "prog/NEWS.RDU"},
      {"a plain caller skips .ANS",
       false,
       false,
       {"prog/NEWS.ANS", "text/NEWS.ASC"},
       "NEWS",
       "text/NEWS.ASC"},
      {"current directory before the BBS's",
       true,
       false,
       {"cwd/NEWS.ANS", "text/NEWS.ANS"},
       "NEWS",
       "cwd/NEWS.ANS"},
      {"names match ignoring case", true, false, {"prog/news.ans"}, "News", "prog/news.ans"},
      {"the exact name last", true, false, {"cwd/NEWS"}, "NEWS", "cwd/NEWS"},
      {"nothing anywhere", true, false, {"cwd/OTHER.ANS"}, "NEWS", "-"},
      {"a name with a dot opens as it stands",
       true,
       false,
       {"cwd/NEWS.TXT", "prog/NEWS.TXT.ANS"},
       "NEWS.TXT",
       "cwd/NEWS.TXT"},
      {"a name with a backslash opens as it stands",
       true,
       false,
       {"cwd/sub/NEWS", "prog/NEWS.ANS"},
       "sub\\NEWS",
       "cwd/sub/NEWS"},
  };
  for (const Case& c : cases) {
    // Emptied, not removed: cwd/ is the current directory.
    for (const char* sub : {"cwd", "prog", "text"})
      for (const auto& entry : fs::directory_iterator(dir + sub)) fs::remove_all(entry.path());
    for (const char* f : c.files) WriteFile(f, f);
    DoorSession.AnsiCaller = c.ansi;
    DoorSession.AvatarCaller = c.avatar;
    EXPECT_EQ(Opened(c.name), c.opened) << c.what;
  }
}

TEST_F(DisplayTest, TheLanguageTextDirectoryComesFirst) {
  LoadTestLanguage("YN= Continue? [Yes/no/=]");
  ExpectSearches(
      "NEWS", {"lang", "prog"},
      {
          {"before the door's directory",
           false,
           {"lang/NEWS.ASC", "prog/NEWS.ANS"},
           "lang/NEWS.ASC"},
          {"the RIP form for a RIP caller",
           true,
           {"lang/NEWS.RIP", "lang/NEWS.ANS"},
           "lang/NEWS.RIP"},
          {".RDU still first for a RIP caller",
           true,
           {"lang/NEWS.RIP", "lang/NEWS.RDU"},
           "lang/NEWS.RDU"},
          {"no RIP form for others", false, {"lang/NEWS.RIP", "prog/NEWS.ANS"}, "prog/NEWS.ANS"},
          {"no RIP form outside it", true, {"prog/NEWS.RIP", "prog/NEWS.ASC"}, "prog/NEWS.ASC"},
      });
}

// An empty language text path (AddBackslash gives the empty text) names
// the current directory, tried first, where the language's row stands.
TEST_F(DisplayTest, AnEmptyLanguageTextPathIsTheCurrentDirectoryInItsPlace) {
  LoadTestLanguage("YN= Continue? [Yes/no/=]", "");
  ExpectSearches(
      "FOUR", {"cwd", "prog", "text"},
      {
          {"before the door's directory", false, {"cwd/FOUR.ASC", "prog/FOUR.ANS"}, "cwd/FOUR.ASC"},
          {"with the RIP form of the language's row",
           true,
           {"cwd/FOUR.RIP", "prog/FOUR.ANS"},
           "cwd/FOUR.RIP"},
          {"the door's directory next", false, {"prog/FOUR.ANS", "text/FOUR.ANS"}, "prog/FOUR.ANS"},
      });
}

TEST_F(DisplayTest, TheMorePromptOfTheCallersLanguage) {
  const struct {
    const char* prompt;
    const char* keys;
    uint8_t result;
    const char* shown;
  } cases[] = {
      {"JNA Weiter? [Ja/nein/alles]", "j", kDisplayShown, "Weiter? [Ja/nein/alles]"},
      {"JNA Weiter? [Ja/nein/alles]", "yn", kDisplayStoppedAtPrompt, "Weiter? [Ja/nein/alles]"},
      // Too short to hold its keys: the built-in prompt stands in.
      {"YN", "n", kDisplayStoppedAtPrompt, "Continue? [Yes/no/=]"},
  };
  for (const auto& c : cases) {
    LoadTestLanguage(c.prompt);
    const std::string path = WriteFile("prog/paged.asc", Lines(30));
    serial.sent.clear();
    console.PushKeys(c.keys);
    EXPECT_EQ(DisplayFile(path, "", true), c.result) << c.prompt << " " << c.keys;
    EXPECT_NE(Sent().find(c.shown), std::string::npos) << c.prompt;
    EXPECT_FALSE(DoorKeyReady()) << c.prompt;
  }
}

TEST_F(DisplayTest, NamesFromADisplayFileStayInsideTheSearchDirectories) {
  WriteFile("secret.txt", "not for callers");
  WriteFile("prog/ok.asc", "ok");
  WriteFile("cwd/sub/ok.asc", "ok");
  WriteFile("text/ok.asc", "ok");
  const struct {
    std::string name;
    const char* opened;
  } cases[] = {
      {"..\\secret.txt", "-"},
      {dir + "secret.txt", "-"},
      {"sub/../../secret.txt", "-"},
      {"C:..\\secret.txt", "-"},
      {dir + "prog/../secret.txt", "-"},
      {std::string("sub/ok.asc\0/../../../secret.txt", 31), "-"},
      {dir + "prog/ok.asc", "prog/ok.asc"},
      {"sub\\ok.asc", "cwd/sub/ok.asc"},
      {dir + "cwd/../text/ok.asc", "text/ok.asc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Opened(c.name, true), c.opened) << c.name;
  // The sysop's own calls open what they name.
  EXPECT_EQ(Opened("..\\secret.txt"), "secret.txt");
  EXPECT_EQ(DisplayFileFromCode("..\\secret.txt", "", false), kDisplayNotFound);
  EXPECT_EQ(Sent().find("not for callers"), std::string::npos);
}

// Symlinks in a search directory: a name from a display file opens only
// when its link stays inside the directory the name lies in.
TEST_F(DisplayTest, NamesFromADisplayFileDoNotFollowLinksOut) {
  WriteFile("secret.txt", "not for callers");
  WriteFile("prog/ok.asc", "ok");
  fs::create_symlink("../secret.txt", dir + "prog/up.asc");
  fs::create_symlink(dir + "secret.txt", dir + "prog/abs.asc");
  fs::create_symlink(dir + "secret.txt", dir + "prog/LINK.ASC");
  fs::create_symlink(dir, dir + "prog/top");
  fs::create_symlink("ok.asc", dir + "prog/in.asc");
  fs::create_directories(dir + "prog/sub");
  fs::create_symlink("../ok.asc", dir + "prog/sub/back.asc");
  const struct {
    std::string name;
    const char* opened;
    bool resolvesInside;
  } cases[] = {
      {dir + "prog/up.asc", "-", false},
      {dir + "prog/abs.asc", "-", false},
      {dir + "prog/top/secret.txt", "-", false},
      {"LINK", "-", false},  // a bare name found by the search
      {dir + "prog/in.asc", "prog/in.asc", true},
      {dir + "prog/sub/back.asc", "prog/sub/back.asc", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Opened(c.name, true), c.opened) << c.name;
    // The check used where the kernel cannot open beneath a directory.
    const std::string relative =
        c.name == "LINK" ? "LINK.ASC" : c.name.substr((dir + "prog/").size());
    std::string real;
    EXPECT_EQ(ResolvesBeneath(dir + "prog", relative, real), c.resolvesInside) << c.name;
  }
  // The sysop's own calls follow his links.
  EXPECT_EQ(Opened("LINK"), "prog/LINK.ASC");
  EXPECT_EQ(DisplayFileFromCode(dir + "prog/up.asc", "", false), kDisplayNotFound);
  EXPECT_EQ(Sent().find("not for callers"), std::string::npos);
}

// A display file that is not a regular file is missing, so that the search
// goes on past it; a FIFO in its place used to hang the door on the open.
TEST_F(DisplayTest, AnythingButARegularFileCountsAsMissing) {
  WriteFile("text/NEWS.ANS", "news");
  WriteFile("prog/real.asc", "real");
  fs::create_symlink("real.asc", dir + "prog/LINKED.ANS");
  DoorSession.AnsiCaller = true;
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }},
      {"a link to a FIFO",
       [this](const std::string& p) {
         ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0600), 0);
         fs::create_symlink(dir + "fifo", p);
       }},
  };
  for (const auto& c : cases) {
    const std::string odd = dir + "prog/NEWS.ANS";
    c.make(odd);
    EXPECT_EQ(Opened("NEWS"), "text/NEWS.ANS") << c.what;
    EXPECT_EQ(Opened("NEWS", true), "text/NEWS.ANS") << c.what;
    EXPECT_EQ(Opened(odd), "-") << c.what;
    EXPECT_EQ(Opened(odd, true), "-") << c.what;
    EXPECT_EQ(DisplayFile(odd, "", false), kDisplayNotFound) << c.what;
    fs::remove(odd);
    fs::remove(dir + "fifo");
  }
  // A link to a regular file is still the sysop's to make.
  EXPECT_EQ(Opened("LINKED"), "prog/LINKED.ANS");
  EXPECT_EQ(Opened("LINKED", true), "prog/LINKED.ANS");
  EXPECT_TRUE(Sent().empty());
}

// A file that shows itself with Ctrl-K "!" stops at the nesting limit, and
// each display says so in the log once.
TEST_F(DisplayTest, AFileThatShowsItselfStopsAtTheNestingLimit) {
  SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, 60, dir + "ra.log");
  const std::string path = WriteFile("prog/SELF.ASC", "A\x0b!SELF|B");
  const std::string n(kDisplayNestingMax, 'A'), shown = n + std::string(kDisplayNestingMax, 'B');
  const std::string logged = "Display files nested more than " +
                             std::to_string(kDisplayNestingMax) + " deep: SELF not shown.\r\n";
  EXPECT_EQ(DisplayFile(path, "", false), kDisplayShown);
  EXPECT_EQ(Sent(), shown);
  EXPECT_EQ(Count(ReadFile("RA.LOG"), logged), 1u) << ReadFile("RA.LOG");
  EXPECT_FALSE(InDisplay);
  EXPECT_EQ(DisplayFile(path, "", false), kDisplayShown);
  EXPECT_EQ(Sent(), shown + shown);
  EXPECT_EQ(Count(ReadFile("RA.LOG"), logged), 2u) << ReadFile("RA.LOG");
}

TEST_F(DisplayTest, MissingFileChangesNothing) {
  EXPECT_EQ(DisplayFile(dir + "prog/belvano.ans", "s", false), kDisplayNotFound);
  EXPECT_TRUE(StopKeys.empty());
  EXPECT_FALSE(InDisplay);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(DisplayTest, ShowsTheWholeFileInBlocks) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  const std::string path = WriteFile("prog/belvano.ans", text);
  EXPECT_EQ(DisplayFile(path, "s", false), kDisplayShown);
  EXPECT_EQ(Sent(), text);
  EXPECT_TRUE(StopKeys.empty());
  EXPECT_FALSE(InDisplay);
}

// Nothing wakes the door when the output has left the link: the wait after
// the last block looks again within a few ms, never a tick or a second
// later, also when the output leaves just as the wait begins.
TEST_F(DisplayTest, TheWaitForTheOutputLooksAgainSoon) {
  // Once all of it is sent and the wait has found it still going out, the
  // next push is the one after which the caller has read it all.
  struct DrainingLink : FakeSerialDriver {
    bool seenGoingOut = false;
    uint16_t Status() override {
      if (sent == "a picture" && !outputEmpty) seenGoingOut = true;
      return FakeSerialDriver::Status();
    }
    void Flush() override {
      FakeSerialDriver::Flush();
      if (seenGoingOut) outputEmpty = true;
    }
  } link;
  link.Init(0);
  Sys().serial = &link;
  const std::string path = WriteFile("prog/belvano.ans", "a picture");
  link.outputEmpty = false;
  EXPECT_EQ(DisplayFile(path, "s", false), kDisplayShown);
  Sys().serial = &serial;
  EXPECT_EQ(link.sent, "a picture");
  ASSERT_GE(clock.IdleWaits(), 1);
  for (int ms : clock.idleWaitMs) EXPECT_LE(ms, 8);
}

TEST_F(DisplayTest, StopKeys) {
  const struct {
    const char* stopKeys;
    uint8_t key;
    uint8_t result;
    bool wholeFile;
  } cases[] = {
      {"s", 'S', kDisplayShown, true},  // the comparison is exact
      {"s", 's', 's', false},
      {"sS", 'S', 'S', false},
      {"", 'q', 'q', true},  // no stop keys: the key waiting at the end
  };
  const std::string text = Lines(40);
  const std::string path = WriteFile("prog/long.asc", text);
  for (const auto& c : cases) {
    serial.sent.clear();
    serial.purges = 0;
    console.keys.clear();
    console.PushKey(c.key);
    EXPECT_EQ(DisplayFile(path, c.stopKeys, false), c.result) << c.stopKeys << " " << c.key;
    EXPECT_EQ(Sent() == text, c.wholeFile) << c.stopKeys << " " << c.key;
    EXPECT_EQ(Sent().find("Line 40") != std::string::npos, c.wholeFile);
    // A key that ended the display drops what was still queued.
    EXPECT_EQ(serial.purges, c.result == kDisplayShown ? 0 : 1);
    EXPECT_FALSE(DoorKeyReady());  // the key was taken
    EXPECT_TRUE(StopKeys.empty());
    EXPECT_FALSE(InDisplay);
  }
}

// A caller whose key arrives after `arriveAt` bytes have been sent.
struct KeyAfterBytes : FakeSerialDriver {
  size_t arriveAt = 0;
  std::string key;
  int sendCalls = 0, statusCalls = 0;
  uint16_t Status() override {
    ++statusCalls;
    return FakeSerialDriver::Status();
  }
  void SendBytes(const uint8_t* p, size_t n) override {
    ++sendCalls;
    FakeSerialDriver::SendBytes(p, n);
    if (!key.empty() && sent.size() >= arriveAt) {
      PushIncoming(key);
      key.clear();
    }
  }
};

// A long file, read in large pieces, goes to the link in runs while no key
// waits, and a stop key that arrives while it is shown stops it within one
// block; without a key the file arrives whole, past every read boundary.
TEST_F(DisplayTest, AStopKeyStopsALongFileWithinOneBlock) {
  std::string text;
  for (int i = 0; text.size() < 3 * kDisplayReadSize + 77; ++i)
    text += "\x1b[1;3" + std::to_string(i % 8) + "m\xdb\xdb Line " + std::to_string(i) + "\r\n";
  text.resize(3 * kDisplayReadSize + 77);
  const std::string path = WriteFile("prog/long.ans", text);
  DoorSession.AnsiCaller = true;
  const struct {
    size_t arriveAt;
    const char* key;
    uint8_t result;
  } cases[] = {
      {1000, "s", 's'},
      {kDisplayReadSize, "s", 's'},
      {2 * kDisplayReadSize + 5000, "s", 's'},
      {0, "", kDisplayShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arriveAt);
    KeyAfterBytes caller;
    caller.Init(0);
    caller.arriveAt = c.arriveAt;
    caller.key = c.key;
    Sys().serial = &caller;
    EXPECT_EQ(DisplayFile(path, "s", false), c.result);
    const std::string& sent = caller.sent;
    EXPECT_EQ(sent, text.substr(0, sent.size()));
    if (c.result == kDisplayShown) {
      EXPECT_EQ(sent.size(), text.size());
    } else {
      EXPECT_LT(sent.size(), c.arriveAt + kDisplayBlockSize);
      EXPECT_EQ(caller.purges, 1);
    }
    // Runs, not a poll and a send per byte; and one key poll between two
    // blocks (two status calls: the session check's and the data test),
    // not one by the display and two by the output device.
    EXPECT_LT(caller.sendCalls * 16, static_cast<int>(sent.size()));
    const int blocks = static_cast<int>(sent.size() / kDisplayBlockSize);
    EXPECT_LE(caller.statusCalls, 4 * blocks + 40);
    EXPECT_FALSE(DoorKeyReady());
    EXPECT_TRUE(StopKeys.empty());
    Sys().serial = &serial;
  }
}

// A link that, as the real driver does, sees what the caller did only
// when it pushes its buffer out (here every kPushEvery bytes sent), and
// says until then that nothing can be new: a key or the carrier's loss
// that comes after `arriveAt` bytes is seen at the push after them.
struct PushingLink : FakeSerialDriver {
  static constexpr size_t kPushEvery = 1000;
  bool quiet = false;  // answers Quiet and QuietFor as the driver does
  size_t arriveAt = 0;
  std::string key;
  bool hangUp = false;
  int sendCalls = 0;
  bool Quiet() override { return quiet && carrier && incoming.empty(); }
  size_t QuietFor() override { return Quiet() ? kPushEvery - 1 - sent.size() % kPushEvery : 0; }
  void SendBytes(const uint8_t* p, size_t n) override {
    ++sendCalls;
    const size_t before = sent.size();
    FakeSerialDriver::SendBytes(p, n);
    if (sent.size() / kPushEvery == before / kPushEvery || sent.size() < arriveAt) return;
    PushIncoming(key);
    key.clear();
    if (hangUp) carrier = false;
  }
};

// The blocks that a quiet link lets go together stop where the blocks one
// at a time stop: at the block after the one during which a stop key or
// the carrier's loss is seen, with the same bytes sent and the same
// screen; and they do go together.
TEST_F(DisplayTest, BlocksTogetherStopWhereBlocksOneByOneStop) {
  std::string text;
  for (int i = 0; text.size() < kDisplayReadSize + 5000; ++i)
    text += "\x1b[1;3" + std::to_string(i % 8) + "m\xdb\xdb Line " + std::to_string(i) + "\r\n";
  struct Shown {
    int result = -1;  // -1: the door ended
    std::string sent, screen;
    int sendCalls = 0, purges = 0;
  };
  struct QuietConsole : FakeConsole {
    bool quiet = false;
    bool Quiet() override { return quiet && keys.empty(); }
    bool Watched() const override { return false; }
  };
  auto show = [&](bool quiet, size_t arriveAt, const char* key, bool hangUp) {
    TearDown();
    SetUp();  // each run from door start
    DoorSession.AnsiCaller = true;
    const std::string path = WriteFile("prog/long.ans", text);
    QuietConsole screen;
    screen.quiet = quiet;
    PushingLink link;
    link.Init(0);
    link.quiet = quiet;
    link.arriveAt = arriveAt;
    link.key = key;
    link.hangUp = hangUp;
    Sys().console = &screen;
    Sys().serial = &link;
    Shown shown;
    try {
      shown.result = DisplayFile(path, "s", false);
    } catch (const DoorEnded&) {
    }
    shown.sent = link.sent;
    shown.sendCalls = link.sendCalls;
    shown.purges = link.purges;
    for (int y = 1; y <= kScreenRows; ++y) shown.screen += screen.Row(y);
    Sys().console = &console;
    Sys().serial = &serial;
    return shown;
  };
  const struct {
    size_t arriveAt;
    const char* key;
    bool hangUp;
    int result;
  } cases[] = {
      {1, "s", false, 's'},     // at the first push
      {4500, "s", false, 's'},  // a push inside a block
      {kDisplayReadSize, "s", false, 's'},
      {20000, "", true, -1},  // carrier lost
      {0, "", false, kDisplayShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arriveAt);
    const Shown one = show(false, c.arriveAt, c.key, c.hangUp);
    const Shown together = show(true, c.arriveAt, c.key, c.hangUp);
    EXPECT_EQ(one.result, c.result);
    EXPECT_EQ(together.result, c.result);
    EXPECT_EQ(together.sent.size(), one.sent.size());
    EXPECT_EQ(together.sent, one.sent);
    EXPECT_EQ(together.screen, one.screen);
    EXPECT_EQ(together.purges, one.purges);
    if (c.result != kDisplayShown) {
      EXPECT_LT(one.sent.size(), text.size());
    }
    if (one.sent.size() > 10 * kDisplayBlockSize) {
      EXPECT_LT(together.sendCalls * 3, one.sendCalls);
    }
  }
}

TEST_F(DisplayTest, PagingWithTheMorePrompt) {
  const std::string prompt = "Continue? [Yes/no/=]";
  const struct {
    int lines;
    const char* keys;
    uint8_t result;
    size_t prompts;
    int lastShown;
  } cases[] = {
      {30, "\r", kDisplayShown, 1, 30},          {30, "y", kDisplayShown, 1, 30},
      {30, "x\r", kDisplayShown, 1, 30},  // other keys are ignored
      {60, "\r\r", kDisplayShown, 2, 60},        {60, "=", kDisplayShown, 1, 60},
      {30, "n", kDisplayStoppedAtPrompt, 1, 23}, {60, "YN", kDisplayStoppedAtPrompt, 2, 46},
  };
  for (const auto& c : cases) {
    const std::string path = WriteFile("prog/paged.asc", Lines(c.lines));
    serial.sent.clear();
    console.keys.clear();
    console.PushKeys(c.keys);
    const std::string what = std::to_string(c.lines) + " lines, keys " + c.keys;
    // No stop keys: with them, keys pressed while text is still being
    // written are taken as (rejected) stop keys, not as prompt answers.
    EXPECT_EQ(DisplayFile(path, "", true), c.result) << what;
    EXPECT_EQ(Count(Sent(), prompt), c.prompts) << what;
    // The first pause comes after line 23, before line 24.
    const size_t first = Sent().find(prompt);
    EXPECT_GT(first, Sent().find("Line 23\r\n")) << what;
    EXPECT_LT(first, std::min(Sent().find("Line 24"), Sent().size())) << what;
    // The prompt is erased again.
    std::string erase;
    for (int i = 0; i < 20; ++i) erase += "\b \b";
    EXPECT_NE(Sent().find(erase, first), std::string::npos) << what;
    const std::string last = Lines(c.lastShown).substr(Lines(c.lastShown - 1).size());
    EXPECT_NE(Sent().find(last), std::string::npos) << what;
    if (c.lastShown < c.lines) {
      const std::string next = Lines(c.lastShown + 1).substr(Lines(c.lastShown).size());
      EXPECT_EQ(Sent().find(next), std::string::npos) << what;
    }
    EXPECT_FALSE(DoorKeyReady()) << what;
    EXPECT_FALSE(InDisplay);
  }
}

TEST_F(DisplayTest, ScreenLengthBelowTwoShowsTheFileWithoutPauses) {
  const std::string path = WriteFile("prog/paged.asc", Lines(30));
  for (uint16_t length : {0, 1}) {
    serial.sent.clear();
    DoorSession.ExitInfo.SetWord(R::kScreenLength, length);
    EXPECT_EQ(DisplayFile(path, "", true), kDisplayShown);
    EXPECT_EQ(Sent(), Lines(30)) << length;
  }
}

// A nested display while the outer one is stopped: it keeps its hands off
// the stop key, does not page (its prompt would be discarded), and ends at
// its file's end.
TEST_F(DisplayTest, NestedDisplayWhileTheOuterOneIsStopped) {
  const std::string path = WriteFile("prog/inner.asc", Lines(30));
  InDisplay = true;
  StopKeys = std::string("\0s", 2);
  console.PushKey('s');
  EXPECT_EQ(DisplayFileFromCode(path, "", true), kDisplayShown);
  EXPECT_TRUE(InDisplay);
  EXPECT_EQ(StopKeys, std::string("\0s", 2));
  EXPECT_TRUE(DoorKeyReady());
  EXPECT_EQ(DoorReadKey(), 's');
  EXPECT_EQ(Sent().find("Line"), std::string::npos);
}

// The same through the output pipeline: the outer file shows INNER with
// Ctrl-K "!", and the caller presses "s" while INNER is being shown. Every
// output character polls one key while stop keys are set, so the first ten
// keys (one for the outer's own check, nine for "A", Ctrl-K, "!INNER|")
// pass by before the "s" arrives.
TEST_F(DisplayTest, StopDuringANestedDisplay) {
  WriteFile("prog/INNER.ASC", Lines(30));
  const std::string outer = WriteFile("prog/outer.asc", "A\x0b!INNER|B" + Lines(3));
  console.PushKeys("xxxxxxxxxxs");
  EXPECT_EQ(DisplayFile(outer, "s", true), 's');
  EXPECT_EQ(Sent().find("Continue?"), std::string::npos);
  EXPECT_EQ(Sent().find("Line 30"), std::string::npos);
  EXPECT_FALSE(DoorKeyReady());
  EXPECT_TRUE(StopKeys.empty());
  EXPECT_FALSE(InDisplay);
}

// A stop key pressed while the last piece of a page is written ends the
// display without a more prompt: the prompt would be discarded and wait for
// an answer. The keys before the "s" are taken one per output character:
// one by the display's own check, 128 by the first block, one more check,
// then ten characters into the page's last piece.
TEST_F(DisplayTest, StopKeyJustBeforeThePromptEndsTheDisplay) {
  const std::string path = WriteFile("prog/paged.asc", Lines(30));
  console.PushKeys(std::string(1 + 128 + 1 + 10, 'x') + "s");
  uint8_t result = 0;
  EXPECT_EQ(EndsWith([&] { result = DisplayFile(path, "s", true); }), -1);
  EXPECT_EQ(result, 's');
  EXPECT_EQ(Sent().find("Continue?"), std::string::npos);
  EXPECT_EQ(Sent().find("Line 23"), std::string::npos);
  EXPECT_FALSE(InDisplay);
}

TEST(AddBackslash, TrimsAndAppends) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\RA\\TXT", "C:\\RA\\TXT\\"}, {" \t/bbs/txt\xff ", "/bbs/txt\\"}, {"C:", "C:"},
      {"C:\\RA\\", "C:\\RA\\"},         {"/bbs/txt/", "/bbs/txt/"},         {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
}

}  // namespace
