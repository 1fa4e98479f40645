// Recording fakes of the platform seams, and a fixture that installs them
// and puts every module back into its program-start state.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

// The headless console with a scripted key queue.
class FakeConsole : public Console {
 public:
  bool KeyWaiting() override { return !keys.empty(); }
  uint8_t ReadKey() override;
  void Beep() override { ++beeps; }
  // Queues an ordinary key / an extended key (0 then the scan code).
  void PushKey(uint8_t c) { keys.push_back(c); }
  void PushKeys(std::string_view s) {
    for (char c : s) keys.push_back(static_cast<uint8_t>(c));
  }
  void PushExtended(uint8_t scan) {
    keys.push_back(0);
    keys.push_back(scan);
  }
  // The characters of row y (1-based), columns from..to.
  std::string Row(int y, int from = 1, int to = kScreenColumns) const;

  std::deque<uint8_t> keys;
  int beeps = 0;
};

// Ticks that the test sets; they advance by themselves while the door waits,
// so that minutes pass without real waiting.
class FakeClock : public Clock {
 public:
  uint32_t Ticks() override { return ticks; }
  DateTime Now() override { return now; }
  void SleepMs(int ms) override;
  void IdleWait(int maxMs, int fd1, int fd2) override;
  void Tick(uint32_t n = 1) { ticks = (ticks + n) % kTicksPerDay; }

  uint32_t ticks = 1000;
  DateTime now{2026, 12, 22, 14, 30, 15, 2};
  std::vector<int> idleWaitMs;  // the longest wait asked for, per wait
  int IdleWaits() const { return static_cast<int>(idleWaitMs.size()); }
  int64_t sleptMs = 0;
};

// Byte queues with a carrier flag.
class FakeSerialDriver : public SerialDriver {
 public:
  uint16_t Init(int p) override;
  void Deinit() override {
    open = false;
    ++deinits;
  }
  uint16_t Status() override;
  void Send(uint8_t b) override { sent.push_back(static_cast<char>(b)); }
  uint8_t Receive() override;
  void SetDtr(bool raise) override;
  void PurgeOutput() override { ++purges; }
  void Break(bool on) override { breaks.push_back(on); }
  void Flush() override { ++flushes; }
  std::string Error() const override { return "refused by the test"; }
  void SetDoor32Handle(int fd) override { door32Handle = fd; }
  int TerminalRows() const override { return terminalRows; }
  void AskCharset(int waitMs) override { charsetWaits.push_back(waitMs); }
  void PushIncoming(std::string_view s) {
    for (char c : s) incoming.push_back(static_cast<uint8_t>(c));
  }

  uint16_t initAnswer = kFossilSignature;
  bool open = false, carrier = true, dtr = true, outputEmpty = true, room = true;
  int port = -1, deinits = 0, purges = 0, flushes = 0;
  int door32Handle = -1, terminalRows = 0;
  std::vector<bool> breaks;
  std::vector<int> charsetWaits;  // each charset question's longest wait
  std::string sent;
  std::deque<uint8_t> incoming;
};

// Thrown by FakeOs::Exit so that a test sees how the door ended.
struct DoorEnded {
  int errorlevel;
};

class FakeOs : public Os {
 public:
  std::string ProgramPath() override { return programPath; }
  std::string Getenv(const std::string& name, bool* found) override;
  int RunCommand(const std::string& commandLine) override;
  [[noreturn]] void Exit(int errorlevel) override { throw DoorEnded{errorlevel}; }
  // The whole time on the fake clock, each wait recorded: the lock stays
  // as it is.
  bool WaitForLock(int fd, int ms) override;
  void Setenv(const std::string& name, const std::string& value) { env[name] = value; }

  std::string programPath = "/doors/belvano/belvano";
  std::map<std::string, std::string> env;
  std::vector<std::string> commands;
  int commandStatus = 0;
  std::vector<int> lockWaits;  // the milliseconds of each lock wait
};

// Installs fresh fakes and resets every module before each test; makes a
// temporary directory that tests may use as the BBS or the door directory.
class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a file below the temporary directory; returns its path.
  std::string WriteFile(const std::string& name, std::string_view bytes);
  std::string ReadFile(const std::string& name);

  FakeConsole console;
  FakeClock clock;
  FakeSerialDriver serial;
  FakeOs os;
  std::string dir;  // ends in "/"
};

// Runs `body`; returns the errorlevel if the door ended inside it, or -1.
template <class F>
int EndsWith(F&& body) {
  try {
    body();
  } catch (const DoorEnded& e) {
    return e.errorlevel;
  }
  return -1;
}
