// TODO(platform): placeholder bodies until the Linux platform is built.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

void InstallLinuxPlatform() {}
void InstallSignalHandlers(void (*)(int, uintptr_t)) {}
OutsideSignal TakePendingSignal() { return OutsideSignal::None; }
uintptr_t ProgramLoadAddress() { return 0; }

int DosErrorFromErrno(int, bool writing) { return writing ? kErrDiskWrite : kErrDiskRead; }
DosFile::DosFile(DosFile&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }
DosFile& DosFile::operator=(DosFile&& other) noexcept {
  fd_ = other.fd_;
  error_ = other.error_;
  other.fd_ = -1;
  return *this;
}
DosFile::~DosFile() {}
bool DosFile::Open(std::string_view, FileAccess, FileShare) { return false; }
bool DosFile::Create(std::string_view, FileAccess, FileShare) { return false; }
long DosFile::Read(void*, long) { return -1; }
bool DosFile::Write(const void*, long) { return false; }
bool DosFile::Seek(long) { return false; }
long DosFile::Position() const { return 0; }
long DosFile::Size() const { return 0; }
bool DosFile::Truncate(long) { return false; }
bool DosFile::Sync() { return false; }
bool DosFile::Close() { return false; }
std::string HostPath(std::string_view path) { return std::string(path); }
bool FileExists(std::string_view) { return false; }
bool RemoveFile(std::string_view) { return false; }
std::string CurrentDirectory() { return "/"; }
bool ChangeDirectory(std::string_view) { return false; }

void HeadlessConsole::PlainWrite(std::string_view bytes, uint8_t attr) {
  Console::PlainWrite(bytes, attr);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}
