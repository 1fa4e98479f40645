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
// one call add nothing twice however the nodes' saves interleave. A reply
// whose request another node or the sysop took off the board meanwhile has
// nowhere to go: the save says so, the caller reads that instead of thanks,
// and the history records only what the board kept.
#include "board/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/options.h"
#include "platform/bytes.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "zaru/door.h"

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

// Between saves the door holds two descriptors, the request file opened
// at load and the file the check at load made without a name, or an open
// of its directory (after a save, two opens of the directory, one system
// call each): a save needs two at once (the lock and one file), and a door
// short of descriptors must find that out at load, not when its caller's
// entry is to be kept.
DosFile RequestFile;
DosFile SpareFile;
std::string RequestFilePath;      // DoorDirectory + BELVANO.DAT
std::string BoardDirectory;       // DoorDirectory as LoadBoard got it
std::string BoardHostDirectory;   // the same as found on the host, at load
std::string SavedBytes;           // the file as this node last read or wrote it
std::vector<Addition> Additions;  // since the last save that succeeded
// RequestTable is SavedBytes with Additions applied, row for row: no other
// node has saved since load. Then a save writes the table itself, exactly.
// Once another node has saved, the table stays the caller's view (the rows
// on the screen, which the chooser's bar counts) and a save merges instead.
bool TableIsStored = true;

// How long a failed save's line stands before the form goes on.
constexpr uint16_t kSaveTroubleShownMs = 2000;

// What a save that went through could not keep: replies whose request had
// left the stored board, and whether the newest addition was one of them.
struct Unkept {
  int replies = 0;
  bool newest = false;
};

template <size_t N>
std::string_view ReadStored(const StoredString<N>& s) {
  const size_t len = s.Length < N ? s.Length : N;  // a damaged length is clamped
  return std::string_view(reinterpret_cast<const char*>(s.Text), len);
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

// Replays the additions on `t`. `kept` says of each whether it went in: a
// request always does (it is appended), a reply only when its request is
// still on `t`; one whose request another node or the sysop took off is
// not kept anywhere.
void ApplyAdditions(RequestTableRecord& t, const std::vector<Addition>& additions,
                    std::vector<bool>& kept) {
  kept.clear();
  for (const Addition& a : additions) {
    const int k = a.IsReply ? FindRow(t, a.Name, a.Request) : 0;
    kept.push_back(!a.IsReply || k != 0);
    if (!a.IsReply)
      AddRequestDropping(t, a.Name, a.Request);
    else if (k != 0)
      AddReplyDropping(t, k, a.Reply);
  }
}

// Both work on a table where it stands: a table is 168 strings, and one
// built elsewhere and moved in is made, moved and freed whole.
// A file's records, added after the table's rows.
void TakeRecords(RequestTableRecord& t, std::string_view bytes, bool* complete = nullptr) {
  size_t at = 0;
  for (; at + kRequestRecordSize <= bytes.size(); at += kRequestRecordSize) {
    RequestRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    TakeRecord(t, r);
  }
  if (complete) *complete = at == bytes.size();
}

// The table emptied as a fresh one would be (its strings keep their room).
void ClearTable(RequestTableRecord& t) {
  t.Count = 0;
  t.ReplyCount.fill(0);
  for (int k = 0; k <= kBoardRows; ++k) {
    t.Name[k].clear();
    t.Request[k].clear();
    for (std::string& reply : t.Replies[k]) reply.clear();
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
  void From(const zaru::SharedTrouble& t) {
    error = t.fault;
    operation = t.operation;
    path = t.path;
    reason = t.reason;
  }
};

// The request file as the kit's shared-file save takes it.
zaru::SharedFile BoardFile(const std::string& directory) {
  zaru::SharedFile file;
  file.directory = directory;
  file.name = kRequestFileName;
  file.lockName = kRequestLockName;
  file.newName = kRequestNewName;
  return file;
}

// A save that fails: the caller and the sysop read why on the menu's row,
// inside the frame's borders (columns 2 to 79), not wherever the cursor
// was, across the board.
void ShowSaveTrouble(std::string_view what) {
  if (zaru::Opened()) {
    std::string text = "BELVANO.DAT: " + std::string(what);
    text.resize(78, ' ');
    zaru::Write("`y", BoardOptions.MenuRow, ":`x2:`f12:`b0:", text);
  } else {
    zaru::WriteLine("BELVANO.DAT: ", what);
  }
}

[[noreturn]] void StoreFault(std::string_view what, int number) {
  zaru::WriteLine("BELVANO.DAT: ", what);
  zaru::Fault(number);
}

// Whether loading these bytes keeps all they hold: at most 11 records, no
// length over its field, no empty request, no reply after an empty slot. A
// file of another kind whose length happens to be a multiple of 555 fails.
bool LoadsWhole(std::string_view bytes) {
  if (bytes.size() > kBoardRows * kRequestRecordSize) return false;
  for (size_t at = 0; at + kRequestRecordSize <= bytes.size(); at += kRequestRecordSize) {
    RequestRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    if (r.Name.Length > kNameCapacity || r.Request.Length == 0 || r.Request.Length > kTextCapacity)
      return false;
    bool emptySeen = false;
    for (const auto& slot : r.Replies) {
      if (slot.Length > kTextCapacity || (emptySeen && slot.Length != 0)) return false;
      emptySeen = emptySeen || slot.Length == 0;
    }
  }
  return true;
}

// This caller's additions, one history line each, made before the save
// takes the lock: under it only the lines of what was kept are written.
std::vector<std::string> HistoryLinesOfAdditions() {
  const std::string when = HistoryTime();
  const std::string where = "node " + std::to_string(zaru::TheCaller().node);
  std::vector<std::string> lines;
  lines.reserve(Additions.size());
  for (const Addition& a : Additions) {
    if (a.IsReply)
      lines.push_back(HistoryLine({when, where, "reply", BoardName, a.Reply, a.Request}));
    else
      lines.push_back(HistoryLine({when, where, "add", a.Name, a.Request, {}}));
  }
  return lines;
}

// The lines of the additions the save kept, while the save holds the
// lock: a reply that was not kept is not history. A history that cannot be
// written costs no call: the BBS log says why.
void RecordAdditionsInHistory(const std::vector<std::string>& lines,
                              const std::vector<bool>& kept) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    if (kept[i]) text += lines[i];
  std::string why;
  if (!AppendHistoryLines(BoardDirectory, text, false, why)) zaru::Log(why);
}

bool HoldDescriptors(FileTrouble& trouble) {
  for (DosFile* file : {&RequestFile, &SpareFile})
    if (!file->IsOpen() && !file->OpenDirectory(BoardHostDirectory))
      return trouble.Set(*file, kErrFileNotOpen, "open",
                         BoardDirectory.empty() ? "." : BoardDirectory);
  return true;
}

void ReleaseDescriptors() {
  if (RequestFile.IsOpen()) RequestFile.Close();
  if (SpareFile.IsOpen()) SpareFile.Close();
}

// What a save needs that no wait can mend: the lock, and room for the new
// file beside the board. Tried under the lock, so that no node is in the
// middle of writing BELVANO.NEW.
bool TrySaveAtLoad(FileTrouble& trouble) {
  zaru::SharedTrouble why;
  if (zaru::CheckShared(BoardFile(BoardDirectory), why, &SpareFile)) return true;
  trouble.From(why);
  return false;
}

// One save: the additions since the last save that succeeded, on top of
// the file as it is now. false with `trouble` and the caller's line `what`
// when the stored file was left as it was; the additions then wait for the
// next save. When it went through, `unkept` counts the replies it could
// not keep, each also said in the BBS log.
bool SaveAdditions(FileTrouble& trouble, std::string& what, Unkept& unkept) {
  ReleaseDescriptors();
  // Under the nodes' lock, on what is stored now: as this node left it, or
  // saved by another node. Rows in order, replies from slot 1, every other
  // slot empty.
  std::string bytes;
  std::vector<bool> kept;
  auto merge = [&bytes, &kept](const std::string& stored, bool) -> zaru::SharedWrite {
    if (stored != SavedBytes) TableIsStored = false;
    if (TableIsStored) {
      bytes = BoardFileBytes(RequestTable);
      kept.assign(Additions.size(), true);
    } else {
      RequestTableRecord merged = TableFromBytes(stored);
      ApplyAdditions(merged, Additions, kept);
      bytes = BoardFileBytes(merged);
    }
    zaru::SharedWrite write = bytes;
    write.keepOld = !LoadsWhole(stored);
    return write;
  };
  zaru::SharedFile file = BoardFile(BoardDirectory);
  file.backupName = kRequestBackupName;
  const std::vector<std::string> lines = HistoryLinesOfAdditions();
  zaru::SharedTrouble why;
  if (!zaru::SaveShared(file, merge, why,
                        [&lines, &kept] { RecordAdditionsInHistory(lines, kept); })) {
    trouble.From(why);
    if (why.step == zaru::SharedStep::Lock)
      what = "the save lock " + std::string(kRequestLockName) + " cannot be taken.";
    else if (why.step == zaru::SharedStep::Read)
      what = "the board cannot be read; the stored file is left as it was.";
    else if (why.step == zaru::SharedStep::Backup)
      what = "what the board cannot hold cannot be kept in " + std::string(kRequestBackupName) +
             "; the stored file is left as it was.";
    else
      what = "the board cannot be written; the stored file is left as it was.";
    return false;
  }
  SavedBytes = bytes;
  unkept = {};
  for (size_t i = 0; i < Additions.size(); ++i) {
    if (kept[i]) continue;
    ++unkept.replies;
    unkept.newest = i + 1 == Additions.size();
    zaru::Log("A reply to \"" + Additions[i].Request +
              "\" was not kept: the request has left the board");
  }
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
  TakeRecords(t, bytes, complete);
  return t;
}

void LoadBoard(std::string_view doorDirectory) {
  BoardDirectory = std::string(doorDirectory);
  BoardHostDirectory = HostPath(BoardDirectory);
  RequestFilePath = BoardDirectory + std::string(kRequestFileName);
  // 1. Only a regular file: a link is not followed, a FIFO not waited on.
  long size = 0;  // a file just made is empty
  if (!RequestFile.OpenRegular(RequestFilePath, FileAccess::ReadWrite, FileShare::DenyNone, false,
                               &size)) {
    const bool missing = !RequestFile.Conflict() && (RequestFile.Error() == kErrFileNotFound ||
                                                     RequestFile.Error() == kErrPathNotFound);
    if (!missing) zaru::Fault(kErrFileNotOpen, "open", RequestFilePath, RequestFile.Reason());
    // 2. The file is not open, as its first access would have found: said
    // here, with the system's reason.
    if (!RequestFile.CreateNew(RequestFilePath, FileAccess::ReadWrite, FileShare::DenyNone)) {
      // Another node starting at the same moment may have made it first.
      const std::string why = RequestFile.Reason();
      if (!RequestFile.OpenRegular(RequestFilePath, FileAccess::ReadWrite, FileShare::DenyNone,
                                   false, &size))
        zaru::Fault(kErrFileNotOpen, "create", RequestFilePath, why);
    }
  }
  // 3.
  ClearTable(RequestTable);
  SavedBytes.clear();
  Additions.clear();
  TableIsStored = true;
  std::string bytes;
  if (!RequestFile.ReadAll(bytes, size))
    zaru::Fault(ErrorOf(RequestFile, kErrDiskRead), "read", RequestFilePath, RequestFile.Reason());
  if (const size_t tail = bytes.size() % kRequestRecordSize; tail != 0)
    StoreFault("the last record is short (" + std::to_string(tail) +
                   " of 555 bytes); the file is left as it is.",
               kErrDiskRead);
  TakeRecords(RequestTable, bytes);
  SavedBytes = std::move(bytes);
  // 4. The file stays open. A fault that would stop every save (no lock,
  // a read-only directory, too few descriptors) ends the door here, before
  // the caller types anything that could not be kept. A save's steps are
  // tried with the request file still open: door start, which comes next,
  // then still has a descriptor to find the BBS's files with, or the door
  // ends here with a line that names the shortage.
  FileTrouble trouble;
  if (!TrySaveAtLoad(trouble) || !HoldDescriptors(trouble))
    zaru::Fault(trouble.error, trouble.operation, trouble.path, trouble.reason);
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

// Run at the door's end: outside the run sequence's code (noinline), which
// every start runs.
[[gnu::noinline]] void SaveBoard() {
  FileTrouble trouble;
  std::string what;
  Unkept unkept;  // said in the log: the caller is leaving
  if (!SaveAdditions(trouble, what, unkept)) {
    ShowSaveTrouble(what);
    zaru::Fault(trouble.error, trouble.operation, trouble.path, trouble.reason);
  }
}

EntrySave SaveAtOnce() {
  FileTrouble trouble;
  std::string what;
  Unkept unkept;
  const bool saved = SaveAdditions(trouble, what, unkept);
  FileTrouble unheld;
  HoldDescriptors(unheld);  // for the next save, which says so if they are short
  if (saved && unkept.replies == 0) return EntrySave::Kept;
  if (saved) {
    // The caller is told at once, not thanked. A reply that waited from a
    // failed save may be the one lost: the newest entry is then stored.
    ShowSaveTrouble("that request has left the board; your reply could not be kept.");
    zaru::Pause(kSaveTroubleShownMs);
    if (!unkept.newest) return EntrySave::Kept;
    // The caller's rows become the stored board's, so that the request
    // that left is not offered again.
    ClearTable(RequestTable);
    TakeRecords(RequestTable, SavedBytes);
    TableIsStored = true;
    return EntrySave::Lost;
  }
  // The door goes on; the entry stays in the table and is tried again.
  ShowSaveTrouble(what);
  const std::string line = trouble.Text();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  zaru::Log(line);
  zaru::Pause(kSaveTroubleShownMs);
  return EntrySave::Pending;
}

bool ChangeStoredBoard(std::string_view doorDirectory, BoardChange change, void* context,
                       std::string& message, std::string_view backupName,
                       const std::vector<HistoryEntry>* history, bool* changed) {
  const std::string directory(doorDirectory);
  zaru::SharedFile file = BoardFile(directory);
  file.backupName = backupName;
  file.keepEveryOld = true;
  file.strictOwner = true;
  bool writing = false;
  auto apply = [change, context, &writing](const std::string& stored,
                                           bool existed) -> zaru::SharedWrite {
    RequestTableRecord table = TableFromBytes(stored);
    change(table, stored, context);
    std::string bytes = BoardFileBytes(table);
    // Nothing to do: above all, an earlier backup is not replaced by this.
    // A missing board is still made, as every change has made it.
    writing = bytes != stored || !existed;
    if (!writing) return zaru::SharedWrite::Nothing();
    return bytes;
  };
  // The history of the change, under the same lock, once it is stored.
  std::string historyTrouble;
  auto recorded = [&] {
    if (history && !AppendHistory(directory, *history, true, historyTrouble))
      historyTrouble = "the board is changed, but " + historyTrouble;
  };
  zaru::SharedTrouble trouble;
  const bool saved = zaru::SaveShared(file, apply, trouble, recorded);
  if (changed) *changed = saved && writing;
  message = saved ? historyTrouble : trouble.Text();
  return saved;
}

void ResetStore() {
  RequestTable = RequestTableRecord{};
  ReleaseDescriptors();
  RequestFilePath.clear();
  BoardDirectory.clear();
  BoardHostDirectory.clear();
  SavedBytes.clear();
  Additions.clear();
  TableIsStored = true;
}
