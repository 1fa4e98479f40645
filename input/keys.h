// Key input from the local keyboard and the caller, merged into one stream;
// the sysop's hotkeys; the names of extended keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using HotkeyProc = void (*)();
constexpr int kHotkeySlots = 151;
// Indexed by local scan code; a filled slot takes its key out of the stream.
extern std::array<HotkeyProc, kHotkeySlots> HotkeyTable;
extern bool HotkeyDispatchOpen;

enum class KeySource { Local, Remote };
extern KeySource LastKeySource;
extern std::string LocalKeyBuffer, RemoteKeyBuffer;
extern bool RemotePairPending;

// Scan codes the door refers to by number.
namespace Scan {
constexpr uint8_t AltQ = 16, AltO = 24, AltS = 31, AltG = 34, AltH = 35, AltJ = 36, AltL = 38,
                  AltN = 49, F1 = 59, F8 = 66, F9 = 67, F10 = 68, Up = 72, Left = 75, Right = 77,
                  Down = 80, AltF1 = 104, AltF10 = 113;
}

bool DoorKeyReady();
uint8_t DoorReadKey();
void DoorFlushKeys();
uint8_t DoorReadKeyOf(std::string_view set);
void DoorUnreadKey(uint8_t c);

// Names of extended keys (codes 3..140) and control characters (1..32).
extern const std::array<std::string_view, 141> ExtendedKeyNames;
extern const std::array<std::string_view, 33> ControlKeyNames;
// The name of an extended key's code; empty outside 3..140.
std::string_view KeyName(int code);

// Program-start state again (tests); the hotkey table is emptied.
void ResetKeys();
