// The wall clock: timer ticks derived from the local time of day, and waits
// that sleep in poll() so that the door never spins.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <typeinfo>

#include "platform/linux.h"
#include "platform/terminal_console.h"

uint32_t TicksForSecondsOfDay(double seconds) {
  const auto t = static_cast<uint32_t>(FloorOf(seconds * kTicksPerSecond));
  // The BIOS count wraps at 1800B0h, a little before the day's true end.
  return t < kTicksPerDay ? t : kTicksPerDay - 1;
}

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The coarse reading that a hold shares: taken at the first question while
// held, forgotten at the hold's end and at every wait.
int g_holds = 0;
bool g_heldValid = false;
int64_t g_heldNs = 0;

int64_t CoarseMonotonicNs() {
  if (g_holds > 0 && g_heldValid) return g_heldNs;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  if (g_holds > 0) {
    g_heldNs = ns;
    g_heldValid = true;
  }
  return ns;
}

}  // namespace

int64_t MonotonicCoarseMs() { return CoarseMonotonicNs() / 1000000; }

void ForgetCoarseReading() { g_heldValid = false; }

void WallClock::HoldCoarse() {
  ++g_holds;
  g_heldValid = false;  // each hold its own reading
}

void WallClock::ReleaseCoarse() {
  if (g_holds > 0) --g_holds;
  g_heldValid = false;
}

namespace {

// Seconds since local midnight. The local time is worked out once a second
// (the key poll asks for the ticks after every chunk of output); within the
// second the fraction comes from the same reading.
double SecondsOfDay(clockid_t clock = CLOCK_REALTIME) {
  static time_t lastSecond = -1;
  static double lastSecondOfDay = 0;
  timespec ts;
  clock_gettime(clock, &ts);
  if (ts.tv_sec != lastSecond) {
    tm local;
    localtime_r(&ts.tv_sec, &local);
    lastSecond = ts.tv_sec;
    lastSecondOfDay = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  }
  return lastSecondOfDay + ts.tv_nsec / 1e9;
}

}  // namespace

uint32_t WallClock::Ticks() { return TicksForSecondsOfDay(SecondsOfDay()); }

// Both coarse clocks move at the same kernel tick, so while the monotonic
// one reads as at the last count, the count stands: one reading serves
// both. A step of the system's clock shows at the next kernel tick.
uint32_t WallClock::CoarseTicks() {
  static int64_t countedAtNs = -1;
  static uint32_t count = 0;
  const int64_t ns = CoarseMonotonicNs();
  if (ns != countedAtNs) {
    countedAtNs = ns;
    count = TicksForSecondsOfDay(SecondsOfDay(CLOCK_REALTIME_COARSE));
  }
  return count;
}

// The defaults of the clock seam, exact for the wall clock. They are defined
// here, for every clock, so that the fakes need nothing of their own.
int Clock::MsUntilNextTick() {
  if (dynamic_cast<const WallClock*>(this) == nullptr) return 55;
  const double seconds = SecondsOfDay();
  const double next = static_cast<double>(FloorOf(seconds * kTicksPerSecond) + 1) / kTicksPerSecond;
  // Rounded up, and one more: a wake-up just before the boundary would
  // find the old count and wait again.
  return static_cast<int>(CeilOf((next - seconds) * 1000)) + 1;
}

int64_t Clock::SteadyMs() {
  // Asked after every chunk of output, so the test is the cheap exact type
  // compare and the clock the coarse one: its few ms of granularity are
  // enough for the short timings this serves.
  if (typeid(*this) != typeid(WallClock)) return static_cast<int64_t>(Ticks()) * 55;
  return MonotonicCoarseMs();
}

DateTime WallClock::Now() {
  const time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  DateTime d;
  d.year = local.tm_year + 1900;
  d.month = local.tm_mon + 1;
  d.day = local.tm_mday;
  d.hour = local.tm_hour;
  d.minute = local.tm_min;
  d.second = local.tm_sec;
  d.weekday = local.tm_wday;
  return d;
}

void WallClock::SleepMs(int ms) {
  if (ms <= 0) return;
  ForgetCoarseReading();
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  // A signal does not cut a plain wait short; it is handled at the next poll.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void WallClock::IdleWait(int maxMs, int fd1, int fd2) {
  // The console's last changes are shown before the door sleeps.
  ShowConsoleBeforeWait();
  if (SignalPending() || maxMs <= 0) return;
  pollfd fds[3];
  nfds_t n = 0;
  for (int fd : {fd1, fd2, SignalWakeFd()})
    if (fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
  const int r = poll(fds, n, maxMs);
  ForgetCoarseReading();
  // What woke us is what the next key poll would ask about.
  if (r >= 0) ReadinessSeen(fds, n);
  // A wake-up that was no outside signal (a window resize) is used up here,
  // so that the pipe does not keep the next waits from sleeping.
  if (r > 0 && !SignalPending() && SignalWakeFd() >= 0 && (fds[n - 1].revents & POLLIN)) {
    char buf[64];
    while (read(SignalWakeFd(), buf, sizeof buf) > 0) {
    }
  }
}

DateTime WallClockNow() { return WallClock().Now(); }
