// The door's procedures in the slots of the layers below it, and the
// watchdog hooks door start installs.
#pragma once

#include <cstdint>

// Fills DoorHooks with the door's procedures (door init; tests' reset).
void InstallDoorHooks();

// Language text numbers of the session messages.
namespace SessionTexts {
constexpr int kMinutes = 40, kTimeLimit = 64, kTimeWarning = 65, kInactivityDisconnect = 66,
              kInactivityWarning = 67;
}

// The defaults door start installs: time warnings and the limit text; the
// inactivity warning at 3 minutes and the disconnect at 4.
void DefaultMinuteHook(uint16_t timeLeft);
bool DefaultInactivityHook(uint16_t minutes);
