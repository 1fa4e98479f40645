// TODO(door): placeholder bodies until the door start is built.
#include "door/session.h"

#include "output/display.h"

DoorSessionRecord DoorSession;

std::string DoorSessionRecord::ConfigString(size_t off, size_t capacity) const {
  if (off + 1 + capacity > ConfigImage.size()) capacity = ConfigImage.size() - off - 1;
  return GetShortString(ConfigImage.data(), off, capacity);
}

std::string PathPrefix(std::string_view directory) { return AddBackslash(directory); }
std::string DropDirectory() {
  return DoorSession.ConfigByte(ConfigRa::kMultiLine) ? DoorSession.WorkDirectory
                                                      : DoorSession.SystemDirectory;
}
void DoorInit() {}
void DoorStart() {}
void DetectBbs() {}
void ReadExitInfo() {}
void ReadDorInfo() {}
void ResetDoorSession() { DoorSession = DoorSessionRecord{}; }
