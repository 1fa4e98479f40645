// The sysop tool, run as the sysop runs it.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/store.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "session/exitinfo.h"
#include "tests/support/fakes.h"

namespace {

namespace fs = std::filesystem;

const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class SysopToolTest : public DoorTest {
 protected:
  // Runs the tool with `args`; returns its exit status, output in `out`.
  int Run(const std::string& args) {
    const std::string outFile = dir + "tool.out";
    const std::string cmd =
        std::string(BELVANO_BINARY_DIR) + "/belvano-sysop " + args + " >" + outFile + " 2>&1";
    const int status = std::system(cmd.c_str());
    out = ReadFile("tool.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Bytes(const std::string& name) { return ReadFile(name); }
  std::string out;
};

// Entry n of a .RAL file by its rule: the stored offset W points at
// W - (W >> 8), a colour byte, then the text up to the next entry.
std::string RalEntry(const std::string& ral, int n) {
  const uint16_t count = GetWord(U(ral), 0);
  auto pos = [&](int i) {
    const uint16_t w = GetWord(U(ral), 2 * static_cast<size_t>(i));
    return static_cast<size_t>(w - (w >> 8));
  };
  const size_t start = pos(n) + 1;
  const size_t end = n < count ? pos(n + 1) : ral.size();
  return ral.substr(start, end - start);
}

TEST_F(SysopToolTest, LocalCallerSystem) {
  ASSERT_EQ(Run("make-bbs " + dir + "bbs --name 'Jane Doe' --handle JD --minutes 45"), 0) << out;
  const std::string config = Bytes("bbs/CONFIG.RA");
  ASSERT_EQ(config.size(), kConfigImageSize);
  EXPECT_EQ(GetWord(U(config), ConfigRa::kVersion), 0x0200);
  EXPECT_EQ(GetShortString(U(config), ConfigRa::kSysPath, 60), dir + "bbs/");
  EXPECT_EQ(GetShortString(U(config), ConfigRa::kLogFileName, 60), dir + "bbs/RA.LOG");
  EXPECT_EQ(config[ConfigRa::kMultiLine], 0);

  ExitInfoRecord r;
  const std::string exitInfo = Bytes("bbs/EXITINFO.BBS");
  ASSERT_EQ(exitInfo.size(), ExitInfoRecord::kSize);
  std::copy(exitInfo.begin(), exitInfo.end(), r.bytes.begin());
  EXPECT_EQ(r.BaudRate(), 0);
  EXPECT_EQ(r.UserName(), "Jane Doe");
  EXPECT_EQ(r.UserHandle(), "JD");
  EXPECT_EQ(r.TimeLeft(), 45);
  EXPECT_EQ(r.Byte(ExitInfoRecord::kAttribute) & 0x08, 0x08);  // ANSI by default
  EXPECT_EQ(r.Byte(ExitInfoRecord::kAttribute2) & 0x02, 0);

  const std::string dorInfo = Bytes("bbs/DORINFO1.DEF");
  EXPECT_NE(dorInfo.find("\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJane\r\nDoe\r\n"), std::string::npos)
      << dorInfo;

  const std::string userOn = Bytes("bbs/USERON.BBS");
  ASSERT_EQ(userOn.size(), UserOnBbs::kRecordSize);
  EXPECT_EQ(GetShortString(U(userOn), UserOnBbs::kName, 35), "Jane Doe");
  EXPECT_EQ(userOn[UserOnBbs::kLine], 1);

  const std::string ral = Bytes("bbs/ENGLISH.RAL");
  EXPECT_EQ(RalEntry(ral, 40), "minutes");
  EXPECT_EQ(RalEntry(ral, 68), "YN= Continue? [Yes/no/=]\xFF");
  EXPECT_EQ(RalEntry(ral, 395), "Dec");
  EXPECT_EQ(RalEntry(ral, 653), "Female");
  EXPECT_EQ(RalEntry(ral, 41), "");
  const std::string language = Bytes("bbs/LANGUAGE.RA");
  EXPECT_EQ(GetShortString(U(language), 22, 60), "ENGLISH");
}

TEST_F(SysopToolTest, RemoteMultiNodeCaller) {
  ASSERT_EQ(Run("make-bbs " + dir + "bbs --multi-node --node 3 --remote 38400 --com 2 --avatar"), 0)
      << out;
  EXPECT_EQ(Bytes("bbs/CONFIG.RA")[ConfigRa::kMultiLine], 1);
  EXPECT_FALSE(fs::exists(dir + "bbs/EXITINFO.BBS"));
  const std::string exitInfo = Bytes("bbs/NODE3/EXITINFO.BBS");
  ASSERT_EQ(exitInfo.size(), ExitInfoRecord::kSize);
  EXPECT_EQ(GetWord(U(exitInfo), 0), 38400);
  EXPECT_EQ(exitInfo[ExitInfoRecord::kAttribute2] & 0x02, 0x02);
  EXPECT_NE(Bytes("bbs/NODE3/DORINFO1.DEF").find("\r\nCOM2\r\n38400 BAUD,N,8,1\r\n"),
            std::string::npos);
  const std::string userOn = Bytes("bbs/USERON.BBS");
  ASSERT_EQ(userOn.size(), 3 * UserOnBbs::kRecordSize);
  EXPECT_EQ(userOn[2 * UserOnBbs::kRecordSize + UserOnBbs::kLine], 3);
  EXPECT_EQ(userOn[UserOnBbs::kLine], 0);
}

TEST_F(SysopToolTest, ErrorsExitWithOne) {
  const char* bad[] = {
      "",
      "frobnicate",
      "make-bbs",
      "make-bbs DIR --minutes",
      "make-bbs DIR --node 0",
      "make-bbs DIR --remote x",
      "make-bbs DIR --colour",
      "list NO-SUCH-FILE",
      "remove",
  };
  for (const char* args : bad) {
    std::string a = args;
    if (const size_t p = a.find("DIR"); p != std::string::npos) a.replace(p, 3, dir + "bbs");
    EXPECT_EQ(Run(a), 1) << args;
    EXPECT_FALSE(out.empty()) << args;
  }
}

// Both programs: --help and --version on standard output with status 0; a
// mistyped "--" option in one line with status 1; what a host appends runs.
TEST_F(SysopToolTest, HelpVersionAndMistypedOptions) {
  const std::string bin = std::string(BELVANO_BINARY_DIR) + "/";
  struct Case {
    std::string command;
    int status;
    const char* stdoutHas;  // "" when standard output must stay empty
    const char* stderrIs;
  } cases[] = {
      {"belvano --help", 0, "--dropfile PATH", ""},
      {"belvano --help", 0, "--minutes N", ""},
      {"belvano -D 3 --help", 0, "BELVANO_DIR", ""},
      {"belvano --version", 0, "belvano " BELVANO_VERSION "\n", ""},
      {"belvano --dropfiel x", 1, "",
       "belvano: unknown option --dropfiel (belvano --help lists them)\n"},
      {"belvano --dropfile --x --minutes=5 --minutes 7 --verbose", 1, "",
       "belvano: unknown option --verbose (belvano --help lists them)\n"},
      {"belvano-sysop --help", 0, "history [--json] [DIR]", ""},
      {"belvano-sysop --version", 0, "belvano-sysop " BELVANO_VERSION "\n", ""},
      {"belvano-sysop --lsit", 1, "",
       "belvano-sysop: unknown option --lsit (belvano-sysop --help lists them)\n"},
  };
  for (const Case& c : cases) {
    const std::string cmd =
        "cd " + dir + " && " + bin + c.command + " </dev/null >" + dir + "o 2>" + dir + "e";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.command;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.command;
    const std::string o = ReadFile("o");
    if (*c.stdoutHas)
      EXPECT_NE(o.find(c.stdoutHas), std::string::npos) << c.command << "\n" << o;
    else
      EXPECT_EQ(o, "") << c.command;
    EXPECT_EQ(ReadFile("e"), c.stderrIs) << c.command;
  }
  // Board options, a node and a socket handle as hosts append them: the
  // door runs (to the lines that there is no EXITINFO.BBS, on the plain
  // console: standard error without a terminal).
  const std::string cmd = "cd " + dir + " && RA=" + dir + " BELVANO_DIR=" + dir + " " + bin +
                          "belvano -D -H B3 F12 Y20 S150 1 5 </dev/null >" + dir + "o 2>" + dir +
                          "e";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile("e").find("Error! Can not find: EXITINFO.BBS"), std::string::npos)
      << ReadFile("e");
}

// A start-up line written to standard error (no terminal: a host's log)
// shows its glyphs in a UTF-8 locale and keeps the CP437 bytes in others.
TEST_F(SysopToolTest, StandardErrorFollowsTheLocale) {
  ASSERT_EQ(Run("make-bbs " + dir + "bbs --name 'Jane Doe'"), 0) << out;
  std::filesystem::remove(dir + "bbs/CONFIG.RA");
  std::filesystem::create_directory(dir + "door");
  std::filesystem::create_directory(dir + "mon");
  std::filesystem::permissions(dir + "mon", std::filesystem::perms::owner_all);
  struct Case {
    const char* locale;
    std::string line;
  } cases[] = {
      {"C.UTF-8", " \xE2\x96\xA0 No BBS system detected, halting !\r\n"},
      {"C", " \xFE No BBS system detected, halting !\r\n"},
  };
  for (const Case& c : cases) {
    const std::string cmd = "cd " + dir + "bbs && LC_ALL=" + c.locale + " RA=" + dir +
                            "bbs BELVANO_DIR=" + dir + "door BELVANO_MONITOR_DIR=" + dir + "mon " +
                            BELVANO_BINARY_DIR + "/belvano </dev/null >" + dir + "o 2>" + dir + "e";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.locale;
    EXPECT_NE(ReadFile("e").find(c.line), std::string::npos) << c.locale << "\n" << ReadFile("e");
  }
}

// A BBS's files are replaced only when the sysop says so, and never
// through a link planted under one of their names.
TEST_F(SysopToolTest, MakeBbsReplacesFilesOnlyWithForce) {
  ASSERT_EQ(Run("make-bbs " + dir + "bbs --name 'Jane Doe'"), 0) << out;
  const std::string userOn = Bytes("bbs/USERON.BBS");
  EXPECT_EQ(Run("make-bbs " + dir + "bbs --name 'Bob Other'"), 1) << out;
  EXPECT_NE(
      out.find(dir + "bbs/CONFIG.RA exists; --force replaces the BBS files in " + dir + "bbs"),
      std::string::npos)
      << out;
  EXPECT_EQ(Bytes("bbs/USERON.BBS"), userOn);
  WriteFile("elsewhere", "not the BBS's");
  fs::remove(dir + "bbs/DORINFO1.DEF");
  fs::create_symlink(dir + "elsewhere", dir + "bbs/DORINFO1.DEF");
  ASSERT_EQ(Run("make-bbs " + dir + "bbs --name 'Bob Other' --force"), 0) << out;
  EXPECT_EQ(GetShortString(U(Bytes("bbs/USERON.BBS")), UserOnBbs::kName, 35), "Bob Other");
  EXPECT_EQ(Bytes("elsewhere"), "not the BBS's");
  EXPECT_FALSE(fs::is_symlink(dir + "bbs/DORINFO1.DEF"));
}

// Two requests, the first with two replies; one reply holds a quote.
std::string SmallBoard() {
  RequestTableRecord t;
  t.Count = 2;
  t.Name[1] = "Jane Doe";
  t.Request[1] = "Doom 2 shareware";
  t.ReplyCount[1] = 2;
  t.Replies[1][1] = "got it";
  t.Replies[1][2] = "say \"hi\" \xFA";
  t.Name[2] = "Bob";
  t.Request[2] = "FastEcho 1.46";
  return BoardFileBytes(t);
}

TEST_F(SysopToolTest, ListsAsTextAndJson) {
  WriteFile("door/BELVANO.DAT", SmallBoard());
  ASSERT_EQ(Run("list --json " + dir + "door/BELVANO.DAT"), 0) << out;
  EXPECT_EQ(
      out,
      "{\"file\": \"" + dir +
          "door/BELVANO.DAT\", \"requests\": ["
          "{\"row\": 1, \"name\": \"Jane Doe\", \"request\": \"Doom 2 shareware\", "
          "\"replies\": [\"got it\", \"say \\\"hi\\\" \xC2\xB7\"]}, "
          "{\"row\": 2, \"name\": \"Bob\", \"request\": \"FastEcho 1.46\", \"replies\": []}]}\n");
  ASSERT_EQ(Run("list " + dir + "door"), 0) << out;
  EXPECT_NE(out.find("1    Jane Doe"), std::string::npos) << out;
  EXPECT_NE(out.find("  2\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 1. got it\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2    Bob"), std::string::npos) << out;
}

TEST_F(SysopToolTest, RemovesARequestOrAReply) {
  WriteFile("door/BELVANO.DAT", SmallBoard());
  ASSERT_EQ(Run("remove 1 1 " + dir + "door"), 0) << out;
  RequestTableRecord t = TableFromBytes(Bytes("door/BELVANO.DAT"));
  ASSERT_EQ(t.Count, 2);
  ASSERT_EQ(t.ReplyCount[1], 1);
  EXPECT_EQ(t.Replies[1][1], "say \"hi\" \xFA");
  ASSERT_EQ(Run("remove 1 " + dir + "door"), 0) << out;
  t = TableFromBytes(Bytes("door/BELVANO.DAT"));
  ASSERT_EQ(t.Count, 1);
  EXPECT_EQ(t.Name[1], "Bob");
  EXPECT_EQ(Run("remove 5 " + dir + "door"), 1);
  EXPECT_EQ(Bytes("door/BELVANO.DAT").size(), 555u);
}

}  // namespace
