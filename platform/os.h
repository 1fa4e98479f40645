// The operating system: files with DOS access and sharing modes, DOS path
// forms, case-insensitive names, the program's path, the environment,
// running a command and ending the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class FileAccess { Read, Write, ReadWrite };
// Sharing modes become fcntl locks: deny-write = shared lock, deny-all =
// exclusive lock, so nodes of one system respect each other, also on NFS.
enum class FileShare { DenyNone, DenyWrite, DenyAll };

// Classic DOS error numbers for file operations.
constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyFiles = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrInvalidHandle = 6;
constexpr int kErrDiskRead = 100;
constexpr int kErrDiskWrite = 101;
constexpr int kErrFileNotOpen = 103;

// Maps an errno value to the classic DOS number.
int DosErrorFromErrno(int err, bool writing);

// The owner, group and permission bits a file made to replace another
// takes from it (see DosFile::TakeOwner).
struct FileOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // no set-id bits; of a directory, no search bits either
};

// An open file. Paths are given in DOS or Linux form (see HostPath).
class DosFile {
 public:
  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept;
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile();

  // Opens an existing file. On failure returns false and Error() holds the
  // DOS error number.
  bool Open(std::string_view path, FileAccess access, FileShare share);
  // Creates (or truncates) a file under the name as written.
  bool Create(std::string_view path, FileAccess access, FileShare share);
  // Opens an existing regular file without following a symbolic link (unless
  // told to) and without waiting on a FIFO or a device: anything else is
  // refused. The name as written is opened first; its match ignoring case
  // is looked for only when nothing stands under it. `size` gets the
  // file's size from the look that finds it a regular file.
  bool OpenRegular(std::string_view path, FileAccess access, FileShare share,
                   bool followLinks = false, long* size = nullptr);
  // Creates a file that must not exist yet (a symbolic link planted under
  // the name counts as existing and is left alone).
  bool CreateNew(std::string_view path, FileAccess access, FileShare share);
  // Opens a regular file for appending only, creating it when missing; a
  // symbolic link under the name is not followed, a FIFO not waited on.
  // The name as written is opened first; its match ignoring case is looked
  // for only when nothing stands under it. `size` gets the file's size from
  // the one look at it that finds it a regular file.
  bool OpenAppend(std::string_view path, long& size);
  // Gives this file the owner, group and mode of the file at `like` (not
  // followed when a link), or, when `like` is a directory, its owner and
  // group and its mode without the execute bits. false when the owner
  // cannot be changed; the mode is set all the same.
  bool TakeOwnerOf(std::string_view like);
  // The same with `owner` as the model; changes only what differs.
  bool TakeOwner(const FileOwner& owner);

  // A file replaced whole by several processes in turn, under a lock file
  // (the board). These take host paths as HostPath found them once, so no
  // name is looked up again, and make only the system calls their step
  // needs; none follows a link planted under the name.
  //
  // Opens the regular file `host` for reading and writing and takes its
  // exclusive lock, waiting at most `waitMs` in one wait (Os::WaitForLock)
  // while another open holds it; Conflict() then tells that time ran out.
  bool LockRegular(const std::string& host, int waitMs);
  // Opens the regular file `host` for reading; `owner` and `size` get its
  // owner and mode and its size. Error() is kErrFileNotFound when there is
  // none.
  bool OpenToRead(const std::string& host, FileOwner& owner, long& size);
  // Reads from here to the end into `bytes`: one read when `expected`
  // bytes are left, as the file's size said.
  bool ReadAll(std::string& bytes, long expected);
  // Creates `host` for writing with the permission bits `mode`; a stale
  // file or a link left under the name goes first (only the name).
  bool CreateFresh(const std::string& host, uint32_t mode);
  // Makes, without a name, a file for writing in the directory of `host`:
  // the room a new file under that name takes, with no entry made or
  // removed. When something stands under the name (only making the file
  // itself shows that it can be cleared) or the file system cannot make a
  // file without a name, false with `named` set: make the file itself.
  bool CreateNameless(const std::string& host, bool& named);
  // Opens the directory `host` ("" the current one) to flush its entries
  // to disk after a rename in it (Sync).
  bool OpenDirectory(const std::string& host);
  bool IsOpen() const { return fd_ >= 0; }
  // Reads up to n bytes; returns the count read (0 at the end), -1 on error.
  long Read(void* buf, long n);
  // Writes n bytes; returns false on error (a short write included).
  bool Write(const void* buf, long n);
  // The same at `pos`, in one system call each, the file position left
  // where it was.
  long ReadAt(long pos, void* buf, long n);
  bool WriteAt(long pos, const void* buf, long n);
  bool Seek(long pos);
  long Position() const;
  long Size() const;
  // Opens an existing file for reading while denying others write access,
  // only when `relative` (a host path without "..") resolves, symlinks
  // included, to a file inside the host directory `directory`.
  bool OpenReadBeneath(std::string_view directory, std::string_view relative);
  bool Sync();
  // Lets go of this open's lock; the file stays open.
  bool Unlock();
  bool Close();
  int Error() const { return error_; }
  // The system's reason for the last failure, for a sysop to read.
  const std::string& Reason() const { return reason_; }
  // The last open failed only because another open's sharing mode refused it.
  bool Conflict() const { return conflict_; }
  int Fd() const { return fd_; }

 private:
  bool OpenHost(const std::string& host, FileAccess access, FileShare share, int how,
                long* size = nullptr);
  bool OpenFound(const std::string& host, int flags, FileOwner* owner, long* size);
  long ReadFrom(long pos, void* buf, long n);
  bool WriteFrom(long pos, const void* buf, long n);
  // Closes what was open and forgets the last failure, before an open.
  void BeginOpen(FileAccess access);
  bool Fail(int error, std::string reason);
  int fd_ = -1;
  int error_ = 0;
  bool conflict_ = false;
  std::string reason_;
  FileAccess access_ = FileAccess::Read;
};

// Turns a DOS path into a host path: backslashes become separators, a drive
// prefix ("C:") is dropped, and each name that does not exist as written is
// replaced by the first directory entry that matches it ignoring case.
std::string HostPath(std::string_view path);
// While held, a start's many lookups in the same few directories cost one
// listing each: a directory listed in this hold answers every later lookup
// in it by itself, found or not (FileExists and EntryAt then look no
// further at a name it does not hold), and the current directory is read
// once (ChangeDirectory forgets it). Letting go (false) ends that: a name
// found in a listing is looked at again, one not found is searched for
// afresh, since other nodes make and remove names meanwhile. A new hold
// trusts no listing of an earlier one.
void HoldLookups(bool hold);
// Only the first of those steps: the DOS forms turned into host ones, no
// name looked up.
std::string HostForm(std::string_view path);
bool FileExists(std::string_view path);
// The owner a file made beside `path` takes from it (see FileOwner; a link
// is not followed); false when it cannot be looked at.
bool OwnerOf(std::string_view path, FileOwner& owner);
// What stands under a name (a link not followed when it leads nowhere).
enum class EntryKind { None, File, Directory, Other };
EntryKind EntryAt(std::string_view path);
// True when `directory` + "/" + `relative` resolves, every symlink followed,
// to a path strictly inside the real `directory`; `real` gets that path.
bool ResolvesBeneath(std::string_view directory, std::string_view relative, std::string& real);
bool RemoveFile(std::string_view path);
// Puts `from` in the place of `to` in one step (replacing it when it exists).
bool RenameFile(std::string_view from, std::string_view to);
// The same two for host paths as HostPath found them.
bool RemoveFoundFile(const std::string& host);
bool RenameFoundFile(const std::string& fromHost, const std::string& toHost);
// The system's text for an errno value.
std::string SystemErrorText(int err);
// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they are
// not), so that no file opened later becomes standard input or output.
void OpenStandardDescriptors();
// Current directory (no trailing separator except for the root).
std::string CurrentDirectory();
bool ChangeDirectory(std::string_view path);

// The operating-system services that tests replace.
class Os {
 public:
  virtual ~Os() = default;
  // Full path of the running program file.
  virtual std::string ProgramPath() = 0;
  // An environment variable; `found` tells whether it is set.
  virtual std::string Getenv(const std::string& name, bool* found = nullptr) = 0;
  // Runs a command line through the shell, the terminal handed over; returns
  // its exit status.
  virtual int RunCommand(const std::string& commandLine) = 0;
  // Ends the process with the errorlevel as its exit status.
  [[noreturn]] virtual void Exit(int errorlevel) = 0;
  // Waits for at most about `ms` milliseconds for the exclusive lock of the
  // whole file open on `fd`, and keeps it; false when the time ran out. A
  // node waiting for the board's lock sleeps in the kernel's queue and is
  // handed the lock the moment the holder lets go.
  virtual bool WaitForLock(int fd, int ms) = 0;
};
