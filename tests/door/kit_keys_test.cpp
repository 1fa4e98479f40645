// The sysop's hotkeys: LIMITS.RA and the security change, the lock-out,
// the questions on the status line, and the keys that end or hang up.
#include <filesystem>
#include <string>
#include <vector>

#include "board/options.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "output/terminal.h"
#include "tests/door/bbs_fixture.h"
#include "tests/support/fakes.h"

namespace {

struct Limits {
  uint16_t security;
  int16_t time;
  std::vector<std::pair<size_t, uint16_t>> columns;  // offset, KB
};

// LIMITS.RA of 80-byte records.
std::string LimitsRa(const std::vector<Limits>& records) {
  std::string f;
  for (const Limits& l : records) {
    std::string r(80, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    SetWord(p, 0, l.security);
    SetWord(p, 2, static_cast<uint16_t>(l.time));
    for (const auto& [off, kb] : l.columns) SetWord(p, off, kb);
    f += r;
  }
  return f;
}

// Takes a picture of row 25 whenever a key is read.
class PictureConsole : public FakeConsole {
 public:
  uint8_t ReadKey() override {
    pictures.push_back(Row(25));
    return FakeConsole::ReadKey();
  }
  std::vector<std::string> pictures;
};

class KitKeysTest : public DoorTest {
 protected:
  ExitInfoRecord& rec = DoorSession.ExitInfo;

  void SetUp() override {
    DoorTest::SetUp();
    DoorSession.SystemDirectory = dir;
    DoorSession.LocalMode = true;
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, 60, dir + "ra.log");
    rec.SetString(ExitInfoRecord::kUserName, 35, "John Doe");
    rec.SetWord(ExitInfoRecord::kBaudRate, 2400);
    rec.SetSecurityLevel(100);
    rec.SetTimeLeft(45);
    rec.SetTimeUsed(15);
    WriteFile("LIMITS.RA", LimitsRa({
                               {10, 30, {{4, 3}, {8, 100}, {24, 384}, {26, 999}, {65, 336}}},
                               {50, 60, {{8, 200}}},
                               {100, 90, {{8, 300}}},
                           }));
    InstallSysopHotkeys();
  }

  void Press(uint8_t scan) { HotkeyTable[scan](); }

  void RemoteCall() {
    DoorSession.LocalMode = false;
    DoorSession.ComPortDigit = 1;
    OpenDoorPort();
    ASSERT_TRUE(serial.open);
  }
};

TEST_F(KitKeysTest, LimitsForALevelAndASpeed) {
  struct Case {
    uint16_t level, baud;
    bool found;
    uint16_t security;
    int16_t time;
    uint16_t download;
  };
  const Case cases[] = {
      {50, 2400, true, 50, 60, 200},  // exact
      {75, 2400, true, 50, 60, 200},  // the next lower level
      {65535, 2400, true, 100, 90, 300},
      {5, 2400, false, 0, 0, 0},   // below every record
      {10, 0, true, 10, 30, 999},  // a local call
      {10, 33600, true, 10, 30, 336},
      {10, 56000, true, 10, 30, 384},  // no column of its own: the next lower speed
      {10, 110, true, 10, 30, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " at " + std::to_string(c.baud));
    const LimitsEntry e = LookUpLimits(c.level, c.baud);
    EXPECT_EQ(e.found, c.found);
    if (!c.found) continue;
    EXPECT_EQ(e.security, c.security);
    EXPECT_EQ(e.timeLimit, c.time);
    EXPECT_EQ(e.downloadLimit, c.download);
  }
}

TEST_F(KitKeysTest, NewSecurityLevelTakesItsTimeAndDownloadLimits) {
  SetSecurityLevel(75);
  EXPECT_EQ(rec.SecurityLevel(), 75);
  EXPECT_EQ(rec.TimeLeft(), 60 - 15);
  EXPECT_EQ(rec.Word(ExitInfoRecord::kDownloadLimit), 200);

  rec.SetTimeUsed(70);  // more used than the level allows: one minute
  SetSecurityLevel(50);
  EXPECT_EQ(rec.TimeLeft(), 1);

  rec.SetTimeUsed(-5);  // minutes given back count as signed
  SetSecurityLevel(10);
  EXPECT_EQ(rec.TimeLeft(), 35);

  std::filesystem::remove(dir + "LIMITS.RA");
  rec.SetWord(ExitInfoRecord::kDownloadLimit, 7);
  SetSecurityLevel(20);
  EXPECT_EQ(rec.SecurityLevel(), 20);
  EXPECT_EQ(rec.TimeLeft(), 35);
  EXPECT_EQ(rec.Word(ExitInfoRecord::kDownloadLimit), 7);
}

TEST_F(KitKeysTest, AltSAsksOnTheStatusLine) {
  PictureConsole screen;
  Sys().console = &screen;
  StatusLine(1);
  rec.SetTimeLeft(33);
  screen.PushKeys("79");
  screen.PushKey(8);        // Backspace
  screen.PushExtended(72);  // not a digit: ignored
  screen.PushKeys("x5\r");
  Press(Scan::AltS);
  EXPECT_EQ(rec.SecurityLevel(), 75);
  EXPECT_EQ(rec.TimeLeft(), 45);
  EXPECT_EQ(screen.pictures.front().substr(0, 21), "New security level: _");
  EXPECT_EQ(screen.pictures.back().substr(0, 23), "New security level: 75_");
  // The page shows the new values.
  EXPECT_EQ(screen.Row(25, 1, 32), "Security: 75    Time: 45 mins   ");

  screen.PushKeys("3\x1b");
  Press(Scan::AltS);
  EXPECT_EQ(rec.SecurityLevel(), 75);
  EXPECT_EQ(screen.Row(25, 1, 13), "Security: 75 ");
}

TEST_F(KitKeysTest, AQuestionWithTheStatusLineOffLeavesTheScreenAsItWas) {
  StatusLine(10);
  console.At(1, 25) = Cell{'Q', 0x1E};
  console.PushKeys("o");
  Press(Scan::AltO);
  EXPECT_EQ(SysopPagingMode, SysopPaging::On);
  EXPECT_EQ(console.At(1, 25), (Cell{'Q', 0x1E}));
}

TEST_F(KitKeysTest, PagingAndSnMarkShowOnPageOne) {
  StatusLine(1);
  console.PushKeys("zF");
  Press(Scan::AltO);
  EXPECT_EQ(SysopPagingMode, SysopPaging::Off);
  EXPECT_EQ(console.Row(25, 70, 78), "Page: Off");
  console.PushKeys("\x1b");
  Press(Scan::AltO);
  EXPECT_EQ(SysopPagingMode, SysopPaging::Off);

  Press(Scan::AltN);
  EXPECT_EQ(rec.SnMark(), 1);
  EXPECT_EQ(console.Row(25, 34, 37), "[SN]");
  Press(Scan::AltN);
  EXPECT_EQ(rec.SnMark(), 0);
  EXPECT_EQ(console.Row(25, 34, 37), "    ");
}

TEST_F(KitKeysTest, LockOut) {
  RemoteCall();
  EXPECT_EQ(EndsWith([&] { Press(Scan::AltL); }), 0);
  EXPECT_EQ(rec.SecurityLevel(), 0);
  EXPECT_EQ(rec.TimeLeft(), 0);
  EXPECT_EQ(rec.TimeUsed(), 60);
  EXPECT_EQ(ReadFile("RA.LOG"),
            "> 22-Dec 14:30:15 RA01 User disconnected after lockout message.\r\n");
  EXPECT_EQ(serial.purges, 1);
  EXPECT_FALSE(serial.dtr);
}

TEST_F(KitKeysTest, KeysThatEndOrHangUp) {
  EXPECT_EQ(EndsWith([&] { Press(Scan::AltQ); }), 0);
  EXPECT_EQ(EndsWith([&] { Press(Scan::AltH); }), 0);  // a local call ends
  RemoteCall();
  EXPECT_EQ(EndsWith([&] { Press(Scan::AltH); }), -1);  // the carrier check ends it
  EXPECT_FALSE(serial.dtr);
}

TEST_F(KitKeysTest, LineNoiseIsRandomCharactersForTheCaller) {
  RemoteCall();
  Press(Scan::AltG);
  LinkFlush();
  const std::string first = serial.sent;
  EXPECT_GE(first.size(), 20u);
  EXPECT_LE(first.size(), 40u);
  for (char c : first) {
    EXPECT_GE(static_cast<uint8_t>(c), 33);
    EXPECT_NE(static_cast<uint8_t>(c), 127);
  }
  Press(Scan::AltG);
  EXPECT_NE(serial.sent.substr(first.size()), first);
}

TEST_F(KitKeysTest, TimeKeysMoveAMinuteAndShowIt) {
  StatusLine(1);
  Press(Scan::Up);
  EXPECT_EQ(rec.TimeLeft(), 46);
  EXPECT_EQ(rec.TimeUsed(), 14);
  EXPECT_EQ(console.Row(25, 23, 32), "46 mins   ");
  Press(Scan::Down);
  Press(Scan::Down);
  EXPECT_EQ(rec.TimeLeft(), 44);
  EXPECT_EQ(rec.TimeUsed(), 16);
  EXPECT_EQ(console.Row(25, 23, 32), "44 mins   ");
}

// The Down key makes a minute pass at once, with the warnings, the limit
// text and the end that a charged minute brings; the record goes back to
// the BBS with the minute taken.
TEST_F(BbsTest, DownKeyMakesAMinutePass) {
  struct Case {
    uint16_t left;
    const char* shown;  // empty: nothing
    bool ends;
    uint16_t leftAfter;
  };
  const Case cases[] = {
      {4, "WARNING -- Time remaining: 3 minutes!", false, 3},
      {3, "WARNING -- Time remaining: 2 minutes!", false, 2},
      {1, "Sorry, daily time limit exceeded -- call back tomorrow.", true, 0},
      {65535, "Sorry, daily time limit exceeded -- call back tomorrow.", true, 0},  // below zero
      {45, "", false, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    ResetProgramState();
    MakeSystem(0, "Jane Doe", c.left);
    ASSERT_EQ(Start(), -1);
    const int level = EndsWith([] { HotkeyTable[Scan::Down](); });
    EXPECT_EQ(level, c.ends ? 0 : -1);
    const bool warned = Shows("WARNING");
    const bool limit = Shows("Sorry, daily time limit");
    if (*c.shown) {
      EXPECT_TRUE(Shows(c.shown)) << Screen();
    } else {
      EXPECT_FALSE(warned || limit) << Screen();
    }
    if (level == -1) {
      EXPECT_EQ(EndsWith([] { EndDoor(0); }), 0);
    }
    const std::string back = ReadFile("sys/EXITINFO.BBS");
    ASSERT_EQ(back.size(), ExitInfoRecord::kSize);
    const auto* b = reinterpret_cast<const uint8_t*>(back.data());
    EXPECT_EQ(GetWord(b, ExitInfoRecord::kTimeLeft), c.leftAfter);
    EXPECT_EQ(GetSignedWord(b, ExitInfoRecord::kTimeUsed), 1);
  }
}

TEST_F(KitKeysTest, CommandKeysRunTheConfiguredCommands) {
  SetShortString(DoorSession.ConfigImage.data(), ConfigRa::FKey(3), 60, "backup.sh *N");
  SetShortString(DoorSession.ConfigImage.data(), ConfigRa::FKey(10), 60, "ten");
  SetShortString(DoorSession.ConfigImage.data(), ConfigRa::FKey(4), 60, "   ");
  for (int n = 1; n <= 10; ++n) Press(static_cast<uint8_t>(Scan::AltF1 + n - 1));
  EXPECT_EQ(os.commands, (std::vector<std::string>{"backup.sh 1", "ten"}));
}

// Takes a picture of the screen when the command runs.
class PictureOs : public FakeOs {
 public:
  int RunCommand(const std::string& line) override {
    for (int y = 1; y <= kScreenRows; ++y)
      screen.push_back(static_cast<FakeConsole*>(Sys().console)->Row(y));
    return FakeOs::RunCommand(line);
  }
  std::vector<std::string> screen;
};

TEST_F(KitKeysTest, AltJRunsTheShellBetweenTheTwoTextsAndPutsTheScreenBack) {
  PictureOs shellOs;
  Sys().os = &shellOs;
  shellOs.Setenv("SHELL", "/bin/bash");
  ShellWaitText = "\r\nPlease wait\r\n";
  ShellBackText = "\r\nBack again\r\n";
  RemoteCall();
  DoorSession.AnsiCaller = true;
  DoorSession.OutputInstalled = true;
  rec.SetStatusPage(10);  // off, as the board has it
  console.GotoXY(1, 25);  // at the bottom: the texts scroll
  console.At(3, 8) = Cell{'B', 7};
  Press(Scan::AltJ);
  EXPECT_EQ(shellOs.commands, (std::vector<std::string>{"/bin/bash"}));
  ASSERT_EQ(shellOs.screen.size(), 25u);
  EXPECT_EQ(shellOs.screen[23].substr(0, 11), "Please wait");
  EXPECT_EQ(shellOs.screen[5].substr(0, 3), "  B");  // scrolled up twice
  // Afterwards both screens show the door's screen as it was.
  EXPECT_EQ(console.Row(8, 1, 3), "  B");
  EXPECT_EQ(console.Row(24, 1, 11), std::string(11, ' '));
  EXPECT_EQ(console.WhereY(), 25);
  LinkFlush();
  const std::string& sent = serial.sent;
  const size_t back = sent.find("\r\nBack again\r\n");
  ASSERT_NE(back, std::string::npos);
  const size_t row8 = sent.find("\x1b[8H", back);
  ASSERT_NE(row8, std::string::npos) << testing::PrintToString(sent);
  EXPECT_EQ(sent.substr(row8 + 4, 3), "  B");
  EXPECT_TRUE(sent.ends_with("\x1b[25H")) << testing::PrintToString(sent.substr(sent.size() - 20));
}

// A console without a terminal for a shell, watched from a tool that may
// run the sysop's shell in its own (the node monitor), or may not.
class MonitoredConsole : public FakeConsole {
 public:
  bool HasTerminal() const override { return false; }
  bool CanRunShellElsewhere() const override { return toolAttached; }
  bool RunShellElsewhere() override {
    ++shellsElsewhere;
    return toolRunsShells;
  }
  void Refresh() override { pictures.push_back(Row(25)); }
  bool toolAttached = false, toolRunsShells = false;
  int shellsElsewhere = 0;
  std::vector<std::string> pictures;
};

TEST_F(KitKeysTest, AltJWithoutATerminalRunsTheShellInTheMonitors) {
  MonitoredConsole screen;
  Sys().console = &screen;
  screen.toolAttached = screen.toolRunsShells = true;
  RemoteCall();
  DoorSession.OutputInstalled = true;
  ShellWaitText = "\r\nPlease wait\r\n";
  ShellBackText = "\r\nBack again\r\n";
  screen.At(1, 25) = Cell{'Q', 0x1E};
  Press(Scan::AltJ);
  EXPECT_EQ(screen.shellsElsewhere, 1);
  EXPECT_TRUE(os.commands.empty());
  EXPECT_EQ(serial.deinits, 1);  // the link was handed over meanwhile, as for a shell here
  LinkFlush();
  EXPECT_NE(serial.sent.find("Back again"), std::string::npos);
  EXPECT_EQ(screen.Row(2), std::string(80, ' '));  // the door's screen again
  for (const std::string& row : screen.pictures) EXPECT_EQ(row.find("no shell"), std::string::npos);
}

TEST_F(KitKeysTest, AltJWithoutATerminalSaysSoOnTheSysopsRow) {
  MonitoredConsole screen;
  Sys().console = &screen;
  RemoteCall();
  ShellWaitText = "\r\nPlease wait\r\n";
  screen.At(1, 25) = Cell{'Q', 0x1E};
  Press(Scan::AltJ);
  EXPECT_TRUE(os.commands.empty());
  EXPECT_EQ(screen.shellsElsewhere, 0);
  ASSERT_FALSE(screen.pictures.empty());
  EXPECT_EQ(screen.pictures.front().substr(0, 54),
            "Alt-J: no shell: the door has no terminal and the moni");
  EXPECT_EQ(screen.At(1, 25), (Cell{'Q', 0x1E}));
  EXPECT_EQ(screen.Row(1), std::string(80, ' '));
  LinkFlush();
  EXPECT_EQ(serial.sent, "");
}

// On a host's pseudo-terminal the line is the host's: the sysop is told,
// the line stays up, and a lock-out is logged for the sysop to finish.
TEST_F(KitKeysTest, HangUpAndLockOutOnAHostsLine) {
  MonitoredConsole screen;
  Sys().console = &screen;
  os.Setenv("DOORLINK", "stdio");
  RemoteCall();
  EXPECT_EQ(EndsWith([&] { Press(Scan::AltH); }), -1);
  EXPECT_TRUE(serial.dtr);
  ASSERT_FALSE(screen.pictures.empty());
  const auto whole = [](std::string text) { return text + std::string(80 - text.size(), ' '); };
  EXPECT_EQ(
      screen.pictures.front(),
      whole("Alt-H: the door cannot drop the host's line; Alt-Q ends it, the host hangs up."));
  screen.pictures.clear();
  EXPECT_EQ(EndsWith([&] { Press(Scan::AltL); }), 0);
  EXPECT_TRUE(serial.dtr);
  EXPECT_EQ(rec.SecurityLevel(), 0);
  EXPECT_EQ(rec.TimeLeft(), 0);
  EXPECT_EQ(ReadFile("RA.LOG").substr(17),
            " RA01 User John Doe locked out; the host keeps the line: lock the user out in the "
            "BBS.\r\n");
  ASSERT_FALSE(screen.pictures.empty());
  EXPECT_EQ(screen.pictures.front(),
            whole("Alt-L: locked out, but the host holds the line: lock the user out there too."));
}

// After a sysop command the caller's screen is painted again from the
// cells: colours, a control-range glyph with an absolute move after it,
// the last cell left out so that the terminal does not scroll, the cursor
// and the caller's colours put back.
TEST_F(KitKeysTest, CommandKeysPaintTheCallersScreenAgain) {
  SetShortString(DoorSession.ConfigImage.data(), ConfigRa::FKey(1), 60, "junk.sh");
  RemoteCall();
  DoorSession.AnsiCaller = true;
  StatusLine(10);  // off, as the board has it
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x) console.At(x, y) = Cell{'.', 7};
  console.At(1, 1) = Cell{'H', 0x1E};
  console.At(2, 1) = Cell{'i', 0x1E};
  console.At(1, 2) = Cell{0x1E, 7};
  console.At(2, 2) = Cell{'\x1b', 7};  // shown, never sent as ESC
  console.At(80, 25) = Cell{'#', 7};
  console.GotoXY(5, 9);
  SentAttribute = TextAttribute = 0x0E;
  Press(Scan::AltF1);
  ASSERT_EQ(os.commands.size(), 1u);
  LinkFlush();
  const std::string row1 = "\x1b[H\x1b[44mHi\x1b[0m" + std::string(78, '.');
  const std::string row2 = "\x1b[2H\x1e\x1b[2;2H\xFA" + std::string(78, '.');
  ASSERT_GE(serial.sent.size(), row1.size() + row2.size());
  EXPECT_EQ(serial.sent.substr(0, row1.size() + row2.size()), row1 + row2);
  EXPECT_TRUE(serial.sent.ends_with("\x1b[25H" + std::string(79, '.') + "\x1b[9;5H\x1b[1;33m"))
      << testing::PrintToString(serial.sent.substr(serial.sent.size() - 30));
  // An AVATAR caller: gotos, and the control-range glyphs as repeats of
  // one, so that no AVATAR command starts by accident.
  DoorSession.AnsiCaller = false;
  DoorSession.AvatarCaller = true;
  console.At(3, 2) = Cell{22, 7};
  serial.sent.clear();
  Press(Scan::AltF1);
  LinkFlush();
  const std::string avatarRow2 = std::string("\x16\x08\x02\x01") + "\x19\x1e\x01" + "\x19\x1b\x01" +
                                 "\x19\x16\x01" + std::string(77, '.');
  EXPECT_NE(serial.sent.find(avatarRow2), std::string::npos)
      << testing::PrintToString(serial.sent.substr(0, 120));
}

TEST_F(KitKeysTest, TheSysopKeysAreInTheirSlots) {
  for (int scan :
       {16, 24, 31, 34, 35, 36, 38, 49, 72, 80, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113})
    EXPECT_NE(HotkeyTable[static_cast<size_t>(scan)], nullptr) << scan;
  for (int scan : {17, 59, 75, 77, 103, 114})
    EXPECT_EQ(HotkeyTable[static_cast<size_t>(scan)], nullptr) << scan;
}

}  // namespace
