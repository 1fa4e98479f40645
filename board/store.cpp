// The request store and its file.
//
// Where we knowingly differ from the classic door: the classic save
// truncated BELVANO.DAT and rewrote it, so two nodes ending at once lost one
// caller's additions and a failed write left the file short. Here every save
// takes an exclusive lock on BELVANO.LCK (shared by all nodes and the sysop
// tool), re-reads the file, applies this caller's additions on top of what
// another node saved since we loaded, and replaces the file atomically
// (write BELVANO.NEW, flush it to disk, rename it over). When nobody else
// saved, the bytes written are exactly those of the classic save. The
// door's files are also never reached through a link planted under their
// names, a BELVANO.DAT that is not a plain file is refused, and a file a
// save creates gets the owner and mode of the one it replaces.
//
// The classic door saved only when the caller left through the menu, so a
// call ended any other way (a closed telnet window, a host's signal, the
// time limit) lost what the caller had seen accepted. Here each accepted
// request and reply is saved at once, by the same save; the normal end
// saves as well. A save replays only what was added since the last save
// that succeeded, on top of the file as it is then, so several saves in
// one call add nothing twice however the nodes' saves interleave.
#include "board/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/options.h"
#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/watchdogs.h"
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

// The board's files: as given, for the lines the sysop reads, and as found
// on the host, once, for the calls (every node and the tool make them
// under the same names).
struct BoardFiles {
  std::string directory, data, lock, fresh;
  std::string hostDirectory, hostData, hostLock, hostFresh;
};

// Between saves the door holds two descriptors: a save needs two at once
// (the lock and one file), and a door short of descriptors must find that
// out at load, not when its caller's entry is to be kept. They are what the
// last save (or the load) opened anyway: the lock file, its lock let go,
// and the request file read at load or the directory a save flushed.
DosFile HeldFile;
DosFile HeldLock;
BoardFiles Board;                 // in DoorDirectory as LoadBoard got it
std::string SavedBytes;           // the file as this node last read or wrote it
std::vector<Addition> Additions;  // since the last save that succeeded
// RequestTable is SavedBytes with Additions applied, row for row: no other
// node has saved since load. Then a save writes the table itself, exactly.
// Once another node has saved, the table stays the caller's view (the rows
// on the screen, which the chooser's bar counts) and a save merges instead.
bool TableIsStored = true;

// The lock is held for a save only (milliseconds); a node that keeps it
// longer than this is taken to be hung. A waiter sleeps in the kernel's
// lock queue, in one wait, and is handed the lock as soon as the holder
// lets go: the lock passes from node to node with no idle time between
// saves.
constexpr int kLockGiveUpMs = 10000;
// How long a failed save's line stands before the form goes on.
constexpr uint16_t kSaveTroubleShownMs = 2000;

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

int ErrorOf(const DosFile& file, int fallback) {
  return file.Error() != 0 ? file.Error() : fallback;
}

// What went wrong in a step of a save, for the line the sysop reads.
struct FileTrouble {
  int error = 0;
  std::string operation, path, reason;
  bool Set(const DosFile& file, int fallback, std::string_view op, const std::string& where) {
    error = ErrorOf(file, fallback);
    operation = op;
    path = where;
    reason = file.Reason().empty() ? SystemErrorText(EIO) : file.Reason();
    return false;
  }
  std::string Text() const { return "cannot " + operation + " " + path + ": " + reason; }
};

// A file the save creates gets the owner and mode of the one it replaces
// (or of the door's directory): the sysop tool, often run as root, must
// never leave a file behind that the doors' own user cannot replace. The
// door goes on when it cannot (the file is then its own, as before); the
// tool refuses. `owner` is null when the model could not be looked at.
bool TakeOwner(DosFile& file, const FileOwner* owner, const std::string& like, bool strict,
               const std::string& path, FileTrouble& trouble) {
  if ((owner && file.TakeOwner(*owner)) || !strict) return true;
  return trouble.Set(file, kErrAccessDenied, "give", path + " the owner of " + like);
}

std::string DirectoryOf(const std::string& directory) {
  return directory.empty() ? "." : directory;
}

BoardFiles FindBoardFiles(const std::string& directory) {
  BoardFiles f;
  f.directory = directory;
  f.data = directory + std::string(kRequestFileName);
  f.lock = directory + std::string(kRequestLockName);
  f.fresh = directory + std::string(kRequestNewName);
  f.hostDirectory = HostPath(directory);
  f.hostData = HostPath(f.hostDirectory + std::string(kRequestFileName));
  f.hostLock = HostPath(f.hostDirectory + std::string(kRequestLockName));
  f.hostFresh = HostPath(f.hostDirectory + std::string(kRequestNewName));
  return f;
}

// Takes the nodes' exclusive save lock, waiting while another holder has
// it. Any other failure (a missing or read-only directory, a planted link)
// cannot pass by waiting and fails at once.
bool LockBoard(const BoardFiles& f, DosFile& lock, bool strict, FileTrouble& trouble) {
  // The lock file stays in place: the data file itself is replaced by
  // rename, so a lock on it would not be seen by the next opener. Its
  // first save makes it; a node that finds it made meanwhile takes it.
  for (int round = 0; round < 2; ++round) {
    if (lock.LockRegular(f.hostLock, kLockGiveUpMs)) return true;
    if (lock.Conflict()) {
      trouble = {kErrAccessDenied, "take", f.lock, "another node has held it for 10 seconds"};
      return false;
    }
    if (lock.Error() != kErrFileNotFound)
      return trouble.Set(lock, kErrAccessDenied, "open", f.lock);
    if (lock.CreateNew(f.hostLock, FileAccess::ReadWrite, FileShare::DenyAll)) {
      FileOwner owner;
      const std::string like = DirectoryOf(f.directory);
      if (TakeOwner(lock, OwnerOf(DirectoryOf(f.hostDirectory), owner) ? &owner : nullptr, like,
                    strict, f.lock, trouble))
        return true;
      lock.Close();
      RemoveFoundFile(f.hostLock);
      return false;
    }
    if (!lock.Conflict() && !FileExists(f.hostLock))
      return trouble.Set(lock, kErrAccessDenied, "create", f.lock);
  }
  return trouble.Set(lock, kErrAccessDenied, "open", f.lock);
}

// The whole stored file now (empty, `existed` false, when there is none),
// and the owner the file that replaces it takes; false when it cannot be
// read or is no regular file.
bool ReadStoredBytes(const BoardFiles& f, std::string& bytes, bool& existed, FileOwner& owner,
                     FileTrouble& trouble) {
  bytes.clear();
  DosFile file;
  long size = 0;
  existed = file.OpenToRead(f.hostData, owner, size);
  if (!existed)
    return file.Error() == kErrFileNotFound || trouble.Set(file, kErrFileNotOpen, "open", f.data);
  if (!file.ReadAll(bytes, size)) return trouble.Set(file, kErrDiskRead, "read", f.data);
  file.Close();
  return true;
}

// Writes `bytes` to a new file `fresh` (host name `host`) owned like
// `owner`, flushed to disk and closed; a stale file of that name, or a link
// planted there, goes first (only the name; a link's target is never
// touched).
bool WriteFresh(const std::string& host, const std::string& fresh, const FileOwner* owner,
                const std::string& like, const std::string& bytes, bool strict,
                FileTrouble& trouble) {
  DosFile file;
  if (!file.CreateFresh(host, owner ? owner->mode : 0666))
    return trouble.Set(file, kErrDiskWrite, "create", fresh);
  bool written = TakeOwner(file, owner, like, strict, fresh, trouble);
  if (written &&
      !(file.Write(bytes.data(), static_cast<long>(bytes.size())) && file.Sync() && file.Close()))
    written = trouble.Set(file, kErrDiskWrite, "write", fresh);
  if (!written) RemoveFoundFile(host);
  return written;
}

// Writes `bytes` beside the request file, flushes them to disk, renames
// the new file over the old one and flushes the directory, which stays
// open in `keepDirectory` when given.
bool ReplaceStoredBytes(const BoardFiles& f, bool existed, FileOwner owner,
                        const std::string& bytes, bool strict, FileTrouble& trouble,
                        DosFile* keepDirectory = nullptr) {
  // A first board takes the directory's owner.
  const std::string like = existed ? f.data : DirectoryOf(f.directory);
  const bool known = existed || OwnerOf(DirectoryOf(f.hostDirectory), owner);
  if (!WriteFresh(f.hostFresh, f.fresh, known ? &owner : nullptr, like, bytes, strict, trouble))
    return false;
  if (!RenameFoundFile(f.hostFresh, f.hostData)) {
    trouble = {kErrDiskWrite, "rename " + f.fresh + " to", f.data, std::strerror(errno)};
    RemoveFoundFile(f.hostFresh);
    return false;
  }
  // The rename itself must survive a power cut too. Some file systems
  // cannot flush a directory; the new board is in place all the same.
  DosFile directory;
  if (directory.OpenDirectory(f.hostDirectory)) directory.Sync();
  if (keepDirectory && directory.IsOpen()) *keepDirectory = std::move(directory);
  return true;
}

// A save that fails: the caller and the sysop read why on the menu's row,
// inside the frame's borders (columns 2 to 79), not wherever the cursor
// was, across the board.
void ShowSaveTrouble(std::string_view what) {
  if (DoorSession.OutputInstalled) {
    std::string text = "BELVANO.DAT: " + std::string(what);
    text.resize(78, ' ');
    Write("`y", BoardOptions.MenuRow, ":`x2:`f12:`b0:", text);
    OutFlush();
  } else {
    WriteLine("BELVANO.DAT: ", what);
  }
}

[[noreturn]] void StoreFault(std::string_view what, int number) {
  WriteLine("BELVANO.DAT: ", what);
  RunTimeFault(number);
}

bool HoldDescriptors(FileTrouble& trouble) {
  for (DosFile* file : {&HeldFile, &HeldLock})
    if (!file->IsOpen() && !file->OpenDirectory(Board.hostDirectory))
      return trouble.Set(*file, kErrFileNotOpen, "open", DirectoryOf(Board.directory));
  return true;
}

void ReleaseDescriptors() {
  if (HeldFile.IsOpen()) HeldFile.Close();
  if (HeldLock.IsOpen()) HeldLock.Close();
}

// Lets go of a save's lock; its descriptor is held to the next save (a
// descriptor whose lock would not go is closed instead, which ends it).
void HoldUnlocked(DosFile& lock) {
  if (lock.Unlock())
    HeldLock = std::move(lock);
  else
    lock.Close();
}

// What a save needs that no wait can mend: the lock, and room for the new
// file beside the board. Tried under the lock, so that no node is in the
// middle of writing BELVANO.NEW.
bool TrySaveAtLoad(FileTrouble& trouble) {
  DosFile lock;
  if (!LockBoard(Board, lock, false, trouble)) return false;
  DosFile file;
  if (!file.CreateFresh(Board.hostFresh, 0600))
    return trouble.Set(file, kErrDiskWrite, "create", Board.fresh);
  file.Close();
  RemoveFoundFile(Board.hostFresh);
  HoldUnlocked(lock);
  return true;
}

// One save: the additions since the last save that succeeded, on top of
// the file as it is now. false with `trouble` and the caller's line `what`
// when the stored file was left as it was; the additions then wait for the
// next save.
bool SaveAdditions(FileTrouble& trouble, std::string& what) {
  ReleaseDescriptors();
  // 1. One node at a time from here to the rename.
  DosFile lock;
  if (!LockBoard(Board, lock, false, trouble)) {
    what = "the save lock " + std::string(kRequestLockName) + " cannot be taken.";
    return false;
  }
  // 2. What is stored now: as this node left it, or saved by another node.
  std::string stored;
  bool existed = false;
  FileOwner owner;
  if (!ReadStoredBytes(Board, stored, existed, owner, trouble)) {
    what = "the board cannot be read; the stored file is left as it was.";
    return false;
  }
  if (stored != SavedBytes) TableIsStored = false;
  // 3. Rows in order, replies from slot 1, every other slot empty.
  std::string bytes;
  if (TableIsStored) {
    bytes = BoardFileBytes(RequestTable);
  } else {
    RequestTableRecord merged = TableFromBytes(stored);
    ApplyAdditions(merged, Additions);
    bytes = BoardFileBytes(merged);
  }
  if (!ReplaceStoredBytes(Board, existed, owner, bytes, false, trouble, &HeldFile)) {
    what = "the board cannot be written; the stored file is left as it was.";
    return false;
  }
  // 4. The lock goes; the directory flushed and the lock's descriptor are
  // held to the next save.
  HoldUnlocked(lock);
  SavedBytes = bytes;
  Additions.clear();
  return true;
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
  Board = FindBoardFiles(std::string(doorDirectory));
  // 1. Only a regular file: a link is not followed, a FIFO not waited on.
  if (!HeldFile.OpenRegular(Board.data, FileAccess::ReadWrite, FileShare::DenyNone)) {
    const bool missing = !HeldFile.Conflict() && (HeldFile.Error() == kErrFileNotFound ||
                                                  HeldFile.Error() == kErrPathNotFound);
    if (!missing) FileFault(kErrFileNotOpen, "open", Board.data, HeldFile.Reason());
    // 2. The file is not open, as its first access would have found: said
    // here, with the system's reason.
    if (!HeldFile.CreateNew(Board.data, FileAccess::ReadWrite, FileShare::DenyNone)) {
      // Another node starting at the same moment may have made it first.
      const std::string why = HeldFile.Reason();
      if (!HeldFile.OpenRegular(Board.data, FileAccess::ReadWrite, FileShare::DenyNone))
        FileFault(kErrFileNotOpen, "create", Board.data, why);
    }
  }
  // 3.
  RequestTable = RequestTableRecord{};
  SavedBytes.clear();
  Additions.clear();
  TableIsStored = true;
  std::string bytes;
  if (!HeldFile.ReadAll(bytes, HeldFile.Size()))
    FileFault(ErrorOf(HeldFile, kErrDiskRead), "read", Board.data, HeldFile.Reason());
  if (const size_t tail = bytes.size() % kRequestRecordSize; tail != 0)
    StoreFault("the last record is short (" + std::to_string(tail) +
                   " of 555 bytes); the file is left as it is.",
               kErrDiskRead);
  RequestTable = TableFromBytes(bytes);
  SavedBytes = std::move(bytes);
  // 4. The file stays open. A fault that would stop every save (no lock,
  // a read-only directory, too few descriptors) ends the door here, before
  // the caller types anything that could not be kept. A save's steps are
  // tried with the request file still open: door start, which comes next,
  // then still has a descriptor to find the BBS's files with, or the door
  // ends here with a line that names the shortage.
  FileTrouble trouble;
  if (!TrySaveAtLoad(trouble) || !HoldDescriptors(trouble))
    FileFault(trouble.error, trouble.operation, trouble.path, trouble.reason);
}

void DropOldestRequest() { DropOldestRequestOf(RequestTable); }

void AppendRequest(std::string_view name, std::string_view text) {
  AppendRequestTo(RequestTable, name, text);
  Additions.push_back({false, CutTo(name, kNameCapacity), CutTo(text, kTextCapacity), {}});
}

void DropOldestReply(int k) { DropOldestReplyOf(RequestTable, k); }

void AppendReply(int k, std::string_view text) {
  AppendReplyTo(RequestTable, k, text);
  Additions.push_back(
      {true, RequestTable.Name[k], RequestTable.Request[k], CutTo(text, kTextCapacity)});
}

void SaveBoard() {
  FileTrouble trouble;
  std::string what;
  if (!SaveAdditions(trouble, what)) {
    ShowSaveTrouble(what);
    FileFault(trouble.error, trouble.operation, trouble.path, trouble.reason);
  }
}

bool SaveAtOnce() {
  FileTrouble trouble;
  std::string what;
  const bool saved = SaveAdditions(trouble, what);
  FileTrouble unheld;
  HoldDescriptors(unheld);  // for the next save, which says so if they are short
  if (saved) return true;
  // The door goes on; the entry stays in the table and is tried again.
  ShowSaveTrouble(what);
  const std::string line = trouble.Text();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  WriteLog(line);
  DoorDelay(kSaveTroubleShownMs);
  return false;
}

bool ChangeStoredBoard(std::string_view doorDirectory, BoardChange change, void* context,
                       std::string& message, std::string_view backupName) {
  const BoardFiles files = FindBoardFiles(std::string(doorDirectory));
  DosFile lock;
  FileTrouble trouble;
  std::string stored;
  bool existed = false;
  FileOwner owner;
  if (!LockBoard(files, lock, true, trouble) ||
      !ReadStoredBytes(files, stored, existed, owner, trouble)) {
    message = trouble.Text();
    return false;
  }
  RequestTableRecord table = TableFromBytes(stored);
  change(table, stored, context);
  // The file as it was, beside it, for a change the sysop may regret.
  if (!backupName.empty() && existed &&
      !WriteFresh(HostPath(files.hostDirectory + std::string(backupName)),
                  files.directory + std::string(backupName), &owner, files.data, stored, true,
                  trouble)) {
    message = trouble.Text();
    return false;
  }
  if (!ReplaceStoredBytes(files, existed, owner, BoardFileBytes(table), true, trouble)) {
    message = trouble.Text();
    return false;
  }
  return true;
}

void ResetStore() {
  RequestTable = RequestTableRecord{};
  ReleaseDescriptors();
  Board = BoardFiles{};
  SavedBytes.clear();
  Additions.clear();
  TableIsStored = true;
}
