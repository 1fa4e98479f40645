// Door exit: the write-back of the caller's record, the errorlevels, and
// what is undone for each point the start reached.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/options.h"
#include "door/exit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "tests/door/bbs_fixture.h"

namespace {

TEST(RunTimeErrorTextTest, FourHexDigitsEachAndTheNumberInDecimal) {
  struct Case {
    int number;
    uint32_t address;
    const char* text;
  } cases[] = {
      {100, 0x0001ABCD, "Runtime error 100 at 0001:ABCD within door, back to the BBS."},
      {2, 0x00000000, "Runtime error 2 at 0000:0000 within door, back to the BBS."},
      {216, 0xFFFF000F, "Runtime error 216 at FFFF:000F within door, back to the BBS."},
  };
  for (const Case& c : cases) EXPECT_EQ(RunTimeErrorText(c.number, c.address), c.text);
}

// The record as it must come back from a file of `size` pattern bytes after
// TimeLeft was set to 42 in memory and the write-back ran at 09:05.
std::string WrittenBack(size_t size) {
  std::string f = bbs::Pattern(size);
  if (f.size() < ExitInfoRecord::kSize) f.resize(ExitInfoRecord::kSize, '\0');
  bbs::PutWord(f, ExitInfoRecord::kTimeLeft, 42);
  f.replace(ExitInfoRecord::kExitTime, 6,
            "\x05"
            "09:05");
  return f;
}

class WriteBackTest : public BbsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(WriteBackTest, RewritesOnlyTheRecordInPlace) {
  const std::string path = WriteFile("sys/EXITINFO.BBS", bbs::Pattern(GetParam()));
  DoorSession.ExitInfoPath = path;
  ReadExitInfo();
  DoorSession.ExitInfo.SetTimeLeft(42);
  clock.now.hour = 9;
  clock.now.minute = 5;
  clock.now.second = 59;  // not rounded up
  WriteExitInfo();
  EXPECT_EQ(ReadFile("sys/EXITINFO.BBS"), WrittenBack(GetParam()));
}
// Exactly one record, a short file that grows to one, a longer one whose tail stays.
INSTANTIATE_TEST_SUITE_P(Sizes, WriteBackTest, ::testing::Values(2363, 100, 3000),
                         ::testing::PrintToStringParamName());

TEST_F(BbsTest, WriteBackBeforeTheRecordWasReadEndsWithZero) {
  EXPECT_EQ(EndsWith([] { WriteExitInfo(); }), 0);
}

// An end that comes while every other descriptor is taken (the board's
// save holding the last ones, say) still writes the caller's record back.
TEST_F(BbsTest, WriteBackHasADescriptorKeptForIt) {
  MakeSystem(2400);
  ASSERT_EQ(Start(), -1);
  // The sanitizers check a virtual call's object with a pipe, the first
  // time for each type: the seam the write-back reads is called once here.
  Sys().clock->Now();
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit few = saved;
  few.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  setrlimit(RLIMIT_NOFILE, &few);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const int level = EndsWith([] { WriteExitInfo(); });
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(level, -1);
  EXPECT_FALSE(Shows("Error while opening")) << Screen();
  const auto& record = DoorSession.ExitInfo.bytes;
  EXPECT_EQ(ReadFile("sys/EXITINFO.BBS").substr(0, ExitInfoRecord::kSize),
            std::string(record.begin(), record.end()));
}

// The offsets the door may change while it runs (besides ExitTime).
std::set<size_t> ChangeableBytes() {
  std::set<size_t> s;
  for (size_t off : {ExitInfoRecord::kSecurityLevel, ExitInfoRecord::kTimeUsed,
                     ExitInfoRecord::kTimeLeft, ExitInfoRecord::kDownloadLimit}) {
    s.insert(off);
    s.insert(off + 1);
  }
  for (size_t off : {ExitInfoRecord::kLanguageNumber, ExitInfoRecord::kWantsChat,
                     ExitInfoRecord::kSnMark, ExitInfoRecord::kStatusPage})
    s.insert(off);
  for (size_t off = ExitInfoRecord::kExitTime; off < ExitInfoRecord::kExitTime + 6; ++off)
    s.insert(off);
  return s;
}

struct EndingCase {
  const char* name;
  void (*end)();
  int errorlevel;
  const char* logLine;  // the fault's log line, '#' for any hex digit; empty: none
};

// Whether one line of `log` ends in `pattern`, '#' matching any upper-case
// hexadecimal digit.
bool LogHasLine(const std::string& log, std::string_view pattern) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= pattern.size()) {
      line = line.substr(line.size() - pattern.size());
      bool same = true;
      for (size_t i = 0; i < pattern.size() && same; ++i)
        same = pattern[i] == '#' ? std::isxdigit(static_cast<unsigned char>(line[i])) &&
                                       !std::islower(static_cast<unsigned char>(line[i]))
                                 : pattern[i] == line[i];
      if (same) return true;
    }
    start = end + 1;
  }
  return false;
}
class EndingTest : public BbsTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, WritesTheRecordBackAndKeepsTheErrorlevel) {
  MakeSystem();
  std::string record = bbs::Pattern(ExitInfoRecord::kSize);
  bbs::PutWord(record, ExitInfoRecord::kBaudRate, 0);
  bbs::PutWord(record, ExitInfoRecord::kTimeLeft, 30);
  record[ExitInfoRecord::kStatusPage] = 3;
  WriteFile("sys/EXITINFO.BBS", record);
  ASSERT_EQ(Start(), -1);
  std::filesystem::current_path(dir);

  EXPECT_EQ(EndsWith(GetParam().end), GetParam().errorlevel);

  const std::string back = ReadFile("sys/EXITINFO.BBS");
  ASSERT_EQ(back.size(), ExitInfoRecord::kSize);
  const std::set<size_t> changeable = ChangeableBytes();
  for (size_t i = 0; i < back.size(); ++i) {
    if (!changeable.count(i)) {
      EXPECT_EQ(back[i], record[i]) << "offset " << i;
    }
  }
  EXPECT_EQ(back.substr(ExitInfoRecord::kExitTime, 6),
            "\x05"
            "14:30");
  EXPECT_EQ(back[ExitInfoRecord::kStatusPage], 3);  // the page showing before the exit
  EXPECT_EQ(std::filesystem::current_path().string() + "/", node);

  const std::string log = ReadFile("sys/RA.LOG");
  if (*GetParam().logLine) {
    EXPECT_TRUE(LogHasLine(log, GetParam().logLine)) << log;
  } else {
    EXPECT_EQ(log.find("Runtime error"), std::string::npos) << log;
  }
}
INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(EndingCase{"Normal", [] { EndDoor(0); }, 0, ""},
                      EndingCase{"BoardError", [] { EndDoor(1); }, 1, ""},
                      EndingCase{"ReadFault", [] { RunTimeFault(kErrDiskRead); }, kErrDiskRead,
                                 " Runtime error 100 at ####:#### within door, back to the BBS."},
                      EndingCase{"Signal", [] { RunTimeFaultAt(216, 0x1234); }, 216,
                                 " Runtime error 216 at 0000:1234 within door, back to the BBS."}),
    [](const auto& p) { return std::string(p.param.name); });

struct SpoilCase {
  const char* name;
  void (*spoil)(const std::string& path);
};
class WriteBackFailureTest : public BbsTest, public ::testing::WithParamInterface<SpoilCase> {};

TEST_P(WriteBackFailureTest, ShowsBothLinesRingsThreeBellsAndEndsWithZero) {
  const std::string name = GetParam().name;
  if (name == "ReadOnly" && geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  MakeSystem(2400);
  ASSERT_EQ(Start(), -1);
  const std::string path = sys + "EXITINFO.BBS";
  GetParam().spoil(path);
  std::optional<bbs::ForeignLock> lock;
  if (name == "Locked") lock.emplace(path);  // another program has it open
  EXPECT_EQ(EndsWith([] { EndDoor(1); }), 0);
  lock.reset();
  EXPECT_TRUE(Shows("Error while opening: " + path + " (Write)")) << Screen();
  EXPECT_TRUE(Shows("Please check this out and run again.")) << Screen();
  // The bells are for the caller, after both lines.
  const std::string told =
      "Error while opening: " + path + " (Write)\r\nPlease check this out and run again.\r\n\a\a\a";
  EXPECT_EQ(serial.sent.substr(serial.sent.size() - std::min(serial.sent.size(), told.size())),
            told);
}
INSTANTIATE_TEST_SUITE_P(
    Causes, WriteBackFailureTest,
    ::testing::Values(SpoilCase{"ReadOnly", [](const std::string& p) { chmod(p.c_str(), 0444); }},
                      SpoilCase{"Locked", [](const std::string&) {}},
                      SpoilCase{"Removed",
                                [](const std::string& p) { std::filesystem::remove(p); }},
                      SpoilCase{"Directory",
                                [](const std::string& p) {
                                  std::filesystem::remove(p);
                                  std::filesystem::create_directory(p);
                                }}),
    [](const auto& p) { return std::string(p.param.name); });

// A port that is gone once released, as a real one is: no carrier, and
// nothing sent reaches the caller.
class ReleasedPortDriver : public FakeSerialDriver {
 public:
  uint16_t Status() override { return open ? FakeSerialDriver::Status() : 0; }
  void Send(uint8_t b) override {
    if (open) FakeSerialDriver::Send(b);
  }
};

// The failure is told while the caller can still see it, then on standard
// error and in the log; no carrier loss is made up, the link is released
// all the same, and the errorlevel is 0.
TEST_F(BbsTest, AFailedWriteBackIsToldBeforeTheLinkIsReleased) {
  for (const uint16_t baud : {2400, 0}) {
    SCOPED_TRACE(baud);
    ResetProgramState();
    ReleasedPortDriver port;
    Sys().serial = &port;
    MakeSystem(baud);
    ASSERT_EQ(Start(), -1);
    const std::string path = sys + "EXITINFO.BBS";
    std::filesystem::remove(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(EndsWith([] { EndDoor(1); }), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "Error while opening: " + path + " (Write)";
    EXPECT_NE(err.find(line + ": file not found (2)\n"), std::string::npos) << err;
    const std::string log = ReadFile("sys/RA.LOG");
    EXPECT_NE(log.find(line + ": file not found (2)\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier lost."), std::string::npos) << log;
    EXPECT_TRUE(Shows(line)) << Screen();
    EXPECT_TRUE(Shows("Please check this out and run again.")) << Screen();
    if (baud != 0) {
      EXPECT_NE(port.sent.find(line + "\r\nPlease check this out and run again.\r\n\a\a\a"),
                std::string::npos);
      EXPECT_EQ(port.deinits, 1);
    }
    Sys().serial = &serial;
  }
}

TEST_F(BbsTest, EndBeforeTheStartOnlyReturnsToTheStartDirectory) {
  MakeSystem();
  const std::string before = ReadFile("sys/EXITINFO.BBS");
  std::filesystem::current_path(node);
  DoorInit();
  std::filesystem::current_path(dir);
  EXPECT_EQ(EndsWith([] { EndDoor(1); }), 1);
  EXPECT_EQ(std::filesystem::current_path().string() + "/", node);
  EXPECT_EQ(ReadFile("sys/EXITINFO.BBS"), before);
  EXPECT_EQ(screen.beeps, 0);
}

TEST_F(BbsTest, DoorExitRunsOnlyOnce) {
  MakeSystem();
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(EndsWith([] { EndDoor(0); }), 0);
  // A second end (from a poll deeper down, say) must not write again.
  std::filesystem::remove(sys + "EXITINFO.BBS");
  EXPECT_EQ(EndsWith([] { EndDoor(7); }), 7);
  EXPECT_FALSE(std::filesystem::exists(sys + "EXITINFO.BBS"));
  EXPECT_FALSE(Shows("Error while opening"));
}

TEST_F(BbsTest, SysopKeyDuringTheExitCannotEndTheDoorAgain) {
  // The exit's last flush polls the keys; Alt-Q waiting there would end the
  // door a second time, before the record is written back.
  MakeSystem(2400);
  ASSERT_EQ(Start(), -1);
  screen.PushExtended(Scan::AltQ);
  EXPECT_EQ(EndsWith([] { EndDoor(1); }), 1);
  EXPECT_EQ(ReadFile("sys/EXITINFO.BBS").substr(ExitInfoRecord::kExitTime, 6),
            "\x05"
            "14:30");
}

struct LinkCase {
  const char* name;
  uint16_t baud;
  int deinits;
};
class ExitLinkTest : public BbsTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ExitLinkTest, ReleasesTheLinkWithoutHangingUp) {
  MakeSystem(GetParam().baud);
  WriteFile("sys/DORINFO1.DEF", bbs::DorInfo("COM1"));
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(EndsWith([] { EndDoor(0); }), 0);
  EXPECT_EQ(serial.deinits, GetParam().deinits);
  EXPECT_TRUE(serial.dtr);
  EXPECT_EQ(ReadFile("sys/EXITINFO.BBS").size(), ExitInfoRecord::kSize);
}
INSTANTIATE_TEST_SUITE_P(Calls, ExitLinkTest,
                         ::testing::Values(LinkCase{"Local", 0, 0}, LinkCase{"Remote", 2400, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
