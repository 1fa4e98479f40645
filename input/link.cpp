// The serial link over the installed serial driver. The driver buffers what
// we send; the status test before each byte uses a carrier state refreshed
// by every status call and at least every kCarrierRefreshBytes bytes, so a
// chunk of output costs one status call, not one per byte. A carrier loss is
// thus noticed at most that many bytes late, and those bytes would have gone
// nowhere anyway.
//
// Where this differs from a FOSSIL driver on purpose: every wait for the
// output (LinkDrain, and a send that finds the buffer full) gives up after
// the time the queued bytes need at the line's speed, and then drops them,
// so that a caller who stops reading cannot hold the node.
#include "input/link.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "session/hooks.h"
#include "session/session.h"

uint16_t SerialPort = kNoPort;

namespace {

constexpr int kCarrierRefreshBytes = 64;
constexpr int kBreakMs = 250;
// While draining, the first status tests follow each other at once: a
// local link empties within microseconds of the last send, and a drain
// right after a fast screen would otherwise cost more than the screen. Then
// the door sleeps between tests, first briefly, each sleep twice as long as
// the one before up to the longest, so that seconds of output still queued
// for a slow line cost few wake-ups.
constexpr int kDrainQuickTests = 50;
// A wait for the output lasts at most the time its bytes need at ten bits
// a byte, plus a floor for a line that is merely slow to start, and never
// longer than the cap. A 64 KB buffer at 33600 bit/s needs about 20 s.
constexpr int64_t kOutputWaitFloorMs = 3000;
constexpr int64_t kOutputWaitCapMs = 30000;
constexpr int64_t kSlowestLine = 300;  // a speed below this is taken as this
constexpr uint16_t kRoomOrEmpty = kStatusRoomToSend | kStatusOutputEmpty;

bool carrierForSending = false;
int sendsSinceStatus = kCarrierRefreshBytes;
uint64_t bytesOffered = 0;
OutsideSignal heldSignal = OutsideSignal::None;
// A wait for the output gave up and the output has not been seen empty
// since: the caller is not reading, so further waits drop what waits at
// once instead of holding the door again.
bool outputStalled = false;

bool NoPort() { return SerialPort == kNoPort; }

int64_t OutputWaitBoundMs() {
  const int64_t bps = std::max<int64_t>(DoorSession.ExitInfo.BaudRate(), kSlowestLine);
  const auto queued = static_cast<int64_t>(Sys().serial->OutputQueued());
  return std::min(kOutputWaitFloorMs + queued * 10 * 1000 / bps, kOutputWaitCapMs);
}

// Drops what waits to be sent (FOSSIL 09h, no break: nobody asked for one)
// and remembers that the caller is not reading.
void GiveUpOutput() {
  Sys().serial->PurgeOutput();
  outputStalled = true;
}

// Waits while the carrier is there and the status lacks every bit of
// `want` (room to send, or the output empty). The driver gets a push on
// every round (its own buffer may only leave in pieces); after the first
// quick tests the wait sleeps instead of spinning on the status call, and
// the local console is served meanwhile (the monitor's frames, the sysop's
// keys taken in for the next key poll). Past the bound the output is given
// up; with the output already given up, at once.
void WaitForOutput(uint16_t want) {
  const int64_t deadline = Sys().clock->SteadyMs() + OutputWaitBoundMs();
  for (int test = 1, pollMs = kOutputLookFirstMs;; ++test) {
    LinkFlush();
    const uint16_t status = LinkStatus();
    if ((status & kStatusCarrier) == 0 || (status & want) != 0) return;
    if (OutsideSignalPending()) return;
    if (outputStalled || (test > kDrainQuickTests && Sys().clock->SteadyMs() >= deadline)) {
      GiveUpOutput();
      return;
    }
    if (test <= kDrainQuickTests) continue;
    Sys().console->KeyWaiting();
    Sys().clock->IdleWait(pollMs, -1, -1);
    pollMs = std::min(2 * pollMs, kOutputLookLongestMs);
  }
}

// Reads the status again every kCarrierRefreshBytes bytes; a send buffer
// found full is waited for (transmit with wait, but bounded).
void RefreshBeforeSending() {
  if (sendsSinceStatus < kCarrierRefreshBytes || LinkQuiet()) return;
  const uint16_t status = LinkStatus();
  if ((status & kStatusCarrier) != 0 && (status & kRoomOrEmpty) == 0) WaitForOutput(kRoomOrEmpty);
}

// The carrier state for the status test before a byte.
bool CarrierForSending() {
  RefreshBeforeSending();
  ++sendsSinceStatus;
  return carrierForSending;
}

// The refusal: the message with three bells on standard output, the reason
// on standard error for the sysop, then errorlevel 0. The port is given up,
// so the exit does not drain or deinitialise a port that never opened.
[[noreturn]] void FossilFailure(const std::string& reason) {
  SerialPort = kNoPort;
  DoorHooks.WriteLine(std::string(kFossilFailureText) + "\a\a\a");
  std::fprintf(stderr, "Serial link: %s\n", reason.c_str());
  std::fflush(stderr);
  CallEndDoor(0);
}

}  // namespace

void LinkOpen() {
  if (NoPort()) return;
  // FOSSIL 04h, BX = 0: the driver answers 1954h when it has the port.
  if (Sys().serial->Init(SerialPort) == kFossilSignature) {
    sendsSinceStatus = kCarrierRefreshBytes;
    return;
  }
  std::string reason = Sys().serial->Error();
  if (reason.empty()) reason = "the driver refused port " + std::to_string(SerialPort);
  FossilFailure(reason);
}

void LinkClose() {
  if (NoPort()) return;
  Sys().serial->Deinit();  // FOSSIL 05h
}

bool LinkQuiet() {
  if (NoPort() || !carrierForSending || outputStalled || !Sys().serial->Quiet()) return false;
  sendsSinceStatus = 0;  // as a status read would
  return true;
}

size_t LinkQuietFor() {
  if (NoPort() || DoorSession.LocalMode || !carrierForSending || outputStalled) return 0;
  const size_t n = Sys().serial->QuietFor();
  if (n > 0) sendsSinceStatus = 0;  // as a status read would
  return n;
}

void LinkSendQuiet(std::string_view text) {
  bytesOffered += text.size();
  Sys().serial->SendBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The next send tests the carrier again, as after a chunk's second half.
  sendsSinceStatus = kCarrierRefreshBytes;
}

uint16_t LinkStatus() {
  if (NoPort()) return 0;
  const uint16_t status = Sys().serial->Status();  // FOSSIL 03h
  carrierForSending = (status & kStatusCarrier) != 0;
  sendsSinceStatus = 0;
  if (status & kStatusOutputEmpty) outputStalled = false;  // the caller reads again
  return status;
}

void LinkSendByte(uint8_t byte) {
  ++bytesOffered;
  if (NoPort() || DoorSession.LocalMode) return;
  if (CarrierForSending()) Sys().serial->Send(byte);  // FOSSIL 01h
}

// LinkSendByte for every byte, with the tests that cannot change between
// the bytes of one text made once.
void LinkSendString(std::string_view text) {
  bytesOffered += text.size();
  if (NoPort() || DoorSession.LocalMode) return;
  SerialDriver& serial = *Sys().serial;
  // Pieces between two carrier refreshes share one carrier state, so each
  // goes to the driver in one call; the status calls fall on the same bytes.
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  while (n > 0) {
    RefreshBeforeSending();
    const size_t k = std::min(n, static_cast<size_t>(kCarrierRefreshBytes - sendsSinceStatus));
    sendsSinceStatus += static_cast<int>(k);
    if (carrierForSending) serial.SendBytes(p, k);  // FOSSIL 01h
    p += k;
    n -= k;
  }
}

uint64_t LinkBytesOffered() { return bytesOffered; }

bool LinkDataReady() { return (LinkStatus() & kStatusDataReady) != 0; }

uint8_t LinkReceiveByte() {
  if (NoPort()) return 0;
  return Sys().serial->Receive();  // FOSSIL 02h
}

bool LinkCarrier() { return (LinkStatus() & kStatusCarrier) != 0; }

void LinkFlush() {
  if (NoPort()) return;
  Sys().serial->Flush();
}

void LinkDrain() {
  if (NoPort()) return;
  WaitForOutput(kStatusOutputEmpty);
}

void LinkPurgeOutput() {
  if (NoPort()) return;
  Sys().serial->PurgeOutput();  // FOSSIL 09h
  if (DoorSession.ModemImage[ModemRa::kSendBreak] == 0) return;
  Sys().serial->Break(true);  // FOSSIL 1Ah, AL = 1
  Sys().clock->SleepMs(kBreakMs);
  Sys().serial->Break(false);  // FOSSIL 1Ah, AL = 0
  Sys().clock->SleepMs(kBreakMs);
}

void LinkSetDtr(bool raise) {
  if (NoPort()) return;
  Sys().serial->SetDtr(raise);  // FOSSIL 06h
}

// A remote call with COM port digit 0 (no DORINFO1.DEF, or COM0) names no
// port at all; it is refused like a port the driver refuses, instead of
// handing port -1 to the driver.
void OpenDoorPort() {
  if (DoorSession.LocalMode || DoorSession.ExitInfo.UserName().empty()) return;
  if (DoorSession.ComPortDigit == 0) {
    FossilFailure("no COM port for the remote caller (DORINFO1.DEF missing or naming COM0)");
  }
  SerialPort = static_cast<uint16_t>(DoorSession.ComPortDigit - 1);
  LinkOpen();
}

void LinkAskCharset() {
  if (NoPort() || DoorSession.LocalMode) return;
  if (!DoorSession.AnsiCaller && !DoorSession.AvatarCaller) return;
  Sys().serial->AskCharset(kCharsetAnswerWaitMs);
}

bool OutsideSignalPending() {
  if (heldSignal == OutsideSignal::None) heldSignal = TakePendingSignal();
  return heldSignal != OutsideSignal::None;
}

OutsideSignal TakeOutsideSignal() {
  OutsideSignal s = heldSignal;
  heldSignal = OutsideSignal::None;
  if (s == OutsideSignal::None) s = TakePendingSignal();
  return s;
}

void ResetLink() {
  SerialPort = kNoPort;
  carrierForSending = false;
  sendsSinceStatus = kCarrierRefreshBytes;
  heldSignal = OutsideSignal::None;
  outputStalled = false;
  bytesOffered = 0;
}
