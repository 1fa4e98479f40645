// The installed platform: the one console, clock, serial driver and
// operating-system instance the door works through. Tests install fakes.
#pragma once

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/os.h"
#include "platform/serial.h"

// A large zero-filled buffer that a run touches late or in part (the fault
// handler's stack, the held bytes of an unseen screen): placed after every
// other zero-filled variable, so that the small ones, which every start
// touches, share their pages with each other and not with it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define ZARU_PLACED_LAST [[gnu::section(".lbss")]]
#else
#define ZARU_PLACED_LAST
#endif

struct PlatformSeams {
  Console* console = nullptr;
  Clock* clock = nullptr;
  SerialDriver* serial = nullptr;
  Os* os = nullptr;
};

// The installed instances.
PlatformSeams& Sys();

// Installs the Linux implementations: the terminal console when standard
// input and output are a terminal (or the controlling terminal of a remote
// call), otherwise a headless console; the wall clock; the serial driver
// chosen by DOORLINK at Init; the POSIX services.
void InstallLinuxPlatform();
// The POSIX services alone (the sysop tool, which has no console or link).
void InstallLinuxOs();

// Signals from outside: SIGTERM and SIGINT are recorded as Terminate,
// SIGHUP as HangUp, and handled by the door at its next poll (a wait in
// IdleWait returns at once), and they give the sysop's terminal back at
// once, whatever the door is doing; SIGPIPE is ignored. Fatal signals call
// `onFault` with the classic fault number (SIGSEGV and SIGBUS 216, SIGFPE
// 200, others 217) and the faulting code address.
enum class OutsideSignal { None, Terminate, HangUp };
void InstallSignalHandlers(void (*onFault)(int faultNumber, uintptr_t address));
// The outside signal received and not yet handled; clears it.
OutsideSignal TakePendingSignal();
// Load address of the program, for fault addresses relative to it.
uintptr_t ProgramLoadAddress();
