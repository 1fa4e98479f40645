// The board's tests: the fakes installed, every module reset (the board's
// too), and a remote caller whose bytes the fake link records.
#pragma once

#include <string>
#include <string_view>

#include "board/forms.h"
#include "board/menu.h"
#include "board/options.h"
#include "board/screen.h"
#include "board/store.h"
#include "door/session.h"
#include "input/link.h"
#include "output/device.h"
#include "tests/support/fakes.h"
#include "tests/support/started_door.h"

class BoardTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ResetBoard();
  }
  void TearDown() override {
    ResetBoard();
    DoorTest::TearDown();
  }

  // A started door with a remote caller in ANSI on port 0, the status line
  // off: what the board writes reaches serial.sent and the console.
  void StartRemoteCaller(bool ansi = true, bool avatar = false) {
    MakeDoorStarted({.ansi = ansi, .avatar = avatar});
  }

  // What the caller received since the last call.
  std::string Sent() {
    std::string s = serial.sent;
    serial.sent.clear();
    return s;
  }

  // A board row: request k by `name` with `replies` replies "r1".."rN".
  static void AddRow(std::string_view name, std::string_view text, int replies = 0) {
    AppendRequest(name, text);
    for (int i = 1; i <= replies; ++i) AppendReply(RequestTable.Count, "r" + std::to_string(i));
  }
};
