// DOOR32.SYS: the reader over the quirks of the hosts that write it, the
// record built from it, the board's choice between it and EXITINFO.BBS, and
// a door started on it without RA files.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "board/options.h"
#include "door/door32.h"
#include "door/exit.h"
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
      {"CR only", Door32("2", "5", "45", "1", "\r"), 5, 45, true, false},
      {"trailing blank line", Door32("2", "5", "45", "1") + "\r\n", 5, 45, true, false},
      {"comm type 0 for a remote caller", Door32("0", "7", "45", "1"), 7, 45, true, false},
      {"handle -1", Door32("2", "-1", "45", "1"), -1, 45, true, false},
      {"handle that is no number", Door32("2", "x", "45", "1"), -1, 45, true, false},
      {"more than a day", Door32("2", "5", "3600", "1"), 5, kDoor32MostMinutes, true, false},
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

// Each host's DOOR32.SYS as its source writes it, and what the door makes of
// it: the minutes, the node, the speed and the graphics.
TEST(Door32ReaderTest, EachHostAsItWritesIt) {
  const struct {
    const char* host;
    std::string text;
    uint16_t timeLeft;
    int node;
    uint16_t baud;
    bool ansi;
  } cases[] = {
      // write_door32sys (src/doors.c): CR LF, comm type 2, the minutes left.
      {"Magicka",
       Lines({"2", "7", "38400", "Magicka 0.10", "1", "Jane Doe", "jane", "20", "45", "1", "3"}),
       45, 3, 38400, true},
      // Door::createDropfiles (Envy/Door.cpp): CR LF, comm type 0, minutes.
      {"Envy",
       Lines(
           {"0", "9", "38400", "Envy 0.1-6c10b02", "1", "Jane Doe", "jane", "10", "15", "0", "2"}),
       15, 2, 38400, false},
      // CreateDoor32SysDropFile (bbs/dropfile.cpp): LF, comm type 0 on Linux,
      // 60 x the minutes left: 253 minutes.
      {"WWIV 5.9",
       Lines({"0", "12", "38400", "WWIV 5.9.0", "1", "Jane Doe", "JANE", "10", "15180", "1", "1"},
             "\n"),
       253, 1, 38400, true},
      // A WWIV built without a release number names itself "WWIV ".
      {"WWIV, no release",
       Lines({"0", "12", "38400", "WWIV ", "1", "Jane Doe", "JANE", "10", "600", "1", "4"}, "\n"),
       10, 4, 38400, true},
      // getDoor32Buffer (core/dropfile.js): CR LF, handle -1, a fixed 546.
      {"ENiGMA",
       Lines({"2", "-1", "115200", "Enigma BBS", "1", "Jane Doe", "jane", "10", "546", "1", "5"}),
       546, 5, 65535, true},
      // xtrndat (src/sbbs3/xtrn_sec.cpp), native socket door: LF, minutes.
      {"Synchronet socket",
       Lines({"2", "8", "115200", "Synchronet BBS for Linux  Version 3.22a", "1", "Jane Doe",
              "Jane", "50", "60", "1", "7"},
             "\n"),
       60, 7, 65535, true},
      // The same for Standard I/O: comm type 0, no socket.
      {"Synchronet stdio",
       Lines({"0", "-1", "115200", "Synchronet BBS for Linux  Version 3.22a", "1", "Jane Doe",
              "Jane", "50", "60", "0", "7"},
             "\n"),
       60, 7, 65535, false},
      // A board whose name only begins like WWIV's counts minutes.
      {"WWIVNet-like name",
       Lines({"2", "5", "38400", "WWIVnet Hub", "1", "Jane Doe", "J", "10", "90", "1", "1"}), 90, 1,
       38400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Door32Drop drop;
    std::string error;
    ASSERT_TRUE(ParseDoor32(c.text, drop, error)) << error;
    ExitInfoRecord r;
    BuildDoor32Record(drop, true, r);
    EXPECT_EQ(r.TimeLeft(), c.timeLeft);
    EXPECT_EQ(drop.node, c.node);
    EXPECT_EQ(r.BaudRate(), c.baud);
    EXPECT_EQ((r.Byte(ExitInfoRecord::kAttribute) & 0x08) != 0, c.ansi);
    EXPECT_EQ(r.UserName(), "Jane Doe");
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
      // No control byte of the file reaches the sysop's terminal.
      {"escape sequence and NUL in a number",
       Lines({"2", "5", "38400", "BBS", "1", "Jane", "J", std::string("\x1b[2J\0x\\", 7), "45", "1",
              "3"}),
       "line 8 (security level) is not a number: \"\\x1B[2J\\x00x\\x5C\""},
      {"CR only, ten lines",
       Lines({"2", "5", "38400", "BBS", "1", "Jane", "J", "60", "45", "1"}, "\r"),
       "line 11 (node number) is missing"},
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

// What stands where the drop file should be, and a file too long to be one:
// each said for what it is, and a FIFO never waited on.
TEST_F(Door32FileTest, WhatIsNoDropFileIsNamed) {
  Door32Drop drop;
  std::string error;
  std::filesystem::create_directories(dir + "dir/door32.sys");
  EXPECT_EQ(FindDoor32(dir + "dir"), dir + "dir/door32.sys");
  EXPECT_FALSE(ReadDoor32File(FindDoor32(dir + "dir"), drop, error));
  EXPECT_EQ(error, "DOOR32.SYS: " + dir + "dir/door32.sys: a directory, not a file");

  std::filesystem::create_directories(dir + "fifo");
  ASSERT_EQ(mkfifo((dir + "fifo/DOOR32.SYS").c_str(), 0600), 0);
  EXPECT_EQ(FindDoor32(dir + "fifo/DOOR32.SYS"), dir + "fifo/DOOR32.SYS");
  EXPECT_FALSE(ReadDoor32File(FindDoor32(dir + "fifo"), drop, error));  // returns at once
  EXPECT_EQ(error, "DOOR32.SYS: " + dir + "fifo/DOOR32.SYS: cannot be opened: not a regular file");

  // A name line of ten megabytes.
  WriteFile("long/door32.sys", Lines({"2", "5", "38400", "BBS", "1", std::string(10 << 20, 'N'),
                                      "J", "60", "45", "1", "3"}));
  EXPECT_FALSE(ReadDoor32File(dir + "long/door32.sys", drop, error));
  EXPECT_EQ(error, "DOOR32.SYS: " + dir +
                       "long/door32.sys: line 6 (real name) is too long (the file is over 4096 "
                       "bytes)");
  // Eleven whole lines and then more: the rest is ignored, as always.
  WriteFile("tail/door32.sys", Door32("2", "5", "45", "1") + std::string(8000, 'x'));
  EXPECT_TRUE(ReadDoor32File(dir + "tail/door32.sys", drop, error)) << error;
}

TEST_F(Door32FileTest, CommandLineDropFileMinutesAndNode) {
  const struct {
    std::vector<std::string> args;
    DropFileRequest drop;
    bool useHandle;
  } cases[] = {
      {{"--dropfile", "sbbs/node1", "-H", "1", "5"}, {true, "sbbs/node1", "1", false, ""}, true},
      {{"--dropfile=/bbs/node2/door32.sys", "Y10"},
       {true, "/bbs/node2/door32.sys", "", false, ""},
       false},
      // Magicka's "<node> <socket>": a node of four digits, never the socket.
      {{"1000", "12"}, {false, "", "1000", false, ""}, false},
      {{"0", "7"}, {false, "", "0", false, ""}, false},
      {{"-1", "7"}, {false, "", "-1", false, ""}, false},
      {{"1e9", "7"}, {false, "", "1e9", false, ""}, false},
      {{"--dropfile="}, {true, "", "", false, ""}, false},
      {{"--dropfile"}, {true, "", "", false, ""}, false},
      {{"--minutes", "253", "--dropfile", "%E"}, {true, "%E", "", true, "253"}, false},
      {{"--minutes=17", "3"}, {false, "", "3", true, "17"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    BoardOptions = BoardOptionsRecord{};
    ReadCommandLine(c.args);
    EXPECT_EQ(BoardOptions.Drop.named, c.drop.named);
    EXPECT_EQ(BoardOptions.Drop.path, c.drop.path);
    EXPECT_EQ(BoardOptions.Drop.node, c.drop.node);
    EXPECT_EQ(BoardOptions.Drop.minutesGiven, c.drop.minutesGiven);
    EXPECT_EQ(BoardOptions.Drop.minutes, c.drop.minutes);
    EXPECT_EQ(BoardOptions.UseHandle, c.useHandle);
    EXPECT_EQ(BoardOptions.TickMs, 130);  // "sbbs..." is not S
  }
  EXPECT_EQ(BoardOptions.MenuRow, 22);
}

// The board takes the drop file the sysop names, then the node's own
// DOOR32.SYS, then EXITINFO.BBS when the RA start can use it, then a
// DOOR32.SYS in the current directory; more than one in reach is said.
class CallerRecordTest : public BbsTest {
 protected:
  // Sets up the case's files, reads the command line and chooses; `said`
  // gets what went to standard error.
  int Choose(const std::vector<std::string>& args, std::string* said = nullptr) {
    std::filesystem::current_path(node);
    ReadCommandLine(args);
    testing::internal::CaptureStderr();
    const int level = EndsWith([] { ChooseBoardName(ReadCallerRecord()); });
    const std::string err = testing::internal::GetCapturedStderr();
    if (said) *said = err;
    return level;
  }
  void Files(bool ra, bool shortExitInfo, bool general) {
    ResetProgramState();
    os.Setenv("DOORLINK", "stdio");  // no word about a local log-on
    std::filesystem::remove_all(sys);
    std::filesystem::remove_all(node);
    std::filesystem::create_directories(sys);
    std::filesystem::create_directories(node);
    if (ra) WriteFile("sys/CONFIG.RA", bbs::Config(0x0200, sys, sys + "RA.LOG"));
    if (ra) WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(0, "Ra Caller", 30));
    if (shortExitInfo)
      WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(0, "Ra Caller", 30).substr(0, 903));
    WriteFile("drop/door32.sys", Door32("2", "5", "45", "1"));
    WriteFile("node/node4/DOOR32.SYS",
              Lines({"2", "5", "38400", "BBS", "1", "Node Four", "NF", "10", "20", "1", "4"}));
    WriteFile("node/node1000/door32.sys",
              Lines({"2", "5", "38400", "BBS", "1", "Node 1000", "NK", "10", "20", "1", "1000"}));
    WriteFile("node/node12/door32.sys",
              Lines({"2", "5", "38400", "BBS", "1", "Node Twelve", "NT", "10", "20", "1", "12"}));
    if (general)
      WriteFile("node/door32.sys",
                Lines({"2", "5", "38400", "BBS", "1", "Stray Caller", "SC", "10", "20", "1", "9"}));
  }
};

TEST_F(CallerRecordTest, WhatIsNamedWinsThenTheNodesOwn) {
  const struct {
    const char* name;
    bool ra, shortExitInfo, general;
    std::vector<std::string> args;
    const char* board;
    bool door32;
    int node;
    const char* said;  // on standard error; "" for nothing
  } cases[] = {
      {"RA start alone", true, false, false, {}, "Ra Caller", false, 1, ""},
      {"--dropfile over the RA files",
       true,
       false,
       false,
       {"--dropfile", "../drop"},
       "Jane Doe",
       true,
       3,
       "drop/door32.sys (--dropfile) is taken, not "},
      {"short EXITINFO.BBS",
       false,
       true,
       false,
       {"--dropfile", "../drop"},
       "Jane Doe",
       true,
       3,
       ""},
      {"no RA files",
       false,
       false,
       false,
       {"--dropfile=../drop/DOOR32.SYS"},
       "Jane Doe",
       true,
       3,
       ""},
      {"handle with -H", false, false, false, {"-H", "--dropfile", "../drop"}, "JD", true, 3, ""},
      {"node argument", false, false, false, {"4", "9"}, "Node Four", true, 4, ""},
      {"a four-digit node, not the socket after it",
       false,
       false,
       false,
       {"1000", "12"},
       "Node 1000",
       true,
       1000,
       ""},
      {"the node's own over a general one",
       false,
       false,
       true,
       {"4", "12"},
       "Node Four",
       true,
       4,
       "node4/DOOR32.SYS (node argument 4) is taken, not "},
      {"the node's own over the RA files",
       true,
       false,
       false,
       {"4"},
       "Node Four",
       true,
       4,
       "(node argument 4) is taken, not "},
      {"the RA files over a general one",
       true,
       false,
       true,
       {},
       "Ra Caller",
       false,
       1,
       "EXITINFO.BBS is taken, not "},
      {"a general one alone", false, false, true, {}, "Stray Caller", true, 9, ""},
      {"a bad node argument is no matter to an RA start",
       true,
       false,
       false,
       {"0"},
       "Ra Caller",
       false,
       1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files(c.ra, c.shortExitInfo, c.general);
    std::string said;
    EXPECT_EQ(Choose(c.args, &said), -1);
    EXPECT_EQ(BoardName, c.board);
    EXPECT_EQ(DoorSession.Door32Session, c.door32);
    if (c.door32) {
      ReadDorInfo();
      EXPECT_EQ(DoorSession.NodeNumber, c.node);
    }
    if (*c.said == 0)
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), *c.said == 0 ? 0 : 1) << said;
  }
}

TEST_F(CallerRecordTest, WhatCannotBeUsedSaysWhichAndWhy) {
  const struct {
    const char* name;
    bool ra;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"nothing there",
       false,
       {"--dropfile", "../nowhere"},
       "DOOR32.SYS: cannot find ../nowhere (--dropfile)"},
      {"an empty --dropfile=", false, {"--dropfile="}, "DOOR32.SYS: --dropfile names no file"},
      {"an empty --dropfile= beside RA files",
       true,
       {"--dropfile="},
       "DOOR32.SYS: --dropfile names no file"},
      {"a cut DOOR32.SYS",
       false,
       {"--dropfile", "../cut"},
       "DOOR32.SYS: " + node + "../cut/DOOR32.SYS: line 10 (emulation) is missing"},
      {"node 0", false, {"0"}, "DOOR32.SYS: the node argument \"0\" is no node number (1-65535)"},
      {"node -1",
       false,
       {"-1", "7"},
       "DOOR32.SYS: the node argument \"-1\" is no node number (1-65535)"},
      {"node 1e9",
       false,
       {"1e9"},
       "DOOR32.SYS: the node argument \"1e9\" is no node number (1-65535)"},
      {"node 65536",
       false,
       {"65536"},
       "DOOR32.SYS: the node argument \"65536\" is no node number (1-65535)"},
      {"a directory for door32.sys",
       false,
       {"12"},
       "DOOR32.SYS: " + node + "node12/door32.sys: a directory, not a file"},
      {"bad minutes",
       false,
       {"--minutes", "%T", "4"},
       "DOOR32.SYS: --minutes \"%T\" is no count of minutes (0-65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files(c.ra, false, false);
    std::filesystem::remove_all(node + "node12");
    std::filesystem::create_directories(node + "node12/door32.sys");
    WriteFile("cut/DOOR32.SYS", Lines({"2", "5", "38400", "BBS", "1", "Jane", "J", "60", "45"}));
    std::string said;
    EXPECT_EQ(Choose(c.args, &said), 1);
    EXPECT_TRUE(Printed(c.line)) << screen.plain;
    EXPECT_EQ(said, c.line + "\n");
    EXPECT_FALSE(Printed("EXITINFO.BBS"));
  }
  // Without a drop file the RA rules stand, five lines and all; a node
  // argument's directory is named first.
  Files(false, false, false);
  std::string said;
  EXPECT_EQ(Choose({"5"}, &said), 1);
  EXPECT_TRUE(Printed("Error! Can not find: EXITINFO.BBS"));
  EXPECT_EQ(said,
            "DOOR32.SYS: none in " + node + "node5 nor in " + dir + "node (node argument 5)\n");
}

// --minutes is the caller's time whatever line 9 says; a node line no host
// would write takes the node argument, so that the log, the status line
// and the monitor's socket agree.
TEST_F(CallerRecordTest, MinutesArgumentAndNodeLine) {
  Files(false, false, false);
  WriteFile("node/node6/door32.sys",
            Lines({"0", "5", "38400", "WWIV 5.9.0", "1", "Jane Doe", "JD", "10", "15180", "1", "0"},
                  "\n"));
  std::string said;
  EXPECT_EQ(Choose({"--minutes", "30", "6"}, &said), -1);
  EXPECT_EQ(DoorSession.ExitInfo.TimeLeft(), 30);
  ReadDorInfo();
  EXPECT_EQ(DoorSession.NodeNumber, 6);
  EXPECT_EQ(said, "DOOR32.SYS: " + node +
                      "node6/door32.sys: line 11 (node number) 0 is no node number (1-65535): "
                      "node 6 is used\n");
  // The line is named as written, not as clamped.
  for (const std::string written : {"70000", "99999999999", "-5"}) {
    ResetProgramState();
    WriteFile(
        "node/node6/door32.sys",
        Lines({"0", "5", "38400", "BBS", "1", "Jane Doe", "JD", "10", "30", "1", written}, "\n"));
    said.clear();
    EXPECT_EQ(Choose({"6"}, &said), -1);
    EXPECT_NE(said.find("line 11 (node number) " + written + " is no node number"),
              std::string::npos)
        << said;
  }
  WriteFile("node/node6/door32.sys",
            Lines({"0", "5", "38400", "WWIV 5.9.0", "1", "Jane Doe", "JD", "10", "15180", "1", "0"},
                  "\n"));
  // Without --minutes, WWIV's seconds.
  ResetProgramState();
  EXPECT_EQ(Choose({"6"}), -1);
  EXPECT_EQ(DoorSession.ExitInfo.TimeLeft(), 253);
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

// The board's files cannot be loaded (a read-only door directory): the
// door never starts, but the caller is told, not left at a blank screen.
TEST_F(Door32StartTest, AStartThatFailsIsToldToTheCaller) {
  os.Setenv("DOORLINK", "socket:door32");
  WriteFile("drop/door32.sys", Door32("2", "7", "45", "1"));
  Door32Drop drop;
  std::string error;
  ASSERT_TRUE(ReadDoor32File(FindDoor32(dir + "drop"), drop, error)) << error;
  StartDoor32Session(drop);
  EXPECT_EQ(EndsWith([this] {
              FileFault(kErrFileNotOpen, "create", dir + "door/BELVANO.DAT", "Permission denied");
            }),
            kErrFileNotOpen);
  EXPECT_EQ(serial.door32Handle, 7);
  EXPECT_NE(
      serial.sent.find("Sorry, the door cannot start now (error 103). Please tell the sysop."),
      std::string::npos)
      << serial.sent;
  EXPECT_FALSE(serial.open);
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
