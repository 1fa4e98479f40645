// Shared set-up of the input tests: a clock that can run a script while the
// door waits, and helpers that start a local or a remote session.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "tests/support/fakes.h"
#include "tests/support/started_door.h"

// Thrown when a wait goes on far longer than any test needs.
struct WaitedForever {};

// The fake clock, with hooks into its waits and a guard against hangs.
class ScriptedClock : public FakeClock {
 public:
  void IdleWait(int maxMs, int fd1, int fd2) override {
    FakeClock::IdleWait(maxMs, fd1, fd2);
    if (IdleWaits() > kGuard) throw WaitedForever{};
    if (onIdle) onIdle(IdleWaits());
  }
  void SleepMs(int ms) override {
    FakeClock::SleepMs(ms);
    if (onSleep) onSleep(sleptMs);
  }
  static constexpr int kGuard = 200000;
  std::function<void(int)> onIdle;
  std::function<void(int64_t)> onSleep;
};

class InputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    Sys().clock = &sclock;
    DoorSession.ExitInfo.SetTimeLeft(60);
  }
  // A started session with a caller on port 0 (COM1).
  void StartRemote() { MakeDoorStarted({.timeLeft = 0, .statusPage = 0, .installOutput = false}); }
  // A started session at the local console only.
  void StartLocal() {
    MakeDoorStarted({.local = true, .timeLeft = 0, .statusPage = 0, .installOutput = false});
  }
  // Reads n keys through DoorReadKey.
  std::vector<int> ReadKeys(size_t n) {
    std::vector<int> keys;
    while (keys.size() < n) keys.push_back(DoorReadKey());
    return keys;
  }

  ScriptedClock sclock;
};
