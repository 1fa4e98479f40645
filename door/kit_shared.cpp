// The shared-file save: a file every node reads and writes, changed under
// the nodes' lock, merged with what another node saved meanwhile, and
// replaced atomically. Its files are never reached through a link planted
// under their names, a file that is not a plain one is refused, and a file
// a save creates gets the owner and mode of the one it replaces.
//
// A save makes the system calls of the plain way (lock, read, write, flush,
// rename, flush of the directory) and the few its safety needs: a look at
// each file it opens (a plain file, and the owner its replacement takes).
// Each name is tried as written first; its match ignoring case is looked
// for only when nothing stands under the name as written.
#include <cerrno>
#include <cstring>

#include "platform/os.h"
#include "platform/platform.h"
#include "zaru/door.h"

namespace zaru {

namespace {

// The lock is held for a save only (milliseconds); a node that keeps it
// longer than this is taken to be hung. A waiter sleeps in the kernel's
// lock queue, in one wait, and is handed the lock as soon as the holder
// lets go.
constexpr int kLockGiveUpMs = 10000;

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

// A save's files: as given, for the line the sysop reads, and on the host.
struct SaveNames {
  std::string directory, lock, data, fresh;       // as given
  std::string hostDirectory, hostLock, hostData;  // as found
  bool asWritten = true;                          // every name found so far stands as written
};

SaveNames NamesOf(const SharedFile& shared) {
  SaveNames n;
  n.directory = shared.directory;
  n.lock = shared.directory + LockName(shared);
  n.data = shared.directory + shared.name;
  n.fresh = shared.directory + NewName(shared);
  n.hostDirectory = HostForm(shared.directory);
  n.hostLock = HostForm(n.lock);
  n.hostData = HostForm(n.data);
  return n;
}

// After an open found nothing under `host`, the name as HostPath finds it
// (a match ignoring case); false when that is the same name.
bool LookAgain(const DosFile& file, const std::string& given, std::string& host, SaveNames& names) {
  if (file.Error() != kErrFileNotFound && file.Error() != kErrPathNotFound) return false;
  std::string found = HostPath(given);
  if (found == host) return false;
  host = std::move(found);
  names.asWritten = false;
  return true;
}

// The directory's name on the host, for the new file and the flush.
const std::string& HostDirectory(SaveNames& names) {
  if (!names.asWritten) {
    names.hostDirectory = HostPath(names.directory);
    names.asWritten = true;  // found now
  }
  return names.hostDirectory;
}

// A file made by the save gets the owner and mode of the one it replaces:
// a tool run as root must never leave a file the doors' own user cannot
// replace. A door goes on when it cannot (the file is then its own); a
// strict save refuses. `owner` is null when the model cannot be looked at.
bool TakeOwner(DosFile& file, const FileOwner* owner, const std::string& like,
               const SharedFile& shared, const std::string& path, SharedTrouble& trouble,
               SharedStep step) {
  if ((owner && file.TakeOwner(*owner)) || !shared.strictOwner) return true;
  return Fail(trouble, step, file, kErrAccessDenied, "give", path + " the owner of " + like);
}

// Takes the nodes' exclusive lock, waiting while another holder has it.
// Any other failure (a missing or read-only directory, a planted link)
// cannot pass by waiting and fails at once.
bool TakeLock(const SharedFile& shared, SaveNames& names, DosFile& lock, SharedTrouble& trouble) {
  // The lock file stays in place: the data file itself is replaced by
  // rename, so a lock on it would not be seen by the next opener. Its
  // first save makes it; a node that finds it made meanwhile takes it.
  for (int round = 0; round < 2; ++round) {
    bool locked = lock.LockRegular(names.hostLock, kLockGiveUpMs);
    if (!locked && LookAgain(lock, names.lock, names.hostLock, names))
      locked = lock.LockRegular(names.hostLock, kLockGiveUpMs);
    if (locked) return true;
    if (lock.Conflict()) {
      trouble = {SharedStep::Lock, kErrAccessDenied, "take", names.lock,
                 "another node has held it for 10 seconds"};
      return false;
    }
    if (lock.Error() != kErrFileNotFound)
      return Fail(trouble, SharedStep::Lock, lock, kErrAccessDenied, "open", names.lock);
    if (lock.CreateNew(names.hostLock, FileAccess::ReadWrite, FileShare::DenyAll)) {
      FileOwner owner;
      const std::string like = DirectoryOf(names.directory);
      if (TakeOwner(lock, OwnerOf(DirectoryOf(HostDirectory(names)), owner) ? &owner : nullptr,
                    like, shared, names.lock, trouble, SharedStep::Lock))
        return true;
      lock.Close();
      RemoveFoundFile(names.hostLock);
      return false;
    }
    // Another node made it first: it holds the lock, or soon will.
    if (!lock.Conflict() && !FileExists(names.hostLock))
      return Fail(trouble, SharedStep::Lock, lock, kErrAccessDenied, "create", names.lock);
  }
  return Fail(trouble, SharedStep::Lock, lock, kErrAccessDenied, "open", names.lock);
}

// The whole stored file (empty, `existed` false, when there is none) and
// the owner the file that replaces it takes.
bool ReadWhole(SaveNames& names, std::string& bytes, bool& existed, FileOwner& owner,
               SharedTrouble& trouble) {
  bytes.clear();
  DosFile file;
  long size = 0;
  existed = file.OpenToRead(names.hostData, owner, size) ||
            (LookAgain(file, names.data, names.hostData, names) &&
             file.OpenToRead(names.hostData, owner, size));
  if (!existed)
    return file.Error() == kErrFileNotFound ||
           Fail(trouble, SharedStep::Read, file, kErrFileNotOpen, "open", names.data);
  if (!file.ReadAll(bytes, size))
    return Fail(trouble, SharedStep::Read, file, kErrDiskRead, "read", names.data);
  file.Close();
  return true;
}

// Writes `bytes` to a new file `fresh` (`host` on the host) owned like
// `owner`, flushed to disk and closed: a stale file of that name, or a link
// planted there, goes first (only the name; a link's target is never
// touched).
bool WriteFresh(const std::string& host, const std::string& fresh, const FileOwner* owner,
                const std::string& like, const std::string& bytes, const SharedFile& shared,
                SharedTrouble& trouble, SharedStep step) {
  DosFile file;
  if (!file.CreateFresh(host, owner ? owner->mode : 0666))
    return Fail(trouble, step, file, kErrDiskWrite, "create", fresh);
  bool written = TakeOwner(file, owner, like, shared, fresh, trouble, step);
  if (written &&
      !(file.Write(bytes.data(), static_cast<long>(bytes.size())) && file.Sync() && file.Close()))
    written = Fail(trouble, step, file, kErrDiskWrite, "write", fresh);
  if (!written) RemoveFoundFile(host);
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

bool CheckShared(const SharedFile& shared, SharedTrouble& trouble, DosFile* room) {
  SaveNames names = NamesOf(shared);
  DosFile lock;
  if (!TakeLock(shared, names, lock, trouble)) return false;
  const std::string fresh = HostDirectory(names) + NewName(shared);
  DosFile file;
  // The new file's room, taken without a name where the file system can:
  // no entry is made and removed. A name in the way is cleared as a save
  // clears it, to see that it can be.
  bool named = false;
  if (!file.CreateNameless(fresh, named) && !named)
    return Fail(trouble, SharedStep::Write, file, kErrDiskWrite, "create", names.fresh);
  if (named) {
    if (!file.CreateFresh(fresh, 0600))
      return Fail(trouble, SharedStep::Write, file, kErrDiskWrite, "create", names.fresh);
    file.Close();
    RemoveFoundFile(fresh);
  }
  if (room && file.IsOpen()) *room = std::move(file);
  return true;
}

bool ReadShared(const SharedFile& shared, std::string& bytes, SharedTrouble& trouble) {
  SaveNames names = NamesOf(shared);
  bool existed = false;
  FileOwner owner;
  return ReadWhole(names, bytes, existed, owner, trouble);
}

bool SaveShared(const SharedFile& shared, const SharedChange& change, SharedTrouble& trouble,
                const std::function<void()>& done) {
  SaveNames names = NamesOf(shared);
  // One node at a time from here to the rename; the lock goes with `lock`.
  DosFile lock;
  if (!TakeLock(shared, names, lock, trouble)) return false;
  std::string stored;
  bool existed = false;
  FileOwner owner;
  if (!ReadWhole(names, stored, existed, owner, trouble)) return false;
  const SharedWrite result = change(stored, existed);
  if (!result.write) return true;
  const std::string& bytes = result.bytes;
  const std::string& directory = HostDirectory(names);
  // The file as it was, beside it, for a change the sysop may regret.
  if ((result.keepOld || shared.keepEveryOld) && !shared.backupName.empty() && existed &&
      !WriteFresh(HostPath(directory + shared.backupName), shared.directory + shared.backupName,
                  &owner, names.data, stored, shared, trouble, SharedStep::Backup))
    return false;
  // A first file takes the directory's owner.
  const std::string like = existed ? names.data : DirectoryOf(shared.directory);
  const bool known = existed || OwnerOf(DirectoryOf(directory), owner);
  const std::string fresh = directory + NewName(shared);
  if (!WriteFresh(fresh, names.fresh, known ? &owner : nullptr, like, bytes, shared, trouble,
                  SharedStep::Write))
    return false;
  if (!RenameFoundFile(fresh, names.hostData)) {
    trouble = {SharedStep::Write, kErrDiskWrite, "rename " + names.fresh + " to", names.data,
               std::strerror(errno)};
    RemoveFoundFile(fresh);
    return false;
  }
  // What follows a stored save (a history line) goes in before the
  // directory's flush, which then takes it to disk with the rename: written
  // after that flush it would cost one of its own (on a journalling file
  // system, the next save's). Never before the rename: a save cut short
  // there must leave no record of itself.
  if (done) done();
  // The rename itself must survive a power cut too. Some file systems
  // cannot flush a directory; the new file is in place all the same.
  DosFile flushed;
  if (flushed.OpenDirectory(directory)) flushed.Sync();
  flushed.Close();
  return true;
}

}  // namespace zaru
