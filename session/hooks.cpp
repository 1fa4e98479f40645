// The door's slots; empty until the door fills them at start.
#include "session/hooks.h"

#include <cstdlib>

DoorHookTable DoorHooks;

// The slots never return; abort() only keeps a broken slot from going on.
void CallEndDoor(int errorlevel) {
  DoorHooks.EndDoor(errorlevel);
  std::abort();
}

[[gnu::noinline]] void CallRunTimeFault(int faultNumber) {
  const auto address =
      reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
  DoorHooks.RunTimeFaultAt(faultNumber, address);
  std::abort();
}
