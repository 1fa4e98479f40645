// External commands: a command line with the BBS's *-codes, run with the
// caller's record written back and the link released.
//
// Unlike the classic codes, which pasted the caller's values into the line
// as they stand, every value a code puts into the line is quoted for the
// shell, so a name such as "Bob; rm -rf ~" is one harmless argument. The
// command text itself is the sysop's and runs as written.
#include <string>

#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/device.h"
#include "output/info_codes.h"
#include "output/local_terminal.h"
#include "output/terminal.h"
#include "platform/bytes.h"
#include "platform/os.h"
#include "platform/platform.h"

namespace {

constexpr char kCodeMark = '*';
constexpr const char* kDefaultShell = "/bin/sh";
// USERON.BBS: the node's status and its text.
constexpr size_t kUserOnStatus = 101, kUserOnStatDesc = 103, kUserOnStatDescCapacity = 10;
constexpr uint8_t kStatusInDoor = 3, kStatusShowText = 255;
constexpr size_t kUserOnCityCapacity = 25;

const ExitInfoRecord& Rec() { return DoorSession.ExitInfo; }

bool HarmlessForShell(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

// The argument after a code that takes one (*O, *U): up to the next blank.
std::string_view CodeArgument(std::string_view command, size_t from) {
  const size_t end = command.find(' ', from);
  return command.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

std::string FirstName() {
  const std::string name = Rec().UserName();
  return name.substr(0, name.find(' '));
}

std::string LastName() {
  const std::string name = Rec().UserName();
  const size_t blank = name.find(' ');
  return blank == std::string::npos ? std::string() : name.substr(blank + 1);
}

bool DigitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Changes the caller's own USERON.BBS record. It is checked by name, so a
// caller whom USERON.BBS does not list never overwrites another node's
// record; errors are ignored, the file is only what other nodes see.
template <class Change>
void ChangeUserOnRecord(Change change) {
  DosFile f;
  if (!f.Open(PathPrefix(DoorSession.SystemDirectory) + "UserOn.BBS", FileAccess::ReadWrite,
              FileShare::DenyNone))
    return;
  uint8_t record[UserOnBbs::kRecordSize];
  const long at = DoorSession.UserOnIndex * static_cast<long>(UserOnBbs::kRecordSize);
  if (f.ReadAt(at, record, UserOnBbs::kRecordSize) == static_cast<long>(UserOnBbs::kRecordSize) &&
      GetShortString(record, UserOnBbs::kName, UserOnBbs::kNameCapacity) == Rec().UserName()) {
    change(record);
    f.WriteAt(at, record, UserOnBbs::kRecordSize);
  }
  f.Close();
}

// *U: the text other nodes see for this node.
void SetUserOnStatus(std::string_view text) {
  ChangeUserOnRecord([text](uint8_t* record) {
    record[kUserOnStatus] = kStatusShowText;
    SetShortString(record, kUserOnStatDesc, kUserOnStatDescCapacity, text);
  });
}

// One cell for the caller. The teletype controls and ESC would act, so a
// stand-in shows in their place; other control-range glyphs go as they are
// (ANSI, then an absolute move after them: a terminal may not advance over
// them) or in an AVATAR repeat of one, which draws any byte as a glyph.
void AppendCellForCaller(std::string& out, uint8_t ch, int x, int y, bool ansi) {
  constexpr char kAvatarRepeat = 25;
  if (ch == 0) ch = ' ';
  if (!ansi && (ch < 32 || ch == 127)) {
    out += {kAvatarRepeat, static_cast<char>(ch), 1};
    return;
  }
  if (ch == 7 || ch == 8 || ch == 10 || ch == 13 || ch == 27)
    ch = static_cast<uint8_t>(kSafeSubstitute);
  out += static_cast<char>(ch);
  if (LeavesCallerCursorUnsure(ch) && x < kScreenColumns) out += AnsiMoveBytes(0, 0, x + 1, y);
}

}  // namespace

void RepaintCallerScreen() {
  if (DoorSession.LocalMode || SerialPort == kNoPort || CallerMode() == GraphicsMode::Plain) return;
  const bool ansi = CallerMode() == GraphicsMode::Ansi;
  // From (0, 0), which is nowhere: every move is an absolute one.
  const auto moveTo = [ansi](int x, int y) {
    return ansi ? AnsiMoveBytes(0, 0, x, y) : AvatarMoveBytes(0, 0, x, y);
  };
  const auto colours = [ansi](uint8_t from, uint8_t to) {
    return ansi ? AnsiAttributeBytes(from, to) : AvatarAttributeBytes(from, to);
  };
  LocalScreenCatchUp();
  std::string out;
  uint8_t attr = SentAttribute;
  // Every row: those under the status line are the caller's too.
  for (int y = 1; y <= kScreenRows; ++y) {
    out += moveTo(1, y);
    for (int x = 1; x <= kScreenColumns; ++x) {
      if (y == kScreenRows && x == kScreenColumns) break;  // the last cell would scroll
      const Cell c = DoorScreenCell(x, y);
      out += colours(attr, c.attr);
      attr = c.attr;
      AppendCellForCaller(out, c.ch, x, y, ansi);
    }
  }
  out += moveTo(CursorColumn(), CursorRow());
  out += colours(attr, SentAttribute);
  AvatarInsertMode = false;
  CallerCursorUnsure = false;
  LinkSendString(out);
}

void CopyCallerToUserOn() {
  ChangeUserOnRecord([](uint8_t* record) {
    SetShortString(record, UserOnBbs::kHandle, UserOnBbs::kNameCapacity, Rec().UserHandle());
    SetShortString(record, UserOnBbs::kCity, kUserOnCityCapacity,
                   Rec().String(ExitInfoRecord::kUserLocation, kUserOnCityCapacity));
    record[kUserOnStatus] = kStatusInDoor;
  });
}

std::string ShellWaitText, ShellBackText;

std::string ShellQuote(std::string_view value) {
  std::string plain;
  for (char c : value)
    if (c != '\0') plain.push_back(c);  // a command line cannot carry a NUL
  bool harmless = !plain.empty();
  for (char c : plain) harmless = harmless && HarmlessForShell(c);
  if (harmless) return plain;
  std::string quoted = "'";
  for (char c : plain) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  return quoted + "'";
}

std::string CommandInterpreter() {
  bool found = false;
  std::string shell = Sys().os->Getenv("COMSPEC", &found);
  if (found && !shell.empty()) return shell;
  shell = Sys().os->Getenv("SHELL", &found);
  if (found && !shell.empty()) return shell;
  return kDefaultShell;
}

ExternalCommand ExpandCommand(std::string_view command) {
  ExternalCommand out;
  // *O gives the speed that *B shows, wherever it stands in the line.
  std::string speed = IntToText(Rec().BaudRate());
  for (size_t i = command.find("*O"); i != std::string_view::npos; i = command.find("*O", i + 2)) {
    const std::string_view bps = CodeArgument(command, i + 2);
    if (DigitsOnly(bps)) speed = std::string(bps);
  }
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c != kCodeMark || i + 1 == command.size()) {
      out.line.push_back(c);
      continue;
    }
    const char code = command[i + 1];
    ++i;
    switch (code) {
      case 'B':
        out.line += ShellQuote(speed);
        break;
      case 'C':
        out.line += ShellQuote(CommandInterpreter());
        break;
      case 'F':
        out.line += ShellQuote(FirstName());
        break;
      case 'L':
        out.line += ShellQuote(LastName());
        break;
      case 'G':
        out.line += DoorSession.AnsiCaller || DoorSession.AvatarCaller ? "1" : "0";
        break;
      case 'N':
        out.line += IntToText(DoorSession.NodeNumber);
        break;
      case 'P':
        out.line += IntToText(DoorSession.ComPortDigit);
        break;
      case 'R':
        out.line += ShellQuote(std::to_string(Rec().SignedWord(ExitInfoRecord::kUserRecord)));
        break;
      case 'T':
        out.line += IntToText(Rec().TimeLeft());
        break;
      case 'H':
        out.keepPortOpen = true;
        break;
      case '#':
        out.clearWantsChat = true;
        break;
      case 'M':  // swapping out: nothing to free here
      case '!':  // the clock is frozen around every command
      case 'V':  // the screen is never cleared for a command
        break;
      case 'O':
      case 'U': {
        const std::string_view arg = CodeArgument(command, i + 1);
        if (code == 'U') out.statusText = std::string(arg);
        i += arg.size();
        break;
      }
      default:  // not one of ours: left for the command
        out.line.push_back(kCodeMark);
        out.line.push_back(code);
        break;
    }
  }
  return out;
}

namespace {

// RunExternal around `run`, which runs the command line.
template <class Run>
void RunAround(const ExternalCommand& cmd, Run run) {
  if (!cmd.statusText.empty()) SetUserOnStatus(cmd.statusText);
  // 1. The command may read and change the caller's record.
  if (DoorSession.ExitInfoLoaded) WriteExitInfo();
  // 2. The port is handed over, whatever is queued for the caller sent first.
  if (!cmd.keepPortOpen) {
    LinkDrain();
    LinkClose();
  }
  // 3. The sysop's terminal goes to the command.
  TimeChargingSuspended = true;
  Console& console = *Sys().console;
  console.Suspend();
  run(cmd.line);
  console.Resume();
  TimeChargingSuspended = false;
  // 4. What the command changed in the record is ours now.
  if (DoorSession.ExitInfoLoaded) ReadExitInfo();
  ExitInfoRecord& rec = DoorSession.ExitInfo;
  if (cmd.clearWantsChat)
    rec.SetByte(ExitInfoRecord::kWantsChat, 0);
  else if (rec.WantsChat() != 0)
    rec.SetByte(ExitInfoRecord::kWantsChat, 1);
  // 5.
  OpenDoorPort();
  // 6. The time the command ran is neither charged nor idle time: nobody
  // could press a key meanwhile, and a long shell must not end the call
  // for inactivity at the first poll afterwards.
  RestartSessionClocks();
  // 7. The cells are still there; the status line shows the re-read record.
  StatusLine(rec.StatusPage() + kStatusPageOff);
  console.Refresh();
}

}  // namespace

void RunExternal(std::string_view command) {
  RunAround(ExpandCommand(command), [](const std::string& line) { Sys().os->RunCommand(line); });
}

bool RunSysopShellElsewhere() {
  bool ran = false;
  RunAround(ExternalCommand{},
            [&ran](const std::string&) { ran = Sys().console->RunShellElsewhere(); });
  return ran;
}
