// The door as the kit's Start leaves it, for the tests of a door.
#include "session/session.h"
#include "tests/support/started_door.h"
#include "zaru/testing.h"

namespace zaru::testing {

namespace {
constexpr size_t kNameCapacity = 35;
}

void StartForTest(const TestCaller& caller) {
  ExitInfoRecord& r = DoorSession.ExitInfo;
  r.SetString(ExitInfoRecord::kUserName, kNameCapacity, caller.name);
  r.SetString(ExitInfoRecord::kUserHandle, kNameCapacity, caller.handle);
  StartedDoor d;
  d.local = caller.local;
  d.ansi = caller.ansi;
  d.avatar = caller.avatar;
  d.timeLeft = static_cast<uint16_t>(caller.minutesLeft);
  MakeDoorStarted(d);
}

}  // namespace zaru::testing
