// External commands: the *-codes, shell quoting of the values they put in,
// and what RunExternal does around the command.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "door/kit.h"
#include "door/session.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "tests/support/fakes.h"

namespace {

// Runs a hook while "the command" runs, as the external program would.
class HookedOs : public FakeOs {
 public:
  int RunCommand(const std::string& line) override {
    if (during) during();
    return FakeOs::RunCommand(line);
  }
  std::function<void()> during;
};

class KitExternalTest : public DoorTest {
 protected:
  ExitInfoRecord& rec = DoorSession.ExitInfo;
  HookedOs hooked;

  void SetUp() override {
    DoorTest::SetUp();
    Sys().os = &hooked;
    DoorSession.NodeNumber = 3;
    DoorSession.ComPortDigit = 2;
    DoorSession.AnsiCaller = true;
    rec.SetWord(ExitInfoRecord::kBaudRate, 2400);
    rec.SetString(ExitInfoRecord::kUserName, 35, "John Doe");
    rec.SetTimeLeft(45);
    rec.SetWord(ExitInfoRecord::kUserRecord, 17);
  }

  // A remote caller on COM2 with the record on disk.
  void StartRemoteCall() {
    DoorSession.ExitInfoPath = dir + "EXITINFO.BBS";
    WriteFile("EXITINFO.BBS", std::string(ExitInfoRecord::kSize, '\0'));
    DoorSession.ExitInfoLoaded = true;
    DoorSession.LocalMode = false;
    OpenDoorPort();
    ASSERT_TRUE(serial.open);
  }

  ExitInfoRecord OnDisk() {
    ExitInfoRecord r;
    const std::string bytes = ReadFile("EXITINFO.BBS");
    std::copy(bytes.begin(),
              bytes.begin() + static_cast<long>(std::min(bytes.size(), r.bytes.size())),
              r.bytes.begin());
    return r;
  }
  void PutOnDisk(const ExitInfoRecord& r) {
    WriteFile("EXITINFO.BBS",
              std::string(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size()));
  }
};

TEST_F(KitExternalTest, CodesExpandAndValuesAreQuoted) {
  os.Setenv("SHELL", "/bin/bash");
  hooked.Setenv("SHELL", "/bin/bash");
  struct Case {
    const char* name;
    const char* command;
    const char* line;
  };
  const Case cases[] = {
      {"numbers", "door.sh *N *T *B *G *P *R", "door.sh 3 45 2400 1 2 17"},
      {"names", "greet *F *L", "greet John Doe"},
      {"speed override anywhere", "run *B *O9600", "run 9600 "},
      {"flags leave nothing", "*M*!*V*H*# go", " go"},
      {"unknown codes stay", "ls *.txt *Z * x*", "ls *.txt *Z * x*"},
      {"interpreter", "*C -c true", "/bin/bash -c true"},
      {"status text", "*UChatting run", " run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandCommand(c.command).line, c.line);
  }
  EXPECT_TRUE(ExpandCommand("x *H").keepPortOpen);
  EXPECT_FALSE(ExpandCommand("x *h").keepPortOpen);
  EXPECT_TRUE(ExpandCommand("x *#").clearWantsChat);
  EXPECT_EQ(ExpandCommand("*UChatting run").statusText, "Chatting");

  rec.SetString(ExitInfoRecord::kUserName, 35, "Bob;rm O'Neil $(id)");
  EXPECT_EQ(ExpandCommand("greet *F *L").line, "greet 'Bob;rm' 'O'\\''Neil $(id)'");
}

// The quoted form, read back by a real shell, is the value itself, and
// nothing in it runs.
TEST_F(KitExternalTest, QuotedValuesSurviveTheShellUnchanged) {
  const std::string values[] = {
      "Bob; touch pwned",
      "it's",
      "$(touch pwned)",
      "`touch pwned`",
      "a  b",
      "",
      "\"q\"",
      "back\\slash",
      "*",
      "M\x81ller",
      "x\ny",
      "-n",
      "plain.name_1",
  };
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    const std::string command = "cd '" + dir + "' && printf %s " + ShellQuote(v);
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, v);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "pwned"));
  EXPECT_EQ(ShellQuote("plain.name_1"), "plain.name_1");
}

TEST_F(KitExternalTest, CommandInterpreter) {
  EXPECT_EQ(CommandInterpreter(), "/bin/sh");
  hooked.Setenv("SHELL", "/bin/zsh");
  EXPECT_EQ(CommandInterpreter(), "/bin/zsh");
  hooked.Setenv("COMSPEC", "/usr/bin/fish");
  EXPECT_EQ(CommandInterpreter(), "/usr/bin/fish");
}

TEST_F(KitExternalTest, RecordGoesOutAndComesBackAroundTheCommand) {
  StartRemoteCall();
  LastTickReading = 500;
  InactivityTicks = 900;
  InactivityMark = 800;
  clock.ticks = 7000;
  bool ran = false;
  hooked.during = [&] {
    ran = true;
    // Written back before, the link released, the clock stopped.
    EXPECT_EQ(OnDisk().TimeLeft(), 45);
    EXPECT_FALSE(serial.open);
    EXPECT_TRUE(TimeChargingSuspended);
    ExitInfoRecord changed = OnDisk();
    changed.SetTimeLeft(50);
    changed.SetByte(ExitInfoRecord::kWantsChat, 7);
    PutOnDisk(changed);
  };
  rec.SetString(ExitInfoRecord::kUserName, 35, "Bob; rm x");
  RunExternal("door *F *T");
  ASSERT_TRUE(ran);
  ASSERT_EQ(hooked.commands.size(), 1u);
  EXPECT_EQ(hooked.commands[0], "door 'Bob;' 45");
  EXPECT_EQ(rec.TimeLeft(), 50);  // the command's change is taken over
  EXPECT_EQ(rec.WantsChat(), 1);
  EXPECT_TRUE(serial.open);
  EXPECT_EQ(serial.deinits, 1);
  EXPECT_FALSE(TimeChargingSuspended);
  EXPECT_EQ(InactivityTicks, 0);
  EXPECT_EQ(InactivityMark, 0);
  EXPECT_EQ(LastTickReading, 7000u);  // the command's run time is not charged
}

TEST_F(KitExternalTest, KeepThePortAndClearTheChatRequest) {
  StartRemoteCall();
  rec.SetByte(ExitInfoRecord::kWantsChat, 1);
  hooked.during = [&] { EXPECT_TRUE(serial.open); };
  RunExternal("chat *H *#");
  EXPECT_EQ(hooked.commands.at(0), "chat  ");
  EXPECT_EQ(serial.deinits, 0);
  EXPECT_EQ(rec.WantsChat(), 0);
}

TEST_F(KitExternalTest, StatusTextGoesIntoTheCallersOwnUserOnRecord) {
  DoorSession.SystemDirectory = dir;
  std::string userOn(2 * 214, '\0');
  auto* p = reinterpret_cast<uint8_t*>(userOn.data());
  SetShortString(p, 0, 35, "Someone Else");
  SetShortString(p, 214, 35, "John Doe");
  WriteFile("USERON.BBS", userOn);
  DoorSession.UserOnIndex = 1;
  RunExternal("*UGaming game.sh");
  EXPECT_EQ(hooked.commands.at(0), " game.sh");
  std::string after = ReadFile("USERON.BBS");
  EXPECT_EQ(static_cast<uint8_t>(after[214 + 101]), 255);
  EXPECT_EQ(after.substr(214 + 103, 7), "\x06Gaming");
  EXPECT_EQ(after.substr(0, 214), userOn.substr(0, 214));
  // A caller USERON.BBS does not list never overwrites another's record.
  DoorSession.UserOnIndex = 0;
  RunExternal("*Ux y");
  EXPECT_EQ(ReadFile("USERON.BBS").substr(0, 214), userOn.substr(0, 214));
}

}  // namespace
