// The request store and its file.
//
// Where we knowingly differ from the classic door: the classic save
// truncated BELVANO.DAT and rewrote it, so two nodes ending at once lost one
// caller's additions and a failed write left the file short. Here every save
// takes an exclusive lock on BELVANO.LCK (shared by all nodes and the sysop
// tool), re-reads the file, applies this caller's additions on top of what
// another node saved since we loaded, and replaces the file atomically
// (write BELVANO.NEW, flush it to disk, rename it over). When nobody else
// saved, the bytes written are exactly those of the classic save.
#include "board/store.h"

#include <cstring>
#include <vector>

#include "door/exit.h"
#include "output/device.h"
#include "platform/bytes.h"
#include "platform/os.h"
#include "platform/platform.h"

RequestTableRecord RequestTable;

namespace {

// What this caller added, in order, so that a save can replay it on top of
// a file another node has changed meanwhile.
struct Addition {
  bool IsReply = false;
  std::string Name;     // request: the caller's name; reply: the request's
  std::string Request;  // request: its text; reply: the request replied to
  std::string Reply;    // reply: its text
};

DosFile RequestFile;            // open from LoadBoard to SaveBoard
std::string RequestFilePath;    // DoorDirectory + BELVANO.DAT
std::string BoardDirectory;     // DoorDirectory as LoadBoard got it
std::string LoadedBytes;        // the whole records read at load
std::vector<Addition> Additions;

// The lock is held for a save only (milliseconds); a node that keeps it
// longer than this is taken to be hung.
constexpr int kLockRetryMs = 50;
constexpr int kLockRetries = 200;

template <size_t N>
std::string ReadStored(const StoredString<N>& s) {
  const size_t len = s.Length < N ? s.Length : N;  // a damaged length is clamped
  return std::string(reinterpret_cast<const char*>(s.Text), len);
}

template <size_t N>
void WriteStored(StoredString<N>& s, std::string_view text) {
  SetShortString(&s.Length, 0, N, text);
}

void DropOldestRequestOf(RequestTableRecord& t) {
  // 1.
  for (int k = 1; k <= kBoardRows - 1; ++k) {
    t.Name[k] = t.Name[k + 1];
    t.Request[k] = t.Request[k + 1];
    t.Replies[k] = t.Replies[k + 1];
    t.ReplyCount[k] = t.ReplyCount[k + 1];
  }
  // 2.
  for (std::string& reply : t.Replies[kBoardRows]) reply.clear();
  t.ReplyCount[kBoardRows] = 0;
  // 3.
  t.Count = kBoardRows - 1;
}

void AppendRequestTo(RequestTableRecord& t, std::string_view name, std::string_view text) {
  t.Count = static_cast<int16_t>(t.Count + 1);
  t.Name[t.Count] = CutTo(name, kNameCapacity);
  t.Request[t.Count] = CutTo(text, kTextCapacity);
  t.ReplyCount[t.Count] = 0;
  for (std::string& reply : t.Replies[t.Count]) reply.clear();
}

void DropOldestReplyOf(RequestTableRecord& t, int k) {
  for (int i = 1; i <= kRepliesPerRow - 1; ++i) t.Replies[k][i] = t.Replies[k][i + 1];
  t.Replies[k][kRepliesPerRow].clear();
  t.ReplyCount[k] = kRepliesPerRow - 1;
}

void AppendReplyTo(RequestTableRecord& t, int k, std::string_view text) {
  t.ReplyCount[k] = static_cast<int16_t>(t.ReplyCount[k] + 1);
  t.Replies[k][t.ReplyCount[k]] = CutTo(text, kTextCapacity);
}

// Adds with the queue rules: a full board or row first drops its oldest.
void AddRequestDropping(RequestTableRecord& t, std::string_view name, std::string_view text) {
  if (t.Count == kBoardRows) DropOldestRequestOf(t);
  AppendRequestTo(t, name, text);
}

void AddReplyDropping(RequestTableRecord& t, int k, std::string_view text) {
  if (t.ReplyCount[k] == kRepliesPerRow) DropOldestReplyOf(t, k);
  AppendReplyTo(t, k, text);
}

// The newest row holding this request, or 0 when it is gone.
int FindRow(const RequestTableRecord& t, const std::string& name, const std::string& request) {
  for (int k = t.Count; k >= 1; --k)
    if (t.Name[k] == name && t.Request[k] == request) return k;
  return 0;
}

void ApplyAdditions(RequestTableRecord& t, const std::vector<Addition>& additions) {
  for (const Addition& a : additions) {
    if (!a.IsReply) {
      AddRequestDropping(t, a.Name, a.Request);
    } else if (const int k = FindRow(t, a.Name, a.Request); k != 0) {
      AddReplyDropping(t, k, a.Reply);
    }
  }
}

int ErrorOf(const DosFile& file, int fallback) { return file.Error() != 0 ? file.Error() : fallback; }

// Takes the nodes' exclusive save lock, waiting while another holder has it.
bool LockBoard(const std::string& directory, DosFile& lock) {
  const std::string path = directory + std::string(kRequestLockName);
  for (int attempt = 0; attempt < kLockRetries; ++attempt) {
    // The lock file stays in place: the data file itself is replaced by
    // rename, so a lock on it would not be seen by the next opener.
    if (lock.Open(path, FileAccess::ReadWrite, FileShare::DenyAll)) return true;
    if (lock.Error() == kErrFileNotFound &&
        lock.Create(path, FileAccess::ReadWrite, FileShare::DenyAll))
      return true;
    if (lock.Error() != kErrAccessDenied) return false;
    Sys().clock->SleepMs(kLockRetryMs);
  }
  return false;
}

// The whole stored file now (empty when there is none); false on a read error.
bool ReadStoredBytes(const std::string& path, std::string& bytes, int& error) {
  bytes.clear();
  DosFile file;
  if (!file.Open(path, FileAccess::Read, FileShare::DenyNone)) return true;
  char block[4096];
  for (;;) {
    const long r = file.Read(block, sizeof block);
    if (r < 0) {
      error = ErrorOf(file, kErrDiskRead);
      return false;
    }
    if (r == 0) break;
    bytes.append(block, static_cast<size_t>(r));
  }
  file.Close();
  return true;
}

// Writes `bytes` beside the request file, flushes them to disk and renames
// the new file over the old one.
bool ReplaceStoredBytes(const std::string& directory, const std::string& path,
                        const std::string& bytes, int& error) {
  const std::string fresh = directory + std::string(kRequestNewName);
  DosFile file;
  if (!file.Create(fresh, FileAccess::Write, FileShare::DenyNone) ||
      !file.Write(bytes.data(), static_cast<long>(bytes.size())) || !file.Sync() ||
      !file.Close()) {
    error = ErrorOf(file, kErrDiskWrite);
    RemoveFile(fresh);
    return false;
  }
  if (!RenameFile(fresh, path)) {
    error = kErrDiskWrite;
    RemoveFile(fresh);
    return false;
  }
  // The rename itself must survive a power cut too. Some file systems
  // cannot flush a directory; the new board is in place all the same.
  SyncDirectory(directory);
  return true;
}

[[noreturn]] void StoreFault(std::string_view what, int number) {
  WriteLine("BELVANO.DAT: ", what);
  RunTimeFault(number);
}

}  // namespace

RequestRecord RecordOfRow(const RequestTableRecord& table, int k) {
  RequestRecord r;
  std::memset(&r, 0, sizeof r);
  WriteStored(r.Name, table.Name[k]);
  WriteStored(r.Request, table.Request[k]);
  for (int i = 1; i <= table.ReplyCount[k]; ++i) WriteStored(r.Replies[i - 1], table.Replies[k][i]);
  return r;
}

void TakeRecord(RequestTableRecord& t, const RequestRecord& record) {
  // A file of more than 11 records: like a new request on a full board, the
  // oldest make room, so the newest 11 stay (the file is oldest first).
  if (t.Count == kBoardRows) DropOldestRequestOf(t);
  AppendRequestTo(t, ReadStored(record.Name), ReadStored(record.Request));
  // Replies up to the first empty slot; later slots are not read.
  int taken = 0;
  while (taken < kRepliesPerRow && record.Replies[taken].Length != 0) {
    t.Replies[t.Count][taken + 1] = ReadStored(record.Replies[taken]);
    ++taken;
  }
  t.ReplyCount[t.Count] = static_cast<int16_t>(taken);
}

std::string BoardFileBytes(const RequestTableRecord& table) {
  std::string bytes;
  for (int k = 1; k <= table.Count; ++k) {
    const RequestRecord r = RecordOfRow(table, k);
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return bytes;
}

RequestTableRecord TableFromBytes(std::string_view bytes, bool* complete) {
  RequestTableRecord t;
  size_t at = 0;
  for (; at + kRequestRecordSize <= bytes.size(); at += kRequestRecordSize) {
    RequestRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    TakeRecord(t, r);
  }
  if (complete) *complete = at == bytes.size();
  return t;
}

void LoadBoard(std::string_view doorDirectory) {
  BoardDirectory = std::string(doorDirectory);
  RequestFilePath = BoardDirectory + std::string(kRequestFileName);
  // 1.
  if (!RequestFile.Open(RequestFilePath, FileAccess::ReadWrite, FileShare::DenyNone)) {
    // 2. A failure here shows at the first read below.
    RequestFile.Create(RequestFilePath, FileAccess::ReadWrite, FileShare::DenyNone);
  }
  // 3.
  RequestTable = RequestTableRecord{};
  LoadedBytes.clear();
  Additions.clear();
  for (;;) {
    RequestRecord r;
    const long got = RequestFile.Read(&r, static_cast<long>(sizeof r));
    if (got < 0) RunTimeFault(ErrorOf(RequestFile, kErrDiskRead));
    if (got == 0) break;
    if (got < static_cast<long>(sizeof r))
      StoreFault("the last record is short (" + std::to_string(got) +
                     " of 555 bytes); the file is left as it is.",
                 kErrDiskRead);
    TakeRecord(RequestTable, r);
    LoadedBytes.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  // 4. The file stays open until SaveBoard.
}

void DropOldestRequest() { DropOldestRequestOf(RequestTable); }

void AppendRequest(std::string_view name, std::string_view text) {
  AppendRequestTo(RequestTable, name, text);
  Additions.push_back({false, CutTo(name, kNameCapacity), CutTo(text, kTextCapacity), {}});
}

void DropOldestReply(int k) { DropOldestReplyOf(RequestTable, k); }

void AppendReply(int k, std::string_view text) {
  AppendReplyTo(RequestTable, k, text);
  Additions.push_back({true, RequestTable.Name[k], RequestTable.Request[k], CutTo(text, kTextCapacity)});
}

void SaveBoard() {
  // 1. One node at a time from here to the rename.
  DosFile lock;
  if (!LockBoard(BoardDirectory, lock))
    StoreFault("the save lock " + std::string(kRequestLockName) + " cannot be taken.",
               ErrorOf(lock, kErrAccessDenied));
  // 2. What is stored now: unchanged since we loaded, or saved by another node.
  std::string stored;
  int error = 0;
  if (!ReadStoredBytes(RequestFilePath, stored, error)) RunTimeFault(error);
  if (stored != LoadedBytes) {
    RequestTableRecord merged = TableFromBytes(stored);
    ApplyAdditions(merged, Additions);
    RequestTable = merged;
  }
  // 3. Rows in order, replies from slot 1, every other slot empty.
  const std::string bytes = BoardFileBytes(RequestTable);
  if (!ReplaceStoredBytes(BoardDirectory, RequestFilePath, bytes, error))
    StoreFault("the board cannot be written; the stored file is left as it was.", error);
  // 4. The file opened at load is closed; the lock goes with `lock`.
  if (RequestFile.IsOpen()) RequestFile.Close();
  LoadedBytes = bytes;
  Additions.clear();
}

bool ChangeStoredBoard(std::string_view doorDirectory, void (*change)(RequestTableRecord&, void*),
                       void* context, std::string& message) {
  const std::string directory(doorDirectory);
  const std::string path = directory + std::string(kRequestFileName);
  DosFile lock;
  if (!LockBoard(directory, lock)) {
    message = "cannot take the lock " + directory + std::string(kRequestLockName);
    return false;
  }
  std::string stored;
  int error = 0;
  if (!ReadStoredBytes(path, stored, error)) {
    message = "cannot read " + path + " (error " + std::to_string(error) + ")";
    return false;
  }
  RequestTableRecord table = TableFromBytes(stored);
  change(table, context);
  if (!ReplaceStoredBytes(directory, path, BoardFileBytes(table), error)) {
    message = "cannot write " + path + " (error " + std::to_string(error) + ")";
    return false;
  }
  return true;
}

void ResetStore() {
  RequestTable = RequestTableRecord{};
  if (RequestFile.IsOpen()) RequestFile.Close();
  RequestFilePath.clear();
  BoardDirectory.clear();
  LoadedBytes.clear();
  Additions.clear();
}
