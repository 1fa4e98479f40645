// The Linux clock, operating system and signals behind the platform seams,
// declared here so that the tests and the tools can reach them. The other
// Linux pieces have headers of their own: cp437.h, terminal_keys.h,
// terminal_console.h, telnet.h, serial_linux.h. Only platform/ code and
// tests include these headers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

class WallClock : public Clock {
 public:
  uint32_t Ticks() override;
  uint32_t CoarseTicks() override;
  DateTime Now() override;
  void SleepMs(int ms) override;
  void IdleWait(int maxMs, int fd1, int fd2) override;
  void HoldCoarse() override;
  void ReleaseCoarse() override;
};

class LinuxOs : public Os {
 public:
  std::string ProgramPath() override;
  std::string Getenv(const std::string& name, bool* found = nullptr) override;
  int RunCommand(const std::string& commandLine) override;
  [[noreturn]] void Exit(int errorlevel) override;
  bool WaitForLock(int fd, int ms) override;
  // Waits, as WaitForLock does, until no other open holds a lock on the
  // file at `hostPath`, and keeps none; returns the milliseconds waited (at
  // least 1).
  int WaitForUnlock(const std::string& hostPath, int ms);

 private:
  std::string programPath_;  // read once: the running program file stays where it was started
};

// Whether the sysop's locale (LC_ALL, LC_CTYPE, LANG) speaks UTF-8.
bool LocaleIsUtf8();
// Console text (CP437) as standard error shows it: UTF-8 glyphs in a UTF-8
// locale, the bytes as they are in any other.
std::string StandardErrorText(std::string_view cp437);

// Timer ticks for a local time of day in seconds since midnight.
uint32_t TicksForSecondsOfDay(double seconds);
// Milliseconds on a monotonic clock.
int64_t MonotonicMs();
// The same on the coarse clock (a few ms of granularity, a fraction of the
// cost): for the throttles asked after every chunk of output.
int64_t MonotonicCoarseMs();
// Ends the reading a hold shares (WallClock::HoldCoarse): for a wait
// outside the clock, so that what follows it reads the clock again.
void ForgetCoarseReading();

// ---- Readiness ----

struct pollfd;
// The events poll() found for `fd` at the latest look; a new look (of `fd`,
// the link's and the console's input) when the coarse clock has ticked or
// output has been pushed since the last, or the last did not cover `fd`.
short Readiness(int fd);
// The same with the coarse clock's reading already taken.
short Readiness(int fd, int64_t coarseNowMs);
// Records what one poll() found (the idle wait's) as the latest look.
void ReadinessSeen(const pollfd* fds, size_t n);
// `fd` was read empty: until the next look it is not ready.
void ReadinessTaken(int fd);
// The next question makes a new look (a descriptor opened or closed).
void ReadinessForget();
// Output was handed to the system: the next question looks again.
void ReadinessOutputPushed();
// True when the latest look still stands for `fd` (as Readiness would take
// it: the same coarse clock reading, no push since, `fd` among those looked
// at; it counts as one of the look's questions) and it saw nothing on any
// descriptor: a question now would be answered "nothing" without a look.
bool ReadinessQuiet(int fd);
// Whether the latest look covered `fd` (its answer then comes with the
// link's ReadinessQuiet, which asks of every descriptor looked at).
bool ReadinessCovers(int fd);

// ---- Signals ----

// Readable while an outside signal is pending (the self-pipe); -1 before
// InstallSignalHandlers.
int SignalWakeFd();
// True while an outside signal is recorded and not yet taken.
bool SignalPending();
// Set by SIGWINCH, cleared by the console when it has looked.
bool TakeWindowResized();

// True when accept() failed for want of a descriptor or of memory: the
// connection stays queued and the socket readable, so a wait for it spins.
inline bool AcceptWouldSpin(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
