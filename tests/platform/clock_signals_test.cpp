#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux.h"

namespace {

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

TEST(WallClock, TicksCountFromLocalMidnight) {
  struct Case {
    double seconds;
    uint32_t ticks;
  } cases[] = {{0, 0}, {1, 18}, {60, 1092}, {3600, 65543}, {86399.99, kTicksPerDay - 1}};
  for (const Case& c : cases) EXPECT_EQ(TicksForSecondsOfDay(c.seconds), c.ticks) << c.seconds;

  WallClock clock;
  const DateTime now = clock.Now();
  const uint32_t ticks = clock.Ticks();
  const double seconds = now.hour * 3600.0 + now.minute * 60.0 + now.second;
  // Within a second or so of the wall clock read just before.
  EXPECT_NEAR(static_cast<double>(ticks), seconds * kTicksPerSecond, 2 * kTicksPerSecond);
  const time_t t = time(nullptr);
  tm local;
  localtime_r(&t, &local);
  EXPECT_EQ(now.weekday, local.tm_wday);
  EXPECT_EQ(now.year, local.tm_year + 1900);
}

TEST(WallClock, IdleWaitEndsWhenInputArrivesOrAnOutsideSignalComes) {
  WallClock clock;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto start = std::chrono::steady_clock::now();
  clock.IdleWait(30, p[0], -1);
  EXPECT_GE(ElapsedMs(start), 25);  // nothing to read: the full wait

  ASSERT_EQ(write(p[1], "k", 1), 1);
  start = std::chrono::steady_clock::now();
  clock.IdleWait(5000, -1, p[0]);
  EXPECT_LT(ElapsedMs(start), 1000);

  InstallSignalHandlers(nullptr);
  EXPECT_EQ(TakePendingSignal(), OutsideSignal::None);
  kill(getpid(), SIGHUP);
  start = std::chrono::steady_clock::now();
  clock.IdleWait(5000, -1, -1);
  EXPECT_LT(ElapsedMs(start), 1000);
  EXPECT_EQ(TakePendingSignal(), OutsideSignal::HangUp);
  EXPECT_EQ(TakePendingSignal(), OutsideSignal::None);  // taken means cleared
  kill(getpid(), SIGTERM);
  EXPECT_EQ(TakePendingSignal(), OutsideSignal::Terminate);
  kill(getpid(), SIGPIPE);  // ignored: the test goes on
  close(p[0]);
  close(p[1]);
}

int g_report[2];

void ReportFault(int number, uintptr_t address) {
  const uintptr_t data[2] = {static_cast<uintptr_t>(number), address};
  [[maybe_unused]] ssize_t w = write(g_report[1], data, sizeof data);
  _exit(0);
}

// Fatal signals: the classic number, once, and the faulting address inside
// the program when the fault is in its code.
TEST(Signals, FatalSignalsReportTheirFaultNumber) {
  struct Case {
    int sig;
    uintptr_t number;
  } cases[] = {{SIGSEGV, 216}, {SIGBUS, 216}, {SIGFPE, 200}, {SIGILL, 217}, {SIGABRT, 217}};
  for (const Case& c : cases) {
    ASSERT_EQ(pipe(g_report), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      InstallSignalHandlers(ReportFault);
      raise(c.sig);
      _exit(3);
    }
    uintptr_t data[2] = {0, 0};
    close(g_report[1]);
    EXPECT_EQ(read(g_report[0], data, sizeof data), (ssize_t)sizeof data) << c.sig;
    close(g_report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(data[0], c.number) << c.sig;
  }
}

[[gnu::noinline]] void Crash(volatile int* p) { *p = 1; }

TEST(Signals, AFaultInTheProgramIsPlacedRelativeToItsLoadAddress) {
  ASSERT_EQ(pipe(g_report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    InstallSignalHandlers(ReportFault);
    Crash(reinterpret_cast<volatile int*>(16));
    _exit(3);
  }
  uintptr_t data[2] = {0, 0};
  close(g_report[1]);
  ASSERT_EQ(read(g_report[0], data, sizeof data), (ssize_t)sizeof data);
  close(g_report[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(data[0], 216u);
  const auto crash = reinterpret_cast<uintptr_t>(&Crash);
  // The faulting instruction is inside Crash, well after the load address.
  EXPECT_GE(data[1], crash);
  EXPECT_LT(data[1], crash + 256);
  EXPECT_LE(ProgramLoadAddress(), crash);
}

TEST(LinuxOs, RunsCommandsThroughTheShellAndKnowsItsProgram) {
  LinuxOs os;
  EXPECT_EQ(os.RunCommand("exit 7"), 7);
  EXPECT_EQ(os.RunCommand("test \"$(echo a b | wc -w)\" = 2"), 0);
  EXPECT_EQ(os.RunCommand("kill -TERM $$"), 128 + SIGTERM);
  EXPECT_TRUE(os.ProgramPath().ends_with("/test_platform")) << os.ProgramPath();
  setenv("BELVANO_TEST_VAR", "x", 1);
  bool found = false;
  EXPECT_EQ(os.Getenv("BELVANO_TEST_VAR", &found), "x");
  EXPECT_TRUE(found);
  os.Getenv("BELVANO_NO_SUCH_VAR", &found);
  EXPECT_FALSE(found);
  EXPECT_EXIT(os.Exit(258), testing::ExitedWithCode(2), "");
}

}  // namespace
