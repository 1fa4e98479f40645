// EXITINFO.BBS of any length and content: the board's own copy (the
// caller's name or handle), the door's record, every status-line page and
// every information code drawn from it, and the write-back at exit. The
// file written back must differ from the one read only in the fields the
// door changes, and keep any bytes past the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/info_codes.h"
#include "tests/reliability/fuzz_harness.h"

namespace {

// Offsets the door may change in a visit that ends at once: time left (0
// becomes 1), the exit time and the status page.
bool MayChange(size_t off) {
  return off == ExitInfoRecord::kTimeLeft || off == ExitInfoRecord::kTimeLeft + 1 ||
         (off >= ExitInfoRecord::kExitTime && off <= ExitInfoRecord::kExitTime + 5) ||
         off == ExitInfoRecord::kStatusPage;
}

void CheckWrittenBack(std::string_view before, const std::string& after) {
  std::string padded(before);
  if (padded.size() < ExitInfoRecord::kSize) padded.resize(ExitInfoRecord::kSize, '\0');
  fuzzing::Check(after.size() == padded.size(), "record written back with another length");
  for (size_t i = 0; i < after.size(); ++i)
    if (after[i] != padded[i])
      fuzzing::Check(MayChange(i), "a byte the door never changes was changed");
  fuzzing::Check(after.compare(ExitInfoRecord::kExitTime, 6,
                               std::string("\x05"
                                           "14:30",
                                           6)) == 0,
                 "exit time not written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("EXITINFO.BBS", bytes);
  // The board's copy: name and handle.
  fuzzing::Run([&] {
    const std::string record = ReadBoardExitInfo();
    BoardOptions.UseHandle = (size & 1) != 0;
    ChooseBoardName(record);
    fuzzing::Check(BoardName.size() <= kBoardNameShown, "board name too long");
  });
  // The door's record, shown and written back.
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("EXITINFO.BBS", bytes);
  bool written = false;
  fuzzing::Run([&] {
    fuzzing::StartRemoteCaller();
    DoorSession.ExitInfoPath = fuzzing::Directory() + "EXITINFO.BBS";
    ReadExitInfo();
    for (int page = 1; page <= 9; ++page) StatusLine(page);
    for (int c = 0; c < 256; ++c) {
      UserInfo(static_cast<uint8_t>(c));
      SystemInfo(static_cast<uint8_t>(c));
    }
    StatusLine(kStatusPageOff);
    WriteExitInfo();
    written = true;
  });
  if (written) CheckWrittenBack(bytes, fuzzing::ReadFileBytes("EXITINFO.BBS"));
  return 0;
}
