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
#include "tests/reliability/fuzz_harness.h"
#include "tests/support/started_door.h"

namespace {

class EnterConsole : public HeadlessConsole {
 public:
  bool KeyWaiting() override { return true; }
  uint8_t ReadKey() override { return 13; }
  void PlainWrite(std::string_view bytes, uint8_t attr) override {
    Console::PlainWrite(bytes, attr);
  }
};

EnterConsole console;

void StartDoor(uint8_t modeByte) {
  Sys().console = &console;
  Sys().clock = &fuzzing::clock;
  Sys().serial = &fuzzing::serial;
  Sys().os = &fuzzing::os;
  ResetProgramState();
  console.SetWindow(1, 1, kScreenColumns, kScreenRows);
  console.ClearWindow(7);
  if (!(modeByte & 4)) console.SetWindow(1, 1, kScreenColumns, kScreenRows - 2);
  MakeDoorStarted({.ansi = (modeByte & 3) == 1,
                   .avatar = (modeByte & 3) == 2,
                   .timeLeft = 30000,
                   .statusPage = static_cast<uint8_t>(modeByte & 4 ? 10 : 1),
                   .openLink = false});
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
  } catch (const fuzzing::DoorEnded&) {
  }
  return 0;
}
