// The files behind the information codes: MSGINFO.BBS, USERS.BBS,
// FGROUPS.RA and MGROUPS.RA, with the caller's record that picks the
// groups, through every Ctrl-F and Ctrl-K code, and the codes' text through
// the whole output pipeline. Parts: MSGINFO.BBS, USERS.BBS, FGROUPS.RA,
// MGROUPS.RA, the caller's EXITINFO.BBS record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/info_codes.h"
#include "platform/bytes.h"
#include "tests/reliability/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 5);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("MSGINFO.BBS", parts[0]);
  fuzzing::WriteFileBytes("USERS.BBS", parts[1]);
  fuzzing::WriteFileBytes("FGROUPS.RA", parts[2]);
  fuzzing::WriteFileBytes("MGROUPS.RA", parts[3]);
  fuzzing::Run([&] {
    fuzzing::StartRemoteCaller();
    auto& record = DoorSession.ExitInfo.bytes;
    std::copy_n(parts[4].begin(), std::min(parts[4].size(), record.size()), record.begin());
    DoorSession.ExitInfo.SetTimeLeft(60);
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kMsgBasePath, 60,
                   fuzzing::Directory());
    for (int c = 0; c < 256; ++c) {
      const std::string k = SystemInfo(static_cast<uint8_t>(c));
      const std::string f = UserInfo(static_cast<uint8_t>(c));
      Write(std::string(1, '\x0b') + static_cast<char>(c),
            std::string(1, '\x06') + static_cast<char>(c));
      (void)k;
      (void)f;
    }
  });
  return 0;
}
