// CONFIG.RA and MODEM.RA through the BBS detection, then everything the
// door takes from them at once: the drop, log and node-file directories,
// the status-line colours and pages, and the *-codes of the ten sysop
// commands. Parts: CONFIG.RA, MODEM.RA.
#include <cstddef>
#include <cstdint>

#include "tests/reliability/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 2);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("CONFIG.RA", parts[0]);
  fuzzing::WriteFileBytes("MODEM.RA", parts[1]);
  fuzzing::Run([&] {
    DoorSession.WorkDirectory = fuzzing::Directory();
    DoorSession.ProgramDirectory = fuzzing::Directory();
    DetectBbs();
    fuzzing::Check(DoorSession.ConfigLoaded, "CONFIG.RA present but not loaded");
    fuzzing::Check(DoorSession.ModemLoaded, "MODEM.RA present but not loaded");
    fuzzing::Check(DoorSession.ConfigWord(ConfigRa::kVersion) >= ConfigRa::kLowestVersion,
                   "an old version passed");
    DropDirectory();
    LogFilePath();
    NodeFileDirectory();
    StatusAttribute();
    StatusHighlightAttribute();
    DoorSession.DoorStarted = true;
    DoorSession.ExitInfo.SetTimeLeft(60);
    for (int page = 1; page <= 10; ++page) StatusLine(page);
    for (int n = 1; n <= 10; ++n) ExpandCommand(DoorSession.ConfigString(ConfigRa::FKey(n), 60));
  });
  return 0;
}
