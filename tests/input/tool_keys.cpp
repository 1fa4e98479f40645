// Drives key input on the real Linux platform for end-to-end checks: the
// caller is on the link DOORLINK names (a socket), the local console is
// headless. Every key read is sent back to the caller (an extended key as
// its two bytes), so the caller can check that nothing was lost or
// reordered. The door ends as a door does: on carrier loss or a signal.
//
//   tool_keys
#include <cstdio>

#include "door/exit.h"
#include "door/hooks.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "platform/platform.h"
#include "tests/support/started_door.h"

int main() {
  InstallLinuxPlatform();
  InstallDoorHooks();
  InstallSignalHandlers(RunTimeFaultAt);
  static HeadlessConsole headless;
  Sys().console = &headless;

  MakeDoorStarted({.installOutput = false});
  for (;;) {
    LinkSendByte(DoorReadKey());
    // Sent when no further key waits, as the output device does per chunk.
    if (LocalKeyBuffer.empty() && RemoteKeyBuffer.empty()) LinkFlush();
  }
}
