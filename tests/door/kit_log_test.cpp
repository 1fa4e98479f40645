// The BBS log and the node files: line styles, the node in the log's name,
// UserDoes.<n>, and the messages other nodes leave in NODE<n>.RA.
#include <filesystem>
#include <string>

#include "door/kit.h"
#include "door/session.h"
#include "tests/support/fakes.h"

namespace {

class KitLogTest : public DoorTest {
 protected:
  void SetConfigString(size_t off, std::string_view s) {
    SetShortString(DoorSession.ConfigImage.data(), off, 60, s);
  }
  void MakeDir(const std::string& name) { std::filesystem::create_directories(dir + name); }
};

TEST_F(KitLogTest, ExpandedLinesCreateTheFileNamedForTheNode) {
  MakeDir("logs");
  DoorSession.NodeNumber = 3;
  // The path is upper-cased and matched without regard to case; the first
  // "*N" becomes the node.
  SetConfigString(ConfigRa::kLogFileName, dir + "logs/ra*n.log");
  EXPECT_EQ(LogFilePath().substr(LogFilePath().size() - 12), "LOGS/RA3.LOG");
  WriteLog("First");
  clock.now.second = 59;
  WriteLog("Second");
  EXPECT_EQ(ReadFile("logs/RA3.LOG"),
            "> 22-Dec 14:30:15 RA03 First\r\n"
            "> 22-Dec 14:30:59 RA03 Second\r\n");
}

TEST_F(KitLogTest, CompactLinesAppendToTheExistingFile) {
  WriteFile("ra.log", "old line\r\n");
  DoorSession.ConfigImage[ConfigRa::kLogStyle] = 1;
  DoorSession.NodeNumber = 12;
  SetConfigString(ConfigRa::kLogFileName, dir + "ra.log");
  WriteLog("Carrier lost.");
  EXPECT_EQ(ReadFile("ra.log"), "old line\r\n14:30:15  Carrier lost.\r\n");
}

TEST_F(KitLogTest, ANodeAboveNineAndAMissingDirectory) {
  DoorSession.NodeNumber = 12;
  clock.now = DateTime{2027, 1, 5, 9, 4, 3, 2};
  EXPECT_EQ(LogLine("x"), "> 05-Jan 09:04:03 RA12 x");
  SetConfigString(ConfigRa::kLogFileName, dir + "nowhere/ra.log");
  WriteLog("lost");  // errors are ignored
  EXPECT_FALSE(std::filesystem::exists(dir + "nowhere"));
}

TEST_F(KitLogTest, UserDoesIsWrittenOnlyOnAMultiNodeSystem) {
  DoorSession.NodeNumber = 2;
  DoorSession.SystemDirectory = dir;
  SetUserDoes("Using a door");
  EXPECT_FALSE(std::filesystem::exists(dir + "UserDoes.2"));

  DoorSession.ConfigImage[ConfigRa::kMultiLine] = 1;
  SetUserDoes(std::string(75, 'a'));
  EXPECT_EQ(ReadFile("UserDoes.2"), std::string(70, 'a') + "\r\n");
  ClearUserDoes();
  EXPECT_FALSE(std::filesystem::exists(dir + "UserDoes.2"));

  // The node-file directory of CONFIG.RA wins over the system directory.
  MakeDir("sem");
  SetConfigString(ConfigRa::kSemPath, dir + "sem");
  SetUserDoes("Using a door");
  EXPECT_EQ(ReadFile("sem/UserDoes.2"), "Using a door\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "UserDoes.2"));
}

// Takes a picture of the screen when the first key is read.
class PictureConsole : public FakeConsole {
 public:
  uint8_t ReadKey() override {
    if (picture.empty()) picture = Row(1) + Row(2) + Row(3);
    return FakeConsole::ReadKey();
  }
  std::string picture;
};

TEST_F(KitLogTest, NodeMessagesAreShownWaitingAtCtrlAThenDeleted) {
  PictureConsole screen;
  Sys().console = &screen;
  DoorSession.OutputInstalled = true;  // through the door device
  DoorSession.NodeNumber = 2;
  DoorSession.ConfigImage[ConfigRa::kMultiLine] = 1;
  SetConfigString(ConfigRa::kSemPath, dir);
  WriteFile("NODE2.RA",
            "From node 1: `f12:hi\r\nline two\x01"
            "after Enter\r\n");
  screen.PushKeys("x\r");
  ShowNodeMessages();
  EXPECT_TRUE(screen.keys.empty());
  // Before Enter: the text up to the Ctrl-A, the caller's backtick shown as
  // typed rather than taken as a colour code.
  EXPECT_NE(screen.picture.find("From node 1: `f12:hi"), std::string::npos);
  EXPECT_NE(screen.picture.find("line two"), std::string::npos);
  EXPECT_EQ(screen.picture.find("after Enter"), std::string::npos);
  EXPECT_EQ(screen.Row(2, 1, 19), "line twoafter Enter");
  EXPECT_FALSE(std::filesystem::exists(dir + "NODE2.RA"));
}

TEST_F(KitLogTest, NodeMessagesAreLeftAloneOnASingleNode) {
  DoorSession.NodeNumber = 2;
  SetConfigString(ConfigRa::kSemPath, dir);
  WriteFile("NODE2.RA", "hello");
  ShowNodeMessages();
  EXPECT_TRUE(std::filesystem::exists(dir + "NODE2.RA"));
  EXPECT_EQ(console.Row(1, 1, 5), "     ");
}

}  // namespace

namespace {

// Two USERON.BBS records; the caller is on the second.
std::string UserOnFile(std::string_view secondName) {
  std::string f(2 * UserOnBbs::kRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  SetShortString(p, UserOnBbs::kName, UserOnBbs::kNameCapacity, "Someone Else");
  SetShortString(p + UserOnBbs::kRecordSize, UserOnBbs::kName, UserOnBbs::kNameCapacity,
                 secondName);
  return f;
}

TEST_F(KitLogTest, TheCallersUserOnRecordGetsHandleCityAndDoorStatus) {
  DoorSession.SystemDirectory = dir;
  DoorSession.UserOnIndex = 1;
  DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserName, 35, "Jane Caller");
  DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserHandle, 35, "JC");
  DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserLocation, 25,
                                 "A Town Far Away, Somewhere Else");
  const std::string before = UserOnFile("Jane Caller");
  WriteFile("USERON.BBS", before);
  SetUserDoes("Using a door");
  const std::string after = ReadFile("USERON.BBS");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, UserOnBbs::kRecordSize), before.substr(0, UserOnBbs::kRecordSize));
  const auto* rec = reinterpret_cast<const uint8_t*>(after.data()) + UserOnBbs::kRecordSize;
  EXPECT_EQ(GetShortString(rec, UserOnBbs::kHandle, 35), "JC");
  EXPECT_EQ(GetShortString(rec, UserOnBbs::kCity, 25), "A Town Far Away, Somewher");
  EXPECT_EQ(rec[101], 3);

  // A record that is not the caller's is never touched.
  const std::string other = UserOnFile("Not Jane");
  WriteFile("USERON.BBS", other);
  SetUserDoes("Using a door");
  EXPECT_EQ(ReadFile("USERON.BBS"), other);
}

}  // namespace
