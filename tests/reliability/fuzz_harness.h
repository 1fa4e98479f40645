// Shared scaffolding of the file fuzzers: quiet platform seams, a private
// directory for the files under test, and the door's state put back to
// program start before every input. A door end (EndDoor reaches Os::Exit)
// throws back to the harness: for a fuzzer it is a normal outcome, like a
// run-time fault, not a crash.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/forms.h"
#include "board/menu.h"
#include "board/options.h"
#include "board/screen.h"
#include "board/store.h"
#include "door/exit.h"
#include "door/hooks.h"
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
#include "tests/support/started_door.h"

namespace fuzzing {

struct DoorEnded {
  int errorlevel;
};

// Cells are kept; nothing reaches the terminal, so a long run stays quiet.
// The sysop presses Enter a bounded number of times per input, so prompts
// and more prompts go on, and a loop that takes every waiting key ends.
class QuietConsole : public HeadlessConsole {
 public:
  bool KeyWaiting() override { return keys > 0; }
  uint8_t ReadKey() override {
    if (keys > 0) --keys;
    return 13;
  }
  void PlainWrite(std::string_view bytes, uint8_t attr) override {
    for (char c : bytes) WriteChar(static_cast<uint8_t>(c), attr);
  }
  int keys = 0;
};

// Time moves on at every wait, so no wait of the door takes real time.
class StepClock : public Clock {
 public:
  uint32_t Ticks() override { return ticks; }
  DateTime Now() override { return {2026, 12, 22, 14, 30, 15, 2}; }
  void SleepMs(int ms) override {
    ticks = (ticks + 1 + static_cast<uint32_t>(ms / 55)) % kTicksPerDay;
  }
  void IdleWait(int, int, int) override { ticks = (ticks + 50) % kTicksPerDay; }
  uint32_t ticks = 1000;
};

// A caller who is always there and swallows everything.
class SinkSerial : public SerialDriver {
 public:
  uint16_t Init(int) override { return kFossilSignature; }
  void Deinit() override {}
  uint16_t Status() override { return kStatusCarrier | kStatusOutputEmpty; }
  void Send(uint8_t) override { ++sent; }
  uint8_t Receive() override { return 0; }
  void SetDtr(bool) override {}
  void PurgeOutput() override {}
  void Break(bool) override {}
  void Flush() override {}
  size_t sent = 0;
};

class FuzzOs : public Os {
 public:
  std::string ProgramPath() override { return programPath; }
  std::string Getenv(const std::string& name, bool* found) override {
    const auto it = env.find(name);
    if (found) *found = it != env.end();
    return it == env.end() ? std::string() : it->second;
  }
  // Nothing outside runs from a fuzzer.
  int RunCommand(const std::string&) override { return 0; }
  [[noreturn]] void Exit(int errorlevel) override { throw DoorEnded{errorlevel}; }
  bool WaitForLock(int, int ms) override {
    Sys().clock->SleepMs(ms);
    return false;
  }
  std::string programPath;
  std::map<std::string, std::string> env;
};

// Enter presses available to one input.
constexpr int kKeysPerInput = 64;

inline QuietConsole console;
inline StepClock clock;
inline SinkSerial serial;
inline FuzzOs os;

// The private directory, with a trailing separator; made once per process
// and made the current directory, since the door looks there too.
inline const std::string& Directory() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "belvano-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    if (chdir(templ.c_str()) != 0) std::abort();
    return templ + "/";
  }();
  return dir;
}

// Empties the private directory (subdirectories too).
inline void ClearDirectory() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Directory(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

inline void WriteFileBytes(const std::string& name, std::string_view bytes) {
  std::ofstream out(Directory() + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileBytes(const std::string& name) {
  std::ifstream in(Directory() + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every module at program start, the fakes installed, the directory empty.
inline void ResetAll() {
  Sys().console = &console;
  Sys().clock = &clock;
  Sys().serial = &serial;
  Sys().os = &os;
  console.keys = kKeysPerInput;
  os.env.clear();
  os.env["RA"] = Directory();
  os.programPath = Directory() + "belvano";
  ResetProgramState();
  console.SetWindow(1, 1, kScreenColumns, kScreenRows);
  console.ClearWindow(7);
  ClearDirectory();
  if (chdir(Directory().c_str()) != 0) std::abort();
}

// A started door with a remote ANSI caller on port 0 and the output device
// installed, as after DoorStart, without reading any BBS file.
inline void StartRemoteCaller() {
  DoorSession.ProgramDirectory = Directory();
  DoorSession.StartDirectory = Directory();
  DoorSession.WorkDirectory = Directory();
  DoorSession.SystemDirectory = Directory();
  MakeDoorStarted({.ansi = true, .openLink = false});
  // An hour left and the watchdogs of a started door, so that a wait for
  // keys that never come ends by inactivity within a few hundred polls.
  MinuteHook = DefaultMinuteHook;
  InactivityHook = DefaultInactivityHook;
}

// Runs `body`; a door end inside it is a normal outcome.
template <class F>
void Run(F&& body) {
  try {
    body();
  } catch (const DoorEnded&) {
  }
}

// The input cut into `n` parts at the separator "\0PART\0" (missing parts
// are empty, a last part takes the rest), so that seeds are easy to write.
constexpr std::string_view kPartSeparator{"\0PART\0", 6};
inline std::vector<std::string_view> Parts(const uint8_t* data, size_t size, size_t n) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < n) {
    const size_t at = rest.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(rest.substr(0, at));
    rest.remove_prefix(at + kPartSeparator.size());
  }
  parts.push_back(rest);
  while (parts.size() < n) parts.push_back({});
  return parts;
}

// A fault of the door's own logic that the fuzzer found: stops the run so
// that libFuzzer keeps the input.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace fuzzing
