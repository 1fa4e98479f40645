// Door exit: hands the caller back to the BBS at every end of the program.
// Deliberate changes: while DoorExit runs, the sysop hotkeys and the
// watchdogs are stopped, so that the output it still flushes cannot end the
// door a second time and skip the write-back of the record. The record is
// written back before the link is released, so that a failed write-back is
// still told to the caller; it is also told on standard error and in the
// log, and the exit then goes on (the link released, the console given
// back) and ends with errorlevel 0. A DOOR32.SYS session that ends before
// the door started (its board could not be loaded) tells the caller so in
// one line, instead of leaving a blank screen.
#include "door/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/device.h"
#include "platform/os.h"
#include "platform/platform.h"

namespace {

bool ExitStarted = false;      // DoorExit has begun; a later end exits at once
int EndingErrorlevel = 0;      // the errorlevel the first end asked for
bool WriteBackFailed = false;  // the exit ends with errorlevel 0
std::string WriteBackFailure;  // its line for standard error
int FaultNumber = 0;
bool FaultAddressKnown = false;
uint32_t FaultAddress = 0;  // relative to the program's load address

constexpr int kStatusLineOff = 10;
// How long the line of a failed start may take to reach the caller.
constexpr int64_t kFailedStartDrainMs = 2000;
constexpr int kFailedStartPollMs = 20;

uint32_t RelativeAddress(uintptr_t address) {
  const uintptr_t load = ProgramLoadAddress();
  return static_cast<uint32_t>(address >= load ? address - load : address);
}

int FaultOf(const DosFile& file, int fallback) {
  return file.Error() != 0 ? file.Error() : fallback;
}

// "HH:MM", as the BBS stores a time of day.
std::string TimeOfDayText(const DateTime& t) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
  return text;
}

// Why a DOS error number failed an open, in the sysop's words.
const char* DosErrorText(int error) {
  switch (error) {
    case kErrFileNotFound:
      return "file not found";
    case kErrPathNotFound:
      return "path not found";
    case kErrTooManyFiles:
      return "too many open files";
    case kErrAccessDenied:
      return "access denied or in use by another program";
    default:
      return "error";
  }
}

// A descriptor held from the record's read to its write-back: an end that
// comes while the board holds all the others (an outside signal in the
// middle of a save) still finds one to write the caller's record with.
DosFile ExitReserve;

// Step 3 of the write-back: the two lines and three bells for the caller
// and the local screen (the link is still open), and one line with the
// reason in the log and, once the sysop's terminal is given back (so that
// it stays in sight), on standard error.
void ShowWriteBackFailure(int error) {
  const std::string& path = DoorSession.ExitInfoPath;
  const std::string line = "Error while opening: " + path + " (Write)";
  WriteBackFailure = line + ": " + DosErrorText(error) + " (" + std::to_string(error) + ")";
  WriteLog(WriteBackFailure);
  WriteLine("Error while opening: ", SafeText(path), " (Write)");
  WriteLine("Please check this out and run again.");
  Write("\a\a\a");
  LinkDrain();
}

// Steps 2 to 5; false when the file cannot be opened (the failure shown).
bool WriteBack() {
  if (ExitReserve.IsOpen()) ExitReserve.Close();  // its descriptor is the write-back's
  // 2. No other program may open it while we write.
  DosFile file;
  if (!file.Open(DoorSession.ExitInfoPath, FileAccess::ReadWrite, FileShare::DenyAll)) {
    // 3.
    ShowWriteBackFailure(file.Error());
    return false;
  }
  // 4.
  DoorSession.ExitInfo.SetExitTime(TimeOfDayText(Sys().clock->Now()));
  // 5. In place: the file is never truncated, so a longer one keeps its tail.
  if (!file.Seek(0)) RunTimeFault(FaultOf(file, kErrDiskWrite));
  if (!file.Write(DoorSession.ExitInfo.bytes.data(), ExitInfoRecord::kSize))
    RunTimeFault(FaultOf(file, kErrDiskWrite));
  // On the disk before the BBS reads it back, even if this machine or the
  // network disk goes down right after we return.
  if (!file.Sync()) RunTimeFault(FaultOf(file, kErrDiskWrite));
  if (!file.Close()) RunTimeFault(FaultOf(file, kErrDiskWrite));
  return true;
}

// A DOOR32.SYS session that ends before the door started (the board could
// not be loaded: a read-only door directory, say) would leave the caller
// looking at a blank screen until the host's menu comes back: the caller's
// link is opened just long enough for one line. Only the driver is used, so
// that nothing here can end the door a second time.
void TellCallerOfFailedStart() {
  if (DoorSession.DoorStarted || !DoorSession.Door32Session || EndingErrorlevel == 0) return;
  if (!Door32Remote()) return;  // a local call: the line is on the sysop's screen already
  SerialDriver& link = *Sys().serial;
  link.SetDoor32Handle(DoorSession.Door32.commHandle);
  if (link.Init(0) != kFossilSignature) return;
  const std::string line = "\r\nSorry, the door cannot start now (error " +
                           std::to_string(EndingErrorlevel) + "). Please tell the sysop.\r\n";
  link.SendBytes(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  const int64_t deadline = Sys().clock->SteadyMs() + kFailedStartDrainMs;
  for (;;) {
    link.Flush();
    const uint16_t status = link.Status();
    if ((status & kStatusCarrier) == 0 || (status & kStatusOutputEmpty) != 0) break;
    if (Sys().clock->SteadyMs() >= deadline) break;
    Sys().clock->IdleWait(kFailedStartPollMs, -1, -1);
  }
  link.Deinit();
}

}  // namespace

void EndDoor(int errorlevel) {
  if (!ExitStarted) {
    ExitStarted = true;
    EndingErrorlevel = errorlevel;
    DoorExit();
  }
  Sys().os->Exit(WriteBackFailed ? 0 : errorlevel);
  std::abort();  // Exit never returns; the call through the seam hides that
}

[[gnu::noinline]] void RunTimeFault(int faultNumber) {
  const auto address =
      reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
  RunTimeFaultAt(faultNumber, address);
}

void RunTimeFaultAt(int faultNumber, uintptr_t address) {
  // A fault inside DoorExit is not logged: its remaining steps do not run.
  if (!ExitStarted) {
    FaultNumber = faultNumber;
    FaultAddress = RelativeAddress(address);
    FaultAddressKnown = true;
  }
  EndDoor(faultNumber);
}

std::string FileFaultText(int faultNumber, std::string_view operation, std::string_view path,
                          std::string_view reason) {
  return "Runtime error " + std::to_string(faultNumber) + ": cannot " + std::string(operation) +
         " " + std::string(path) + ": " + std::string(reason);
}

[[gnu::noinline]] void FileFault(int faultNumber, std::string_view operation, std::string_view path,
                                 std::string_view reason) {
  const std::string line = FileFaultText(faultNumber, operation, path, reason);
  // Standard error reaches the BBS's own log even when the door has no
  // screen and its log is not yet known.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (DoorSession.DoorStarted && !ExitStarted) WriteLog(line);
  const auto address =
      reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
  RunTimeFaultAt(faultNumber, address);
}

std::string RunTimeErrorText(int faultNumber, uint32_t address) {
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", static_cast<unsigned>(address >> 16),
                static_cast<unsigned>(address & 0xFFFF));
  return "Runtime error " + std::to_string(faultNumber) + " at " + where +
         " within door, back to the BBS.";
}

void (*DoorLastStep)() = nullptr;

void DoorExit() {
  // An end in the middle of the start: the exit's own lookups see the
  // directories as they are now.
  HoldLookups(false);
  // 1. Before the start got past BBS detection only the directory is undone.
  if (DoorSession.DoorStarted) {
    HotkeyDispatchOpen = false;
    TimeChargingSuspended = true;
    // The door's own step first, with the link and the screens still up;
    // once only, even when it ends the door itself.
    if (void (*step)() = DoorLastStep) {
      DoorLastStep = nullptr;
      step();
    }
    // 2. The record carries back the page that was showing.
    ExitInfoRecord& record = DoorSession.ExitInfo;
    const uint8_t page = record.StatusPage();
    StatusLine(kStatusLineOff);
    record.SetStatusPage(page);
    // 3.
    if (FaultNumber > 0 && FaultAddressKnown) WriteLog(RunTimeErrorText(FaultNumber, FaultAddress));
    // 4.
    if (LinkCarrier()) {
      OutFlush();
      LinkDrain();
    }
    // 7. While the link is still open. Ends the program at once when the
    // record was never read; a DOOR32.SYS session writes nothing back.
    if (!DoorSession.Door32Session) {
      if (!DoorSession.ExitInfoLoaded) EndDoor(0);
      WriteBackFailed = !WriteBack();
    }
    // 5. Released, never hung up: the BBS goes on with the caller.
    if (!DoorSession.LocalMode) LinkClose();
    // 6.
    CloseLanguage();
    // 8. The plain console again, and the sysop's terminal given back.
    if (DoorSession.OutputInstalled) {
      RestoreConsoleOutput();
      DoorSession.OutputInstalled = false;
    }
    Sys().console->Suspend();
    if (WriteBackFailed) {
      std::fprintf(stderr, "%s\n", WriteBackFailure.c_str());
      std::fflush(stderr);
    }
    // 9.
    ClearUserDoes();
  }
  TellCallerOfFailedStart();
  // 10. There is no speaker to silence.
  if (!DoorSession.StartDirectory.empty()) ChangeDirectory(DoorSession.StartDirectory);
  // 11. No exit step was installed before ours; the process exit follows.
}

void HoldExitReserve(DosFile& read) {
  // The read's own descriptor, its lock let go, serves as well as a new
  // open of the same file would.
  if (!ExitReserve.IsOpen() && read.Unlock()) {
    ExitReserve = std::move(read);
    return;
  }
  if (read.IsOpen()) read.Close();
  if (!ExitReserve.IsOpen())
    ExitReserve.Open(DoorSession.ExitInfoPath, FileAccess::Read, FileShare::DenyNone);
}

void WriteExitInfo() {
  // No host reads DOOR32.SYS back: a DOOR32.SYS session writes nothing.
  if (DoorSession.Door32Session) return;
  // 1.
  if (!DoorSession.ExitInfoLoaded) EndDoor(0);
  // 2.-5.
  if (!WriteBack()) {
    WriteBackFailed = true;
    EndDoor(0);
  }
}

bool DoorExitRunning() { return ExitStarted; }

void ResetDoorExit() {
  ExitStarted = false;
  EndingErrorlevel = 0;
  WriteBackFailed = false;
  WriteBackFailure.clear();
  FaultNumber = 0;
  FaultAddressKnown = false;
  FaultAddress = 0;
  DoorLastStep = nullptr;
}
