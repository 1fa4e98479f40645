// LIMITS.RA through the sysop's security change (Alt-S): the lookup for a
// level and a speed, and the record's fields it sets. Parts: LIMITS.RA, the
// levels and speeds to try (four bytes each), the caller's time used.
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "tests/reliability/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 3);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("LIMITS.RA", parts[0]);
  const auto* tries = reinterpret_cast<const uint8_t*>(parts[1].data());
  fuzzing::Run([&] {
    fuzzing::StartRemoteCaller();
    if (parts[2].size() >= 2)
      DoorSession.ExitInfo.SetTimeUsed(
          GetSignedWord(reinterpret_cast<const uint8_t*>(parts[2].data()), 0));
    for (size_t i = 0; i + 3 < parts[1].size() && i < 64; i += 4) {
      const uint16_t level = GetWord(tries, i), baud = GetWord(tries, i + 2);
      const LimitsEntry e = LookUpLimits(level, baud);
      fuzzing::Check(!e.found || e.security <= level, "a record above the level was taken");
      DoorSession.ExitInfo.SetWord(ExitInfoRecord::kBaudRate, baud);
      SetSecurityLevel(level);
      fuzzing::Check(DoorSession.ExitInfo.SecurityLevel() == level, "level not set");
      fuzzing::Check(!e.found || DoorSession.ExitInfo.TimeLeft() >= 1, "time left set to 0");
    }
  });
  return 0;
}
