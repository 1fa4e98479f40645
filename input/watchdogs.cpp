// TODO(input): placeholder bodies until the watchdogs are built.
#include "input/watchdogs.h"

uint32_t LastTickReading = 0;
uint16_t MinuteTicks = 0, InactivityTicks = 0, InactivityMark = 0;
bool TimeChargingSuspended = false;
MinuteHookProc MinuteHook = nullptr;
InactivityHookProc InactivityHook = nullptr;
void DefaultMinuteHook(uint16_t) {}
bool DefaultInactivityHook(uint16_t) { return false; }
void SessionCheck() {}
void InactivityCheck() {}
void AdjustTimeLeft(int) {}
void DoorDelay(uint16_t) {}
void MultitaskerPause() {}
void ResetWatchdogs() {}
