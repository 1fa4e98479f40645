// Door start: finding the system, the drop files, the node and the port.
#include <cstdio>
#include <string>

#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "platform/os.h"
#include "tests/door/bbs_fixture.h"
#include "zaru/door.h"

namespace {

TEST(PathPrefixTest, TrimsAndEndsDirectories) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t", ""},
      {"/bbs/ra", "/bbs/ra/"},
      {" /bbs/ra \t", "/bbs/ra/"},
      {"/bbs/ra/", "/bbs/ra/"},
      {"C:\\RA", "C:\\RA\\"},
      {"C:\\RA\\", "C:\\RA\\"},
      {"C:", "C:"},
      {std::string("\xFF/bbs\0\xFF", 7), "/bbs/"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathPrefix(c.in), c.out) << "input [" << c.in << "]";
}

using DoorInitTest = BbsTest;

void Marker() {}

TEST_F(DoorInitTest, RecordsDirectoriesAndEmptiesTheHotkeyTable) {
  std::filesystem::current_path(node);
  HotkeyTable[5] = Marker;  // a slot no sysop key uses
  DoorSession.NodeNumber = 9;
  DoorInit();
  EXPECT_EQ(DoorSession.ProgramDirectory, "/doors/belvano/");
  EXPECT_EQ(DoorSession.StartDirectory + "/", node);
  EXPECT_EQ(DoorSession.WorkDirectory, node);
  EXPECT_EQ(HotkeyTable[5], nullptr);
  EXPECT_TRUE(HotkeyDispatchOpen);
  EXPECT_EQ(DoorSession.NodeNumber, 1);
  EXPECT_FALSE(DoorSession.DoorStarted);
}

using DoorStartTest = BbsTest;

TEST_F(DoorStartTest, SingleNodeReadsTheDropFilesFromTheSystemDirectory) {
  // RA names only where CONFIG.RA is; the directory stored in it wins, and
  // the node directory's own drop files are not looked at.
  WriteFile("ra/config.ra", bbs::Config(0x0200, sys, sys + "RA.LOG"));
  os.Setenv("RA", dir + "ra");
  WriteFile("sys/Modem.RA", bbs::Blank(kModemImageSize));
  WriteFile("sys/exitinfo.bbs", bbs::ExitInfo(0, "System Caller", 30));
  WriteFile("sys/DORINFO1.DEF", bbs::DorInfo("COM3"));
  WriteFile("node/EXITINFO.BBS", bbs::ExitInfo(0, "Node Caller", 30));
  WriteFile("node/DORINFO1.DEF", bbs::DorInfo("COM4"));

  EXPECT_EQ(Start(), -1);
  EXPECT_TRUE(DoorSession.DoorStarted);
  EXPECT_TRUE(DoorSession.ConfigLoaded);
  EXPECT_TRUE(DoorSession.ModemLoaded);
  EXPECT_EQ(DoorSession.SystemDirectory, sys);
  EXPECT_EQ(DoorSession.ExitInfoPath, sys + "EXITINFO.BBS");
  EXPECT_EQ(DoorSession.ExitInfo.UserName(), "System Caller");
  EXPECT_EQ(DoorSession.ComPortDigit, 3);
  EXPECT_EQ(DoorSession.LogPath(), sys + "RA.LOG");
}

// The start's lookups answer from one listing of each directory; once the
// caller is chosen, and again once the door is up, names other nodes make
// are found.
TEST_F(DoorStartTest, NamesMadeAfterTheStartsLookupsAreFound) {
  MakeSystem();
  std::filesystem::current_path(node);
  DoorInit();
  ASSERT_TRUE(zaru::ChooseCaller({}));
  WriteFile("sys/Chosen.Txt", "x");
  EXPECT_TRUE(FileExists(sys + "CHOSEN.TXT"));
  EXPECT_EQ(EndsWith([] { DoorStart(); }), -1);
  WriteFile("sys/Started.Txt", "x");
  EXPECT_TRUE(FileExists(sys + "STARTED.TXT"));
}

TEST_F(DoorStartTest, MultiNodeReadsTheDropFilesFromTheNodeDirectory) {
  WriteFile("sys/CONFIG.RA", bbs::Config(0x0200, sys, sys + "RA.LOG", true));
  WriteFile("sys/MODEM.RA", bbs::Blank(kModemImageSize));
  WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(0, "System Caller", 30));
  WriteFile("sys/DORINFO1.DEF", bbs::DorInfo("COM3"));
  WriteFile("sys/USERON.BBS", bbs::UserOn("Node Caller", 4));
  WriteFile("node/ExitInfo.Bbs", bbs::ExitInfo(0, "Node Caller", 30));
  WriteFile("node/dorinfo1.def", bbs::DorInfo("COM4"));

  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorSession.ExitInfoPath, node + "EXITINFO.BBS");
  EXPECT_EQ(DoorSession.ExitInfo.UserName(), "Node Caller");
  EXPECT_EQ(DoorSession.ComPortDigit, 4);
  EXPECT_EQ(DoorSession.NodeNumber, 4);  // UserOn.BBS stays in the system directory
}

// A file name as a test name: CONFIG.RA gives CONFIG_RA.
std::string FileCaseName(std::string name) {
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

struct VersionCase {
  uint16_t version;
  bool started;
};
class VersionTest : public BbsTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, VersionWordDecidesCompatibility) {
  MakeSystem();
  WriteFile("sys/CONFIG.RA", bbs::Config(GetParam().version, sys, sys + "RA.LOG"));
  EXPECT_EQ(Start(), GetParam().started ? -1 : 0);
  EXPECT_EQ(Printed(" \xFE Incompatible Remote Access version\r\n"), !GetParam().started)
      << screen.plain;
  EXPECT_EQ(DoorSession.DoorStarted, GetParam().started);
}
INSTANTIATE_TEST_SUITE_P(Versions, VersionTest,
                         ::testing::Values(VersionCase{0x01FF, false}, VersionCase{0x0000, false},
                                           VersionCase{0x0200, true}, VersionCase{0x0250, true}),
                         [](const auto& p) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Word%04X", p.param.version);
                           return std::string(name);
                         });

struct MissingFileCase {
  const char* file;
  const char* line;
};
class MissingFileTest : public BbsTest, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(MissingFileTest, ShowsItsLineAndEndsWithZero) {
  MakeSystem();
  std::filesystem::remove(sys + GetParam().file);
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(Printed(GetParam().line + std::string("\r\n"))) << screen.plain;
}
INSTANTIATE_TEST_SUITE_P(
    StartFailures, MissingFileTest,
    ::testing::Values(MissingFileCase{"CONFIG.RA", " \xFE No BBS system detected, halting !"},
                      MissingFileCase{"EXITINFO.BBS", "\xFE Error opening EXITINFO.BBS! (READ)"}),
    [](const auto& p) { return FileCaseName(p.param.file); });

TEST_F(DoorStartTest, LockedConfigIsAnOpenErrorThenNoSystem) {
  MakeSystem();
  bbs::ForeignLock lock(sys + "CONFIG.RA");
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(screen.plain,
            "\xFE Error opening CONFIG.RA!\r\n \xFE No BBS system detected, halting !\r\n");
  EXPECT_FALSE(DoorSession.ConfigLoaded);
}

TEST_F(DoorStartTest, MissingModemIsShownAndTheStartGoesOn) {
  MakeSystem();
  std::filesystem::remove(sys + "MODEM.RA");
  EXPECT_EQ(Start(), -1);
  EXPECT_TRUE(Printed("\xFE Error opening MODEM.RA\r\n")) << screen.plain;
  EXPECT_FALSE(DoorSession.ModemLoaded);
  EXPECT_TRUE(DoorSession.ExitInfoLoaded);
}

TEST_F(DoorStartTest, ShortConfigKeepsThePresetsAndLongModemIsCut) {
  // CONFIG.RA of two bytes: the version only; the log path stays our own
  // and, with no system directory, EXITINFO.BBS is looked for right here.
  WriteFile("sys/CONFIG.RA", std::string("\x00\x02", 2));
  WriteFile("node/MODEM.RA", bbs::Pattern(2000));
  WriteFile("sys/EXITINFO.BBS", bbs::ExitInfo(0, "Wrong Caller", 30));
  WriteFile("node/EXITINFO.BBS", bbs::ExitInfo(0, "Jane Doe", 30));
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorSession.LogPath(), "/doors/belvano/ZARU.LOG");
  EXPECT_EQ(DoorSession.ConfigByte(ConfigRa::kStatBack), 7);
  EXPECT_EQ(DoorSession.ConfigByte(ConfigRa::kWindFore), 7);
  EXPECT_EQ(DoorSession.SystemDirectory, "");
  EXPECT_EQ(DoorSession.ExitInfo.UserName(), "Jane Doe");
  const std::string modem = bbs::Pattern(kModemImageSize);
  EXPECT_TRUE(std::equal(modem.begin(), modem.end(), DoorSession.ModemImage.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

// An installed door's program is in a shared bin/: the default log goes
// beside the door's own files, as the door names them.
TEST_F(DoorStartTest, DefaultLogIsInTheDoorsDirectory) {
  WriteFile("sys/CONFIG.RA", std::string("\x00\x02", 2));
  WriteFile("node/EXITINFO.BBS", bbs::ExitInfo(0, "Jane Doe", 30));
  os.Setenv("BELVANO_DIR", dir + "door");
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorSession.LogPath(), dir + "door/ZARU.LOG");
}

TEST_F(DoorStartTest, GarbageConfigIsClampedAndTrimmed) {
  // Every length byte says 255 and every character is FFh.
  WriteFile("sys/CONFIG.RA", std::string(kConfigImageSize + 100, '\xFF'));
  WriteFile("node/EXITINFO.BBS", bbs::ExitInfo(0, "Jane Doe", 30));
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorSession.SystemDirectory, "");
  EXPECT_EQ(DoorSession.ExitInfoPath, node + "EXITINFO.BBS");  // byte 1538 set: multi-node
  EXPECT_EQ(DoorSession.LogPath(), std::string(60, '\xFF'));
}

TEST_F(DoorStartTest, ShortExitInfoReadsAsZerosAndTimeLeftZeroBecomesOne) {
  MakeSystem();
  std::string record = bbs::ExitInfo(0, "Jane Doe", 0);
  record[ExitInfoRecord::kAttribute] = 0x08;
  record[ExitInfoRecord::kAttribute2] = 0x02;
  WriteFile("sys/EXITINFO.BBS", record.substr(0, 1000));
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorSession.ExitInfo.TimeLeft(), 1);
  EXPECT_EQ(DoorSession.ExitInfo.Byte(2000), 0);
  EXPECT_TRUE(DoorSession.AnsiCaller);
  EXPECT_TRUE(DoorSession.AvatarCaller);
}

struct UnreadableCase {
  const char* file;
  int errorlevel;
};
class UnreadableFileTest : public BbsTest, public ::testing::WithParamInterface<UnreadableCase> {};

// A file that opens but cannot be read: nothing is mapped at address 0 of
// our own memory. The fault's number is the errorlevel, except when the
// record was never read: then the write-back at exit ends with 0.
TEST_P(UnreadableFileTest, IsARunTimeFault) {
  MakeSystem();
  std::filesystem::remove(sys + GetParam().file);
  std::filesystem::create_symlink("/proc/self/mem", sys + GetParam().file);
  EXPECT_EQ(Start(), GetParam().errorlevel) << screen.plain;
  EXPECT_EQ(screen.plain.find("Error opening"), std::string::npos) << screen.plain;
}
INSTANTIATE_TEST_SUITE_P(Files, UnreadableFileTest,
                         ::testing::Values(UnreadableCase{"CONFIG.RA", kErrDiskRead},
                                           UnreadableCase{"MODEM.RA", kErrDiskRead},
                                           UnreadableCase{"DORINFO1.DEF", kErrDiskRead},
                                           UnreadableCase{"EXITINFO.BBS", 0}),
                         [](const auto& p) { return FileCaseName(p.param.file); });

TEST_F(DoorStartTest, TheLaterUserOnMatchGivesTheNode) {
  MakeSystem(2400, "Jane Doe");
  WriteFile("sys/USERON.BBS", bbs::UserOn("John Roe", 3) + bbs::UserOn("Jane Doe", 4) +
                                  bbs::UserOn("JANE DOE", 5) + bbs::UserOn("Jane Doe", 6) +
                                  bbs::UserOn("Jane Do", 7) +
                                  bbs::UserOn("Jane Doe", 8).substr(0, 100));
  EXPECT_EQ(Start(), -1);
  EXPECT_EQ(DoorSession.NodeNumber, 6);
  EXPECT_EQ(DoorSession.UserOnIndex, 3);
}

TEST_F(DoorStartTest, MissingDorInfoAndUserOnChangeNothing) {
  MakeSystem();
  std::filesystem::remove(sys + "DORINFO1.DEF");
  EXPECT_EQ(Start(), -1);
  EXPECT_FALSE(DoorSession.DorInfoLoaded);
  EXPECT_EQ(DoorSession.ComPortDigit, 0);
  EXPECT_EQ(DoorSession.NodeNumber, 1);
  EXPECT_EQ(DoorSession.UserOnIndex, 0);
}

struct DorInfoCase {
  const char* name;
  std::string file;
  uint8_t digit;
};
class DorInfoTest : public BbsTest, public ::testing::WithParamInterface<DorInfoCase> {};

TEST_P(DorInfoTest, PortDigitComesFromTheFourthLine) {
  MakeSystem();
  WriteFile("sys/DORINFO1.DEF", GetParam().file);
  EXPECT_EQ(Start(), -1);
  EXPECT_TRUE(DoorSession.DorInfoLoaded);
  EXPECT_EQ(DoorSession.ComPortDigit, GetParam().digit);
}
INSTANTIATE_TEST_SUITE_P(Lines, DorInfoTest,
                         ::testing::Values(DorInfoCase{"CrLf", bbs::DorInfo("COM2"), 2},
                                           DorInfoCase{"Lf", bbs::DorInfo("COM1", "\n"), 1},
                                           DorInfoCase{"Cr", bbs::DorInfo("COM3", "\r"), 3},
                                           DorInfoCase{"Com0", bbs::DorInfo("COM0"), 0},
                                           DorInfoCase{"ShortLine", bbs::DorInfo("CO"), 0},
                                           DorInfoCase{"ThreeLines", "A\r\nB\r\nC\r\n", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DoorStartTest, RemoteCallOpensPortOneBelowTheComDigit) {
  MakeSystem(2400, "Jane Doe");
  WriteFile("sys/DORINFO1.DEF", bbs::DorInfo("COM2"));
  EXPECT_EQ(Start(), -1);
  EXPECT_FALSE(DoorSession.LocalMode);
  EXPECT_EQ(serial.port, 1);
  EXPECT_TRUE(serial.open);
  EXPECT_EQ(SerialPort, 1);
}

// Only a remote ANSI or AVATAR caller's terminal is asked its charset: a
// plain-text one would show the question.
TEST_F(DoorStartTest, AnsiAndAvatarCallersAreAskedTheirCharset) {
  struct Case {
    const char* name;
    uint16_t baud;
    uint8_t attribute, attribute2;
    bool asked;
  } cases[] = {
      {"ansi", 2400, 0x08, 0, true},
      {"avatar", 2400, 0, 0x02, true},
      {"plain", 2400, 0, 0, false},
      {"local ansi", 0, 0x08, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLink();
    DoorSession = {};
    serial.charsetWaits.clear();
    MakeSystem(c.baud, "Jane Doe");
    std::string exitInfo = bbs::ExitInfo(c.baud, "Jane Doe", 30);
    exitInfo[ExitInfoRecord::kAttribute] = static_cast<char>(c.attribute);
    exitInfo[ExitInfoRecord::kAttribute2] = static_cast<char>(c.attribute2);
    WriteFile("sys/EXITINFO.BBS", exitInfo);
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(serial.charsetWaits,
              c.asked ? std::vector<int>{kCharsetAnswerWaitMs} : std::vector<int>{});
  }
}

struct NoLinkCase {
  uint16_t baud;
  const char* name;
  bool local;
  int errorlevel;  // a remote call without a link has no carrier
};
class NoLinkTest : public BbsTest, public ::testing::WithParamInterface<NoLinkCase> {};

TEST_P(NoLinkTest, OpensNoLinkEvenWithAPortNamed) {
  MakeSystem(GetParam().baud, GetParam().name);
  WriteFile("sys/DORINFO1.DEF", bbs::DorInfo("COM2"));
  EXPECT_EQ(Start(), GetParam().errorlevel);
  EXPECT_EQ(DoorSession.LocalMode, GetParam().local);
  EXPECT_EQ(serial.port, -1);
  EXPECT_FALSE(serial.open);
  EXPECT_EQ(SerialPort, kNoPort);
}
INSTANTIATE_TEST_SUITE_P(Calls, NoLinkTest,
                         ::testing::Values(NoLinkCase{0, "Jane Doe", true, -1},
                                           NoLinkCase{2400, "", false, 0}),
                         [](const auto& p) {
                           return p.param.local ? "Local" : "RemoteWithoutName";
                         });

}  // namespace
