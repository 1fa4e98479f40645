// Key input: the local console and the caller merged into one stream, with
// the idle work of every poll (session check, hotkeys, status pages,
// inactivity check).
#include "input/keys.h"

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

// Final bytes of the ANSI cursor sequences ESC [ x (ECMA-48 CUU, CUD, CUF,
// CUB, CUP, EL as terminals send them for the keys) and their scan codes.
struct CursorKey {
  uint8_t final;
  uint8_t scan;
};
constexpr CursorKey kCursorKeys[] = {{'A', Scan::Up},   {'B', Scan::Down}, {'C', Scan::Right},
                                     {'D', Scan::Left}, {'H', Scan::Home}, {'K', Scan::End}};

// True while the escape rule waits for the third byte of ESC [.
bool escapeOpen = false;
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

// The escape rule: ESC alone after about 100 ms of silence, the cursor keys
// of ESC [ x as pairs, anything else passed on as received.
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
  if (c != '[') {
    RemoteKeyBuffer.push_back(static_cast<char>(kEsc));
    RemoteKeyBuffer.push_back(static_cast<char>(c));
    return;
  }
  // No time limit for the third byte, but the session check keeps carrier
  // loss and the time limit working, the sysop's keys and hotkeys and the
  // inactivity check go on as in any poll, and the wait sleeps until input.
  // Polls made meanwhile (by a hotkey procedure) leave the caller's bytes
  // to this wait.
  escapeOpen = true;
  for (;;) {
    SessionCheck();
    PollLocal();
    if (LinkDataReady()) break;
    PendingAndInactivity();
    MultitaskerPause();
  }
  escapeOpen = false;
  const uint8_t d = LinkReceiveByte();
  for (const CursorKey& k : kCursorKeys) {
    if (k.final == d) {
      AppendPair(RemoteKeyBuffer, k.scan);
      return;
    }
  }
  RemoteKeyBuffer.push_back(static_cast<char>(kEsc));
  RemoteKeyBuffer.push_back('[');
  RemoteKeyBuffer.push_back(static_cast<char>(d));
}

// True when this poll is known to find what the last one did and do
// nothing: no key buffered, the checks idle, and the console and the link
// answering from a look that still stands and saw nothing. The poll after
// every chunk of output then costs a few tests and no call into the layers
// below; a key that arrives is seen at the next look, as before.
bool PollFindsNothingNew() {
  return LocalKeyBuffer.empty() && RemoteKeyBuffer.empty() && !escapeOpen &&
         !DoorSession.LocalMode && SessionCheckIdle() && Sys().console->Quiet() && LinkQuiet();
}

// Step 3: at most one byte or sequence from the caller.
void PollRemote() {
  if (DoorSession.LocalMode || escapeOpen || RemoteKeyBuffer.size() >= kKeyBufferPollLimit) return;
  if (!LinkDataReady()) return;
  const uint8_t b = LinkReceiveByte();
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
// buffer, or a tick's worth on a slow link, goes out.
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

bool KeyPollDue() {
  return !DoorSession.DoorStarted || LinkBytesOffered() != writtenAtLastPoll ||
         !LocalKeyBuffer.empty() || !RemoteKeyBuffer.empty();
}

uint8_t DoorReadKey() {
  if (!DoorSession.DoorStarted) return Sys().console->ReadKey();
  while (!DoorKeyReady()) MultitaskerPause();
  if (RemotePairPending && !RemoteKeyBuffer.empty()) return TakeRemote();
  if (!LocalKeyBuffer.empty()) {
    LastKeySource = KeySource::Local;
    return PopFront(LocalKeyBuffer);
  }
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
  escapeOpen = false;
  writtenAtLastPoll = UINT64_MAX;
  StopKeys.clear();
}
