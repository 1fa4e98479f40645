#include <signal.h>

#include <string>
#include <vector>

#include "door/exit.h"
#include "door/hooks.h"
#include "output/device.h"
#include "tests/input/input_fixture.h"

namespace {

class WatchdogsTest : public InputTest {
 protected:
  // A remote caller whose screen is the plain-text output device.
  void StartCaller() {
    StartRemote();
    DoorSession.OutputInstalled = true;
  }
  ExitInfoRecord& Record() { return DoorSession.ExitInfo; }
  // The BBS log in the test directory; the log upper-cases its path.
  void UseLog() {
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, 60, dir + "ra.log");
  }
  std::string Log() { return ReadFile("RA.LOG"); }
};

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

std::vector<int> minuteHookCalls;
void RecordingMinuteHook(uint16_t timeLeft) {
  minuteHookCalls.push_back(timeLeft);
  DefaultMinuteHook(timeLeft);
}

struct InactivityCall {
  int minutes;
  uint32_t ticks;
};
std::vector<InactivityCall> inactivityCalls;
bool RecordingInactivityHook(uint16_t minutes) {
  inactivityCalls.push_back({minutes, Sys().clock->Ticks()});
  return DefaultInactivityHook(minutes);
}

TEST_F(WatchdogsTest, InactivityWarnsAtThreeMinutesAndDisconnectsAtFour) {
  StartCaller();
  UseLog();
  inactivityCalls.clear();
  InactivityHook = RecordingInactivityHook;
  const uint32_t start = sclock.ticks;
  EXPECT_EQ(EndsWith([] { DoorReadKey(); }), 0);
  ASSERT_EQ(inactivityCalls.size(), 4u);
  for (int m = 1; m <= 4; ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(inactivityCalls[m - 1].minutes, m);
    // Just over a minute apart, counted from the first reading.
    EXPECT_EQ(inactivityCalls[m - 1].ticks - start, m * (kTicksPerMinute + 1u));
  }
  EXPECT_EQ(serial.sent,
            "You are about to be disconnected for inactivity!\a\r\n"
            "* User Inactivity Timeout, Disconnecting *\a\r\n");
  EXPECT_FALSE(serial.dtr);
  EXPECT_TRUE(Contains(Log(), " Keyboard inactivity timeout. User disconnected.\r\n")) << Log();
}

TEST_F(WatchdogsTest, AKeyWaitingInABufferCountsAsActivity) {
  StartLocal();
  inactivityCalls.clear();
  InactivityHook = RecordingInactivityHook;
  LocalKeyBuffer = "k";
  for (int i = 0; i < 3 * kTicksPerMinute; ++i) {
    DoorKeyReady();
    sclock.Tick();
  }
  EXPECT_EQ(InactivityTicks, 0);
  EXPECT_TRUE(inactivityCalls.empty());
}

TEST_F(WatchdogsTest, TimeRunningOutWarnsAtThreeTwoAndOneThenEnds) {
  StartCaller();
  minuteHookCalls.clear();
  MinuteHook = RecordingMinuteHook;
  Record().SetTimeLeft(4);
  Record().SetTimeUsed(20);
  EXPECT_EQ(EndsWith([] { DoorReadKey(); }), 0);
  EXPECT_EQ(minuteHookCalls, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(Record().TimeLeft(), 0);
  EXPECT_EQ(Record().TimeUsed(), 24);
  EXPECT_EQ(serial.sent,
            "WARNING -- Time remaining: 3 minutes!\a\r\n"
            "WARNING -- Time remaining: 2 minutes!\a\r\n"
            "WARNING -- Time remaining: 1 minutes!\a\r\n"
            "Sorry, daily time limit exceeded -- call back tomorrow.\r\n");
}

TEST_F(WatchdogsTest, TimeLeftNeverWrapsBelowZero) {
  struct Case {
    const char* name;
    uint16_t left;
    void (*step)();
    int errorlevel;  // -1: the door goes on
    uint16_t leftAfter;
    int16_t usedAfter;
    bool limitText;
  };
  const auto charged = [] {
    MinuteTicks = kTicksPerMinute;
    SessionCheck();
  };
  const Case cases[] = {
      {"a minute charged at 0", 0, charged, 0, 0, 21, true},
      {"a minute charged below zero", 65535, charged, 0, 0, 21, true},
      {"a minute passed at once at 0", 0, [] { PassMinute(); }, 0, 0, 21, true},
      {"a minute taken at 0", 0, [] { AdjustTimeLeft(-1); }, -1, 0, 21, false},
      {"a minute given at 65535", 65535, [] { AdjustTimeLeft(1); }, -1, 65535, 19, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDoorExit();
    ResetWatchdogs();
    StartCaller();
    serial.sent.clear();
    MinuteHook = DefaultMinuteHook;
    Record().SetTimeLeft(c.left);
    Record().SetTimeUsed(20);
    EXPECT_EQ(EndsWith(c.step), c.errorlevel);
    EXPECT_EQ(Record().TimeLeft(), c.leftAfter);
    EXPECT_EQ(Record().TimeUsed(), c.usedAfter);
    EXPECT_EQ(Contains(serial.sent, "Sorry, daily time limit exceeded"), c.limitText)
        << serial.sent;
  }
}

TEST_F(WatchdogsTest, CarrierLossEndsARemoteSessionOnly) {
  StartLocal();
  serial.carrier = false;
  EXPECT_EQ(EndsWith([] { SessionCheck(); }), -1);
  EXPECT_EQ(Log(), "");
  StartRemote();
  UseLog();
  serial.carrier = false;
  EXPECT_EQ(EndsWith([] { SessionCheck(); }), 0);
  EXPECT_TRUE(serial.dtr);  // the exit releases the port without hanging up
  EXPECT_TRUE(Contains(Log(), " Carrier lost.\r\n")) << Log();
}

TEST_F(WatchdogsTest, TickAccounting) {
  struct Case {
    const char* name;
    uint32_t last, now;
    bool suspended;
    uint16_t minuteTicks, inactivityTicks;
  };
  const Case cases[] = {
      {"first check only takes a reading", 0, 5000, false, 0, 0},
      {"ticks are charged and counted", 5000, 5100, false, 100, 100},
      {"midnight charges nothing", kTicksPerDay - 10, 5, false, 0, 0},
      {"suspended charging still counts inactivity", 5000, 5100, true, 0, 100},
  };
  StartLocal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWatchdogs();
    LastTickReading = c.last;
    TimeChargingSuspended = c.suspended;
    sclock.ticks = c.now;
    SessionCheck();
    EXPECT_EQ(MinuteTicks, c.minuteTicks);
    EXPECT_EQ(InactivityTicks, c.inactivityTicks);
    EXPECT_EQ(LastTickReading, c.now);
  }
}

TEST_F(WatchdogsTest, AdjustTimeLeftMovesMinutesAndShowsThemOnPageOne) {
  StartLocal();
  DoorSession.ConfigImage[ConfigRa::kStatFore] = 14;
  DoorSession.ConfigImage[ConfigRa::kStatBack] = 1;
  DoorSession.ConfigImage[ConfigRa::kWindFore] = 15;
  DoorSession.ConfigImage[ConfigRa::kWindBack] = 4;
  Record().SetStatusPage(1);
  Record().SetTimeUsed(10);
  AdjustTimeLeft(1);
  EXPECT_EQ(Record().TimeLeft(), 61);
  EXPECT_EQ(Record().TimeUsed(), 9);
  EXPECT_EQ(console.Row(25, 23, 32), "61 mins   ");
  EXPECT_EQ(console.At(23, 25).attr, 0x1E);
  EXPECT_EQ(console.Row(25, 57, 68), std::string(12, ' '));

  Record().SetByte(ExitInfoRecord::kWantsChat, 1);
  AdjustTimeLeft(-2);
  EXPECT_EQ(Record().TimeLeft(), 59);
  EXPECT_EQ(Record().TimeUsed(), 11);
  EXPECT_EQ(console.Row(25, 23, 32), "59 mins   ");
  EXPECT_EQ(console.Row(25, 57, 68), "[WANTS CHAT]");
  EXPECT_EQ(console.At(57, 25).attr, 0xCF);

  // Unchanged values are not written again.
  console.At(23, 25).ch = '#';
  SessionCheck();
  EXPECT_EQ(console.At(23, 25).ch, '#');
}

TEST_F(WatchdogsTest, PageFourClockOnceADoorMinute) {
  StartLocal();
  Record().SetStatusPage(4);
  TimeChargingSuspended = true;  // no minute, so no redraw of the whole page
  sclock.ticks = 5000;
  sclock.now.hour = 9;
  sclock.now.minute = 5;
  SessionCheck();
  EXPECT_EQ(console.Row(24, 68, 79), "[Time:09:05]");
  sclock.now.minute = 6;
  sclock.ticks = 5000 + kTicksPerMinute;
  SessionCheck();
  EXPECT_EQ(console.Row(24, 68, 79), "[Time:09:05]");
  sclock.ticks = 5001 + kTicksPerMinute;
  SessionCheck();
  EXPECT_EQ(console.Row(24, 68, 79), "[Time:09:06]");
  sclock.now = {2026, 12, 23, 0, 1, 0, 3};
  sclock.ticks = 1200;  // past midnight
  SessionCheck();
  EXPECT_EQ(console.Row(24, 68, 79), "[Time:00:01]");
}

TEST_F(WatchdogsTest, DoorDelayInWholeTicks) {
  struct Case {
    uint16_t ms;
    bool started;
    uint32_t ticks;  // waited
    int64_t sleptMs;
  };
  const Case cases[] = {
      {10, true, 0, 0},  {27, true, 0, 0},    {28, true, 1, 0},
      {100, true, 2, 0}, {1000, true, 18, 0}, {100, false, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ms << " ms, started " << c.started);
    DoorSession.DoorStarted = c.started;
    DoorSession.LocalMode = true;
    sclock.ticks = 1000;
    sclock.sleptMs = 0;
    DoorDelay(c.ms);
    EXPECT_EQ(sclock.ticks - 1000, c.ticks);
    EXPECT_EQ(sclock.sleptMs, c.sleptMs);
  }
}

int delayHotkeyCalls = 0;
void DelayHotkey() { ++delayHotkeyCalls; }

TEST_F(WatchdogsTest, DoorDelayKeepsPollingAndEndsAtMidnight) {
  StartLocal();
  HotkeyTable[Scan::AltJ] = DelayHotkey;
  console.PushKey('k');
  console.PushExtended(Scan::AltJ);
  DoorDelay(200);
  EXPECT_EQ(LocalKeyBuffer, "k");  // kept for later reads
  EXPECT_EQ(delayHotkeyCalls, 1);

  sclock.ticks = kTicksPerDay - 2;
  const int waits = sclock.IdleWaits();
  DoorDelay(10000);
  EXPECT_EQ(sclock.IdleWaits() - waits, 2);
}

// The platform records SIGHUP and SIGTERM for the next session check.
bool RaiseOutsideSignal(int sig) {
  InstallSignalHandlers([](int, uintptr_t) {});
  struct sigaction installed {};
  sigaction(sig, nullptr, &installed);
  if (installed.sa_handler == SIG_DFL) return false;
  raise(sig);
  return true;
}

TEST_F(WatchdogsTest, OutsideSignalsEndTheDoorAtTheNextCheck) {
  const std::pair<int, std::string_view> cases[] = {{SIGHUP, " Carrier lost.\r\n"},
                                                    {SIGTERM, " Door terminated by signal.\r\n"}};
  UseLog();
  for (const auto& [sig, line] : cases) {
    SCOPED_TRACE(sig);
    ResetDoorExit();
    ResetLink();
    StartLocal();
    if (!RaiseOutsideSignal(sig)) GTEST_SKIP() << "no signal handling installed";
    EXPECT_EQ(EndsWith([] { SessionCheck(); }), 0);
    EXPECT_TRUE(Contains(Log(), line)) << Log();
    EXPECT_EQ(EndsWith([] { SessionCheck(); }), -1);  // taken once
  }
}

TEST_F(WatchdogsTest, DrainEndsOnASignalAndLeavesItForTheCheck) {
  StartRemote();
  serial.outputEmpty = false;
  if (!RaiseOutsideSignal(SIGTERM)) GTEST_SKIP() << "no signal handling installed";
  LinkDrain();
  serial.outputEmpty = true;  // let the exit's own drain finish
  EXPECT_EQ(EndsWith([] { SessionCheck(); }), 0);
}

}  // namespace
