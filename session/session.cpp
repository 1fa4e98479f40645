// The session record and its CONFIG.RA accessors.
#include "session/session.h"

#include "platform/bytes.h"

DoorSessionRecord DoorSession;

std::string DoorSessionRecord::ConfigString(size_t off, size_t capacity) const {
  if (off + 1 + capacity > ConfigImage.size()) capacity = ConfigImage.size() - off - 1;
  return GetShortString(ConfigImage.data(), off, capacity);
}

uint16_t DoorSessionRecord::ConfigWord(size_t off) const {
  return GetWord(ConfigImage.data(), off);
}

void ResetDoorSession() { DoorSession = DoorSessionRecord{}; }
