// What the input and output layers ask of the door above them, as slots the
// door fills at start (InstallDoorHooks), so that those layers never include
// the door's headers. Only what they actually call is here; keys, delays and
// the link they reach downward.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DoorHookTable {
  // Ends the program with the errorlevel; never returns (use CallEndDoor).
  void (*EndDoor)(int errorlevel) = nullptr;
  // A run-time fault at a code address; never returns (use CallRunTimeFault).
  void (*RunTimeFaultAt)(int faultNumber, uintptr_t address) = nullptr;
  // True once the exit step has begun (the watchdogs then stand still).
  bool (*DoorExitRunning)() = nullptr;
  // One line in the BBS log.
  void (*WriteLog)(std::string_view text) = nullptr;
  // One line on the door's standard output (the link's refusal message).
  void (*WriteLine)(std::string_view text) = nullptr;
  // Text number n of the caller's language.
  std::string (*LangText)(int n) = nullptr;
  // Name and text directory of the caller's language.
  std::string (*LanguageName)() = nullptr;
  std::string (*LanguageTextPath)() = nullptr;
  // Shows, redraws or switches off the status line (see StatusLine).
  void (*StatusLine)(int n) = nullptr;
  // Runs a command line with the RA *-codes.
  void (*RunExternal)(std::string_view command) = nullptr;
  // Shows the messages other nodes left for this one (after a clear).
  void (*ShowNodeMessages)() = nullptr;
};

extern DoorHookTable DoorHooks;

// The two ends through their slots, for callers that rely on not returning.
[[noreturn]] void CallEndDoor(int errorlevel);
// The fault is logged at the address of the code that called this.
[[noreturn]] void CallRunTimeFault(int faultNumber);
