// The sysop's hotkeys. Each runs inside the key poll with hotkey dispatch
// closed, so the keys it reads itself arrive as ordinary keys.
#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/device.h"
#include "output/info_codes.h"
#include "output/terminal.h"
#include "platform/bytes.h"
#include "platform/os.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t kEnter = 13, kEscape = 27, kBackspace = 8;
constexpr size_t kFKeyCapacity = 60;
constexpr const char* kLockOutLog = "User disconnected after lockout message.";
constexpr const char* kNoShellText =
    "Alt-J: no shell: the door has no terminal and the monitor did not start one.";
constexpr uint16_t kNoticeMs = 3000;
// A host that runs the door on its pseudo-terminal or pipes holds the
// caller's line itself: the door can end, but not hang up. Each text fits
// the sysop's row whole.
constexpr const char* kHostLineHangUpText =
    "Alt-H: the door cannot drop the host's line; Alt-Q ends it, the host hangs up.";
constexpr const char* kHostLineLockOutText =
    "Alt-L: locked out, but the host holds the line: lock the user out there too.";
constexpr size_t kSecurityDigits = 5;
constexpr unsigned long kHighestLevel = 65535;

// LIMITS.RA: records sorted by security; both record sizes occur.
constexpr long kLimitsRecordSize = 80, kLimitsRecordSizeAlt = 81;
constexpr size_t kLimitsSecurity = 0, kLimitsTime = 2, kLimitsLocal = 26;
struct SpeedColumn {
  uint16_t bps;
  size_t offset;
};
// The download limit of each speed, in speed order.
constexpr SpeedColumn kSpeedColumns[] = {
    {300, 4},    {1200, 6},   {2400, 8},   {4800, 10},  {7200, 12},  {9600, 14},  {12000, 16},
    {14400, 18}, {16800, 20}, {19200, 22}, {21600, 38}, {24000, 40}, {26400, 42}, {28800, 44},
    {31200, 63}, {33600, 65}, {38400, 24}, {57600, 46}, {64000, 48},
};

// Line noise: this many random characters, none of them a control code.
constexpr int kNoiseMin = 20, kNoiseMax = 40;
constexpr int kNoiseLow = 33, kNoiseHigh = 254;

std::minstd_rand noiseRandom;
bool noiseSeeded = false;

ExitInfoRecord& Rec() { return DoorSession.ExitInfo; }

// The speed column for a call: the exact speed, else the next lower one; a
// local call has its own.
size_t SpeedColumnFor(uint16_t baud) {
  if (baud == 0) return kLimitsLocal;
  size_t offset = kSpeedColumns[0].offset;
  for (const SpeedColumn& c : kSpeedColumns)
    if (c.bps <= baud) offset = c.offset;
  return offset;
}

// ---- Asking on the status line ----

using RowCells = std::array<Cell, kScreenColumns>;

RowCells SaveRow(int y) {
  RowCells row;
  for (int x = 1; x <= kScreenColumns; ++x)
    row[static_cast<size_t>(x - 1)] = Sys().console->At(x, y);
  return row;
}

void RestoreRow(int y, const RowCells& row) {
  for (int x = 1; x <= kScreenColumns; ++x)
    Sys().console->At(x, y) = row[static_cast<size_t>(x - 1)];
  Sys().console->Touch();
}

// Row 25 holds `text` alone, for the sysop's eyes only.
void DrawSysopRow(std::string_view text) {
  const uint8_t attr = StatusAttribute();
  Console& c = *Sys().console;
  for (int x = 1; x <= kScreenColumns; ++x) {
    const size_t i = static_cast<size_t>(x - 1);
    c.At(x, kStatusRow2) =
        Cell{i < text.size() ? static_cast<uint8_t>(text[i]) : static_cast<uint8_t>(' '), attr};
  }
  c.Touch();
  c.Refresh();
}

void DrawQuestion(std::string_view prompt, std::string_view answer) {
  DrawSysopRow(std::string(prompt) + std::string(answer) + "_");
}

// The next key the sysop typed; the caller's keys, and extended keys, do
// not count.
uint8_t ReadSysopKey() {
  for (;;) {
    const uint8_t k = DoorReadKey();
    if (k == 0) {
      DoorReadKey();  // the code goes with it
      continue;
    }
    if (LastKeySource == KeySource::Local) return k;
  }
}

// Puts row 25 back: the page showing, or the door's own screen.
void EndQuestion(const RowCells& saved) {
  RestoreRow(kStatusRow2, saved);
  RedrawStatusLine();
}

// The lock-out in the caller's record: security 0, the time used up.
void MarkLockedOut() {
  ExitInfoRecord& rec = Rec();
  rec.SetSecurityLevel(0);
  rec.SetTimeUsed(static_cast<int16_t>(rec.TimeUsed() + rec.TimeLeft()));
  rec.SetTimeLeft(0);
}

// ---- The hotkey procedures ----

void SysopEndDoor() { EndDoor(0); }

// The caller reaches the door through the host's pseudo-terminal or pipes
// (DOORLINK=stdio), not a line or socket of the door's own.
bool HostHoldsTheLine() {
  return !DoorSession.LocalMode && Sys().os->Getenv("DOORLINK") == "stdio";
}

void SysopNotice(std::string_view text);

void SysopHangUp() {
  if (HostHoldsTheLine()) {
    SysopNotice(kHostLineHangUpText);
    return;
  }
  LinkSetDtr(false);
  // A caller on the line is gone at the next carrier check; a local call
  // has nobody to hang up, so it ends here.
  if (DoorSession.LocalMode) EndDoor(0);
}

// The whole local screen, to put back after the shell's texts scrolled it.
struct ScreenImage {
  std::array<RowCells, kScreenRows> rows;
  int x, y;
  uint8_t attr;
};

ScreenImage SaveScreen() {
  ScreenImage image{};
  for (int y = 1; y <= kScreenRows; ++y) image.rows[static_cast<size_t>(y - 1)] = SaveRow(y);
  image.x = Sys().console->WhereX();
  image.y = Sys().console->WhereY();
  image.attr = TextAttribute;
  return image;
}

void RestoreScreen(const ScreenImage& image) {
  for (int y = 1; y <= kScreenRows; ++y) RestoreRow(y, image.rows[static_cast<size_t>(y - 1)]);
  Sys().console->GotoXY(image.x, image.y);
  TextAttribute = image.attr;
  RedrawStatusLine();
}

// Shows the sysop a line on row 25 for a few seconds, the door running on.
void SysopNotice(std::string_view text) {
  const RowCells saved = SaveRow(kStatusRow2);
  DrawSysopRow(text);
  DoorDelay(kNoticeMs);
  EndQuestion(saved);
}

// The shell runs in the door's terminal; without one (a node watched
// through the monitor) in the monitor's, where the sysop sits. A shell on
// no terminal would get no keyboard and end at once: the sysop is told.
void SysopShell() {
  const Console& console = *Sys().console;
  if (!console.HasTerminal() && !console.CanRunShellElsewhere()) {
    SysopNotice(kNoShellText);
    return;
  }
  const ScreenImage board = SaveScreen();
  Write(ShellWaitText);
  bool ran = true;
  if (console.HasTerminal())
    RunExternal("*C");
  else
    ran = RunSysopShellElsewhere();
  if (ran) Write(ShellBackText);
  // The texts scrolled the screen: both screens get the door's back.
  RestoreScreen(board);
  RepaintCallerScreen();
  if (!ran) SysopNotice(kNoShellText);
}

void SysopLockOut() {
  if (!HostHoldsTheLine()) LockOutCaller();
  // The record says so all the same (a host that reads EXITINFO.BBS back
  // acts on it); the log tells the sysop what the door could not do.
  MarkLockedOut();
  WriteLog("User " + DoorSession.ExitInfo.UserName() +
           " locked out; the host keeps the line: lock the user out in the BBS.");
  SysopNotice(kHostLineLockOutText);
  EndDoor(0);
}

void SysopSecurity() {
  std::string answer;
  if (!AskOnStatusLine("New security level: ", "0123456789", kSecurityDigits, answer) ||
      answer.empty())
    return;
  SetSecurityLevel(static_cast<uint16_t>(std::min(std::stoul(answer), kHighestLevel)));
  RedrawStatusLine();
}

void SysopPagingKey() {
  const uint8_t k = AskKeyOnStatusLine("Paging: O=on, F=off, H=by hours: ", "OoFfHh");
  if (k == 0) return;
  switch (k) {
    case 'O':
    case 'o':
      SysopPagingMode = SysopPaging::On;
      break;
    case 'F':
    case 'f':
      SysopPagingMode = SysopPaging::Off;
      break;
    default:
      SysopPagingMode = SysopPaging::ByHours;
      break;
  }
  RedrawStatusLine();
}

void SysopToggleSn() {
  Rec().SetByte(ExitInfoRecord::kSnMark, Rec().SnMark() != 0 ? 0 : 1);
  RedrawStatusLine();
}

void SysopLineNoise() {
  if (!noiseSeeded) {
    noiseRandom.seed(Sys().clock->Ticks() + 1);
    noiseSeeded = true;
  }
  std::uniform_int_distribution<int> count(kNoiseMin, kNoiseMax), byte(kNoiseLow, kNoiseHigh);
  std::string noise;
  for (int n = count(noiseRandom); n > 0; --n) {
    int b = byte(noiseRandom);
    if (b == 127) b = '~';
    noise.push_back(static_cast<char>(b));
  }
  LinkSendString(noise);
}

void SysopAddMinute() {
  AdjustTimeLeft(1);
  RedrawStatusLine();
}

void SysopTakeMinute() {
  PassMinute();
  RedrawStatusLine();
}

// Alt-F1..Alt-F10: CONFIG.RA's commands.
template <int N>
void SysopCommand() {
  const std::string command = DoorSession.ConfigString(ConfigRa::FKey(N), kFKeyCapacity);
  if (command.find_first_not_of(" \t") == std::string::npos) return;
  RunExternal(command);
  // Whatever the command wrote on the caller's screen goes.
  RepaintCallerScreen();
}

constexpr std::array<HotkeyProc, 10> kCommandKeys = {
    SysopCommand<1>, SysopCommand<2>, SysopCommand<3>, SysopCommand<4>, SysopCommand<5>,
    SysopCommand<6>, SysopCommand<7>, SysopCommand<8>, SysopCommand<9>, SysopCommand<10>,
};

}  // namespace

void InstallSysopHotkeys() {
  HotkeyTable[Scan::AltQ] = SysopEndDoor;
  HotkeyTable[Scan::AltO] = SysopPagingKey;
  HotkeyTable[Scan::AltS] = SysopSecurity;
  HotkeyTable[Scan::AltG] = SysopLineNoise;
  HotkeyTable[Scan::AltH] = SysopHangUp;
  HotkeyTable[Scan::AltJ] = SysopShell;
  HotkeyTable[Scan::AltL] = SysopLockOut;
  HotkeyTable[Scan::AltN] = SysopToggleSn;
  HotkeyTable[Scan::Up] = SysopAddMinute;
  HotkeyTable[Scan::Down] = SysopTakeMinute;
  for (int n = 0; n < 10; ++n)
    HotkeyTable[Scan::AltF1 + static_cast<size_t>(n)] = kCommandKeys[static_cast<size_t>(n)];
}

LimitsEntry LookUpLimits(uint16_t level, uint16_t baud) {
  LimitsEntry best;
  DosFile f;
  if (!f.Open(PathPrefix(DoorSession.SystemDirectory) + "LIMITS.RA", FileAccess::Read,
              FileShare::DenyWrite))
    return best;
  const long size = f.Size();
  const long recordSize = (size % kLimitsRecordSize != 0 && size % kLimitsRecordSizeAlt == 0)
                              ? kLimitsRecordSizeAlt
                              : kLimitsRecordSize;
  const size_t column = SpeedColumnFor(baud);
  std::array<uint8_t, kLimitsRecordSizeAlt> record{};
  long got;
  while ((got = f.Read(record.data(), recordSize)) == recordSize) {
    const uint16_t security = GetWord(record.data(), kLimitsSecurity);
    // The exact level, else the highest one below it.
    if (security > level || (best.found && security <= best.security)) continue;
    best.found = true;
    best.security = security;
    best.timeLimit = GetSignedWord(record.data(), kLimitsTime);
    best.downloadLimit = GetWord(record.data(), column);
    if (security == level) break;
  }
  f.Close();
  if (got < 0) RunTimeFault(kErrDiskRead);
  return best;
}

void SetSecurityLevel(uint16_t level) {
  ExitInfoRecord& rec = Rec();
  rec.SetSecurityLevel(level);
  const LimitsEntry limits = LookUpLimits(level, rec.BaudRate());
  if (!limits.found) return;
  const int used = rec.TimeUsed();
  const int left = limits.timeLimit > used ? limits.timeLimit - used : 1;
  rec.SetTimeLeft(static_cast<uint16_t>(std::min(left, 0xFFFF)));
  rec.SetWord(ExitInfoRecord::kDownloadLimit, limits.downloadLimit);
}

void LockOutCaller() {
  MarkLockedOut();
  WriteLog(kLockOutLog);
  LinkPurgeOutput();
  LinkSetDtr(false);
  EndDoor(0);
}

bool AskOnStatusLine(std::string_view prompt, std::string_view allowed, size_t maxLength,
                     std::string& answer) {
  const RowCells saved = SaveRow(kStatusRow2);
  answer.clear();
  bool taken = false;
  for (;;) {
    DrawQuestion(prompt, answer);
    const uint8_t k = ReadSysopKey();
    if (k == kEnter) {
      taken = true;
      break;
    }
    if (k == kEscape) break;
    if (k == kBackspace) {
      if (!answer.empty()) answer.pop_back();
    } else if (answer.size() < maxLength &&
               allowed.find(static_cast<char>(k)) != std::string_view::npos) {
      answer.push_back(static_cast<char>(k));
    }
  }
  EndQuestion(saved);
  if (!taken) answer.clear();
  return taken;
}

uint8_t AskKeyOnStatusLine(std::string_view prompt, std::string_view keys) {
  const RowCells saved = SaveRow(kStatusRow2);
  DrawQuestion(prompt, "");
  uint8_t k;
  do {
    k = ReadSysopKey();
  } while (k != kEscape && keys.find(static_cast<char>(k)) == std::string_view::npos);
  EndQuestion(saved);
  return k == kEscape ? 0 : k;
}

void RedrawStatusLine() {
  if (StatusPageShown() == 0) return;
  StatusLine(Rec().StatusPage() + kStatusPageOff);
}

void ResetSysopKeys() {
  noiseSeeded = false;
  noiseRandom.seed(std::minstd_rand::default_seed);
}
