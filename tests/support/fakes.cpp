#include "tests/support/fakes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef ZARU_KIT_TESTING
#include "zaru/door.h"
#else
#include "board/options.h"
#endif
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

uint8_t FakeConsole::ReadKey() {
  if (keys.empty()) return 0;
  const uint8_t c = keys.front();
  keys.pop_front();
  return c;
}

std::string FakeConsole::Row(int y, int from, int to) const {
  std::string s;
  for (int x = from; x <= to; ++x) s.push_back(static_cast<char>(At(x, y).ch));
  return s;
}

void FakeClock::SleepMs(int ms) {
  sleptMs += ms;
  Tick(static_cast<uint32_t>(ms / 54.925));
}

void FakeClock::IdleWait(int maxMs, int, int) {
  idleWaitMs.push_back(maxMs);
  Tick();
}

uint16_t FakeSerialDriver::Init(int p) {
  port = p;
  open = initAnswer == kFossilSignature;
  return initAnswer;
}

uint16_t FakeSerialDriver::Status() {
  uint16_t s = 0;
  if (carrier) s |= kStatusCarrier;
  if (!incoming.empty()) s |= kStatusDataReady;
  if (outputEmpty) s |= kStatusOutputEmpty;
  if (room) s |= kStatusRoomToSend;
  return s;
}

uint8_t FakeSerialDriver::Receive() {
  if (incoming.empty()) return 0;
  const uint8_t b = incoming.front();
  incoming.pop_front();
  return b;
}

void FakeSerialDriver::SetDtr(bool raise) {
  dtr = raise;
  if (!raise) carrier = false;  // the modem hangs up
}

std::string FakeOs::Getenv(const std::string& name, bool* found) {
  auto it = env.find(name);
  if (found) *found = it != env.end();
  return it == env.end() ? std::string() : it->second;
}

bool FakeOs::WaitForLock(int, int ms) {
  lockWaits.push_back(ms);
  Sys().clock->SleepMs(ms);
  return false;
}

int FakeOs::RunCommand(const std::string& commandLine) {
  commands.push_back(commandLine);
  return commandStatus;
}

void DoorTest::SetUp() {
  Sys().console = &console;
  Sys().clock = &clock;
  Sys().serial = &serial;
  Sys().os = &os;
#ifdef ZARU_KIT_TESTING
  zaru::ResetKitState();
#else
  ResetProgramState();
#endif
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "belvano-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  ASSERT_NE(made, nullptr);
  dir = std::string(made) + "/";
}

void DoorTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  Sys() = PlatformSeams{};
}

std::string DoorTest::WriteFile(const std::string& name, std::string_view bytes) {
  const std::string path = dir + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string DoorTest::ReadFile(const std::string& name) {
  std::ifstream in(dir + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
