// BELVANO.DAT through the request store: the file as loaded, the caller's
// additions, and the file another node may have saved meanwhile, merged by
// the save. Parts: the loaded file, the other node's file, the additions
// (one byte each). After the save the file must be whole records that load
// back to themselves; when no other node saved, exactly the board in memory
// (after another node's save the board on the screen stays the caller's view).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/reliability/fuzz_harness.h"

namespace {

void CheckTable(const RequestTableRecord& t) {
  fuzzing::Check(t.Count >= 0 && t.Count <= kBoardRows, "row count out of range");
  for (int k = 1; k <= t.Count; ++k) {
    fuzzing::Check(t.ReplyCount[k] >= 0 && t.ReplyCount[k] <= kRepliesPerRow,
                   "reply count out of range");
    fuzzing::Check(t.Name[k].size() <= kNameCapacity, "name too long");
    fuzzing::Check(t.Request[k].size() <= kTextCapacity, "request too long");
    for (int i = 1; i <= t.ReplyCount[k]; ++i) {
      fuzzing::Check(t.Replies[k][i].size() <= kTextCapacity, "reply too long");
      fuzzing::Check(!t.Replies[k][i].empty(), "empty reply in use");
    }
  }
}

// One addition as the entry forms make it: drop first when full.
void Add(uint8_t op, int serial) {
  const std::string text = "t" + std::to_string(serial) + std::string(op % 40, 'x');
  if (op % 3 == 0 || RequestTable.Count == 0) {
    if (RequestTable.Count == kBoardRows) DropOldestRequest();
    AppendRequest("fuzz caller", text);
    return;
  }
  const int k = 1 + (op / 3) % RequestTable.Count;
  if (RequestTable.ReplyCount[k] == kRepliesPerRow) DropOldestReply(k);
  AppendReply(k, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parts = fuzzing::Parts(data, size, 3);
  fuzzing::ResetAll();
  fuzzing::WriteFileBytes("BELVANO.DAT", parts[0]);
  fuzzing::Run([&] {
    LoadBoard(fuzzing::Directory());
    CheckTable(RequestTable);
    const std::string_view ops = parts[2];
    int serial = 0;
    for (size_t i = 1; i < ops.size() && i < 64; ++i) Add(static_cast<uint8_t>(ops[i]), ++serial);
    CheckTable(RequestTable);
    // The first additions byte says what another node did meanwhile.
    const uint8_t other = ops.empty() ? 0 : static_cast<uint8_t>(ops[0]);
    if (other % 3 == 1) fuzzing::WriteFileBytes("BELVANO.DAT", parts[1]);
    if (other % 3 == 2) RemoveFile(fuzzing::Directory() + "BELVANO.DAT");
    SaveBoard();
    CheckTable(RequestTable);
    const std::string stored = fuzzing::ReadFileBytes("BELVANO.DAT");
    if (other % 3 == 0)
      fuzzing::Check(stored == BoardFileBytes(RequestTable),
                     "file differs from the board in memory");
    fuzzing::Check(stored.size() % kRequestRecordSize == 0, "file not whole records");
    bool complete = false;
    fuzzing::Check(BoardFileBytes(TableFromBytes(stored, &complete)) == stored && complete,
                   "saved file does not load back to itself");
    fuzzing::Check(!FileExists(fuzzing::Directory() + std::string(kRequestNewName)),
                   "new file left behind");
  });
  return 0;
}
