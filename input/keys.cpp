// TODO(input): placeholder bodies until key input is built.
#include "input/keys.h"

std::array<HotkeyProc, kHotkeySlots> HotkeyTable{};
bool HotkeyDispatchOpen = true;
KeySource LastKeySource = KeySource::Local;
std::string LocalKeyBuffer, RemoteKeyBuffer;
bool RemotePairPending = false;
const std::array<std::string_view, 141> ExtendedKeyNames{};
const std::array<std::string_view, 33> ControlKeyNames{};
bool DoorKeyReady() { return false; }
uint8_t DoorReadKey() { return 13; }
void DoorFlushKeys() {}
uint8_t DoorReadKeyOf(std::string_view set) { return set.empty() ? 0 : static_cast<uint8_t>(set[0]); }
void DoorUnreadKey(uint8_t) {}
std::string_view KeyName(int code) { return code >= 3 && code <= 140 ? ExtendedKeyNames[code] : ""; }
void ResetKeys() {}
