#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "door/kit.h"
#include "output/device.h"
#include "tests/input/input_fixture.h"

namespace {

using KeysTest = InputTest;
using Keys = std::vector<int>;

TEST_F(KeysTest, RemoteBytesBecomeKeys) {
  struct Case {
    const char* name;
    std::string incoming;
    Keys keys;
    int64_t sleptMs;  // the plain waits of the escape rule
  };
  const Case cases[] = {
      {"ESC [ A is Up", "\x1b[A", {0, 72}, 0},
      {"ESC [ B is Down", "\x1b[B", {0, 80}, 0},
      {"ESC [ C is Right", "\x1b[C", {0, 77}, 0},
      {"ESC [ D is Left", "\x1b[D", {0, 75}, 0},
      {"ESC [ H is Home", "\x1b[H", {0, 71}, 0},
      {"ESC [ K is End", "\x1b[K", {0, 79}, 0},
      {"lone ESC after 100 ms", "\x1b", {27}, 100},
      {"ESC and another byte", "\x1bx", {27, 'x'}, 0},
      {"ESC ESC: the second waits as its own", "\x1b\x1b", {27, 27}, 100},
      {"Ctrl-A is Ctrl-Left", "\x01", {0, 115}, 0},
      {"Ctrl-C is PgDn", "\x03", {0, 81}, 0},
      {"Ctrl-F is Ctrl-Right", "\x06", {0, 116}, 0},
      {"Ctrl-G is Del", "\x07", {0, 83}, 0},
      {"Ctrl-R is PgUp", "\x12", {0, 73}, 0},
      {"Ctrl-V is Ins", "\x16", {0, 82}, 0},
      {"DEL is Del", "\x7f", {0, 83}, 0},
      {"remote pair", std::string("\0;", 2), {0, 59}, 0},
      {"ordinary bytes", "a\r\x08\xe9", {'a', 13, 8, 0xE9}, 0},
  };
  StartRemote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKeys();
    sclock.sleptMs = 0;
    serial.PushIncoming(c.incoming);
    EXPECT_EQ(ReadKeys(c.keys.size()), c.keys);
    EXPECT_EQ(LastKeySource, KeySource::Remote);
    EXPECT_EQ(sclock.sleptMs, c.sleptMs);
    EXPECT_FALSE(DoorKeyReady());
    EXPECT_TRUE(serial.incoming.empty());
  }
  EXPECT_EQ(KeyName(72), "Up");
}

TEST_F(KeysTest, RemoteZeroWithoutItsCodeIsDropped) {
  StartRemote();
  serial.PushIncoming(std::string("\0", 1));
  EXPECT_FALSE(DoorKeyReady());
  EXPECT_EQ(RemoteKeyBuffer, "");
  EXPECT_EQ(sclock.sleptMs, 0);  // its polls do not pause
  serial.PushIncoming("a");
  EXPECT_EQ(DoorReadKey(), 'a');
}

TEST_F(KeysTest, EscapeSequenceArrivingInPieces) {
  StartRemote();
  serial.PushIncoming("\x1b");
  sclock.onSleep = [&](int64_t ms) {
    if (ms == 50) serial.PushIncoming("[");
  };
  sclock.onIdle = [&](int waits) {
    if (waits == 3) serial.PushIncoming("A");
  };
  EXPECT_EQ(ReadKeys(2), (Keys{0, 72}));
  EXPECT_EQ(sclock.IdleWaits(), 3);  // the wait for the third byte sleeps
}

TEST_F(KeysTest, CarrierLossEndsTheWaitForTheThirdByte) {
  StartRemote();
  serial.PushIncoming("\x1b[");
  sclock.onIdle = [&](int waits) {
    if (waits == 5) serial.carrier = false;
  };
  EXPECT_EQ(EndsWith([] { DoorKeyReady(); }), 0);
  EXPECT_EQ(sclock.IdleWaits(), 5);
}

// An open ESC [ from the caller: the sysop's hotkeys and the inactivity
// check work while the rest of the sequence is awaited, and the sequence
// still completes as one key.
int hotkeyRuns = 0;
std::vector<uint16_t> idleMinutes;
TEST_F(KeysTest, OpenEscapeSequenceLeavesTheSysopKeysAndInactivityWorking) {
  StartRemote();
  hotkeyRuns = 0;
  idleMinutes.clear();
  HotkeyTable[Scan::AltS] = [] {
    ++hotkeyRuns;
    EXPECT_EQ(DoorReadKey(), 'k');  // a hotkey reading its own keys
  };
  InactivityHook = [](uint16_t m) {
    idleMinutes.push_back(m);
    return false;
  };
  serial.PushIncoming("\x1b[");
  sclock.onIdle = [&](int waits) {
    if (waits == 3) console.PushExtended(Scan::AltS), console.PushKey('k');
    // As if a minute had passed since the sysop's key (the clock itself
    // cannot jump a minute: the wait for the sequence would end).
    if (waits == 5) InactivityTicks = kTicksPerMinute;
    if (waits == 8) serial.PushIncoming("A");
  };
  EXPECT_EQ(ReadKeys(2), (Keys{0, 72}));
  EXPECT_EQ(LastKeySource, KeySource::Remote);
  EXPECT_EQ(hotkeyRuns, 1);
  EXPECT_EQ(idleMinutes, (std::vector<uint16_t>{1}));
  EXPECT_EQ(LocalKeyBuffer, "");
}

// What the keys of each terminal family send, and what the door makes of
// them: a key, or nothing. Every case is fed whole, in two pieces split at
// every byte, and a byte at a time, the link handing over the next piece
// whenever the door waits; a marker key after it shows that nothing of the
// sequence is left over.
struct TerminalCase {
  const char* terminal;
  const char* key;
  std::string bytes;
  Keys keys;
};
Keys Pair(uint8_t scan) { return {0, scan}; }
constexpr uint8_t kShiftTab = 15, kF11 = 133, kF12 = 134;
const TerminalCase kTerminalCases[] = {
    // xterm, normal and application cursor modes.
    {"xterm", "Up", "\x1b[A", Pair(Scan::Up)},
    {"xterm", "Down", "\x1b[B", Pair(Scan::Down)},
    {"xterm", "Right", "\x1b[C", Pair(Scan::Right)},
    {"xterm", "Left", "\x1b[D", Pair(Scan::Left)},
    {"xterm", "Up, application mode", "\x1bOA", Pair(Scan::Up)},
    {"xterm", "Left, application mode", "\x1bOD", Pair(Scan::Left)},
    {"xterm", "Home", "\x1b[H", Pair(Scan::Home)},
    {"xterm", "Home, application mode", "\x1bOH", Pair(Scan::Home)},
    {"xterm", "End", "\x1b[F", Pair(Scan::End)},
    {"xterm", "End, application mode", "\x1bOF", Pair(Scan::End)},
    {"xterm", "Insert", "\x1b[2~", Pair(Scan::Ins)},
    {"xterm", "Delete", "\x1b[3~", Pair(Scan::Del)},
    {"xterm", "PgUp", "\x1b[5~", Pair(Scan::PgUp)},
    {"xterm", "PgDn", "\x1b[6~", Pair(Scan::PgDn)},
    {"xterm", "F1", "\x1bOP", Pair(Scan::F1)},
    {"xterm", "F4", "\x1bOS", Pair(Scan::F1 + 3)},
    {"xterm", "F5", "\x1b[15~", Pair(Scan::F1 + 4)},
    {"xterm", "F6", "\x1b[17~", Pair(Scan::F1 + 5)},
    {"xterm", "F10", "\x1b[21~", Pair(Scan::F10)},
    {"xterm", "F11", "\x1b[23~", Pair(kF11)},
    {"xterm", "F12", "\x1b[24~", Pair(kF12)},
    {"xterm", "Shift-Tab", "\x1b[Z", Pair(kShiftTab)},
    {"xterm", "Ctrl-Right: the plain key", "\x1b[1;5C", Pair(Scan::Right)},
    {"xterm", "Shift-Up: the plain key", "\x1b[1;2A", Pair(Scan::Up)},
    {"xterm", "Ctrl-Delete: the plain key", "\x1b[3;5~", Pair(Scan::Del)},
    {"xterm", "Shift-F1 (ESC [ 1 ; 2 P): nothing", "\x1b[1;2P", {}},
    {"xterm", "F13: nothing", "\x1b[25~", {}},
    {"xterm", "Backspace (DEL)", "\x7f", Pair(Scan::Del)},
    {"xterm", "Alt-x: ESC and x", "\x1bx", {27, 'x'}},
    {"xterm", "X10 mouse report", "\x1b[M !!", {}},
    {"xterm", "X10 mouse report, high bytes", "\x1b[M\x23\xff\x7f", {}},
    {"xterm", "SGR mouse press", "\x1b[<0;10;5M", {}},
    {"xterm", "SGR mouse release", "\x1b[<0;10;5m", {}},
    {"xterm", "device attributes answer", "\x1b[?1;2c", {}},
    {"xterm", "cursor position answer", "\x1b[24;80R", {}},
    {"xterm", "focus in", "\x1b[I", {}},
    {"xterm", "a paste", "\x1b[200~Doom 2\r\x1b[201~", {'D', 'o', 'o', 'm', ' ', '2', 13}},
    // VT220.
    {"VT220", "Up", "\x1b[A", Pair(Scan::Up)},
    {"VT220", "Find as Home", "\x1b[1~", Pair(Scan::Home)},
    {"VT220", "Insert Here", "\x1b[2~", Pair(Scan::Ins)},
    {"VT220", "Remove as Del", "\x1b[3~", Pair(Scan::Del)},
    {"VT220", "Select as End", "\x1b[4~", Pair(Scan::End)},
    {"VT220", "Prev Screen", "\x1b[5~", Pair(Scan::PgUp)},
    {"VT220", "Next Screen", "\x1b[6~", Pair(Scan::PgDn)},
    {"VT220", "PF1 as F1", "\x1bOP", Pair(Scan::F1)},
    {"VT220", "PF2 as F2", "\x1bOQ", Pair(Scan::F1 + 1)},
    {"VT220", "F6", "\x1b[17~", Pair(Scan::F1 + 5)},
    {"VT220", "F9", "\x1b[20~", Pair(Scan::F9)},
    {"VT220", "Help: nothing", "\x1b[28~", {}},
    {"VT220", "Do: nothing", "\x1b[29~", {}},
    {"VT220", "device attributes answer", "\x1b[?62;1;2;6;7;8;9c", {}},
    {"VT220", "Backspace (DEL)", "\x7f", Pair(Scan::Del)},
    // rxvt.
    {"rxvt", "Up", "\x1b[A", Pair(Scan::Up)},
    {"rxvt", "Shift-Up", "\x1b[a", Pair(Scan::Up)},
    {"rxvt", "Shift-Left", "\x1b[d", Pair(Scan::Left)},
    {"rxvt", "Ctrl-Right", "\x1bOc", Pair(Scan::Right)},
    {"rxvt", "Home", "\x1b[7~", Pair(Scan::Home)},
    {"rxvt", "End", "\x1b[8~", Pair(Scan::End)},
    {"rxvt", "Shift-Home", "\x1b[7$", Pair(Scan::Home)},
    {"rxvt", "Ctrl-End", "\x1b[8^", Pair(Scan::End)},
    {"rxvt", "Shift-Delete", "\x1b[3$", Pair(Scan::Del)},
    {"rxvt", "Ctrl-Shift-Insert", "\x1b[2@", Pair(Scan::Ins)},
    {"rxvt", "PgDn", "\x1b[6~", Pair(Scan::PgDn)},
    {"rxvt", "F1", "\x1b[11~", Pair(Scan::F1)},
    {"rxvt", "F4", "\x1b[14~", Pair(Scan::F1 + 3)},
    {"rxvt", "Ctrl-F2", "\x1b[12^", Pair(Scan::F1 + 1)},
    {"rxvt", "F12", "\x1b[24~", Pair(kF12)},
    {"rxvt", "Backspace (BS)", "\x08", {8}},
    // The Linux console.
    {"Linux console", "Up", "\x1b[A", Pair(Scan::Up)},
    {"Linux console", "Home", "\x1b[1~", Pair(Scan::Home)},
    {"Linux console", "Insert", "\x1b[2~", Pair(Scan::Ins)},
    {"Linux console", "Delete", "\x1b[3~", Pair(Scan::Del)},
    {"Linux console", "End", "\x1b[4~", Pair(Scan::End)},
    {"Linux console", "PgUp", "\x1b[5~", Pair(Scan::PgUp)},
    {"Linux console", "F1", "\x1b[[A", Pair(Scan::F1)},
    {"Linux console", "F3", "\x1b[[C", Pair(Scan::F1 + 2)},
    {"Linux console", "F5", "\x1b[[E", Pair(Scan::F1 + 4)},
    {"Linux console", "F6", "\x1b[17~", Pair(Scan::F1 + 5)},
    {"Linux console", "F11", "\x1b[23~", Pair(kF11)},
    {"Linux console", "Shift-F1 (F13): nothing", "\x1b[25~", {}},
    {"Linux console", "Backspace (DEL)", "\x7f", Pair(Scan::Del)},
    // PuTTY, its default function keys.
    {"PuTTY", "Up", "\x1b[A", Pair(Scan::Up)},
    {"PuTTY", "Ctrl-Up", "\x1bOA", Pair(Scan::Up)},
    {"PuTTY", "Home", "\x1b[1~", Pair(Scan::Home)},
    {"PuTTY", "End", "\x1b[4~", Pair(Scan::End)},
    {"PuTTY", "Delete", "\x1b[3~", Pair(Scan::Del)},
    {"PuTTY", "Insert", "\x1b[2~", Pair(Scan::Ins)},
    {"PuTTY", "PgUp", "\x1b[5~", Pair(Scan::PgUp)},
    {"PuTTY", "F1", "\x1b[11~", Pair(Scan::F1)},
    {"PuTTY", "F5", "\x1b[15~", Pair(Scan::F1 + 4)},
    {"PuTTY", "F12", "\x1b[24~", Pair(kF12)},
    {"PuTTY", "F1, Linux mode", "\x1b[[A", Pair(Scan::F1)},
    {"PuTTY", "Backspace (DEL)", "\x7f", Pair(Scan::Del)},
    // An ANSI-BBS terminal.
    {"ANSI-BBS", "Up", "\x1b[A", Pair(Scan::Up)},
    {"ANSI-BBS", "Down", "\x1b[B", Pair(Scan::Down)},
    {"ANSI-BBS", "Right", "\x1b[C", Pair(Scan::Right)},
    {"ANSI-BBS", "Left", "\x1b[D", Pair(Scan::Left)},
    {"ANSI-BBS", "Home", "\x1b[H", Pair(Scan::Home)},
    {"ANSI-BBS", "End", "\x1b[K", Pair(Scan::End)},
    {"ANSI-BBS", "Insert", "\x1b[@", Pair(Scan::Ins)},
    {"ANSI-BBS", "PgUp", "\x1b[V", Pair(Scan::PgUp)},
    {"ANSI-BBS", "PgDn", "\x1b[U", Pair(Scan::PgDn)},
    {"ANSI-BBS", "F1", "\x1bOP", Pair(Scan::F1)},
    {"ANSI-BBS", "F5", "\x1bOt", Pair(Scan::F1 + 4)},
    {"ANSI-BBS", "Delete (DEL)", "\x7f", Pair(Scan::Del)},
    {"ANSI-BBS", "Backspace (BS)", "\x08", {8}},
    {"ANSI-BBS", "cursor position answer", "\x1b[1;1R", {}},
    // ESC before a byte that cannot continue a sequence: ESC, then that
    // byte as it would be alone.
    {"any", "ESC then Backspace (DEL)", "\x1b\x7f", {27, 0, Scan::Del}},
    {"any", "ESC then Backspace (BS)", "\x1b\x08", {27, 8}},
    {"any", "ESC then Enter", "\x1b\r", {27, 13}},
    {"any", "ESC then Ctrl-C", "\x1b\x03", {27, 0, Scan::PgDn}},
    {"any", "ESC then an arrow", "\x1b\x1b[A", {27, 0, Scan::Up}},
    {"any", "a sequence broken by Backspace", "\x1b[1\x7f", Pair(Scan::Del)},
    {"any", "a sequence broken by ESC", "\x1b[1;\x1b[B", Pair(Scan::Down)},
    {"any", "SS3 broken by Enter", "\x1bO\r", {13}},
    {"any", "an endless parameter string", "\x1b[" + std::string(300, '9') + "~", {}},
    {"any", "an endless intermediate string", "\x1b[" + std::string(100, ' ') + "q", {}},
};

// Feeds `pieces` one at a time: the first at once, each further one when
// the door next waits (a plain sleep or an idle wait).
void FeedInPieces(ScriptedClock& clock, FakeSerialDriver& link, std::vector<std::string> pieces) {
  auto rest = std::make_shared<std::vector<std::string>>(std::move(pieces));
  auto next = [rest, &link] {
    if (rest->empty()) return;
    link.PushIncoming(rest->front());
    rest->erase(rest->begin());
  };
  next();
  clock.onSleep = [next](int64_t) { next(); };
  clock.onIdle = [next](int) { next(); };
}

TEST_F(KeysTest, TerminalKeysWholeAndSplitAtEveryByte) {
  StartRemote();
  for (const TerminalCase& c : kTerminalCases) {
    const std::string bytes = c.bytes + "z";  // the marker
    std::vector<std::vector<std::string>> feeds = {{bytes}};
    for (size_t at = 1; at < c.bytes.size(); ++at)
      feeds.push_back({bytes.substr(0, at), bytes.substr(at)});
    std::vector<std::string> single;
    for (char b : bytes) single.emplace_back(1, b);
    feeds.push_back(single);
    for (const auto& feed : feeds) {
      SCOPED_TRACE(testing::Message() << c.terminal << " " << c.key << ", " << feed.size()
                                      << " pieces, the first " << feed[0].size() << " bytes");
      ResetKeys();
      serial.incoming.clear();
      FeedInPieces(sclock, serial, feed);
      Keys got;
      for (int k = DoorReadKey(); k != 'z' || RemotePairPending; k = DoorReadKey())
        got.push_back(k);
      EXPECT_EQ(got, c.keys);
      EXPECT_TRUE(serial.incoming.empty());
      EXPECT_EQ(RemoteKeyBuffer, "");
    }
  }
}

// A sequence cut off is dropped once its next byte has not come for a
// second; one slowed by the line, each byte within the second, is one key.
TEST_F(KeysTest, SequenceWaitIsBounded) {
  struct Case {
    const char* name;
    std::string first;
    int laterWaits;  // idle waits (of 55 ms each here) before the rest
    std::string rest;
    Keys keys;
  };
  const Case cases[] = {
      {"ESC [ then silence", "\x1b[", 30, "a", {'a'}},
      {"ESC [ 3 then silence", "\x1b[3", 30, "a", {'a'}},
      {"ESC O then silence", "\x1bO", 30, "a", {'a'}},
      {"a mouse report cut off", "\x1b[M!", 30, "a", {'a'}},
      {"slow: 0.9 s before the final byte", "\x1b[3", 16, "~", Pair(Scan::Del)},
  };
  StartRemote();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKeys();
    const int before = sclock.IdleWaits();
    serial.PushIncoming(c.first);
    sclock.onSleep = nullptr;
    sclock.onIdle = [&](int waits) {
      if (waits - before == c.laterWaits) serial.PushIncoming(c.rest);
    };
    EXPECT_EQ(ReadKeys(c.keys.size()), c.keys);
    EXPECT_TRUE(serial.incoming.empty());
    EXPECT_FALSE(DoorKeyReady());
  }
}

TEST_F(KeysTest, LocalKeysComeFirstButARemotePairStaysTogether) {
  StartRemote();
  console.PushKey('L');
  serial.PushIncoming("R");
  EXPECT_EQ(DoorReadKey(), 'L');
  EXPECT_EQ(LastKeySource, KeySource::Local);
  EXPECT_EQ(DoorReadKey(), 'R');
  EXPECT_EQ(LastKeySource, KeySource::Remote);

  serial.PushIncoming("\x1b[B");
  EXPECT_EQ(DoorReadKey(), 0);
  EXPECT_TRUE(RemotePairPending);
  console.PushKey('L');
  EXPECT_EQ(DoorReadKey(), 80);  // the code, though a local key waits
  EXPECT_EQ(LastKeySource, KeySource::Remote);
  EXPECT_FALSE(RemotePairPending);
  EXPECT_EQ(DoorReadKey(), 'L');
}

// A local keyboard that never stops (a script on the node monitor) keeps
// its precedence for a few keys only: then the caller's waiting key is
// read, and a local extended key is never split.
TEST_F(KeysTest, ALocalFloodLetsTheCallerIn) {
  StartRemote();
  LocalKeyBuffer = std::string(2, '\0') + "l";
  LocalKeyBuffer[1] = 80;
  LocalKeyBuffer += std::string(100, 'l');
  serial.PushIncoming("R");
  Keys read;
  while (read.size() < 12) read.push_back(DoorReadKey());
  const auto r = std::find(read.begin(), read.end(), 'R');
  ASSERT_NE(r, read.end()) << "the caller's key was not read among the first 12";
  EXPECT_LE(r - read.begin(), kLocalKeysBeforeCaller + 1);  // the pair counts as one key
  EXPECT_EQ(read[0], 0);
  EXPECT_EQ(read[1], 80);
}

TEST_F(KeysTest, UnreadKeyGoesBackToItsOwnBuffer) {
  StartRemote();
  serial.PushIncoming("r");
  EXPECT_EQ(DoorReadKey(), 'r');
  DoorUnreadKey('r');
  console.PushKey('l');
  EXPECT_EQ(DoorReadKey(), 'l');  // local precedence still holds
  EXPECT_EQ(DoorReadKey(), 'r');
  EXPECT_EQ(LastKeySource, KeySource::Remote);
  DoorUnreadKey('x');
  EXPECT_EQ(RemoteKeyBuffer, "x");
}

int hotkeyCalls = 0;
void CountingHotkey() { ++hotkeyCalls; }

// Local extended keys: what reaches the caller of DoorReadKey before the
// marker key 'z' that follows them.
TEST_F(KeysTest, LocalExtendedKeysStatusPagesAndHotkeys) {
  struct Case {
    const char* name;
    uint8_t scan;
    bool slotFilled;
    Keys returned;
    int calls;
    int page;  // the status page shown afterwards (0: none chosen)
  };
  const Case cases[] = {
      {"F1 selects a status page", 59, false, {}, 0, 1},
      {"F1 before its hotkey slot", 59, true, {}, 0, 1},
      {"F7", 65, false, {}, 0, 7},
      {"F10", 68, false, {}, 0, 10},
      {"F8 without a hotkey", 66, false, {}, 0, 8},
      {"F9 with a hotkey", 67, true, {}, 1, 9},
      {"Up with its hotkey", 72, true, {}, 1, 0},
      {"Up with the slot emptied", 72, false, {0, 72}, 0, 0},
      {"Alt-X without a hotkey", 45, false, {0, 45}, 0, 0},
      {"F11, slot 133", 133, true, {}, 1, 0},
      {"code 150, the last slot", 150, true, {}, 1, 0},
      {"code 151, past the table", 151, false, {0, 151}, 0, 0},
      {"code above the table", 200, false, {0, 200}, 0, 0},
  };
  StartLocal();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKeys();
    ResetKit();
    DoorSession.ExitInfo.SetStatusPage(0);
    hotkeyCalls = 0;
    if (c.slotFilled) HotkeyTable[c.scan] = CountingHotkey;
    console.PushExtended(c.scan);
    console.PushKey('z');
    Keys before;
    for (int k = DoorReadKey(); k != 'z'; k = DoorReadKey()) before.push_back(k);
    EXPECT_EQ(before, c.returned);
    EXPECT_EQ(hotkeyCalls, c.calls);
    EXPECT_EQ(DoorSession.ExitInfo.StatusPage(), c.page);
    EXPECT_TRUE(HotkeyDispatchOpen);
  }
}

TEST_F(KeysTest, F1RedrawsPageOneWhenItShows) {
  StartLocal();
  StatusLine(1);
  const std::string page = console.Row(24);
  console.At(1, 24).ch = '#';
  console.PushExtended(Scan::F1);
  EXPECT_FALSE(DoorKeyReady());
  EXPECT_EQ(console.Row(24), page);
}

Keys keysSeenByHotkey;
bool dispatchOpenInHotkey = true;
std::string stopKeysInHotkey = "unset";
void ReadingHotkey() {
  dispatchOpenInHotkey = HotkeyDispatchOpen;
  stopKeysInHotkey = StopKeys;
  keysSeenByHotkey.push_back(DoorReadKey());
  keysSeenByHotkey.push_back(DoorReadKey());
}

TEST_F(KeysTest, HotkeyProcedureReadsHotkeysAsOrdinaryKeys) {
  StartLocal();
  HotkeyTable[Scan::AltH] = ReadingHotkey;
  StopKeys = "sS";
  console.PushExtended(Scan::AltH);
  console.PushExtended(Scan::AltH);
  console.PushKey('z');
  EXPECT_EQ(DoorReadKey(), 'z');
  EXPECT_EQ(keysSeenByHotkey, (Keys{0, 35}));
  EXPECT_FALSE(dispatchOpenInHotkey);
  EXPECT_EQ(stopKeysInHotkey, "");
  EXPECT_EQ(StopKeys, "sS");
  EXPECT_TRUE(HotkeyDispatchOpen);
}

TEST_F(KeysTest, ReadKeyOfTakesExtendedKeysWhole) {
  StartLocal();
  console.PushExtended(Scan::Up);
  console.PushKeys("qY");
  EXPECT_EQ(DoorReadKeyOf("YN"), 'Y');
  EXPECT_FALSE(DoorKeyReady());

  console.PushExtended(Scan::Up);
  console.PushKey('q');
  EXPECT_EQ(DoorReadKeyOf(std::string_view("YN\0", 3)), 0);
  EXPECT_EQ(DoorReadKey(), 'q');  // the arrow's code went with its 0
}

TEST_F(KeysTest, FlushKeysEmptiesBothSources) {
  StartRemote();
  console.PushKeys("abc");
  console.PushExtended(Scan::Down);
  serial.PushIncoming("xyz\x1b[A");
  DoorFlushKeys();
  EXPECT_TRUE(console.keys.empty());
  EXPECT_TRUE(serial.incoming.empty());
  EXPECT_EQ(LocalKeyBuffer, "");
  EXPECT_EQ(RemoteKeyBuffer, "");
}

// A full buffer leaves the keys where they are: nothing is lost.
TEST_F(KeysTest, FullBufferStopsPollingItsSource) {
  StartRemote();
  for (size_t held : {size_t{249}, size_t{250}}) {
    SCOPED_TRACE(held);
    ResetKeys();
    console.keys.clear();
    serial.incoming.clear();
    LocalKeyBuffer.assign(held, 'l');
    RemoteKeyBuffer.assign(held, 'r');
    console.PushKey('L');
    serial.PushIncoming("R");
    EXPECT_TRUE(DoorKeyReady());
    const bool polled = held < kKeyBufferPollLimit;
    EXPECT_EQ(console.keys.empty(), polled);
    EXPECT_EQ(serial.incoming.empty(), polled);
    EXPECT_EQ(LocalKeyBuffer.size(), polled ? held + 1 : held);
    EXPECT_EQ(RemoteKeyBuffer.size(), polled ? held + 1 : held);
  }
}

TEST_F(KeysTest, BeforeDoorStartTheConsoleIsReadDirectly) {
  DoorSession.LocalMode = false;
  SerialPort = 0;
  serial.carrier = false;  // a session check would end the door
  serial.PushIncoming("r");
  HotkeyTable[Scan::Up] = CountingHotkey;
  hotkeyCalls = 0;
  EXPECT_FALSE(DoorKeyReady());
  console.PushExtended(Scan::F1);
  console.PushExtended(Scan::Up);
  EXPECT_TRUE(DoorKeyReady());
  EXPECT_EQ(ReadKeys(4), (Keys{0, 59, 0, 72}));
  EXPECT_EQ(hotkeyCalls, 0);
  EXPECT_EQ(serial.incoming.size(), 1u);
  EXPECT_EQ(LocalKeyBuffer, "");
}

TEST(KeyNames, ExtendedKeyNamesAsTabled) {
  const std::pair<int, std::string_view> cases[] = {
      {3, "Ctrl-2"},
      {15, "Shift-Tab"},
      {16, "Alt-Q"},
      {25, "Alt-P"},
      {26, ""},
      {30, "Alt-A"},
      {38, "Alt-L"},
      {44, "Alt-Z"},
      {50, "Alt-M"},
      {51, ""},
      {59, "F1"},
      {68, "F10"},
      {71, "Home"},
      {72, "Up"},
      {73, "PgUp"},
      {74, ""},
      {75, "Left"},
      {76, ""},
      {77, "Right"},
      {78, ""},
      {79, "End"},
      {80, "Down"},
      {81, "PgDn"},
      {82, "Ins"},
      {83, "Del"},
      {84, "Shift-F1"},
      {93, "Shift-F10"},
      {94, "Ctrl-F1"},
      {103, "Ctrl-F10"},
      {104, "Alt-F1"},
      {113, "Alt-F10"},
      {114, "Ctrl-PrtScr"},
      {115, "Ctrl-Left"},
      {119, "Ctrl-Home"},
      {120, "Alt-1"},
      {129, "Alt-0"},
      {130, "Alt--"},
      {131, "Alt-="},
      {132, "Ctrl-PgUp"},
      {133, "F11"},
      {136, "Shift-F12"},
      {140, "Alt-F12"},
      {141, ""},
      {255, ""},
      {2, ""},
      {0, ""},
      {-1, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(KeyName(code), name) << code;
  int named = 0;
  for (std::string_view n : ExtendedKeyNames) {
    named += !n.empty();
    EXPECT_LE(n.size(), 15u);
  }
  EXPECT_EQ(named, 105);
}

TEST(KeyNames, ControlKeyNamesAsTabled) {
  const std::pair<int, std::string_view> cases[] = {
      {1, "Ctrl-A"},
      {7, "Ctrl-G"},
      {8, "BackSpace/Ctrl-H"},
      {9, "Tab/Ctrl-I"},
      {10, "Ctrl-Enter/Ctrl-J"},
      {13, "Enter/Ctrl-M"},
      {14, "Ctrl-N"},
      {26, "Ctrl-Z"},
      {27, "Esc/Ctrl-["},
      {28, "Ctrl-\\"},
      {29, "Ctrl-]"},
      {30, "Ctrl-6"},
      {31, "Ctrl--"},
      {32, "Space"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(ControlKeyNames[code], name) << code;
  EXPECT_EQ(ControlKeyNames[28].size(), 6u);
  EXPECT_EQ(ControlKeyNames[0], "");
  for (int c = 1; c <= 32; ++c) {
    EXPECT_FALSE(ControlKeyNames[c].empty()) << c;
    EXPECT_LE(ControlKeyNames[c].size(), 20u) << c;
  }
}

}  // namespace
