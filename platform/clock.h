// Time: the PC timer tick count since local midnight, the wall clock, plain
// timed waits, and the idle wait that sleeps until input or the next tick.
#pragma once

#include <cstdint>

// 1193180 / 65536 ticks a second; the count wraps to 0 at local midnight.
constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
// Whole parts of non-negative numbers, rounded down and up (the clock's
// figures never go below zero; no maths library is needed for them).
constexpr int64_t FloorOf(double x) { return static_cast<int64_t>(x); }
constexpr int64_t CeilOf(double x) {
  const auto t = static_cast<int64_t>(x);
  return t < x ? t + 1 : t;
}
constexpr uint32_t kTicksPerDay = 0x1800B0;

// Local date and time. weekday: 0 = Sunday.
struct DateTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int weekday = 6;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Timer ticks since local midnight.
  virtual uint32_t Ticks() = 0;
  // The same from a coarser clock (a few ms late at most, and never a
  // system call): for the session check that every key poll runs.
  virtual uint32_t CoarseTicks() { return Ticks(); }
  // The local date and time now.
  virtual DateTime Now() = 0;
  // A plain timed wait, nothing else runs meanwhile.
  virtual void SleepMs(int ms) = 0;
  // Sleeps until one of the descriptors (-1 = none) is readable or `maxMs`
  // has passed. Never spins.
  virtual void IdleWait(int maxMs, int fd1, int fd2) = 0;
  // Milliseconds until Ticks() next changes, so that a wait for the next
  // tick wakes once. The wall clock's is exact; any other clock says a
  // whole tick.
  virtual int MsUntilNextTick();
  // A steady count of milliseconds for short timings: the wall clock's
  // monotonic time; any other clock counts whole ticks.
  virtual int64_t SteadyMs();
  // From HoldCoarse to ReleaseCoarse the coarse readings (CoarseTicks,
  // SteadyMs and the link's readiness) are one reading, taken at the first
  // question: for a piece of work of microseconds, such as one chunk of
  // output, that asks several times. Holds nest; any wait of the clock's
  // ends the reading, so a wait's deadline is never judged by a stale one.
  virtual void HoldCoarse() {}
  virtual void ReleaseCoarse() {}
};

// The system's local date and time now, whatever clock is installed (a
// tool with a clock of its own stamps its records with it).
DateTime WallClockNow();
