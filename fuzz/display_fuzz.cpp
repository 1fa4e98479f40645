// A display file of any bytes through DisplayFile and the whole output
// pipeline: paging, the more prompt, stop keys, colour and information
// codes, nested displays named from inside the file. Parts: the options
// (graphics mode, paging, stop keys, screen length, status line), the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/reliability/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 2);
  const std::string_view options = parts[0];
  const uint8_t mode = options.empty() ? 0 : static_cast<uint8_t>(options[0]);
  const uint8_t length = options.size() < 2 ? 24 : static_cast<uint8_t>(options[1]);
  fuzzing::ResetAll();
  for (const char* ext : {".ASC", ".ANS", ".AVT", ".RIP", ".RDU"})
    fuzzing::WriteFileBytes(std::string("SCREEN") + ext, parts[1]);
  fuzzing::Run([&] {
    fuzzing::StartRemoteCaller();
    DoorSession.AnsiCaller = (mode & 3) == 1 || (mode & 3) == 3;
    DoorSession.AvatarCaller = (mode & 3) == 2;
    DoorSession.ExitInfo.SetByte(ExitInfoRecord::kRipCaller, (mode & 3) == 3);
    DoorSession.ExitInfo.SetWord(ExitInfoRecord::kScreenLength, length);
    DoorSession.ConfigImage[ConfigRa::kAllowFileShells] = (mode & 32) != 0;
    if ((mode & 64) == 0) fuzzing::console.keys = 0;
    if (mode & 16) StatusLine(1);
    const std::string stopKeys = (mode & 4) ? "sS" : "";
    const std::string name = fuzzing::Directory() + ((mode & 128) ? "SCREEN" : "SCREEN.ASC");
    DisplayFile(name, stopKeys, (mode & 8) != 0);
    fuzzing::Check(!InDisplay, "display still marked as running");
  });
  return 0;
}
