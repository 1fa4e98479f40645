// check, repair, clear and remove on BELVANO.DAT, as the sysop runs them,
// alone and beside a door that is saving.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/history.h"
#include "board/store.h"
#include "tests/support/fakes.h"

extern char** environ;

namespace {

class BoardToolsTest : public DoorTest {
 protected:
  int Run(const std::string& args) {
    const std::string cmd =
        std::string(BELVANO_BINARY_DIR) + "/belvano-sysop " + args + " >" + dir + "tool.out 2>&1";
    const int status = std::system(cmd.c_str());
    out = ReadFile("tool.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Board() { return ReadFile("BELVANO.DAT"); }
  std::string out;
};

// One record as the door writes it, then `poke` applied to its raw bytes.
std::string Record(const std::string& name, const std::string& request,
                   std::vector<std::string> replies) {
  RequestTableRecord t;
  t.Count = 1;
  t.Name[1] = name;
  t.Request[1] = request;
  for (const std::string& r : replies) t.Replies[1][++t.ReplyCount[1]] = r;
  return BoardFileBytes(t);
}

TEST_F(BoardToolsTest, DamageIsReportedAndRepairedKeepingTheGoodRecords) {
  const std::string a = Record("Ann", "Doom 2", {"games area", "try FILES"});
  const std::string b = Record("Bob", "Quake", {});
  std::string overLength = b;
  overLength[27] = 99;  // the request's length byte
  std::string gap = Record("Cy", "Duke", {"one", "two", "three"});
  gap[71 + 44] = 0;  // slot 2 emptied, slot 3 still holds "three"
  std::string thirteen;
  for (int k = 1; k <= 13; ++k)
    thirteen += Record("N" + std::to_string(k), "R" + std::to_string(k), {});
  std::string eleven = thirteen.substr(2 * kRequestRecordSize);

  struct Case {
    const char* name;
    std::string stored;
    const char* finding;
    std::string repaired;
  } cases[] = {
      {"cut last record", a + b + b.substr(0, 100), "the last 100 bytes are a cut record", a + b},
      {"length over capacity", a + overLength, "record 2: request length 99 is over its 43", a + b},
      {"reply after an empty slot", a + gap, "record 2: reply slot 3 follows the empty slot 2",
       a + Record("Cy", "Duke", {"one", "three"})},
      {"more than 11 records", thirteen, "13 records: the board holds 11, the oldest 2", eleven},
  };
  for (const Case& c : cases) {
    WriteFile("BELVANO.DAT", c.stored);
    EXPECT_EQ(Run("check " + dir), 2) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.finding), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(Run("repair " + dir), 0) << c.name << "\n" << out;
    EXPECT_EQ(Board(), c.repaired) << c.name;
    EXPECT_EQ(Run("check " + dir + "BELVANO.DAT"), 0) << c.name << "\n" << out;
  }
}

TEST_F(BoardToolsTest, RepairKeepsTheFileAsItWas) {
  const std::string damaged = Record("Ann", "Doom 2", {}) + std::string(100, 'x');
  WriteFile("BELVANO.DAT", damaged);
  ASSERT_EQ(Run("repair " + dir), 0) << out;
  EXPECT_EQ(ReadFile("BELVANO.BAK"), damaged);
  EXPECT_EQ(Board(), Record("Ann", "Doom 2", {}));
  EXPECT_NE(out.find("kept as " + dir + "BELVANO.BAK"), std::string::npos) << out;
}

TEST_F(BoardToolsTest, CleanFileIsLeftAlone) {
  const std::string stored = Record("Ann", "Doom 2", {"games area"});
  WriteFile("BELVANO.DAT", stored);
  EXPECT_EQ(Run("check " + dir), 0) << out;
  EXPECT_NE(out.find("1 request, no damage"), std::string::npos) << out;
  EXPECT_EQ(Run("repair " + dir), 0) << out;
  EXPECT_EQ(Board(), stored);
  // Nothing was changed, so nothing was kept.
  EXPECT_FALSE(FileExists(dir + "BELVANO.BAK")) << out;
}

// clear and remove keep the board as it was in BELVANO.BAK and say in plain
// words what went; clearing an empty board says so and keeps the backup.
TEST_F(BoardToolsTest, ClearAndRemoveKeepABackupAndSayWhatWent) {
  const std::string two =
      Record("Ann", "Doom 2", {"games area", "try FILES"}) + Record("Bob", "Caf\x82", {});
  struct Case {
    const char* args;
    std::string stored;
    const char* said;
    std::string left;
  } cases[] = {
      {"remove 2 {dir}", two,
       "removed request 2 (by Bob: Caf\xC3\xA9); the board as it was is kept",
       Record("Ann", "Doom 2", {"games area", "try FILES"})},
      {"remove 1 {dir}", two, "removed request 1 (by Ann: Doom 2) and its 2 replies",
       Record("Bob", "Caf\x82", {})},
      {"remove 1 2 {dir}", two, "removed reply 2 of request 1 (by Ann: Doom 2): try FILES",
       Record("Ann", "Doom 2", {"games area"}) + Record("Bob", "Caf\x82", {})},
      {"clear {dir}", two, "removed 2 requests; the board as it was is kept as", ""},
      {"clear {dir}", Record("Ann", "Doom 2", {}), "removed 1 request;", ""},
  };
  for (const Case& c : cases) {
    std::string args = c.args;
    args.replace(args.find("{dir}"), 5, dir);
    WriteFile("BELVANO.DAT", c.stored);
    EXPECT_EQ(Run(args), 0) << args << "\n" << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << args << "\n" << out;
    EXPECT_EQ(Board(), c.left) << args;
    EXPECT_EQ(ReadFile("BELVANO.BAK"), c.stored) << args;
  }
  EXPECT_EQ(Run("clear " + dir), 0) << out;
  EXPECT_NE(out.find("the board is empty, nothing to clear"), std::string::npos) << out;
  EXPECT_EQ(ReadFile("BELVANO.BAK"), Record("Ann", "Doom 2", {}));
}

// Every change the tool makes is a line of BELVANO.HIS, under the lock: who
// ran it, what went and from whom; history shows them oldest first, the
// texts in UTF-8, also as JSON.
TEST_F(BoardToolsTest, HistoryOfTheToolsChanges) {
  WriteFile("BELVANO.DAT", Record("Ann", "Doom \"2\"", {"games\tarea"}) +
                               Record("Bob", "Caf\x82", {}) + std::string(100, 'x'));
  EXPECT_EQ(Run("history " + dir), 0) << out;
  EXPECT_NE(out.find("no history yet"), std::string::npos) << out;
  ASSERT_EQ(Run("repair " + dir), 0) << out;
  ASSERT_EQ(Run("remove 1 1 " + dir), 0) << out;
  ASSERT_EQ(Run("remove 2 " + dir), 0) << out;
  ASSERT_EQ(Run("clear " + dir), 0) << out;
  ASSERT_EQ(Run("history " + dir), 0) << out;
  const std::string who = "belvano-sysop " + std::string(getpwuid(getuid())->pw_name);
  std::istringstream lines(out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);)
    got.push_back(line.substr(21));  // after the time
  const std::vector<std::string> expected = {
      who + "  repair  1210 bytes is not a whole number of 555-byte records",
      // The tab a caller typed is stored as it came, shown as its glyph.
      who +
          "  remove-reply  Ann: games\xE2\x97\x8B"
          "area  (on \"Doom \"2\"\")",
      who + "  remove  Bob: Caf\xC3\xA9",
      who + "  clear  1 request",
  };
  ASSERT_EQ(got.size(), expected.size()) << out;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NE(got[i].find(expected[i]), std::string::npos) << got[i];
  EXPECT_EQ(out.substr(4, 1) + out.substr(7, 1) + out.substr(10, 1), "--T") << out;
  ASSERT_EQ(Run("history --json " + dir), 0) << out;
  EXPECT_NE(out.find("{\"directory\": \"" + dir + "\", \"entries\": [{\"time\": \""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"by\": \"" + who +
                     "\", \"action\": \"remove-reply\", \"name\": \"Ann\", "
                     "\"text\": \"games\xE2\x97\x8B"
                     "area\", \"request\": \"Doom \\\"2\\\"\"}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"action\": \"remove\", \"name\": \"Bob\", \"text\": \"Caf\xC3\xA9\""),
            std::string::npos)
      << out;
  // A board named relative to the current directory has its history there.
  const std::string here = "cd " + dir + " && " + std::string(BELVANO_BINARY_DIR) +
                           "/belvano-sysop history BELVANO.DAT >tool.out 2>&1";
  ASSERT_EQ(std::system(here.c_str()), 0);
  EXPECT_NE(ReadFile("tool.out").find("  clear  1 request"), std::string::npos)
      << ReadFile("tool.out");
}

// At 1 MB the history moves to BELVANO.HIS.1 (one old file kept) and a new
// one begins; history shows the old lines before the new.
TEST_F(BoardToolsTest, HistoryIsRotated) {
  WriteFile("BELVANO.DAT", Record("Ann", "Doom 2", {}) + Record("Bob", "Quake", {}));
  const std::string line = "2026-01-01T00:00:00\tnode 1\tadd\tAnn\tDoom 2\t\n";
  std::string full;
  while (full.size() < static_cast<size_t>(kHistoryRotateBytes)) full += line;
  WriteFile("BELVANO.HIS", full);
  WriteFile("BELVANO.HIS.1", "older, gone\n");
  ASSERT_EQ(Run("remove 2 " + dir), 0) << out;
  EXPECT_EQ(ReadFile("BELVANO.HIS.1"), full);
  const std::string fresh = ReadFile("BELVANO.HIS");
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1) << fresh;
  EXPECT_NE(fresh.find("\tremove\tBob\tQuake\t\n"), std::string::npos) << fresh;
  ASSERT_EQ(Run("history " + dir), 0) << out;
  EXPECT_EQ(out.find("node 1  add  Ann: Doom 2"), 21u) << out.substr(0, 200);
  EXPECT_EQ(out.rfind("remove  Bob: Quake\n"), out.size() - 19) << out.substr(out.size() - 200);
  // A link planted as the history is not followed; the change is made.
  RemoveFile(dir + "BELVANO.HIS");
  WriteFile("target", "keep");
  ASSERT_EQ(symlink((dir + "target").c_str(), (dir + "BELVANO.HIS").c_str()), 0);
  EXPECT_EQ(Run("remove 1 " + dir), 0) << out;
  EXPECT_NE(
      out.find("the board is changed, but cannot open " + dir + "BELVANO.HIS: a symbolic link"),
      std::string::npos)
      << out;
  EXPECT_EQ(Board(), "");
  EXPECT_EQ(ReadFile("target"), "keep");
}

TEST_F(BoardToolsTest, Refusals) {
  WriteFile("OTHER.DAT", Record("Ann", "Doom 2", {}));
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"repair /nonexistent/BELVANO.DAT", "repair: cannot open"},
      {"clear {dir}OTHER.DAT", "must be named BELVANO.DAT"},
      {"check /nonexistent/BELVANO.DAT", "check: cannot open"},
      {"clear --all {dir}", "clear: unknown option --all"},
      {"remove x {dir}",
       "remove: expected a row number first, got x (usage: remove ROW [REPLY] [FILE])"},
      {"remove 1 {dir} {dir}", "remove: expected nothing after the file"},
  };
  for (const Case& c : cases) {
    std::string args = c.args;
    if (const size_t at = args.find("{dir}"); at != std::string::npos) args.replace(at, 5, dir);
    EXPECT_EQ(Run(args), 1) << args;
    EXPECT_NE(out.find(c.message), std::string::npos) << args << "\n" << out;
  }
  EXPECT_EQ(ReadFile("OTHER.DAT"), Record("Ann", "Doom 2", {}));
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The sysop removes and clears while a door saves caller after caller: every
// file seen is whole, and a door's save after the tool's change keeps both.
TEST_F(BoardToolsTest, RemoveAndClearBesideSavingDoors) {
  const std::string saver = std::string(BELVANO_BINARY_DIR) + "/tool_save_loop";
  const pid_t pid = Spawn({saver, dir, "0", "100000"});
  ASSERT_GT(pid, 0);
  for (int round = 0; round < 12; ++round) {
    const int rc = Run(round % 3 == 2 ? "clear " + dir : "remove 1 " + dir);
    // remove may find an empty board right after a save loop's clear start.
    EXPECT_TRUE(rc == 0 || out.find("no such row") != std::string::npos) << out;
    EXPECT_EQ(Board().size() % kRequestRecordSize, 0u) << "round " << round;
    EXPECT_EQ(Run("check " + dir), 0) << "round " << round << "\n" << out;
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the saving door ended before the tool was done";
  kill(pid, SIGKILL);  // in the middle of a save, perhaps: the lock goes with it
  waitpid(pid, &status, 0);

  ASSERT_EQ(Run("clear " + dir), 0) << out;
  const pid_t after = Spawn({saver, dir, "3000", "2"});  // a request, then a reply to it
  waitpid(after, &status, 0);
  ASSERT_EQ(Run("list --json " + dir), 0) << out;
  EXPECT_NE(out.find("\"request\": \"request 3000\", \"replies\": [\"reply 3001.\"]"),
            std::string::npos)
      << out;
  EXPECT_EQ(Run("check " + dir), 0) << out;
}

}  // namespace
