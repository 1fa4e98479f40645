// Files with DOS access and sharing modes, DOS path forms and names matched
// without regard to case.
//
// Sharing modes are open-file-description locks (F_OFD_SETLK) over the whole
// file: deny-write holds a shared lock, deny-all an exclusive one, and an
// open for writing fails while another open holds either. These locks belong
// to one open, not to the process, so two opens inside the door conflict as
// two nodes do, and closing one file never drops the lock of another open of
// the same file. They interoperate with the classic record locks that other
// programs and NFS use. A lock needs the matching access on the descriptor
// (shared: readable, exclusive: writable), so the descriptor is opened read
// and write when the lock asks for more than the access does; when the file
// does not allow that, deny-all on a read-only open falls back to a shared
// lock (writers are still kept out) and deny-write on a write-only open to
// an exclusive one. The DOS access mode is still enforced by Read and Write.
// One case the locks cannot see: an open for writing without a sharing mode
// holds no lock, so a later deny-write open does not notice it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/platform.h"

int DosErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EAGAIN:
    case EEXIST:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    default:
      return writing ? kErrDiskWrite : kErrDiskRead;
  }
}

namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "." or "..": a name no listing holds for matching.
bool IsDots(std::string_view n) {
  return (n.size() == 1 || n.size() == 2) && n[0] == '.' && n.back() == '.';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Whether the first `end` bytes of `p` name something: a look at them in
// place, with no copy of the prefix.
bool ExistsUpTo(std::string& p, size_t end) {
  if (end >= p.size()) return Exists(p);
  const char kept = p[end];
  p[end] = '\0';
  const bool there = Exists(p);
  p[end] = kept;
  return there;
}

// The listings of the last few directories searched. A name found in one
// is taken again while it still exists, so that the files read at start,
// looked up several times, cost one listing; a name not in the listing is
// searched for afresh, since another node may have made it meanwhile.
// Under a hold (HoldLookups), a listing taken in that hold answers by
// itself, found or not.
struct Listing {
  std::string dir;
  std::vector<std::string> names;
  unsigned hold = 0;  // the hold it was taken in; 0: none
};
constexpr size_t kListingsKept = 4;
constexpr size_t kListedNamesKept = 256;  // a larger directory is not kept
constexpr size_t kListingBlock = 4096;    // entries read from a directory at once
Listing g_listings[kListingsKept];
size_t g_nextListing = 0;
// The hold in force (0: none), numbered so that a listing of an earlier
// hold is never trusted by a later one.
unsigned g_hold = 0, g_holds = 0;
// The current directory as seen once in the hold; empty: not seen yet.
std::string g_heldDirectory;

const Listing* HeldListing(std::string_view dir) {
  if (g_hold == 0) return nullptr;
  for (const Listing& l : g_listings)
    if (l.hold == g_hold && l.dir == dir) return &l;
  return nullptr;
}

// The name as written when the listing holds it, else the first entry
// that matches it ignoring case; null when none does.
const std::string* MatchListed(const Listing& l, std::string_view name) {
  for (const std::string& n : l.names)
    if (n == name) return &n;
  for (const std::string& n : l.names)
    if (SameIgnoringCase(n, name)) return &n;
  return nullptr;
}

// A match ignoring case has the length of the name it matches, and an
// entry's name is at most NAME_MAX long: `match` has room for it.
bool FindListed(std::string_view dir, std::string_view name, char* match) {
  for (const Listing& l : g_listings) {
    if (l.names.empty() || l.dir != dir) continue;
    std::string path;
    for (const std::string& n : l.names) {
      if (!SameIgnoringCase(n, name)) continue;
      path.assign(dir).append(n);
      if (Exists(path)) return std::memcpy(match, n.data(), n.size()), true;
    }
    return false;
  }
  return false;
}

// The number of entries in a block getdents64 filled.
size_t EntriesIn(const char* block, ssize_t n) {
  size_t count = 0;
  for (ssize_t at = 0; at < n; ++count)
    at += reinterpret_cast<const dirent64*>(block + at)->d_reclen;
  return count;
}

// The first entry of `dir` whose name matches `name` ignoring ASCII case;
// `match` (NAME_MAX bytes) gets its name, which has the length of `name`.
// `listed` tells that the directory was read (or known) and so exists;
// false with it false when the directory cannot be read.
bool FindIgnoringCase(std::string_view dir, std::string_view name, char* match, bool& listed) {
  listed = true;
  // A hold lists each directory afresh once, then answers from that.
  if (const Listing* l = HeldListing(dir)) {
    const std::string* found = MatchListed(*l, name);
    return found && (std::memcpy(match, found->data(), found->size()), true);
  }
  if (g_hold == 0 && FindListed(dir, name, match)) return true;
  Listing listing{std::string(dir), {}, g_hold};
  const int fd =
      ::open(dir.empty() ? "." : listing.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return listed = false;
  bool ok = false, done = false;
  // Read straight into a buffer here: a directory stream's own is a fresh
  // 32 KB of heap for the few entries of a BBS directory.
  alignas(dirent64) char block[kListingBlock];
  while (!done) {
    const ssize_t n = getdents64(fd, block, sizeof block);
    if (n <= 0) break;
    // A BBS directory fits in one block: its names are counted once.
    if (listing.names.empty())
      listing.names.reserve(std::min(EntriesIn(block, n), kListedNamesKept + 1));
    for (ssize_t at = 0; at < n && !done;) {
      const auto* e = reinterpret_cast<const dirent64*>(block + at);
      at += e->d_reclen;
      if (!ok && SameIgnoringCase(e->d_name, name)) {
        std::memcpy(match, e->d_name, name.size());
        ok = true;
      }
      if (listing.names.size() <= kListedNamesKept)
        listing.names.emplace_back(e->d_name);
      else if (ok)
        done = true;  // too large to keep: read no further than the match
    }
  }
  ::close(fd);
  if (listing.names.size() > kListedNamesKept) return ok;
  for (Listing& l : g_listings)
    if (l.dir == dir) {
      l = std::move(listing);  // the newer listing of the same directory
      return ok;
    }
  g_listings[g_nextListing] = std::move(listing);
  g_nextListing = (g_nextListing + 1) % kListingsKept;
  return ok;
}

// Under a hold, the answer of a listing taken in it: the host path `p`
// gets the listed name in place, `absent` when the listing has no such
// name. false when no held listing covers the path (a path with "." or
// ".." parts or doubled separators is left to the full lookup).
bool LookUpHeld(std::string& p, bool& absent) {
  if (g_hold == 0 || p.empty() || p.back() == '/') return false;
  const size_t slash = p.rfind('/');
  const size_t cut = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(p).substr(cut);
  if (IsDots(name)) return false;
  const Listing* l = HeldListing(std::string_view(p).substr(0, cut));
  if (!l) return false;
  const std::string* found = MatchListed(*l, name);
  absent = !found;
  if (found) std::memcpy(p.data() + cut, found->data(), found->size());  // of the name's length
  return true;
}

// Locks the whole file without waiting; false on a conflict.
bool LockWhole(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
  if (errno != EINVAL) return false;
  // A kernel without open-file-description locks: classic record locks.
  return fcntl(fd, F_SETLK, &fl) == 0;
}

// True when another open holds a lock that conflicts with `type`: a writer
// must not come in under a deny-write or deny-all, a reader not under a
// deny-all.
bool LockedByOthers(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    if (errno != EINVAL) return false;
    fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &fl) != 0) return false;
  }
  return fl.l_type != F_UNLCK;
}

int AccessFlags(FileAccess access) {
  switch (access) {
    case FileAccess::Read:
      return O_RDONLY;
    case FileAccess::Write:
      return O_WRONLY;
    case FileAccess::ReadWrite:
      break;
  }
  return O_RDWR;
}

// How OpenHost opens.
constexpr int kExisting = 0, kCreateTruncate = 1, kExistingRegular = 2, kCreateExclusive = 3,
              kExistingRegularFollowed = 4;

// Error 3 rather than 2 when the directory of a missing file is missing too.
int OpenError(int err, const std::string& host) {
  if (err == ENOENT) {
    const size_t slash = host.rfind('/');
    if (slash != std::string::npos && slash > 0 && !Exists(host.substr(0, slash)))
      return kErrPathNotFound;
  }
  return DosErrorFromErrno(err, false);
}

}  // namespace

std::string HostForm(std::string_view path) {
  std::string p(path);
  if (p.size() >= 2 && p[1] == ':' && IsDriveLetter(p[0])) p.erase(0, 2);
  // Searched for rather than tested byte by byte: most paths come in host form.
  for (size_t at = p.find('\\'); at != std::string::npos; at = p.find('\\', at + 1)) p[at] = '/';
  return p;
}

void HoldLookups(bool hold) {
  g_hold = hold ? ++g_holds : 0;
  g_heldDirectory.clear();
}

namespace {

// Where the name that starts at `at` in `p` ends.
size_t NameEnd(const std::string& p, size_t at) {
  const size_t end = p.find('/', at);
  return end == std::string::npos ? p.size() : end;
}

// The name at `at` in `p` becomes the first entry of the directory before
// it that matches it ignoring case (of the same length, so in place); false
// when none does. `changed` is set when the entry is spelled otherwise.
bool MatchName(std::string& p, size_t at, bool& listed, bool& changed) {
  const std::string_view name(p.data() + at, NameEnd(p, at) - at);
  char match[NAME_MAX + 1];
  if (!FindIgnoringCase(std::string_view(p.data(), at), name, match, listed)) return false;
  if (std::memcmp(match, name.data(), name.size()) != 0) {
    std::memcpy(p.data() + at, match, name.size());
    changed = true;
  }
  return true;
}

// Step 2 of HostPath on the host form `p`, in place: component by
// component, keep a name that exists as written, else take the first
// directory entry that matches it ignoring case. `missing`: the whole path
// as written was just seen not to exist. True when `p` was changed.
bool LookUp(std::string& p, bool missing) {
  // A doubled separator is one, as the system reads it.
  const size_t given = p.size();
  p.erase(std::unique(p.begin(), p.end(), [](char a, char b) { return a == '/' && b == '/'; }),
          p.end());
  bool changed = p.size() != given;
  const size_t first = p[0] == '/' ? 1 : 0;
  size_t count = 0, last = 0;  // the names, and where the last one starts
  for (size_t at = first; at < p.size(); at = NameEnd(p, at) + 1) ++count, last = at;
  // The names known to exist as written: all of them when the whole path
  // does, all but the last when its directory does (each start of a path
  // that exists exists too). One look, and a listing of the directory as
  // written, which also tells that it exists, instead of one look per name.
  if (!missing && Exists(p)) return changed;
  size_t known = 0;
  const std::string_view lastName(p.data() + last, NameEnd(p, last) - last);
  if (count > 1 && !IsDots(lastName)) {
    bool listed = false;
    MatchName(p, last, listed, changed);
    if (listed) return changed;
    if (ExistsUpTo(p, last)) known = count - 1;  // there, but not to be read
  }
  bool parentExists = true;
  size_t i = 0;
  for (size_t at = first; at < p.size(); at = NameEnd(p, at) + 1, ++i) {
    const size_t end = NameEnd(p, at);
    const std::string_view name(p.data() + at, end - at);
    // The last name below a directory that exists as written has been
    // looked at with the whole path.
    const bool lookedAt = i == known && known + 1 == count;
    if (i >= known && parentExists && !IsDots(name) && (lookedAt || !ExistsUpTo(p, end))) {
      bool listed = false;
      if (!MatchName(p, at, listed, changed)) parentExists = false;  // nothing below it can exist
    }
  }
  return changed;
}

}  // namespace

std::string HostPath(std::string_view path) {
  // 1. DOS forms: a drive prefix goes, backslashes become separators.
  std::string p = HostForm(path);
  bool absent;
  if (!p.empty() && !LookUpHeld(p, absent)) LookUp(p, false);
  return p;
}

namespace {

// What stands under `path` as written, a link followed, unless a hold's
// listing answers for it: a name that stands so is the one a lookup gives,
// so one look does for both. Otherwise `host` gets the name the lookup
// gives, empty when nothing stands under it, as written or matched.
bool LookAtName(std::string_view path, struct stat& st, std::string& host) {
  host = HostForm(path);
  bool absent = false;
  if (host.empty()) return false;
  if (LookUpHeld(host, absent)) {
    if (absent) host.clear();
    return false;
  }
  const bool missing = lstat(host.c_str(), &st) != 0;
  if (!missing && (!S_ISLNK(st.st_mode) || stat(host.c_str(), &st) == 0)) return true;
  // Seen missing as written, with no match: no second look.
  if (!LookUp(host, missing) && missing) host.clear();
  return false;
}

}  // namespace

bool FileExists(std::string_view path) {
  struct stat st;
  std::string host;
  if (LookAtName(path, st, host)) return !S_ISDIR(st.st_mode);
  return !host.empty() && stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

EntryKind EntryAt(std::string_view path) {
  struct stat st;
  std::string host;
  if (!LookAtName(path, st, host) &&
      (host.empty() || (stat(host.c_str(), &st) != 0 && lstat(host.c_str(), &st) != 0)))
    return EntryKind::None;
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

bool RemoveFile(std::string_view path) { return RemoveFoundFile(HostPath(path)); }

bool RenameFile(std::string_view from, std::string_view to) {
  return RenameFoundFile(HostPath(from), HostPath(to));
}

bool RemoveFoundFile(const std::string& host) { return unlink(host.c_str()) == 0; }

bool RenameFoundFile(const std::string& fromHost, const std::string& toHost) {
  return std::rename(fromHost.c_str(), toHost.c_str()) == 0;
}

namespace {

// A directory's search bits mean nothing on a data file; set-id bits are
// never copied.
FileOwner OwnerFromStat(const struct stat& st) {
  return {st.st_uid, st.st_gid,
          static_cast<uint32_t>(st.st_mode & (S_ISDIR(st.st_mode) ? 0666 : 0777))};
}

}  // namespace

bool OwnerOf(std::string_view path, FileOwner& owner) {
  struct stat st;
  if (lstat(HostPath(path).c_str(), &st) != 0) return false;
  owner = OwnerFromStat(st);
  return true;
}

std::string SystemErrorText(int err) { return std::strerror(err); }

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Where even /dev/null is missing, a directory holds the place: no
    // write can land in it.
    if (::open("/dev/null", O_RDWR) != fd) ::open("/", O_RDONLY | O_DIRECTORY);
  }
}

std::string CurrentDirectory() {
  if (!g_heldDirectory.empty()) return g_heldDirectory;
  // On the stack first: a path as long as PATH_MAX is rare.
  char first[PATH_MAX];
  std::string cwd;
  if (getcwd(first, sizeof first)) {
    cwd = first;
  } else {
    if (errno != ERANGE) return ".";
    std::vector<char> buf(2 * sizeof first);
    while (!getcwd(buf.data(), buf.size())) {
      if (errno != ERANGE) return ".";
      buf.resize(buf.size() * 2);
    }
    cwd = buf.data();
  }
  if (g_hold != 0) g_heldDirectory = cwd;
  return cwd;
}

bool ChangeDirectory(std::string_view path) {
  const std::string host = HostPath(path);
  if (host.empty() || chdir(host.c_str()) != 0) return false;
  // What the hold saw of the directory left behind no longer holds.
  g_heldDirectory.clear();
  for (Listing& l : g_listings)
    if (l.dir.empty() || l.dir[0] != '/') l.hold = 0;
  return true;
}

DosFile::DosFile(DosFile&& other) noexcept
    : fd_(other.fd_), error_(other.error_), access_(other.access_) {
  other.fd_ = -1;
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    error_ = other.error_;
    access_ = other.access_;
    other.fd_ = -1;
  }
  return *this;
}

DosFile::~DosFile() {
  if (fd_ >= 0) ::close(fd_);
}

void DosFile::BeginOpen(FileAccess access) {
  if (fd_ >= 0) Close();
  error_ = 0;
  conflict_ = false;
  reason_.clear();
  access_ = access;
}

bool DosFile::Fail(int error, std::string reason) {
  error_ = error;
  reason_ = std::move(reason);
  return false;
}

bool DosFile::OpenHost(const std::string& host, FileAccess access, FileShare share, int how,
                       long* size) {
  BeginOpen(access);
  // A file of the door's own is never reached through a planted link, and
  // a FIFO in its place must not hang the open.
  int base = O_CLOEXEC;
  if (how == kCreateTruncate) base |= O_CREAT;
  if (how == kCreateExclusive) base |= O_CREAT | O_EXCL | O_NOFOLLOW;
  const bool regular = how == kExistingRegular || how == kExistingRegularFollowed;
  if (regular) base |= O_NONBLOCK | O_NOCTTY;
  if (how == kExistingRegular) base |= O_NOFOLLOW;
  // 1. The descriptor: the access asked for, widened to what the lock needs.
  int flags = AccessFlags(access);
  short lock = F_UNLCK;
  if (share == FileShare::DenyWrite) lock = F_RDLCK;
  if (share == FileShare::DenyAll) lock = F_WRLCK;
  const bool widen =
      (lock == F_RDLCK && flags == O_WRONLY) || (lock == F_WRLCK && flags == O_RDONLY);
  int fd = widen ? ::open(host.c_str(), O_RDWR | base, 0666) : -1;
  if (fd < 0 && !(widen && errno == EEXIST)) {
    if (widen) lock = (lock == F_RDLCK) ? F_WRLCK : F_RDLCK;  // the fallback above
    fd = ::open(host.c_str(), flags | base, 0666);
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && (base & O_NOFOLLOW))
      return Fail(kErrAccessDenied, "a symbolic link, which is not followed");
    return Fail(OpenError(err, host), SystemErrorText(err));
  }
  if (regular) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Fail(kErrAccessDenied, "not a regular file");
    }
    // O_NONBLOCK means nothing to a regular file's reads and writes: it stays.
    if (size) *size = static_cast<long>(st.st_size);
  }
  // 2. The sharing mode, and respect for the others' modes. A lock taken
  // proves what it conflicts with is absent; the rest is asked.
  const short probe = access != FileAccess::Read ? F_WRLCK : F_RDLCK;
  if ((lock != F_UNLCK && !LockWhole(fd, lock)) ||
      (lock != F_WRLCK && lock != probe && LockedByOthers(fd, probe))) {
    ::close(fd);
    conflict_ = true;
    return Fail(kErrAccessDenied, "in use by another program");
  }
  // 3. Creating truncates, but only once the lock is ours.
  if (how == kCreateTruncate && ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(DosErrorFromErrno(err, true), SystemErrorText(err));
  }
  fd_ = fd;
  return true;
}

bool DosFile::Open(std::string_view path, FileAccess access, FileShare share) {
  return OpenHost(HostPath(path), access, share, kExisting);
}

bool DosFile::Create(std::string_view path, FileAccess access, FileShare share) {
  // HostPath keeps the name as written when no entry matches it.
  return OpenHost(HostPath(path), access, share, kCreateTruncate);
}

bool DosFile::OpenRegular(std::string_view path, FileAccess access, FileShare share,
                          bool followLinks, long* size) {
  const int how = followLinks ? kExistingRegularFollowed : kExistingRegular;
  // The name as written first: it wins over a case match, and stands so in
  // one open, with no look before it.
  const std::string written = HostForm(path);
  if (OpenHost(written, access, share, how, size)) return true;
  if (error_ != kErrFileNotFound && error_ != kErrPathNotFound) return false;
  const std::string host = HostPath(path);
  return host != written && OpenHost(host, access, share, how, size);
}

bool DosFile::OpenAppend(std::string_view path, long& size) {
  // No sharing mode is asked or respected: only appends, whole lines each,
  // go to such a file, and its writers take turns under a lock of their own.
  const std::string host = HostForm(path);
  constexpr int kAppend = O_WRONLY | O_APPEND;
  if (OpenFound(host, kAppend, nullptr, &size)) return true;
  if (error_ != kErrFileNotFound && error_ != kErrPathNotFound) return false;
  // Nothing under the name as written: its match ignoring case, else a new
  // file under the name as written (HostPath keeps it when none matches).
  return OpenFound(HostPath(path), kAppend | O_CREAT, nullptr, &size);
}

bool DosFile::CreateNew(std::string_view path, FileAccess access, FileShare share) {
  return OpenHost(HostPath(path), access, share, kCreateExclusive);
}

bool DosFile::TakeOwnerOf(std::string_view like) {
  if (fd_ < 0) return Fail(kErrFileNotOpen, "not open");
  FileOwner owner;
  if (!OwnerOf(like, owner)) {
    const int err = errno;
    return Fail(DosErrorFromErrno(err, true), HostPath(like) + ": " + SystemErrorText(err));
  }
  return TakeOwner(owner);
}

bool DosFile::TakeOwner(const FileOwner& owner) {
  if (fd_ < 0) return Fail(kErrFileNotOpen, "not open");
  struct stat mine;
  if (fstat(fd_, &mine) != 0) return Fail(DosErrorFromErrno(errno, true), SystemErrorText(errno));
  bool owned = true;
  if ((mine.st_uid != owner.uid || mine.st_gid != owner.gid) &&
      fchown(fd_, owner.uid, owner.gid) != 0) {
    owned = false;
    Fail(DosErrorFromErrno(errno, true), SystemErrorText(errno));
    // A member of the group can at least hand it that, so that the other
    // users of a shared directory still get in.
    if (mine.st_gid != owner.gid) (void)fchown(fd_, static_cast<uid_t>(-1), owner.gid);
  }
  // A change of owner may clear set-id bits, never permission bits: the
  // mode read before stands.
  if ((mine.st_mode & 07777) != owner.mode && fchmod(fd_, owner.mode) != 0)
    return Fail(DosErrorFromErrno(errno, true), SystemErrorText(errno));
  return owned;
}

// Reads and writes at `pos`, or at the file position when it is -1.
long DosFile::ReadFrom(long pos, void* buf, long n) {
  if (fd_ < 0) return error_ = kErrFileNotOpen, -1;
  if (access_ == FileAccess::Write) return error_ = kErrAccessDenied, -1;
  long done = 0;
  while (done < n) {
    char* to = static_cast<char*>(buf) + done;
    const auto left = static_cast<size_t>(n - done);
    const ssize_t r = pos < 0 ? ::read(fd_, to, left) : ::pread(fd_, to, left, pos + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      return reason_ = SystemErrorText(errno), error_ = DosErrorFromErrno(errno, false), -1;
    if (r == 0) break;
    done += r;
  }
  return done;
}

bool DosFile::WriteFrom(long pos, const void* buf, long n) {
  if (fd_ < 0) return error_ = kErrFileNotOpen, false;
  if (access_ == FileAccess::Read) return error_ = kErrAccessDenied, false;
  long done = 0;
  while (done < n) {
    const char* from = static_cast<const char*>(buf) + done;
    const auto left = static_cast<size_t>(n - done);
    const ssize_t w = pos < 0 ? ::write(fd_, from, left) : ::pwrite(fd_, from, left, pos + done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      reason_ = w < 0 ? SystemErrorText(errno) : "nothing written";
      return error_ = (w < 0 ? DosErrorFromErrno(errno, true) : kErrDiskWrite), false;
    }
    done += w;
  }
  return true;
}

long DosFile::Read(void* buf, long n) { return ReadFrom(-1, buf, n); }

bool DosFile::Write(const void* buf, long n) { return WriteFrom(-1, buf, n); }

long DosFile::ReadAt(long pos, void* buf, long n) {
  if (pos < 0) return error_ = kErrDiskRead, -1;
  return ReadFrom(pos, buf, n);
}

bool DosFile::WriteAt(long pos, const void* buf, long n) {
  if (pos < 0) return error_ = kErrDiskWrite, false;
  return WriteFrom(pos, buf, n);
}

bool DosFile::Seek(long pos) {
  if (fd_ < 0) return error_ = kErrFileNotOpen, false;
  if (pos < 0 || lseek(fd_, pos, SEEK_SET) < 0) return error_ = kErrDiskRead, false;
  return true;
}

long DosFile::Position() const {
  if (fd_ < 0) return -1;
  return static_cast<long>(lseek(fd_, 0, SEEK_CUR));
}

long DosFile::Size() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

bool DosFile::Sync() {
  if (fd_ < 0) return error_ = kErrFileNotOpen, false;
  if (fsync(fd_) != 0 && errno != EINVAL)
    return Fail(DosErrorFromErrno(errno, true), SystemErrorText(errno));
  return true;
}

bool DosFile::Unlock() {
  if (fd_ < 0) return error_ = kErrFileNotOpen, false;
  if (!LockWhole(fd_, F_UNLCK)) return Fail(kErrAccessDenied, SystemErrorText(errno));
  return true;
}

bool DosFile::Close() {
  if (fd_ < 0) return error_ = kErrFileNotOpen, false;
  const int fd = fd_;
  fd_ = -1;
  // Closing ends this open's lock; other opens keep theirs.
  if (::close(fd) != 0 && errno != EINTR)
    return Fail(DosErrorFromErrno(errno, true), SystemErrorText(errno));
  return true;
}

// ---- A file replaced whole, under a lock file ----

// Opens `host` as a regular file with `flags`, not following a link and
// not waiting on a FIFO (O_NONBLOCK means nothing to a regular file's reads
// and writes, so it stays); `owner` and `size` get what fstat says.
bool DosFile::OpenFound(const std::string& host, int flags, FileOwner* owner, long* size) {
  const int mode = flags & O_ACCMODE;
  BeginOpen(mode == O_RDONLY   ? FileAccess::Read
            : mode == O_WRONLY ? FileAccess::Write
                               : FileAccess::ReadWrite);
  const int fd = ::open(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) return Fail(kErrAccessDenied, "a symbolic link, which is not followed");
    return Fail(OpenError(err, host), SystemErrorText(err));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(kErrAccessDenied, "not a regular file");
  }
  if (owner) *owner = OwnerFromStat(st);
  if (size) *size = static_cast<long>(st.st_size);
  fd_ = fd;
  return true;
}

bool DosFile::LockRegular(const std::string& host, int waitMs) {
  if (!OpenFound(host, O_RDWR, nullptr, nullptr)) return false;
  if (LockWhole(fd_, F_WRLCK)) return true;
  const int err = errno;
  // Only a holder is waited for; any other failure cannot pass by waiting.
  if ((err == EAGAIN || err == EACCES) && Sys().os->WaitForLock(fd_, waitMs)) return true;
  ::close(fd_);
  fd_ = -1;
  if (err != EAGAIN && err != EACCES) return Fail(kErrAccessDenied, SystemErrorText(err));
  conflict_ = true;
  return Fail(kErrAccessDenied, "in use by another program");
}

bool DosFile::OpenToRead(const std::string& host, FileOwner& owner, long& size) {
  return OpenFound(host, O_RDONLY, &owner, &size);
}

bool DosFile::ReadAll(std::string& bytes, long expected) {
  bytes.clear();
  if (fd_ < 0) return Fail(kErrFileNotOpen, "not open");
  // One byte more than expected finds the end in the same read; a file
  // that grew meanwhile is read on.
  size_t asked = static_cast<size_t>(expected < 0 ? 0 : expected) + 1;
  bytes.resize(asked);
  size_t got = 0;
  for (;;) {
    const ssize_t r = ::read(fd_, bytes.data() + got, asked - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      bytes.clear();
      return Fail(DosErrorFromErrno(err, false), SystemErrorText(err));
    }
    got += static_cast<size_t>(r);
    if (r == 0 || (got < asked && static_cast<long>(got) == expected)) break;
    if (got == asked) bytes.resize(asked *= 2);
  }
  bytes.resize(got);
  return true;
}

bool DosFile::CreateFresh(const std::string& host, uint32_t mode) {
  BeginOpen(FileAccess::Write);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(host.c_str(), flags, static_cast<mode_t>(mode));
  // A file a save left when it was cut short, or a link: only the name goes.
  if (fd < 0 && errno == EEXIST && RemoveFoundFile(host))
    fd = ::open(host.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) {
    const int err = errno;
    return Fail(OpenError(err, host), SystemErrorText(err));
  }
  fd_ = fd;
  return true;
}

bool DosFile::CreateNameless(const std::string& host, bool& named) {
  BeginOpen(FileAccess::Write);
  named = true;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0 || errno != ENOENT) return false;
  const size_t slash = host.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : host.substr(0, slash + 1);
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    // EISDIR: a kernel that does not know the flag.
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return false;
    named = false;
    return Fail(OpenError(err, host), SystemErrorText(err));
  }
  named = false;
  fd_ = fd;
  return true;
}

bool DosFile::OpenDirectory(const std::string& host) {
  BeginOpen(FileAccess::Read);
  const int fd = ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Fail(OpenError(err, host), SystemErrorText(err));
  }
  fd_ = fd;
  return true;
}

// ---- Opening a file beneath a directory ----

namespace {

// The descriptor of `relative` opened for reading beneath `directory` by
// the kernel (openat2, RESOLVE_BENEATH): no "..", absolute name or symlink
// may lead out. -1 with errno set; ENOSYS or EPERM when the kernel (or a
// sandbox's filter) does not offer openat2.
int OpenAt2Beneath(const std::string& directory, const std::string& relative) {
  const int dirFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  do {
    fd = static_cast<int>(syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how));
  } while (fd < 0 && errno == EINTR);
  const int err = errno;
  ::close(dirFd);
  errno = err;
  return fd;
}

}  // namespace

bool ResolvesBeneath(std::string_view directory, std::string_view relative, std::string& real) {
  real.clear();
  char* root = realpath(std::string(directory).c_str(), nullptr);
  if (!root) return false;
  const std::string rootPath = root;
  std::free(root);
  char* file = realpath((rootPath + "/" + std::string(relative)).c_str(), nullptr);
  if (!file) return false;
  real = file;
  std::free(file);
  const size_t n = rootPath == "/" ? 0 : rootPath.size();
  return real.size() > n + 1 && real.compare(0, n, rootPath, 0, n) == 0 && real[n] == '/';
}

bool DosFile::OpenReadBeneath(std::string_view directory, std::string_view relative) {
  if (fd_ >= 0) Close();
  error_ = 0;
  access_ = FileAccess::Read;
  const std::string root = HostPath(directory), rel(relative);
  int fd = OpenAt2Beneath(root, rel);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // Without openat2 the real path is checked first; the last name is then
    // opened without following a link, so only a directory swapped in
    // between the check and the open could lead out.
    std::string real;
    if (ResolvesBeneath(root, rel, real))
      fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    else if (!real.empty())
      errno = EXDEV;  // it resolved, but outside
  }
  if (fd < 0) {
    // EXDEV: the name leads out of the directory.
    error_ = errno == EXDEV ? kErrAccessDenied : OpenError(errno, root + "/" + rel);
    return false;
  }
  // Opened without waiting, so that a FIFO cannot hang the door; only a
  // regular file is read.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error_ = kErrAccessDenied;
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!LockWhole(fd, F_RDLCK)) {
    ::close(fd);
    error_ = kErrAccessDenied;
    return false;
  }
  fd_ = fd;
  return true;
}
