// The built program started as a BBS starts it: the exit status it returns,
// what it says when there is no usable system, and the caller's record
// written back when the BBS stops the door with SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/door/bbs_fixture.h"

namespace {

std::string ProgramFile() {
  const char* bin = std::getenv("BELVANO_BIN");
  return bin ? bin : BELVANO_BINARY_DIR "/belvano";
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A process state letter from /proc ('S' while it sleeps in a wait).
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : '?';
}

class ProgramTest : public BbsTest {
 protected:
  // Starts the door in the node directory, standard input empty, standard
  // error kept; `ra` empty leaves RA unset.
  pid_t Launch(const std::string& ra) {
    const std::string err = dir + "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(node.c_str()) != 0) _exit(120);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      if (ra.empty()) {
        unsetenv("RA");
      } else {
        setenv("RA", ra.c_str(), 1);
      }
      unsetenv("DOORLINK");
      // The start-up lines' own bytes, as in a locale that is not UTF-8.
      setenv("LC_ALL", "C", 1);
      execl(ProgramFile().c_str(), "belvano", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Said() { return Slurp(dir + "stderr.txt"); }
};

TEST_F(ProgramTest, NoSystemOrAnOldOneEndsWithZeroAndSaysWhy) {
  struct Case {
    const char* name;
    uint16_t version;
    const char* line;
  } cases[] = {
      {"no system", 0, " \xFE No BBS system detected, halting !\r\n"},
      {"old system", 0x01FF, " \xFE Incompatible Remote Access version\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSystem();
    if (c.version == 0) {
      std::filesystem::remove(sys + "CONFIG.RA");
    } else {
      WriteFile("sys/CONFIG.RA", bbs::Config(c.version, sys, sys + "RA.LOG"));
    }
    EXPECT_EQ(Wait(Launch(sys)), 0);
    EXPECT_NE(Said().find(c.line), std::string::npos) << Said();
  }
}

TEST_F(ProgramTest, StoppedByTheBbsWritesTheRecordBack) {
  MakeSystem();
  std::string record = bbs::Pattern(2400);  // a longer file than the record
  bbs::PutWord(record, ExitInfoRecord::kBaudRate, 0);
  bbs::PutString(record, ExitInfoRecord::kUserName, 35, "Jane Doe");
  bbs::PutWord(record, ExitInfoRecord::kTimeLeft, 30);
  WriteFile("sys/EXITINFO.BBS", record);

  const pid_t pid = Launch(sys);
  // Up and waiting for the caller: its first log line is written (the
  // language warning, well after the signal handlers) and it sleeps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((!std::filesystem::exists(sys + "RA.LOG") || StateOf(pid) != 'S') &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0) << Said();

  const std::string back = ReadFile("sys/EXITINFO.BBS");
  ASSERT_EQ(back.size(), record.size());
  EXPECT_EQ(back.substr(ExitInfoRecord::kSize), record.substr(ExitInfoRecord::kSize));
  EXPECT_EQ(back[ExitInfoRecord::kExitTime], 5);
  EXPECT_EQ(back.substr(0, ExitInfoRecord::kLanguageNumber),
            record.substr(0, ExitInfoRecord::kLanguageNumber));
}

}  // namespace
