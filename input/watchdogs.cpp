// The session watchdogs and the delay. Everything here runs from the key
// poll; nothing runs on a timer. Waiting sleeps in the clock's IdleWait on
// the console's and the link's descriptors, so a waiting door uses no CPU.
#include "input/watchdogs.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "input/keys.h"
#include "input/link.h"
#include "platform/platform.h"
#include "session/hooks.h"
#include "session/session.h"
#include "session/status_fields.h"

uint32_t LastTickReading = 0;
uint16_t MinuteTicks = 0, InactivityTicks = 0, InactivityMark = 0;
bool TimeChargingSuspended = false;
MinuteHookProc MinuteHook = nullptr;
InactivityHookProc InactivityHook = nullptr;

namespace {

// A TimeLeft above this has gone below zero.
constexpr uint16_t kTimeLeftWrapped = 60000;
constexpr uint8_t kBlink = 0x80;

// A wait with nothing due still ends after this many ticks (about a
// second), so that a carrier that poll() cannot see is tested that often.
// A link whose hang-up wakes the wait by itself is not tested so while
// nobody watches the local screen and the console has nothing of its own
// to do (Quiet): the wait lasts until input or the next work due (at least
// once a door minute). A screen watched (the sysop's terminal, a monitor)
// is shown again at least that often, as its last changes may wait for a
// frame, and so is a console with work of its own (a monitor offer to
// try again).
constexpr uint32_t kLongestPauseTicks = 18;
constexpr uint32_t kLongestPauseTicksSeenHangUp = kTicksPerMinute + 1;

uint32_t LongestPause() {
  const bool seen = SerialPort != kNoPort && !DoorSession.LocalMode && Sys().serial != nullptr &&
                    Sys().serial->HangUpWakesWait() && !Sys().console->Watched() &&
                    Sys().console->Quiet();
  return seen ? kLongestPauseTicksSeenHangUp : kLongestPauseTicks;
}

// What the status line shows now.
uint16_t shownTimeLeft = 0;
uint8_t shownWantsChat = 0;
uint32_t lastClockRefresh = 0;

ExitInfoRecord& Record() { return DoorSession.ExitInfo; }

// Writes straight into the screen cells; the attribute in force is not
// touched, so there is nothing to restore.
void WriteCells(int x, int y, std::string_view text, uint8_t attr) {
  Console& console = *Sys().console;
  for (char c : text) {
    if (x > kScreenColumns) break;
    console.At(x++, y) = Cell{static_cast<uint8_t>(c), attr};
  }
  console.Touch();
}

[[noreturn]] void EndWithLog(std::string_view line) {
  DoorHooks.WriteLog(line);
  CallEndDoor(0);
}

// Step 0: SIGHUP is a hang-up; SIGTERM and SIGINT end the door.
void CheckOutsideSignal() {
  switch (TakeOutsideSignal()) {
    case OutsideSignal::None:
      return;
    case OutsideSignal::HangUp:
      EndWithLog("Carrier lost.");
    case OutsideSignal::Terminate:
      EndWithLog("Door terminated by signal.");
  }
}

// Step 1: the ticks since the last reading; a smaller count means midnight
// has passed, and that interval is charged nothing.
void AccountTicks(uint32_t now) {
  if (now > LastTickReading && LastTickReading > 0) {
    const auto d = static_cast<uint16_t>(now - LastTickReading);
    InactivityTicks = static_cast<uint16_t>(InactivityTicks + d);
    if (!TimeChargingSuspended) MinuteTicks = static_cast<uint16_t>(MinuteTicks + d);
  }
  LastTickReading = now;
}

// Step 2.
void CheckCarrier() {
  if (!DoorSession.LocalMode && !LinkCarrier()) EndWithLog("Carrier lost.");
}

// Steps 3.2 to 3.5 for one minute. A TimeLeft that is 0 already, or has
// gone below zero (a record handed over that way), counts as 0: the BBS
// must never get a wrapped 65535 back.
void ChargeMinute() {
  const uint16_t before = Record().TimeLeft();
  const uint16_t left =
      (before == 0 || before > kTimeLeftWrapped) ? 0 : static_cast<uint16_t>(before - 1);
  Record().SetTimeLeft(left);
  Record().SetTimeUsed(static_cast<int16_t>(Record().TimeUsed() + 1));
  if (MinuteHook != nullptr) MinuteHook(left);
  DoorHooks.StatusLine(Record().StatusPage() + 10);
  if (left == 0) CallEndDoor(0);
}

// Step 3: one minute of TimeLeft for every 1092 ticks charged.
void CountMinutes() {
  while (MinuteTicks >= kTicksPerMinute) {
    MinuteTicks = static_cast<uint16_t>(MinuteTicks - kTicksPerMinute);
    ChargeMinute();
  }
}

// True when page 1 shows the time left and the chat request as they are.
bool CallerFieldsShown() {
  return Record().TimeLeft() == shownTimeLeft && Record().WantsChat() == shownWantsChat;
}

// True when page 4's clock was drawn within the last door minute (the
// count restarts at midnight: a smaller count is stale).
bool ClockFieldFresh(uint32_t now) {
  return now >= lastClockRefresh && now - lastClockRefresh <= kTicksPerMinute;
}

// Step 4, page 1: time left and the chat request.
void ShowCallerFields() {
  if (CallerFieldsShown()) return;
  const uint16_t left = Record().TimeLeft();
  const uint8_t chat = Record().WantsChat();
  std::string field = std::to_string(left) + " mins ";
  if (field.size() < kStatusTimeWidth) field.resize(kStatusTimeWidth, ' ');
  // The positions and colours are the status line's own, so the fields
  // always land on the page as drawn.
  WriteCells(kStatusTimeColumn, kStatusRow2, field, StatusAttribute());
  if (chat != 0) {
    WriteCells(kStatusWantsChatColumn, kStatusRow2, "[WANTS CHAT]",
               StatusHighlightAttribute() | kBlink);
  }
  shownTimeLeft = left;
  shownWantsChat = chat;
}

// Step 4, page 4: the clock, once a door minute (or after midnight).
void ShowClockField(uint32_t now) {
  if (ClockFieldFresh(now)) return;
  lastClockRefresh = now;
  const DateTime t = Sys().clock->Now();
  char text[16];
  std::snprintf(text, sizeof text, "[Time:%02d:%02d]", t.hour, t.minute);
  WriteCells(kStatusClockColumn, kStatusRow1, text, StatusAttribute());
}

void ShowStatusFields(uint32_t now) {
  switch (Record().StatusPage()) {
    case 1:
      ShowCallerFields();
      break;
    case 4:
      ShowClockField(now);
      break;
    default:
      break;
  }
}

// Ticks from `now` until a check has work: a minute to charge, the
// inactivity hook to call, the status-line clock to refresh.
uint32_t TicksUntilWorkDue(uint32_t now) {
  uint32_t due = LongestPause();
  const auto until = [&due](uint32_t ticks) { due = std::min(due, std::max<uint32_t>(ticks, 1)); };
  if (!TimeChargingSuspended && MinuteTicks < kTicksPerMinute) until(kTicksPerMinute - MinuteTicks);
  if (!TimeChargingSuspended && MinuteTicks >= kTicksPerMinute) until(1);
  const auto idle = static_cast<uint16_t>(InactivityTicks - InactivityMark);
  until(idle <= kTicksPerMinute ? kTicksPerMinute + 1 - idle : 1);
  if (Record().StatusPage() == 4) {
    until(ClockFieldFresh(now) ? lastClockRefresh + kTicksPerMinute + 1 - now : 1);
  }
  return due;
}

// Sleeps until input arrives or the tick boundary at which work is due,
// at most `limit` ticks ahead. A caller that waits for the output to leave
// (the file display) is woken by no descriptor, so while output is still
// going out it sleeps to the next tick only. The door thus wakes for ticks
// only when something happens on them. `maxMs`, when not negative, caps the
// sleep for a waiter that must look again soon.
void PauseUpTo(uint32_t limit, bool outputWaiter, int maxMs = -1) {
  Clock& clock = *Sys().clock;
  Sys().console->Refresh();
  LinkFlush();
  uint32_t ticks = std::min(limit, TicksUntilWorkDue(clock.Ticks()));
  const bool linkPolled = SerialPort != kNoPort && !DoorSession.LocalMode;
  if (linkPolled) {
    const uint16_t status = LinkStatus();
    // A byte this status read took in waits in the driver, where poll()
    // cannot see it: the next poll takes it instead.
    if ((status & kStatusDataReady) && RemoteKeyBuffer.size() < kKeyBufferPollLimit) return;
    if (outputWaiter && (status & kStatusCarrier) && !(status & kStatusOutputEmpty)) ticks = 1;
  }
  if (ticks < 1) ticks = 1;
  int ms = clock.MsUntilNextTick() + static_cast<int>(CeilOf((ticks - 1) * 1000 / kTicksPerSecond));
  if (maxMs >= 0) ms = std::min(ms, maxMs);
  clock.IdleWait(ms, Sys().console->InputFd(), linkPolled ? Sys().serial->InputFd() : -1);
}

}  // namespace

void SessionCheck() {
  // The exit's own output must not end the door again, nor log a carrier
  // loss for the link it has released.
  if (DoorHooks.DoorExitRunning()) return;
  CheckOutsideSignal();
  const uint32_t now = Sys().clock->CoarseTicks();
  AccountTicks(now);
  CheckCarrier();
  CountMinutes();
  ShowStatusFields(now);
}

bool SessionCheckIdle() {
  if (DoorHooks.DoorExitRunning() || OutsideSignalPending()) return false;
  const uint32_t now = Sys().clock->CoarseTicks();
  if (now != LastTickReading || MinuteTicks >= kTicksPerMinute) return false;
  switch (Record().StatusPage()) {
    case 1:
      return CallerFieldsShown();
    case 4:
      return ClockFieldFresh(now);
    default:
      return true;
  }
}

void InactivityCheck() {
  if (DoorHooks.DoorExitRunning()) return;
  if (static_cast<uint16_t>(InactivityTicks - InactivityMark) <= kTicksPerMinute) return;
  InactivityMark = InactivityTicks;
  if (InactivityHook == nullptr) return;
  if (!InactivityHook(InactivityTicks / kTicksPerMinute)) return;
  DoorHooks.WriteLog("Keyboard inactivity timeout. User disconnected.");
  LinkSetDtr(false);
  CallEndDoor(0);
}

void RestartSessionClocks() {
  InactivityTicks = 0;
  InactivityMark = 0;
  if (LastTickReading != 0) LastTickReading = Sys().clock->Ticks();
}

void AdjustTimeLeft(int n) {
  ExitInfoRecord& r = Record();
  while (n != 0) {
    const int step = n < 0 ? -1 : 1;
    r.SetTimeUsed(static_cast<int16_t>(r.TimeUsed() - step));
    // TimeLeft never wraps: taken at 0 it stays 0, given at 65535 it stays.
    const uint16_t left = r.TimeLeft();
    if ((step < 0 && left > 0) || (step > 0 && left < UINT16_MAX))
      r.SetTimeLeft(static_cast<uint16_t>(left + step));
    n -= step;
    SessionCheck();
  }
}

void PassMinute() {
  SessionCheck();
  ChargeMinute();
}

void DoorDelay(uint16_t ms) {
  if (!DoorSession.DoorStarted) {
    Sys().clock->SleepMs(ms);
    return;
  }
  const auto ticks = static_cast<uint16_t>(static_cast<uint16_t>(ms + 27) / 55);
  const uint32_t start = Sys().clock->Ticks();
  const uint32_t target = start + ticks;
  for (;;) {
    const uint32_t now = Sys().clock->Ticks();
    // The count restarts at 0 at midnight, below the target fixed before
    // it: a count smaller than at the start means the delay is over.
    if (now >= target || now < start) return;
    DoorKeyReady();
    PauseUpTo(target - now, false);
  }
}

void MultitaskerPause() { PauseUpTo(LongestPause(), true); }

void MultitaskerPauseMs(int ms) { PauseUpTo(LongestPause(), true, ms); }

void ResetWatchdogs() {
  LastTickReading = 0;
  MinuteTicks = 0;
  InactivityTicks = 0;
  InactivityMark = 0;
  TimeChargingSuspended = false;
  MinuteHook = nullptr;
  InactivityHook = nullptr;
  shownTimeLeft = 0;
  shownWantsChat = 0;
  lastClockRefresh = 0;
}
