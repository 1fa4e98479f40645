// Key input from the local keyboard and the caller, merged into one stream;
// the sysop's hotkeys; the names of extended keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using HotkeyProc = void (*)();
constexpr int kHotkeySlots = 151;
// Indexed by local scan code; a filled slot takes its key out of the stream.
extern std::array<HotkeyProc, kHotkeySlots> HotkeyTable;
// False while a hotkey procedure runs, so that hotkeys never nest.
extern bool HotkeyDispatchOpen;

enum class KeySource { Local, Remote };
// Where the key last read came from.
extern KeySource LastKeySource;
// The two key buffers: characters, and extended keys as the pair 0, code.
extern std::string LocalKeyBuffer, RemoteKeyBuffer;
// True after the 0 of a remote pair was read and its code still waits.
extern bool RemotePairPending;

// The stop keys of the display in progress; a first character 0 means a
// stop key was pressed and output is being discarded. Kept with the key
// poll, which puts them aside while a hotkey procedure runs.
extern std::string StopKeys;

// A source is polled only while its buffer holds fewer bytes than this.
constexpr size_t kKeyBufferPollLimit = 250;
// The local keys come first, but a caller's key that waits is read after
// at most this many of them: a local keyboard that never stops (a script
// on the node monitor) cannot keep the caller waiting.
constexpr int kLocalKeysBeforeCaller = 4;

// Scan codes the door refers to by number.
namespace Scan {
constexpr uint8_t AltQ = 16, AltO = 24, AltS = 31, AltG = 34, AltH = 35, AltJ = 36, AltL = 38,
                  AltN = 49, F1 = 59, F7 = 65, F8 = 66, F9 = 67, F10 = 68, Home = 71, Up = 72,
                  PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80, PgDn = 81, Ins = 82,
                  Del = 83, AltF1 = 104, AltF10 = 113, CtrlLeft = 115, CtrlRight = 116;
}

// One poll of both sources with the idle work; true when a key waits.
bool DoorKeyReady();
// For the stop-key tests between the blocks of a file display (the
// display's before each block, the output device's before the block's
// first run): true when a key waits in a buffer or output has been written
// since the last poll. Otherwise that poll, the device's after the block
// before, took in whatever had come, and the device polls again after the
// block it is about to write: a key that comes meanwhile is seen within
// that block. Not for a wait loop, which writes nothing.
bool KeyPollDue();
// How many bytes of output may go from now with every key poll after
// them known to find nothing new and do nothing, as the poll after a chunk
// of output would find (no key buffered, the checks idle, the console and
// the link quiet, and the link staying so while the bytes go to its
// driver); 0 when that is not known. The bytes' polls may then be left
// out: they would only answer no.
size_t KeyPollsIdleFor();
// The next key, waiting for one; an extended key is 0, then its code.
uint8_t DoorReadKey();
// Reads and discards keys until a poll finds none.
void DoorFlushKeys();
// Reads keys until one is in `set`; an extended key counts as character 0.
uint8_t DoorReadKeyOf(std::string_view set);
// Puts `c` back at the front of the buffer LastKeySource names.
void DoorUnreadKey(uint8_t c);

// Names of extended keys (codes 3..140) and control characters (1..32).
extern const std::array<std::string_view, 141> ExtendedKeyNames;
extern const std::array<std::string_view, 33> ControlKeyNames;
// The name of an extended key's code; empty outside 3..140.
std::string_view KeyName(int code);

// Program-start state again (tests); the hotkey table is emptied.
void ResetKeys();
