// Arbitrary bytes through the whole output pipeline (AVATAR layer, colour
// codes, terminal sequences, local emulation, link) on a headless console.
// The first byte picks the caller's graphics mode. The console always has
// an Enter waiting and the clock moves on every wait, so Ctrl-A and Ctrl-W
// return at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/options.h"
#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/colour_codes.h"
#include "output/device.h"
#include "output/display.h"
#include "output/local_terminal.h"
#include "platform/platform.h"

namespace {

struct DoorEndedInFuzz {};

class EnterConsole : public HeadlessConsole {
 public:
  bool KeyWaiting() override { return true; }
  uint8_t ReadKey() override { return 13; }
  void PlainWrite(std::string_view bytes, uint8_t attr) override { Console::PlainWrite(bytes, attr); }
};

class StepClock : public Clock {
 public:
  uint32_t Ticks() override { return ticks; }
  DateTime Now() override { return {}; }
  void SleepMs(int ms) override { ticks = (ticks + 1 + static_cast<uint32_t>(ms / 55)) % kTicksPerDay; }
  void IdleWait(int, int, int) override { ticks = (ticks + 1) % kTicksPerDay; }
  uint32_t ticks = 1000;
};

// A caller that is always there and receives everything into nowhere.
class SinkSerial : public SerialDriver {
 public:
  uint16_t Init(int) override { return kFossilSignature; }
  void Deinit() override {}
  uint16_t Status() override { return kStatusCarrier | kStatusOutputEmpty; }
  void Send(uint8_t) override {}
  uint8_t Receive() override { return 0; }
  void SetDtr(bool) override {}
  void PurgeOutput() override {}
  void Break(bool) override {}
  void Flush() override {}
};

class NoOs : public Os {
 public:
  std::string ProgramPath() override { return "/nonexistent/belvano"; }
  std::string Getenv(const std::string&, bool* found) override {
    if (found) *found = false;
    return {};
  }
  int RunCommand(const std::string&) override { return 0; }
  [[noreturn]] void Exit(int) override { throw DoorEndedInFuzz{}; }
};

EnterConsole console;
StepClock clock;
SinkSerial serial;
NoOs os;

void StartDoor(uint8_t modeByte) {
  Sys().console = &console;
  Sys().clock = &clock;
  Sys().serial = &serial;
  Sys().os = &os;
  ResetProgramState();
  console.SetWindow(1, 1, kScreenColumns, kScreenRows);
  console.ClearWindow(7);
  DoorSession.DoorStarted = true;
  DoorSession.ExitInfo.SetTimeLeft(30000);
  DoorSession.ExitInfo.SetStatusPage(modeByte & 4 ? 10 : 1);
  if (!(modeByte & 4)) console.SetWindow(1, 1, kScreenColumns, kScreenRows - 2);
  DoorSession.AvatarCaller = (modeByte & 3) == 2;
  DoorSession.AnsiCaller = (modeByte & 3) == 1;
  SerialPort = 0;
  InstallDoorOutput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  StartDoor(data[0]);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    while (!rest.empty()) {
      const size_t n = rest.size() < kOutputBufferSize ? rest.size() : kOutputBufferSize;
      WriteChunk(rest.substr(0, n));
      rest.remove_prefix(n);
    }
  } catch (const DoorEndedInFuzz&) {
  }
  return 0;
}
