// Testing a door built on the kit: the recording fakes of the console, the
// clock, the link and the system (GoogleTest's fixture DoorTest installs
// them and puts the kit back into its program-start state before every
// test), and the door as Start leaves it, without any BBS file.
#pragma once

#include <string>

#include "tests/support/fakes.h"
#include "zaru/door.h"

namespace zaru::testing {

struct TestCaller {
  std::string name = "Test Caller";
  std::string handle = "Tester";
  bool local = false;  // true: the sysop at the console, no link
  bool ansi = true, avatar = false;
  int minutesLeft = 60;
};
// The door started for `caller` on the fake link (port COM1), the status
// line off: whatever the door writes then reaches the FakeSerialDriver's
// `sent` and the FakeConsole's cells, and keys pushed into either are read.
void StartForTest(const TestCaller& caller = {});

}  // namespace zaru::testing
