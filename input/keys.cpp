// Key input: the local console and the caller merged into one stream, with
// the idle work of every poll (session check, hotkeys, status pages,
// inactivity check).
//
// Where the door knowingly differs from the classic escape rule: the
// caller's terminal sequences are read whole, and one that names no key the
// door knows is dropped rather than passed on as typed bytes; the wait for
// the rest of a sequence is bounded (a second for each byte) instead of
// endless.
#include "input/keys.h"

#include <algorithm>
#include <initializer_list>

#include "input/link.h"
#include "input/watchdogs.h"
#include "platform/platform.h"
#include "session/hooks.h"
#include "session/session.h"

std::array<HotkeyProc, kHotkeySlots> HotkeyTable{};
bool HotkeyDispatchOpen = true;
KeySource LastKeySource = KeySource::Local;
std::string LocalKeyBuffer, RemoteKeyBuffer;
bool RemotePairPending = false;
std::string StopKeys;

namespace {

// The code of a local extended key is read next, whatever else waits.
bool localPairPending = false;
// Local keys read in a row while a caller's key waited.
int localRun = 0;

template <size_t N>
constexpr void Names(std::array<std::string_view, N>& table, size_t first,
                     std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) table[first++] = name;
}

constexpr std::array<std::string_view, 141> MakeExtendedKeyNames() {
  std::array<std::string_view, 141> t{};
  Names(t, 3, {"Ctrl-2"});
  Names(t, 15, {"Shift-Tab"});
  Names(t, 16,
        {"Alt-Q", "Alt-W", "Alt-E", "Alt-R", "Alt-T", "Alt-Y", "Alt-U", "Alt-I", "Alt-O", "Alt-P"});
  Names(t, 30, {"Alt-A", "Alt-S", "Alt-D", "Alt-F", "Alt-G", "Alt-H", "Alt-J", "Alt-K", "Alt-L"});
  Names(t, 44, {"Alt-Z", "Alt-X", "Alt-C", "Alt-V", "Alt-B", "Alt-N", "Alt-M"});
  Names(t, 59, {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"});
  Names(t, 71, {"Home", "Up", "PgUp"});
  Names(t, 75, {"Left"});
  Names(t, 77, {"Right"});
  Names(t, 79, {"End", "Down", "PgDn", "Ins", "Del"});
  Names(t, 84,
        {"Shift-F1", "Shift-F2", "Shift-F3", "Shift-F4", "Shift-F5", "Shift-F6", "Shift-F7",
         "Shift-F8", "Shift-F9", "Shift-F10"});
  Names(t, 94,
        {"Ctrl-F1", "Ctrl-F2", "Ctrl-F3", "Ctrl-F4", "Ctrl-F5", "Ctrl-F6", "Ctrl-F7", "Ctrl-F8",
         "Ctrl-F9", "Ctrl-F10"});
  Names(t, 104,
        {"Alt-F1", "Alt-F2", "Alt-F3", "Alt-F4", "Alt-F5", "Alt-F6", "Alt-F7", "Alt-F8", "Alt-F9",
         "Alt-F10"});
  Names(t, 114, {"Ctrl-PrtScr", "Ctrl-Left", "Ctrl-Right", "Ctrl-End", "Ctrl-PgDn", "Ctrl-Home"});
  Names(t, 120,
        {"Alt-1", "Alt-2", "Alt-3", "Alt-4", "Alt-5", "Alt-6", "Alt-7", "Alt-8", "Alt-9", "Alt-0",
         "Alt--", "Alt-="});
  Names(t, 132, {"Ctrl-PgUp"});
  Names(t, 133,
        {"F11", "F12", "Shift-F11", "Shift-F12", "Ctrl-F11", "Ctrl-F12", "Alt-F11", "Alt-F12"});
  return t;
}

constexpr std::array<std::string_view, 33> MakeControlKeyNames() {
  std::array<std::string_view, 33> t{};
  Names(t, 1, {"Ctrl-A", "Ctrl-B", "Ctrl-C", "Ctrl-D", "Ctrl-E", "Ctrl-F", "Ctrl-G"});
  Names(t, 8, {"BackSpace/Ctrl-H", "Tab/Ctrl-I", "Ctrl-Enter/Ctrl-J"});
  Names(t, 11, {"Ctrl-K", "Ctrl-L", "Enter/Ctrl-M"});
  Names(t, 14,
        {"Ctrl-N", "Ctrl-O", "Ctrl-P", "Ctrl-Q", "Ctrl-R", "Ctrl-S", "Ctrl-T", "Ctrl-U", "Ctrl-V",
         "Ctrl-W", "Ctrl-X", "Ctrl-Y", "Ctrl-Z"});
  Names(t, 27, {"Esc/Ctrl-["});
  Names(t, 28, {"Ctrl-\\"});
  Names(t, 29, {"Ctrl-]", "Ctrl-6", "Ctrl--", "Space"});
  return t;
}

constexpr uint8_t kEsc = 27;
// Remote control keys that stand for extended keys (0 = the byte itself).
constexpr std::array<uint8_t, 128> MakeRemoteKeyTable() {
  std::array<uint8_t, 128> t{};
  t[1] = Scan::CtrlLeft;   // Ctrl-A
  t[3] = Scan::PgDn;       // Ctrl-C
  t[6] = Scan::CtrlRight;  // Ctrl-F
  t[7] = Scan::Del;        // Ctrl-G
  t[18] = Scan::PgUp;      // Ctrl-R
  t[22] = Scan::Ins;       // Ctrl-V
  t[127] = Scan::Del;      // DEL
  return t;
}
constexpr std::array<uint8_t, 128> kRemoteKeyTable = MakeRemoteKeyTable();

// The caller's terminal sequences (ECMA-48 5.4): CSI is ESC [, parameter
// bytes 30h-3Fh, intermediate bytes 20h-2Fh and one final byte 40h-7Eh;
// SS3 is ESC O and one byte; the Linux console adds ESC [ [ and one byte.
enum class Intro : uint8_t { Csi, Ss3, LinuxConsole };

// A sequence that names a key. `number` is the first parameter: 0 stands
// for none, and for 1 before a letter (the modified forms ESC [ 1 ; m x,
// whose modifier is not kept: Ctrl-Right reads as Right).
struct SequenceKey {
  Intro intro;
  uint8_t number;
  uint8_t final;
  uint8_t scan;
};
constexpr uint8_t kShiftTab = 15, kF11 = 133;
constexpr uint8_t F(int n) {
  return static_cast<uint8_t>(n <= 10 ? Scan::F1 + n - 1 : kF11 + n - 11);
}

constexpr SequenceKey kSequenceKeys[] = {
    // ECMA-48 CUU, CUD, CUF, CUB: the arrows of every terminal.
    {Intro::Csi, 0, 'A', Scan::Up},
    {Intro::Csi, 0, 'B', Scan::Down},
    {Intro::Csi, 0, 'C', Scan::Right},
    {Intro::Csi, 0, 'D', Scan::Left},
    // ECMA-48 CUP and EL, as ANSI-BBS terminals send Home and End.
    {Intro::Csi, 0, 'H', Scan::Home},
    {Intro::Csi, 0, 'K', Scan::End},
    // ECMA-48 CPL: xterm's End.
    {Intro::Csi, 0, 'F', Scan::End},
    // ECMA-48 ICH, PP, NP: ANSI-BBS Insert, PgUp, PgDn.
    {Intro::Csi, 0, '@', Scan::Ins},
    {Intro::Csi, 0, 'V', Scan::PgUp},
    {Intro::Csi, 0, 'U', Scan::PgDn},
    // ECMA-48 CBT: Shift-Tab.
    {Intro::Csi, 0, 'Z', kShiftTab},
    // rxvt's Shift arrows.
    {Intro::Csi, 0, 'a', Scan::Up},
    {Intro::Csi, 0, 'b', Scan::Down},
    {Intro::Csi, 0, 'c', Scan::Right},
    {Intro::Csi, 0, 'd', Scan::Left},
    // VT220 editing keypad, ESC [ n ~: Find, Insert here, Remove, Select,
    // Prev Screen, Next Screen (xterm, PuTTY and the Linux console alike).
    {Intro::Csi, 1, '~', Scan::Home},
    {Intro::Csi, 2, '~', Scan::Ins},
    {Intro::Csi, 3, '~', Scan::Del},
    {Intro::Csi, 4, '~', Scan::End},
    {Intro::Csi, 5, '~', Scan::PgUp},
    {Intro::Csi, 6, '~', Scan::PgDn},
    // rxvt's Home and End.
    {Intro::Csi, 7, '~', Scan::Home},
    {Intro::Csi, 8, '~', Scan::End},
    // F1-F5 of rxvt and PuTTY.
    {Intro::Csi, 11, '~', F(1)},
    {Intro::Csi, 12, '~', F(2)},
    {Intro::Csi, 13, '~', F(3)},
    {Intro::Csi, 14, '~', F(4)},
    {Intro::Csi, 15, '~', F(5)},
    // VT220 F6-F10 and xterm's F11, F12.
    {Intro::Csi, 17, '~', F(6)},
    {Intro::Csi, 18, '~', F(7)},
    {Intro::Csi, 19, '~', F(8)},
    {Intro::Csi, 20, '~', F(9)},
    {Intro::Csi, 21, '~', F(10)},
    {Intro::Csi, 23, '~', F(11)},
    {Intro::Csi, 24, '~', F(12)},
    // VT100 application cursor keys and PF1-PF4 as F1-F4; xterm's Home
    // and End in that mode.
    {Intro::Ss3, 0, 'A', Scan::Up},
    {Intro::Ss3, 0, 'B', Scan::Down},
    {Intro::Ss3, 0, 'C', Scan::Right},
    {Intro::Ss3, 0, 'D', Scan::Left},
    {Intro::Ss3, 0, 'H', Scan::Home},
    {Intro::Ss3, 0, 'F', Scan::End},
    {Intro::Ss3, 0, 'P', F(1)},
    {Intro::Ss3, 0, 'Q', F(2)},
    {Intro::Ss3, 0, 'R', F(3)},
    {Intro::Ss3, 0, 'S', F(4)},
    // rxvt's Ctrl arrows.
    {Intro::Ss3, 0, 'a', Scan::Up},
    {Intro::Ss3, 0, 'b', Scan::Down},
    {Intro::Ss3, 0, 'c', Scan::Right},
    {Intro::Ss3, 0, 'd', Scan::Left},
    // ANSI-BBS terminals' F5.
    {Intro::Ss3, 0, 't', F(5)},
    // The Linux console's F1-F5.
    {Intro::LinuxConsole, 0, 'A', F(1)},
    {Intro::LinuxConsole, 0, 'B', F(2)},
    {Intro::LinuxConsole, 0, 'C', F(3)},
    {Intro::LinuxConsole, 0, 'D', F(4)},
    {Intro::LinuxConsole, 0, 'E', F(5)},
};
// Every other sequence is dropped whole: mouse reports, terminal answers
// (ESC [ ? 1 ; 2 c, ESC [ 24 ; 80 R), the bracketed-paste markers ESC [
// 200 ~ and 201 ~ (the text between them comes as typed keys), keys the
// door has no name for, and CSI with a private or intermediate byte.

// A CSI longer than this is dropped; the rest of it is skipped as it comes.
constexpr size_t kLongestSequence = 32;
// How long the next byte of a sequence is awaited (a line may split or
// slow a sequence, a hostile caller may stop in the middle of one).
constexpr int kSequenceByteWaitMs = 1000;

// True while the escape rule waits for a byte of a sequence.
bool escapeOpen = false;
// The byte after an ESC that cannot continue a sequence: taken by the next
// poll as a key of its own (-1: none).
int heldRemoteByte = -1;
// True while the rest of an overlong CSI is skipped.
bool skippingSequence = false;
// The door's output so far as the last poll ended (none yet: any value
// LinkBytesOffered cannot have).
uint64_t writtenAtLastPoll = UINT64_MAX;

// A remote 0 gets this many data tests for its code byte.
constexpr int kRemotePairPolls = 255;
// After ESC: up to this many plain 10 ms waits for the next byte.
constexpr int kEscapeWaits = 10;
constexpr int kEscapeWaitMs = 10;

void AppendPair(std::string& buffer, uint8_t code) {
  buffer.push_back('\0');
  buffer.push_back(static_cast<char>(code));
}

// Runs the hotkey procedure of a local scan code with dispatch closed and
// the stop keys of the interrupted display put aside.
void DispatchHotkey(uint8_t scan) {
  // What the screen sent so far goes first: the procedure may hand the
  // link to an outside program.
  LinkFlush();
  HotkeyDispatchOpen = false;
  const std::string savedStopKeys = StopKeys;
  StopKeys.clear();
  HotkeyTable[scan]();
  StopKeys = savedStopKeys;
  HotkeyDispatchOpen = true;
}

// An extended local key: status pages, hotkeys, or the buffer.
void TakeLocalExtended(uint8_t s) {
  const bool statusPageKey = (s >= Scan::F1 && s <= Scan::F7) || s == Scan::F10;
  const bool blankPageKey = s == Scan::F8 || s == Scan::F9;
  if (statusPageKey) {
    DoorHooks.StatusLine(s - 48);  // redraws page s - 58 even when it shows
  } else if (s < kHotkeySlots && HotkeyTable[s] != nullptr && HotkeyDispatchOpen) {
    DispatchHotkey(s);
    if (blankPageKey) DoorHooks.StatusLine(s - 48);
  } else if (blankPageKey) {
    DoorHooks.StatusLine(s - 48);
  } else {
    AppendPair(LocalKeyBuffer, s);
  }
}

// Step 2: at most one key from the local console.
void PollLocal() {
  Console& console = *Sys().console;
  if (!console.KeyWaiting() || LocalKeyBuffer.size() >= kKeyBufferPollLimit) return;
  const uint8_t c = console.ReadKey();
  if (c != 0) {
    LocalKeyBuffer.push_back(static_cast<char>(c));
    return;
  }
  TakeLocalExtended(console.ReadKey());
}

// Steps 4 and 5: true when a key waits; a waiting key is activity.
bool PendingAndInactivity() {
  const bool pending = !LocalKeyBuffer.empty() || !RemoteKeyBuffer.empty();
  if (pending) {
    InactivityTicks = 0;
    InactivityMark = 0;
  }
  InactivityCheck();
  return pending;
}

// A remote 0 is the first byte of a pair; its code must follow at once.
void TakeRemotePair() {
  for (int i = 0; i < kRemotePairPolls; ++i) {
    LinkFlush();  // so that each test reads the link afresh
    if (LinkDataReady()) {
      AppendPair(RemoteKeyBuffer, LinkReceiveByte());
      return;
    }
  }
}

// The next byte of a sequence, waiting up to kSequenceByteWaitMs for it.
// The session check keeps carrier loss and the time limit working, the
// sysop's keys and hotkeys and the inactivity check go on as in any poll,
// and the wait sleeps until input. Polls made meanwhile (by a hotkey
// procedure) leave the caller's bytes to this wait. False when none came.
bool NextSequenceByte(uint8_t& b) {
  Clock& clock = *Sys().clock;
  if (!LinkDataReady()) {
    const int64_t start = clock.SteadyMs();
    escapeOpen = true;
    for (;;) {
      SessionCheck();
      PollLocal();
      if (LinkDataReady()) break;
      PendingAndInactivity();
      const int64_t waited = clock.SteadyMs() - start;
      if (waited < 0 || waited >= kSequenceByteWaitMs) {  // a steady count that wrapped is over
        escapeOpen = false;
        return false;
      }
      MultitaskerPauseMs(static_cast<int>(kSequenceByteWaitMs - waited));
    }
    escapeOpen = false;
  }
  b = LinkReceiveByte();
  return true;
}

// Appends the key a whole sequence names, if it names one.
void AppendSequenceKey(Intro intro, int number, uint8_t final) {
  if (intro == Intro::Csi && number > 0 && (final == '$' || final == '^' || final == '@'))
    final = '~';  // rxvt's Shift, Ctrl and Ctrl-Shift forms of ESC [ n ~
  if (final != '~' && number == 1) number = 0;
  for (const SequenceKey& k : kSequenceKeys) {
    if (k.intro == intro && k.number == number && k.final == final) {
      AppendPair(RemoteKeyBuffer, k.scan);
      return;
    }
  }
}

// The one byte that ends an SS3 or the Linux console's ESC [ [. A control
// byte cannot: what came is dropped and that byte is a key of its own.
void TakeLastByte(Intro intro) {
  uint8_t b;
  if (!NextSequenceByte(b)) return;
  if (b >= 0x20 && b <= 0x7E)
    AppendSequenceKey(intro, 0, b);
  else
    heldRemoteByte = b;
}

// The rest of a CSI after ESC [ (ECMA-48 5.4), read whole. A byte that
// cannot be part of it ends it: what came is dropped and that byte is a
// key of its own.
void TakeCsi() {
  uint8_t b;
  if (!NextSequenceByte(b)) return;
  if (b == 'M') {  // X10 mouse report: button, column and row follow
    for (int i = 0; i < 3; ++i)
      if (!NextSequenceByte(b)) return;
    return;
  }
  if (b == '[') {
    TakeLastByte(Intro::LinuxConsole);
    return;
  }
  int number = 0;
  bool numberOver = false, plain = true;  // plain: digits and ";" only
  for (size_t length = 1;; ++length) {
    if (b >= 0x40 && b <= 0x7E) {  // the final byte
      if (plain) AppendSequenceKey(Intro::Csi, number, b);
      return;
    }
    if (b == '$' && plain && number > 0) {  // rxvt's Shift form ESC [ n $
      AppendSequenceKey(Intro::Csi, number, b);
      return;
    }
    if (b < 0x20 || b > 0x3F) {
      heldRemoteByte = b;
      return;
    }
    if (b == ';') numberOver = true;
    if (b >= '0' && b <= '9' && !numberOver) number = std::min(number * 10 + (b - '0'), 1000);
    if (b != ';' && (b < '0' || b > '9')) plain = false;  // private (< = > ?), ":" or intermediate
    if (length == kLongestSequence) {
      skippingSequence = true;
      return;
    }
    if (!NextSequenceByte(b)) return;
  }
}

// The escape rule: ESC alone after about 100 ms of silence; ESC [ and ESC O
// start a sequence, read whole; ESC before any other byte is ESC, and that
// byte is taken as a key of its own.
void TakeRemoteEscape() {
  for (int waits = 0; !LinkDataReady(); ++waits) {
    if (waits == kEscapeWaits) {
      RemoteKeyBuffer.push_back(static_cast<char>(kEsc));
      return;
    }
    if (waits == 0) LinkFlush();  // the screen goes out before the wait
    Sys().clock->SleepMs(kEscapeWaitMs);
  }
  const uint8_t c = LinkReceiveByte();
  if (c == '[') {
    TakeCsi();
  } else if (c == 'O') {
    TakeLastByte(Intro::Ss3);
  } else {
    RemoteKeyBuffer.push_back(static_cast<char>(kEsc));
    heldRemoteByte = c;
  }
}

// PollFindsNothingNew but for the link.
bool NothingNewButTheLink() {
  return LocalKeyBuffer.empty() && RemoteKeyBuffer.empty() && !escapeOpen && heldRemoteByte < 0 &&
         !skippingSequence && !DoorSession.LocalMode && SessionCheckIdle() &&
         Sys().console->Quiet();
}

// True when this poll is known to find what the last one did and do
// nothing: no key buffered, the checks idle, and the console and the link
// answering from a look that still stands and saw nothing. The poll after
// every chunk of output then costs a few tests and no call into the layers
// below; a key that arrives is seen at the next look, as before.
bool PollFindsNothingNew() { return NothingNewButTheLink() && LinkQuiet(); }

// One byte from the caller as the remote key table says.
void TakeRemoteByte(uint8_t b) {
  if (b == 0) {
    TakeRemotePair();
  } else if (b == kEsc) {
    TakeRemoteEscape();
  } else if (b < kRemoteKeyTable.size() && kRemoteKeyTable[b] != 0) {
    AppendPair(RemoteKeyBuffer, kRemoteKeyTable[b]);
  } else {
    RemoteKeyBuffer.push_back(static_cast<char>(b));
  }
}

// Step 3: at most one byte or sequence from the caller.
void PollRemote() {
  if (DoorSession.LocalMode || escapeOpen || RemoteKeyBuffer.size() >= kKeyBufferPollLimit) return;
  if (heldRemoteByte >= 0) {
    const auto b = static_cast<uint8_t>(heldRemoteByte);
    heldRemoteByte = -1;
    TakeRemoteByte(b);
    return;
  }
  if (!LinkDataReady()) return;
  const uint8_t b = LinkReceiveByte();
  if (skippingSequence) {
    // The rest of an overlong CSI, up to its final byte.
    if (b >= 0x20 && b <= 0x3F) return;
    skippingSequence = false;
    if (b >= 0x40 && b <= 0x7E) return;
  }
  TakeRemoteByte(b);
}

uint8_t PopFront(std::string& buffer) {
  const auto c = static_cast<uint8_t>(buffer.front());
  buffer.erase(0, 1);
  return c;
}

// Step 3 of the read: a remote byte, keeping a pair together.
uint8_t TakeRemote() {
  RemotePairPending = false;
  const bool more = RemoteKeyBuffer.size() > 1;
  const uint8_t c = PopFront(RemoteKeyBuffer);
  if (c == 0 && more) RemotePairPending = true;
  LastKeySource = KeySource::Remote;
  return c;
}

}  // namespace

const std::array<std::string_view, 141> ExtendedKeyNames = MakeExtendedKeyNames();
const std::array<std::string_view, 33> ControlKeyNames = MakeControlKeyNames();

// The poll with nothing to do makes no system call: the signal handlers
// only set a flag, the session check reads the coarse clock, and the link
// and the console answer from the latest look at their descriptors (one
// poll() over all of them, taken again once the coarse clock has ticked or
// output has been pushed to the system, the idle wait's own poll()
// counting as one).
//
// When a caller's byte "arrives", for the stop keys: a byte already in the
// system's receive buffer has arrived at the first look that finds the
// link readable, that is, when the idle wait wakes for it, or, while
// output flows, at the first key poll after the next push of output or the
// next tick of the coarse clock. That poll takes it in; a stop key then
// stops the display from the next character on, and what the display
// queued and the system has not yet been handed is purged. So of the bytes
// written after the key reached the system, at most one push of the send
// buffer, or a tick's worth on a slow link, goes out. A file display's
// blocks that go together between two pushes (KeyPollsIdleFor) share one
// clock reading, as one block does: a tick while they are written is seen
// by the first poll after them.
bool DoorKeyReady() {
  if (!DoorSession.DoorStarted) return Sys().console->KeyWaiting();
  if (PollFindsNothingNew()) {
    writtenAtLastPoll = LinkBytesOffered();
    return false;
  }
  SessionCheck();
  PollLocal();
  PollRemote();
  const bool ready = PendingAndInactivity();
  writtenAtLastPoll = LinkBytesOffered();
  return ready;
}

size_t KeyPollsIdleFor() {
  if (!DoorSession.DoorStarted || !NothingNewButTheLink()) return 0;
  return LinkQuietFor();
}

bool KeyPollDue() {
  return !DoorSession.DoorStarted || LinkBytesOffered() != writtenAtLastPoll ||
         !LocalKeyBuffer.empty() || !RemoteKeyBuffer.empty();
}

uint8_t DoorReadKey() {
  if (!DoorSession.DoorStarted) return Sys().console->ReadKey();
  while (!DoorKeyReady()) MultitaskerPause();
  if (RemotePairPending && !RemoteKeyBuffer.empty()) return TakeRemote();
  const bool callerWaits = !RemoteKeyBuffer.empty();
  if (!LocalKeyBuffer.empty() &&
      (localPairPending || !callerWaits || localRun < kLocalKeysBeforeCaller)) {
    LastKeySource = KeySource::Local;
    const uint8_t c = PopFront(LocalKeyBuffer);
    if (localPairPending) {
      localPairPending = false;
    } else {
      localPairPending = c == 0 && !LocalKeyBuffer.empty();
      localRun = callerWaits ? localRun + 1 : 0;
    }
    return c;
  }
  localRun = 0;
  return TakeRemote();
}

void DoorFlushKeys() {
  while (DoorKeyReady()) DoorReadKey();
}

uint8_t DoorReadKeyOf(std::string_view set) {
  for (;;) {
    const uint8_t c = DoorReadKey();
    if (c == 0) DoorReadKey();  // the code of an extended key goes with it
    if (set.find(static_cast<char>(c)) != std::string_view::npos) return c;
  }
}

void DoorUnreadKey(uint8_t c) {
  std::string& buffer = LastKeySource == KeySource::Local ? LocalKeyBuffer : RemoteKeyBuffer;
  buffer.insert(buffer.begin(), static_cast<char>(c));
}

std::string_view KeyName(int code) {
  return code >= 3 && code <= 140 ? ExtendedKeyNames[static_cast<size_t>(code)] : "";
}

void ResetKeys() {
  HotkeyTable.fill(nullptr);
  HotkeyDispatchOpen = true;
  LastKeySource = KeySource::Local;
  LocalKeyBuffer.clear();
  RemoteKeyBuffer.clear();
  RemotePairPending = false;
  localPairPending = false;
  localRun = 0;
  escapeOpen = false;
  heldRemoteByte = -1;
  skippingSequence = false;
  writtenAtLastPoll = UINT64_MAX;
  StopKeys.clear();
}
