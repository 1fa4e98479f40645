// Arbitrary bytes as key input: from the caller (raw, or through the telnet
// decoder first), and part of them from the local keyboard, read with
// DoorReadKey until the input is used up. The caller hangs up a while after
// the last byte, so every wait (the rest of a terminal sequence, a hotkey
// reading keys) ends through the session check if not by its own bound.
//
// The first byte: bit 0 the caller speaks telnet, bit 1 a hotkey procedure
// that reads keys is installed, bits 2-7 how much of the rest is typed
// locally (in 64ths).
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "platform/telnet.h"
#include "tests/reliability/fuzz_harness.h"
#include "tests/support/started_door.h"

namespace {

class ScriptConsole : public HeadlessConsole {
 public:
  bool KeyWaiting() override { return !keys.empty(); }
  uint8_t ReadKey() override {
    if (keys.empty()) return 0;
    const uint8_t c = keys.front();
    keys.pop_front();
    return c;
  }
  void PlainWrite(std::string_view bytes, uint8_t attr) override {
    Console::PlainWrite(bytes, attr);
  }
  std::deque<uint8_t> keys;
};

// The caller: its bytes, then carrier for a number of status calls more.
class ScriptSerial : public SerialDriver {
 public:
  uint16_t Init(int) override { return kFossilSignature; }
  void Deinit() override {}
  uint16_t Status() override {
    if (incoming.empty() && graceCalls > 0) --graceCalls;
    uint16_t s = kStatusOutputEmpty;
    if (graceCalls > 0) s |= kStatusCarrier;
    if (!incoming.empty()) s |= kStatusDataReady;
    return s;
  }
  void Send(uint8_t) override {}
  uint8_t Receive() override {
    if (incoming.empty()) return 0;
    const uint8_t c = incoming.front();
    incoming.pop_front();
    return c;
  }
  void SetDtr(bool) override {}
  void PurgeOutput() override {}
  void Break(bool) override {}
  void Flush() override {}
  std::deque<uint8_t> incoming;
  int graceCalls = 0;
};

ScriptConsole console;
ScriptSerial serial;

// Enough status calls to read out two full key buffers.
constexpr int kGraceStatusCalls = 4000;

void ReadingHotkey() {
  DoorReadKey();
  DoorReadKey();
}

void StartDoor(bool readingHotkey) {
  Sys().console = &console;
  Sys().clock = &fuzzing::clock;
  Sys().serial = &serial;
  Sys().os = &fuzzing::os;
  ResetProgramState();
  console.keys.clear();
  serial.incoming.clear();
  serial.graceCalls = kGraceStatusCalls;
  MakeDoorStarted({.timeLeft = 30000, .statusPage = 1, .openLink = false, .installOutput = false});
  if (readingHotkey) {
    HotkeyTable[Scan::AltH] = ReadingHotkey;
    HotkeyTable[Scan::Up] = ReadingHotkey;
  }
}

void FeedRemote(std::string_view bytes, bool telnet) {
  std::string data(bytes);
  if (telnet) {
    TelnetState t;
    TelnetStartInherited(t);
    std::string reply;
    data.clear();
    TelnetDecode(t, bytes, data, reply);
  }
  for (char c : data) serial.incoming.push_back(static_cast<uint8_t>(c));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  StartDoor((flags & 2) != 0);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t local = rest.size() * (flags >> 2) / 64;
  for (char c : rest.substr(0, local)) console.keys.push_back(static_cast<uint8_t>(c));
  FeedRemote(rest.substr(local), (flags & 1) != 0);
  try {
    for (;;) DoorReadKey();
  } catch (const fuzzing::DoorEnded&) {
  }
  return 0;
}
