// The shared-file save: a file every node reads and writes, changed under
// the nodes' lock, merged with what another node saved meanwhile, and
// replaced atomically. Its files are never reached through a link planted
// under their names, a file that is not a plain one is refused, and a file
// a save creates gets the owner and mode of the one it replaces.
#include <cerrno>
#include <cstring>

#include "platform/os.h"
#include "platform/platform.h"
#include "zaru/door.h"

namespace zaru {

namespace {

// The lock is held for a save only (milliseconds); a node that keeps it
// longer than this is taken to be hung. A waiter sleeps in the kernel's
// lock queue, a slice at a time, and is woken as soon as the holder lets go.
constexpr int kLockGiveUpMs = 10000;
constexpr int kLockWaitSliceMs = 250;

bool Fail(SharedTrouble& trouble, SharedStep step, const DosFile& file, int fallback,
          std::string_view operation, const std::string& path) {
  trouble.step = step;
  trouble.fault = file.Error() != 0 ? file.Error() : fallback;
  trouble.operation = operation;
  trouble.path = path;
  trouble.reason = file.Reason().empty() ? SystemErrorText(EIO) : file.Reason();
  return false;
}

std::string DirectoryOf(const std::string& directory) {
  return directory.empty() ? "." : directory;
}

std::string Stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A file made by the save gets the owner and mode of `like`: a tool run as
// root must never leave a file the doors' own user cannot replace. A door
// goes on when it cannot (the file is then its own); a strict save refuses.
bool TakeOwner(DosFile& file, const std::string& like, const SharedFile& shared,
               const std::string& path, SharedTrouble& trouble, SharedStep step) {
  if (file.TakeOwnerOf(like) || !shared.strictOwner) return true;
  return Fail(trouble, step, file, kErrAccessDenied, "give", path + " the owner of " + like);
}

// Takes the nodes' exclusive lock, waiting while another holder has it.
// Any other failure (a missing or read-only directory, a planted link)
// cannot pass by waiting and fails at once.
bool TakeLock(const SharedFile& shared, DosFile& lock, SharedTrouble& trouble) {
  const std::string path = shared.directory + LockName(shared);
  int waitedMs = 0;
  for (;;) {
    // The lock file stays in place: the data file itself is replaced by
    // rename, so a lock on it would not be seen by the next opener.
    if (lock.OpenRegular(path, FileAccess::ReadWrite, FileShare::DenyAll)) return true;
    bool busy = lock.Conflict();
    if (!busy && lock.Error() == kErrFileNotFound) {
      if (lock.CreateNew(path, FileAccess::ReadWrite, FileShare::DenyAll)) {
        if (TakeOwner(lock, DirectoryOf(shared.directory), shared, path, trouble, SharedStep::Lock))
          return true;
        lock.Close();
        RemoveFile(path);
        return false;
      }
      // Another node made it first: it holds the lock, or soon will.
      busy = FileExists(path);
      if (!busy) return Fail(trouble, SharedStep::Lock, lock, kErrAccessDenied, "create", path);
    }
    if (!busy) return Fail(trouble, SharedStep::Lock, lock, kErrAccessDenied, "open", path);
    if (waitedMs >= kLockGiveUpMs) {
      trouble = {SharedStep::Lock, kErrAccessDenied, "take", path,
                 "another node has held it for 10 seconds"};
      return false;
    }
    waitedMs += Sys().os->WaitForUnlock(HostPath(path), kLockWaitSliceMs);
  }
}

bool ReadWhole(const std::string& path, std::string& bytes, bool& existed, SharedTrouble& trouble) {
  bytes.clear();
  DosFile file;
  existed = file.OpenRegular(path, FileAccess::Read, FileShare::DenyNone);
  if (!existed)
    return file.Error() == kErrFileNotFound ||
           Fail(trouble, SharedStep::Read, file, kErrFileNotOpen, "open", path);
  char block[4096];
  for (;;) {
    const long r = file.Read(block, sizeof block);
    if (r < 0) return Fail(trouble, SharedStep::Read, file, kErrDiskRead, "read", path);
    if (r == 0) break;
    bytes.append(block, static_cast<size_t>(r));
  }
  file.Close();
  return true;
}

// Writes `bytes` to a new file `fresh` owned like `like`: a stale file of
// that name, or a link planted there, is removed first (only the name; a
// link's target is never touched) and the name created afresh.
bool WriteFresh(const std::string& fresh, const std::string& like, const std::string& bytes,
                const SharedFile& shared, SharedTrouble& trouble, SharedStep step) {
  RemoveFile(fresh);
  DosFile file;
  if (!file.CreateNew(fresh, FileAccess::Write, FileShare::DenyNone))
    return Fail(trouble, step, file, kErrDiskWrite, "create", fresh);
  bool written = TakeOwner(file, like, shared, fresh, trouble, step);
  if (written &&
      !(file.Write(bytes.data(), static_cast<long>(bytes.size())) && file.Sync() && file.Close()))
    written = Fail(trouble, step, file, kErrDiskWrite, "write", fresh);
  if (!written) RemoveFile(fresh);
  return written;
}

}  // namespace

std::string SharedTrouble::Text() const {
  return "cannot " + operation + " " + path + ": " + reason;
}

std::string LockName(const SharedFile& file) {
  return file.lockName.empty() ? Stem(file.name) + ".LCK" : file.lockName;
}

std::string NewName(const SharedFile& file) {
  return file.newName.empty() ? Stem(file.name) + ".NEW" : file.newName;
}

std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

bool CheckShared(const SharedFile& shared, SharedTrouble& trouble) {
  DosFile lock;
  if (!TakeLock(shared, lock, trouble)) return false;
  const std::string fresh = shared.directory + NewName(shared);
  RemoveFile(fresh);
  DosFile file;
  if (!file.CreateNew(fresh, FileAccess::Write, FileShare::DenyNone))
    return Fail(trouble, SharedStep::Write, file, kErrDiskWrite, "create", fresh);
  file.Close();
  RemoveFile(fresh);
  return true;
}

bool ReadShared(const SharedFile& file, std::string& bytes, SharedTrouble& trouble) {
  bool existed = false;
  return ReadWhole(file.directory + file.name, bytes, existed, trouble);
}

bool SaveShared(const SharedFile& shared, const SharedChange& change, SharedTrouble& trouble,
                const std::function<void()>& done) {
  const std::string path = shared.directory + shared.name;
  // One node at a time from here to the rename; the lock goes with `lock`.
  DosFile lock;
  if (!TakeLock(shared, lock, trouble)) return false;
  std::string stored;
  bool existed = false;
  if (!ReadWhole(path, stored, existed, trouble)) return false;
  const SharedWrite result = change(stored, existed);
  if (!result.write) return true;
  const std::string& bytes = result.bytes;
  // The file as it was, beside it, for a change the sysop may regret.
  if ((result.keepOld || shared.keepEveryOld) && !shared.backupName.empty() && existed &&
      !WriteFresh(shared.directory + shared.backupName, path, stored, shared, trouble,
                  SharedStep::Backup))
    return false;
  const std::string fresh = shared.directory + NewName(shared);
  if (!WriteFresh(fresh, existed ? path : DirectoryOf(shared.directory), bytes, shared, trouble,
                  SharedStep::Write))
    return false;
  if (!RenameFile(fresh, path)) {
    trouble = {SharedStep::Write, kErrDiskWrite, "rename " + fresh + " to", path,
               std::strerror(errno)};
    RemoveFile(fresh);
    return false;
  }
  // The rename itself must survive a power cut too. Some file systems
  // cannot flush a directory; the new file is in place all the same.
  SyncDirectory(shared.directory);
  if (done) done();
  return true;
}

}  // namespace zaru
