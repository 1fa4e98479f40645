// A started door with the output device installed, a caller on port 0 and
// the status line off, so that all 25 rows are the door's.
#pragma once

#include <string>
#include <string_view>

#include "door/session.h"
#include "input/link.h"
#include "output/colour_codes.h"
#include "output/device.h"
#include "output/local_terminal.h"
#include "output/terminal.h"
#include "tests/support/fakes.h"
#include "tests/support/started_door.h"

class OutputTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    MakeDoorStarted({.timeLeft = 0, .openLink = false});
  }
  void SetMode(GraphicsMode m) {
    DoorSession.AnsiCaller = m == GraphicsMode::Ansi;
    DoorSession.AvatarCaller = m == GraphicsMode::Avatar;
  }
  // The output afresh on `screen`: every layer reset, a caller on port 0
  // with carrier and nothing sent yet, in mode `m`.
  void FreshOutput(FakeConsole& screen, GraphicsMode m) {
    Sys().console = &screen;
    ResetOutput();
    ResetLocalTerminal();
    ResetColourCodes();
    ResetLink();
    SerialPort = 0;
    serial.carrier = serial.dtr = true;
    serial.sent.clear();
    SetMode(m);
  }
  // What the caller received since the last call.
  std::string Sent() {
    std::string s = serial.sent;
    serial.sent.clear();
    return s;
  }
  // Puts the cursor at (x, y) without sending anything.
  void At(int x, int y) { console.GotoXY(x, y); }
  std::pair<int, int> Cursor() const { return {console.WhereX(), console.WhereY()}; }
};

// Bytes written in C++ source with embedded NULs or control codes.
inline std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}
