// TODO(door): placeholder bodies until the door exit is built.
#include "door/exit.h"

#include <cstdlib>

#include "platform/platform.h"

void EndDoor(int errorlevel) {
  Sys().os->Exit(errorlevel);
  std::abort();  // Exit does not return
}
[[noreturn]] void RunTimeFault(int faultNumber) { EndDoor(faultNumber); }
void RunTimeFaultAt(int faultNumber, uintptr_t) { EndDoor(faultNumber); }
void DoorExit() {}
void WriteExitInfo() {}
void ResetDoorExit() {}
