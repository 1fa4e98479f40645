// The session watchdogs (time charging, carrier, inactivity, status-line
// fields) that run inside every key poll, and the door's delay.
#pragma once

#include <cstdint>
#include <string>

// Timer ticks counted as one minute everywhere.
constexpr uint16_t kTicksPerMinute = 1092;

// Tick count at the previous session check (0: none yet).
extern uint32_t LastTickReading;
// Ticks not yet charged as minutes; ticks since a key was last pending, and
// its value when the inactivity hook was last called.
extern uint16_t MinuteTicks, InactivityTicks, InactivityMark;
// Set while an external command runs.
extern bool TimeChargingSuspended;

using MinuteHookProc = void (*)(uint16_t timeLeft);
using InactivityHookProc = bool (*)(uint16_t minutes);
// Called with the new TimeLeft after each charged minute (empty at start).
extern MinuteHookProc MinuteHook;
// Called with the idle minutes; true means disconnect (empty at start).
extern InactivityHookProc InactivityHook;

// Signals, tick accounting, carrier, the minute countdown and the status
// fields; may end the door.
void SessionCheck();
// Calls the inactivity hook once per idle minute; may end the door.
void InactivityCheck();
// True when a SessionCheck and an InactivityCheck now would do nothing:
// no outside signal, the tick count as the last check left it, the status
// fields as shown.
bool SessionCheckIdle();
// The time since the last check counts neither as charged nor as idle time
// (an external command ran meanwhile): the idle count starts again and the
// next check measures from now.
void RestartSessionClocks();
// Moves n minutes (signed) between TimeUsed and TimeLeft, one at a time.
void AdjustTimeLeft(int n);
// Makes a minute pass at once, as if it had been charged: the minute hook
// warns, and the door ends when TimeLeft reaches 0.
void PassMinute();
// Pauses `ms` milliseconds in whole ticks while the key poll keeps running.
void DoorDelay(uint16_t ms);
// Sleeps until input arrives or a little while has passed; never spins.
void MultitaskerPause();
// The same for at most `ms` milliseconds: for a wait whose end no
// descriptor shows (the output leaving), which must look again soon.
void MultitaskerPauseMs(int ms);

// Program-start state again (tests).
void ResetWatchdogs();
