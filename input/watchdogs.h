// The session watchdogs (time charging, carrier, inactivity, status-line
// fields) that run inside every key poll, and the door's delay.
#pragma once

#include <cstdint>

constexpr uint16_t kTicksPerMinute = 1092;

extern uint32_t LastTickReading;
extern uint16_t MinuteTicks, InactivityTicks, InactivityMark;
extern bool TimeChargingSuspended;

using MinuteHookProc = void (*)(uint16_t timeLeft);
using InactivityHookProc = bool (*)(uint16_t minutes);
extern MinuteHookProc MinuteHook;
extern InactivityHookProc InactivityHook;
void DefaultMinuteHook(uint16_t timeLeft);
bool DefaultInactivityHook(uint16_t minutes);

void SessionCheck();
void InactivityCheck();
void AdjustTimeLeft(int n);
void DoorDelay(uint16_t ms);
// Sleeps until input arrives or the next tick is due; never spins.
void MultitaskerPause();

// Program-start state again (tests).
void ResetWatchdogs();
