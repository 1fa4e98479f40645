// check, repair and clear: the request file's health, under the same lock
// the door takes when it saves.
#include <cstring>
#include <iostream>

#include "board/store.h"
#include "tools/sysop.h"

namespace {

// Finds, mends and empties the stored request table. BoardDamage works on the raw bytes and words
// each finding as a line of text, which check prints without changing the file. Repair and clear
// hand ChangeStoredBoard a callback together with a job struct; the callback replaces the table
// and leaves its result and a history entry in the job, which the command reads once the call has
// returned. Repair looks for damage again inside its callback, so its report matches the bytes it
// rebuilt from.
constexpr size_t kNameOffset = 0, kRequestOffset = 27, kRepliesOffset = 71, kSlotSize = 44;

// The offset is that of the length byte, not of the first character, and capacity is the largest
// value that byte may hold.
struct Field {
  size_t offset, capacity;
  std::string what;
};

// The length-prefixed fields of one record, for the capacity check.
std::vector<Field> RecordFields() {
  std::vector<Field> fields = {{kNameOffset, kNameCapacity, "name"},
                               {kRequestOffset, kTextCapacity, "request"}};
  // Slot i starts at 71 + 44 * i, so "reply slot 3" (i = 2) has its length byte at 159.
  for (int i = 0; i < kRepliesPerRow; ++i)
    fields.push_back({kRepliesOffset + kSlotSize * static_cast<size_t>(i), kTextCapacity,
                      "reply slot " + std::to_string(i + 1)});
  return fields;
}

// Rounds down: a cut record at the end is neither inspected field by field nor carried into a
// repaired table.
size_t WholeRecords(const std::string& bytes) { return bytes.size() / kRequestRecordSize; }

// A length over its field's capacity is cut to it, and then to the text
// before the trailing NULs a caller never types (the true length is lost).
template <size_t N>
void MendLength(StoredString<N>& s) {
  // A length within the capacity is left alone, even if the text it covers ends in NULs.
  if (s.Length <= N) return;
  // With N = 43, a length of 200 and HELLO followed by NULs, the length becomes 43 and then walks
  // back to 5. A text of nothing but NULs ends at 0, which makes a reply slot count as empty.
  s.Length = N;
  while (s.Length > 0 && s.Text[s.Length - 1] == 0) --s.Length;
}

// A record with its lengths mended and its reply slots closed up: the
// replies after an empty slot move up behind the others, in order, instead
// of being lost.
RequestRecord CompactedRecord(const char* at) {
  RequestRecord r;
  // Copied rather than cast, because a record can start at an offset in the string that is not
  // aligned for RequestRecord.
  std::memcpy(&r, at, sizeof r);
  MendLength(r.Name);
  MendLength(r.Request);
  // Must come before the closing up below, so that a slot whose length is mended to 0 is dropped
  // and not kept as a blank reply.
  for (auto& slot : r.Replies) MendLength(slot);
  RequestRecord out = r;
  // Wiped first so that the slots left over at the end have length 0 and no stale text: lengths 5,
  // 0, 7 come out as 5, 7, 0.
  std::memset(out.Replies, 0, sizeof out.Replies);
  int kept = 0;
  for (const auto& slot : r.Replies)
    if (slot.Length != 0) out.Replies[kept++] = slot;
  return out;
}

// Travels through ChangeStoredBoard as the untyped context; RepairTable fills found and history,
// while path serves the command alone.
struct RepairJob {
  std::string path;
  std::vector<std::string> found;
  std::vector<HistoryEntry> history;
};

// Runs under the lock: the file cannot change while it is read again here,
// so the table is rebuilt from its raw bytes rather than from what the
// door's loader would keep.
void RepairTable(RequestTableRecord& table, const std::string& bytes, void* context) {
  auto& job = *static_cast<RepairJob*>(context);
  job.found = BoardDamage(bytes);
  RequestTableRecord repaired;
  for (size_t k = 0; k < WholeRecords(bytes); ++k)
    TakeRecord(repaired, CompactedRecord(bytes.data() + k * kRequestRecordSize));
  table = repaired;
  std::string what;
  for (const std::string& line : job.found) what += (what.empty() ? "" : "; ") + line;
  // The table is rebuilt even when nothing was found, so the history entry needs a text for that
  // case too.
  if (what.empty()) what = "no damage; the bytes past the texts cleared";
  job.history.push_back({HistoryTime(), ToolWho(), "repair", {}, what, {}});
}

struct ClearJob {
  int cleared = 0;
  std::vector<HistoryEntry> history;
};

void ClearTable(RequestTableRecord& table, const std::string&, void* context) {
  auto& job = *static_cast<ClearJob*>(context);
  // Taken before the reset below, which would lose it; ClearCommand recognises an already empty
  // board by a count of 0.
  job.cleared = table.Count;
  table = RequestTableRecord{};
  job.history.push_back({HistoryTime(),
                         ToolWho(),
                         "clear",
                         {},
                         CountOf(static_cast<size_t>(job.cleared), "request"),
                         {}});
}

// The one FILE argument of a command that changes the board.
bool BoardDirectoryArgument(const std::string& command, const Arguments& args, std::string& path,
                            std::string& directory, int& status) {
  // On false, status holds what the command must return; on true, path and directory are filled
  // and status is untouched.
  std::string given;
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '-') {
      status = Fail(command + ": unknown option " + a);
      return false;
    }
    if (!given.empty()) {
      status = Fail(command + ": more than one file given");
      return false;
    }
    given = a;
  }
  path = BoardFilePath(given);
  std::string bytes, why;
  // Only proves that the file can be read, to give an early reason if not. The bytes are then
  // discarded, since a change must start from what is read under the lock.
  if (!ReadWholeFile(path, bytes, why)) {
    status = Fail(command + ": cannot open " + path + ": " + why);
    return false;
  }
  if (!LockableDirectory(path, directory)) {
    status = Fail(command + ": the file must be named BELVANO.DAT (its lock lives beside it)");
    return false;
  }
  return true;
}

}  // namespace

// Size findings come first, then for each record its over-long lengths and at most one gap in its
// replies. An empty file has no records and so no damage, and an empty result is what the callers
// take as undamaged.
std::vector<std::string> BoardDamage(const std::string& bytes) {
  std::vector<std::string> found;
  if (const size_t tail = bytes.size() % kRequestRecordSize; tail != 0)
    found.push_back(std::to_string(bytes.size()) + " bytes is not a whole number of " +
                    std::to_string(kRequestRecordSize) + "-byte records: the last " +
                    std::to_string(tail) +
                    " bytes are a cut record (the door stops with a read error)");
  const size_t records = WholeRecords(bytes);
  if (records > static_cast<size_t>(kBoardRows))
    found.push_back(std::to_string(records) + " records: the board holds " +
                    std::to_string(kBoardRows) + ", the oldest " +
                    std::to_string(records - kBoardRows) + " are dropped");
  const std::vector<Field> fields = RecordFields();
  for (size_t k = 0; k < records; ++k) {
    // Unsigned, because a length byte of 200 read through a signed char would be negative and pass
    // the capacity test.
    const auto* rec = reinterpret_cast<const uint8_t*>(bytes.data() + k * kRequestRecordSize);
    const std::string where = "record " + std::to_string(k + 1) + ": ";
    for (const Field& f : fields)
      if (rec[f.offset] > f.capacity)
        found.push_back(where + f.what + " length " + std::to_string(rec[f.offset]) +
                        " is over its " + std::to_string(f.capacity) + " characters (cut to them)");
    int firstEmpty = 0;
    for (int i = 1; i <= kRepliesPerRow; ++i) {
      const uint8_t length = rec[kRepliesOffset + kSlotSize * static_cast<size_t>(i - 1)];
      // Slots count from 1, so 0 means no empty slot seen yet. Lengths 5, 0, 7 set firstEmpty to 2
      // and report slot 3; one such line per record is enough, as repair closes all its gaps at
      // once.
      if (length == 0 && firstEmpty == 0) firstEmpty = i;
      if (length != 0 && firstEmpty != 0) {
        found.push_back(where + "reply slot " + std::to_string(i) + " follows the empty slot " +
                        std::to_string(firstEmpty) +
                        " (the door does not read it; repair moves it up)");
        break;
      }
    }
  }
  return found;
}

// Works without the lock, as it only reads. The status is 0 for no damage and 2 for damage, so a
// script can tell them apart.
int CheckCommand(const Arguments& args) {
  std::string given;
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '-') return Fail("check: unknown option " + a);
    if (!given.empty()) return Fail("check: more than one file given");
    given = a;
  }
  const std::string path = BoardFilePath(given);
  std::string bytes, why;
  if (!ReadWholeFile(path, bytes, why)) return Fail("check: cannot open " + path + ": " + why);
  const std::vector<std::string> found = BoardDamage(bytes);
  for (const std::string& line : found) std::cout << path << ": " << line << "\n";
  if (found.empty()) {
    std::cout << path << ": " << CountOf(WholeRecords(bytes), "request") << ", no damage\n";
    return 0;
  }
  std::cout << path << ": damaged; belvano-sysop repair " << path << " mends it\n";
  return 2;
}

int RepairCommand(const Arguments& args) {
  RepairJob job;
  std::string directory;
  int status = 0;
  if (!BoardDirectoryArgument("repair", args, job.path, directory, status)) return status;
  std::string error;
  bool changed = false;
  // The callback and &job belong together: RepairTable casts the context back to RepairJob, and
  // nothing checks the type. The history is passed by address because it is filled only when the
  // callback runs.
  if (!ChangeStoredBoard(directory, RepairTable, &job, error, kRequestBackupName, &job.history,
                         &changed))
    return Fail("repair: " + error);
  for (const std::string& line : job.found) std::cout << job.path << ": repaired: " << line << "\n";
  if (job.found.empty()) std::cout << job.path << ": no damage, nothing to repair\n";
  if (changed)
    std::cout << job.path << ": the file as it was is kept as " << directory << kRequestBackupName
              << "\n";
  // The error text can be set even though ChangeStoredBoard returned true; it is then reported,
  // but the status stays 0.
  if (!error.empty()) Fail("repair: " + error);
  return 0;
}

int ClearCommand(const Arguments& args) {
  std::string path, directory;
  int status = 0;
  if (!BoardDirectoryArgument("clear", args, path, directory, status)) return status;
  ClearJob job;
  std::string error;
  // Asks for no changed flag, as repair does; job.cleared tells the two outcomes apart below.
  if (!ChangeStoredBoard(directory, ClearTable, &job, error, kRequestBackupName, &job.history))
    return Fail("clear: " + error);
  if (job.cleared == 0) {
    std::cout << path << ": the board is empty, nothing to clear\n";
    return 0;
  }
  std::cout << path << ": removed " << CountOf(static_cast<size_t>(job.cleared), "request")
            << "; the board as it was is kept as " << directory << kRequestBackupName << "\n";
  if (!error.empty()) Fail("clear: " + error);
  return 0;
}
