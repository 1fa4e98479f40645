// DOOR32.SYS: the reader over the quirks of the hosts that write it, the
// record built from it, the board's choice between it and EXITINFO.BBS, and
// a door started on it without RA files.
#include <filesystem>
#include <string>
#include <vector>

#include "board/options.h"
#include "door/door32.h"
#include "door/kit.h"
#include "input/keys.h"
#include "input/link.h"
#include "tests/door/bbs_fixture.h"

namespace {

// Eleven lines (or fewer), each ended by `eol`.
std::string Lines(const std::vector<std::string>& lines, std::string_view eol = "\r\n") {
  std::string f;
  for (const std::string& l : lines) f += l + std::string(eol);
  return f;
}

// A DOOR32.SYS with the fields that vary between hosts.
std::string Door32(const std::string& comm, const std::string& handle, const std::string& minutes,
                   const std::string& emulation, std::string_view eol = "\r\n") {
  return Lines(
      {comm, handle, "38400", "Test BBS", "12", "Jane Doe", "JD", "60", minutes, emulation, "3"},
      eol);
}

struct ReaderCase {
  const char* name;
  std::string text;
  int commHandle;
  uint16_t timeLeft;
  bool ansi, avatar;
};

TEST(Door32ReaderTest, EachHostsQuirks) {
  const ReaderCase cases[] = {
      {"CR LF, telnet socket 5", Door32("2", "5", "45", "1"), 5, 45, true, false},
      {"LF only", Door32("2", "5", "45", "1", "\n"), 5, 45, true, false},
      {"trailing blank line", Door32("2", "5", "45", "1") + "\r\n", 5, 45, true, false},
      {"comm type 0 for a remote caller", Door32("0", "7", "45", "1"), 7, 45, true, false},
      {"handle -1", Door32("2", "-1", "45", "1"), -1, 45, true, false},
      {"handle that is no number", Door32("2", "x", "45", "1"), -1, 45, true, false},
      {"minutes as 60 x minutes", Door32("2", "5", "3600", "1"), 5, kDoor32MostMinutes, true,
       false},
      {"a constant 546", Door32("2", "5", "546", "1"), 5, 546, true, false},
      {"a constant 255", Door32("2", "5", "255", "1"), 5, 255, true, false},
      {"no minutes left", Door32("2", "5", "0", "1"), 5, 1, true, false},
      {"negative minutes", Door32("2", "5", "-3", "1"), 5, 1, true, false},
      {"emulation 0 ASCII", Door32("2", "5", "45", "0"), 5, 45, false, false},
      {"emulation 2 AVATAR", Door32("2", "5", "45", "2"), 5, 45, true, true},
      {"emulation 3 RIP", Door32("2", "5", "45", "3"), 5, 45, true, false},
      {"emulation 4 max graphics", Door32("2", "5", "45", "4"), 5, 45, true, false},
      {"blanks around numbers", Door32(" 2", "5 ", " 45 ", "1 "), 5, 45, true, false},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    Door32Drop drop;
    std::string error;
    ASSERT_TRUE(ParseDoor32(c.text, drop, error)) << error;
    EXPECT_EQ(drop.commHandle, c.commHandle);
    ExitInfoRecord r;
    BuildDoor32Record(drop, true, r);
    EXPECT_EQ(r.UserName(), "Jane Doe");
    EXPECT_EQ(r.UserHandle(), "JD");
    EXPECT_EQ(r.SecurityLevel(), 60);
    EXPECT_EQ(r.TimeLeft(), c.timeLeft);
    EXPECT_EQ((r.Byte(ExitInfoRecord::kAttribute) & 0x08) != 0, c.ansi);
    EXPECT_EQ((r.Byte(ExitInfoRecord::kAttribute2) & 0x02) != 0, c.avatar);
    EXPECT_EQ(r.BaudRate(), 38400);
    EXPECT_EQ(drop.node, 3);
  }
}

TEST(Door32ReaderTest, MissingOrBrokenLinesAreNamed) {
  const std::string full = Door32("2", "5", "45", "1");
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"empty file", "", "line 1 (comm type) is missing"},
      {"ten lines", full.substr(0, full.rfind("3\r\n")), "line 11 (node number) is missing"},
      {"five lines, LF", Lines({"2", "5", "38400", "BBS", "1"}, "\n"),
       "line 6 (real name) is missing"},
      {"security no number",
       Lines({"2", "5", "38400", "BBS", "1", "Jane", "J", "high", "45", "1", "3"}),
       "line 8 (security level) is not a number: \"high\""},
      {"minutes empty", Lines({"2", "5", "38400", "BBS", "1", "Jane", "J", "60", "", "1", "3"}),
       "line 9 (minutes left) is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Door32Drop drop;
    std::string error;
    EXPECT_FALSE(ParseDoor32(c.text, drop, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Door32ReaderTest, LocalSessionHasNoSpeedAndLongFieldsAreCut) {
  Door32Drop drop;
  drop.realName = std::string(40, 'N');
  drop.baudRate = 115200;
  drop.security = 70000;
  ExitInfoRecord r;
  BuildDoor32Record(drop, false, r);
  EXPECT_EQ(r.BaudRate(), 0);  // local: RA's own mark of a local call
  EXPECT_EQ(r.UserName(), std::string(35, 'N'));
  EXPECT_EQ(r.SecurityLevel(), 65535);
  BuildDoor32Record(drop, true, r);
  EXPECT_EQ(r.BaudRate(), 65535);  // a remote speed beyond a word
  drop.baudRate = 0;
  BuildDoor32Record(drop, true, r);
  EXPECT_EQ(r.BaudRate(), kDoor32DefaultBaud);
}

class Door32FileTest : public BbsTest {};

TEST_F(Door32FileTest, FoundIgnoringCaseAsFileOrDirectory) {
  const std::string file = WriteFile("node1/door32.sys", Door32("2", "5", "45", "1"));
  EXPECT_EQ(FindDoor32(dir + "node1"), file);
  EXPECT_EQ(FindDoor32(dir + "node1/"), file);
  EXPECT_EQ(FindDoor32(dir + "node1/DOOR32.SYS"), file);
  EXPECT_EQ(FindDoor32(dir + "node2"), "");
  EXPECT_EQ(FindDoor32(dir), "");  // a directory is no drop file

  Door32Drop drop;
  std::string error;
  WriteFile("short/DOOR32.SYS", Lines({"2", "5", "38400"}));
  EXPECT_FALSE(ReadDoor32File(dir + "short/DOOR32.SYS", drop, error));
  EXPECT_EQ(error, "DOOR32.SYS: " + dir + "short/DOOR32.SYS: line 4 (BBS name) is missing");
  EXPECT_FALSE(ReadDoor32File(dir + "none/DOOR32.SYS", drop, error));
  EXPECT_NE(error.find("none/DOOR32.SYS: cannot be opened"), std::string::npos) << error;
}

TEST_F(Door32FileTest, DropFileOptionIsNeverABoardOption) {
  ReadCommandLine({"--dropfile", "sbbs/node1", "-H", "1", "5"});
  EXPECT_EQ(BoardOptions.DropFile, "sbbs/node1");
  EXPECT_EQ(BoardOptions.TickMs, 130);  // "sbbs..." is not S
  EXPECT_TRUE(BoardOptions.UseHandle);
  EXPECT_EQ(BoardOptions.NodeArgument, 1);
  BoardOptions = BoardOptionsRecord{};
  ReadCommandLine({"--dropfile=/bbs/node2/door32.sys", "Y10", "--dropfile"});
  EXPECT_EQ(BoardOptions.DropFile, "/bbs/node2/door32.sys");
  EXPECT_EQ(BoardOptions.MenuRow, 10);
}

// The board takes EXITINFO.BBS whenever the RA start can use it, and
// DOOR32.SYS otherwise.
class CallerRecordTest : public BbsTest {
 protected:
  // Sets up the case's files, reads the command line and chooses.
  int Choose(const std::vector<std::string>& args) {
    std::filesystem::current_path(node);
    ReadCommandLine(args);
    return EndsWith([] { ChooseBoardName(ReadCallerRecord()); });
  }
};

TEST_F(CallerRecordTest, RaRecordWhenUsableElseDoor32) {
  const struct {
    const char* name;
    bool config, exitInfo, shortExitInfo;
    std::vector<std::string> args;
    const char* board;
    bool door32;
  } cases[] = {
      {"RA system and a drop file",
       true,
       true,
       false,
       {"--dropfile", "../drop"},
       "Ra Caller",
       false},
      {"short EXITINFO.BBS", true, false, true, {"--dropfile", "../drop"}, "Jane Doe", true},
      {"no CONFIG.RA", false, true, false, {"--dropfile=../drop/DOOR32.SYS"}, "Jane Doe", true},
      {"no RA files at all", false, false, false, {"--dropfile", "../drop"}, "Jane Doe", true},
      {"handle with -H", false, false, false, {"-H", "--dropfile", "../drop"}, "JD", true},
      {"node argument", false, false, false, {"4", "9"}, "Node Four", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProgramState();
    std::filesystem::remove_all(sys);
    std::filesystem::remove_all(dir + "node/node4");
    std::filesystem::create_directories(sys);
    if (c.config) WriteFile("sys/CONFIG.RA", bbs::Config(0x0200, sys, sys + "RA.LOG"));
    if (c.exitInfo) WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(0, "Ra Caller", 30));
    if (c.shortExitInfo)
      WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(0, "Ra Caller", 30).substr(0, 903));
    WriteFile("drop/door32.sys", Door32("2", "5", "45", "1"));
    WriteFile("node/node4/DOOR32.SYS",
              Lines({"2", "5", "38400", "BBS", "1", "Node Four", "NF", "10", "20", "1", "4"}));
    EXPECT_EQ(Choose(c.args), -1);
    EXPECT_EQ(BoardName, c.board);
    EXPECT_EQ(DoorSession.Door32Session, c.door32);
  }
}

TEST_F(CallerRecordTest, DropFileNamedButUnusableSaysWhichAndWhy) {
  WriteFile("drop/DOOR32.SYS", Lines({"2", "5", "38400", "BBS", "1", "Jane", "J", "60", "45"}));
  EXPECT_EQ(Choose({"--dropfile", "../nowhere"}), 1);
  EXPECT_TRUE(Printed("DOOR32.SYS: cannot find ../nowhere (--dropfile)"));
  ResetProgramState();
  EXPECT_EQ(Choose({"--dropfile", "../drop"}), 1);
  EXPECT_TRUE(
      Printed("DOOR32.SYS: " + node + "../drop/DOOR32.SYS: line 10 (emulation) is missing"));
  // Without a drop file the RA rules stand, five lines and all.
  ResetProgramState();
  EXPECT_EQ(Choose({}), 1);
  EXPECT_TRUE(Printed("Error! Can not find: EXITINFO.BBS"));
}

// A door started on DOOR32.SYS alone.
class Door32StartTest : public BbsTest {
 protected:
  int StartOn(const std::string& text) {
    WriteFile("drop/door32.sys", text);
    Door32Drop drop;
    std::string error;
    EXPECT_TRUE(ReadDoor32File(FindDoor32(dir + "drop"), drop, error)) << error;
    StartDoor32Session(drop);
    DoorSession.OwnLogPath = dir + "door/BELVANO.LOG";
    return Start();
  }
};

TEST_F(Door32StartTest, LocalWithoutDoorlinkBuiltInDefaultsOwnLog) {
  std::filesystem::create_directories(dir + "door");
  EXPECT_EQ(StartOn(Door32("2", "5", "45", "1")), -1);
  EXPECT_TRUE(DoorSession.LocalMode);  // line 1 says telnet; DOORLINK decides
  EXPECT_FALSE(serial.open);
  EXPECT_EQ(DoorSession.NodeNumber, 3);
  EXPECT_EQ(DoorSession.ExitInfo.TimeLeft(), 45);
  EXPECT_TRUE(DoorSession.AnsiCaller);
  EXPECT_FALSE(DoorSession.ConfigLoaded);
  EXPECT_EQ(DoorSession.ConfigByte(ConfigRa::kStatBack), 7);
  EXPECT_EQ(LogFilePath(), dir + "door/BELVANO.LOG");
  WriteLog("a line");
  // Built-in texts are no fault without RA files: the line is the only one.
  EXPECT_EQ(ReadFile("door/BELVANO.LOG").substr(17), " RA03 a line\r\n");
  // Nothing goes back: no record file appears, and the errorlevel stays.
  EXPECT_EQ(EndsWith([] { EndDoor(3); }), 3);
  for (const char* where : {"drop/EXITINFO.BBS", "node/EXITINFO.BBS", "sys/EXITINFO.BBS"})
    EXPECT_FALSE(std::filesystem::exists(dir + where)) << where;
}

TEST_F(Door32StartTest, RemoteThroughTheDescriptorOfLineTwo) {
  os.Setenv("DOORLINK", "telnet:door32");
  serial.terminalRows = 30;
  EXPECT_EQ(StartOn(Door32("0", "7", "45", "2")), -1);
  EXPECT_FALSE(DoorSession.LocalMode);
  EXPECT_TRUE(serial.open);
  EXPECT_EQ(serial.door32Handle, 7);
  EXPECT_EQ(DoorSession.ExitInfo.BaudRate(), 38400);
  EXPECT_TRUE(DoorSession.AvatarCaller);
  EXPECT_EQ(DoorSession.ExitInfo.ScreenLength(), 30);
}

// The watchdogs work on the built record as on an RA one.
TEST_F(Door32StartTest, TimeLeftFromLineNineRunsOut) {
  os.Setenv("DOORLINK", "socket:door32");
  ASSERT_EQ(StartOn(Door32("2", "5", "2", "1")), -1);
  EXPECT_EQ(EndsWith([] { DoorReadKey(); }), 0);
  EXPECT_NE(serial.sent.find("Sorry, daily time limit exceeded -- call back tomorrow."),
            std::string::npos);
}

TEST_F(Door32StartTest, InactivityEndsTheCallAndGoesToTheOwnLog) {
  os.Setenv("DOORLINK", "socket:door32");
  std::filesystem::create_directories(dir + "door");
  ASSERT_EQ(StartOn(Door32("2", "5", "546", "1")), -1);
  EXPECT_EQ(EndsWith([] { DoorReadKey(); }), 0);
  EXPECT_NE(ReadFile("door/BELVANO.LOG").find("Keyboard inactivity timeout. User disconnected."),
            std::string::npos);
}

TEST_F(Door32StartTest, ConfigRaBesideTheDropFileOverridesTheDefaults) {
  std::string config = bbs::Config(0x0200, "", dir + "drop/HOST.LOG");
  config[ConfigRa::kStatFore] = 14;
  config[ConfigRa::kStatBack] = 1;
  config[ConfigRa::kLogStyle] = 1;
  WriteFile("drop/CONFIG.RA", config);
  EXPECT_EQ(StartOn(Door32("2", "5", "45", "1")), -1);
  EXPECT_TRUE(DoorSession.ConfigLoaded);
  EXPECT_EQ(DoorSession.ConfigByte(ConfigRa::kStatFore), 14);
  EXPECT_EQ(DoorSession.SystemDirectory, dir + "drop/");
  // LogFilePath upper-cases CONFIG.RA's path, as for an RA system.
  EXPECT_EQ(DoorSession.LogPath(), dir + "drop/HOST.LOG");
}

}  // namespace
