// DORINFO1.DEF and USERON.BBS through ReadDorInfo, and the port the link
// would then open. Parts: the caller's name (as in EXITINFO.BBS),
// DORINFO1.DEF, USERON.BBS.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/reliability/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 3);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("DORINFO1.DEF", parts[1]);
  fuzzing::WriteFileBytes("USERON.BBS", parts[2]);
  fuzzing::Run([&] {
    fuzzing::StartRemoteCaller();
    DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserName, 35, parts[0]);
    DoorSession.ExitInfo.SetWord(ExitInfoRecord::kBaudRate, 2400);
    SerialPort = kNoPort;
    ReadDorInfo();
    fuzzing::Check(DoorSession.DorInfoLoaded, "DORINFO1.DEF present but not loaded");
    const long records = static_cast<long>(parts[2].size() / UserOnBbs::kRecordSize);
    fuzzing::Check(DoorSession.UserOnIndex >= 0 && DoorSession.UserOnIndex <= records,
                   "USERON.BBS index past the file");
    OpenDoorPort();
  });
  return 0;
}
