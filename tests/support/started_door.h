// The state door start leaves, set up without any BBS file: for the tests,
// the fuzzers, the tools the end-to-end tests drive and the benchmark. Needs
// nothing but the door's code, so programs without the test framework can
// use it too.
#pragma once

#include <cstdint>

#include "input/link.h"
#include "output/device.h"
#include "session/session.h"

// How the started door looks; by default a remote plain-text caller on
// port 0 (COM1) with an hour left, the status line off so that all 25 rows are
// the door's, and the door device as the standard output.
struct StartedDoor {
  bool local = false;  // LocalMode: nobody on the link, no port
  bool ansi = false, avatar = false;
  uint16_t timeLeft = 60;   // minutes; 0 leaves the record's value
  uint8_t statusPage = 10;  // 10 is off; 0 leaves the record's value
  bool openLink = true;     // the port opened through LinkOpen
  bool installOutput = true;
};

inline void MakeDoorStarted(const StartedDoor& d = {}) {
  DoorSession.DoorStarted = true;
  DoorSession.LocalMode = d.local;
  DoorSession.AnsiCaller = d.ansi;
  DoorSession.AvatarCaller = d.avatar;
  if (d.timeLeft != 0) DoorSession.ExitInfo.SetTimeLeft(d.timeLeft);
  if (d.statusPage != 0) DoorSession.ExitInfo.SetStatusPage(d.statusPage);
  if (!d.local) {
    SerialPort = 0;
    if (d.openLink) LinkOpen();
  }
  if (d.installOutput) InstallDoorOutput();
}
