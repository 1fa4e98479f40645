// The colour-code interpreter. One call per output character; the common
// case (nothing open, an ordinary byte) returns the byte at once.
//
// Our choices where the language leaves one: a D or G code without a comma
// is ignored, and a column or row that comes out as 0 is taken as 1, as a
// terminal takes it.
#include "output/colour_codes.h"

#include <algorithm>
#include <array>

#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/display.h"
#include "output/info_codes.h"
#include "output/terminal.h"
#include "platform/platform.h"
#include "session/hooks.h"
#include "session/session.h"

InterpreterStateRecord InterpreterState;

namespace {

constexpr uint16_t kCtrlWDelayMs = 1000;

std::string Char(uint8_t c) { return std::string(1, static_cast<char>(c)); }

bool IsArgumentCharacter(uint8_t c) {
  return c == '+' || c == ',' || c == '-' || (c >= '0' && c <= '9') || c == ':';
}

bool ColourCaller() { return CallerMode() != GraphicsMode::Plain; }

// Appending to a full buffer keeps its first characters.
void Append(std::string& buffer, uint8_t c, size_t capacity) {
  if (buffer.size() < capacity) buffer.push_back(static_cast<char>(c));
}

bool IsBlank(char c) { return c == 0 || c == 9 || c == 32 || static_cast<uint8_t>(c) == 255; }

// A signed decimal after trimming blanks; anything else reads as 0.
int ReadNumber(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return 0;
  long v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return 0;
    if (v < 100000000) v = v * 10 + (ch - '0');
  }
  return static_cast<int>(negative ? -v : v);
}

bool IsRelative(std::string_view arg) {
  return !arg.empty() && (arg.front() == '+' || arg.front() == '-');
}

// A column or row from a code argument: relative to `current` when signed
// (a result below 1 becoming 1), passed on as a byte.
int CodePosition(std::string_view arg, int current) {
  const int n = ReadNumber(arg);
  int v = IsRelative(arg) ? std::max(current + n, 1) : n;
  v &= 0xFF;
  return v == 0 ? 1 : v;  // a terminal takes 0 as 1; so do we, locally too
}

// The two parts of a D or G argument; false without a comma.
bool SplitPair(std::string_view arg, std::string_view& first, std::string_view& second) {
  const size_t comma = arg.find(',');
  if (comma == std::string_view::npos) return false;
  first = arg.substr(0, comma);
  second = arg.substr(comma + 1);
  return true;
}

// A complete code: its letter and argument.
void ExecuteCode(uint8_t letter, std::string_view arg) {
  const int n = ReadNumber(arg);
  std::string_view first, second;
  switch (UpCaseChar(letter)) {
    case 'A':
      if (!ColourCaller()) return;
      TextAttribute = static_cast<uint8_t>(n);
      SendAttribute();
      return;
    case 'B':
      SetBackground(n);
      return;
    case 'C':
      return;  // centring happens at the start of a write
    case 'D':
      // Without a comma there is no count: ignored.
      if (SplitPair(arg, first, second))
        RepeatCharacter(static_cast<uint8_t>(ReadNumber(first)),
                        static_cast<uint8_t>(ReadNumber(second)));
      return;
    case 'E':
      ClearToEndOfLine();
      return;
    case 'F':
      SetForeground(n);
      return;
    case 'G':
      // Without a comma there is no row: ignored.
      if (SplitPair(arg, first, second))
        MoveCursor(CodePosition(first, CursorColumn()), CodePosition(second, CursorRow()));
      return;
    case 'H':
      SetHighIntensity();
      return;
    case 'L':
      SetLowIntensity();
      return;
    case 'S':
      ClearScreen();
      return;
    case 'X':
      MoveCursor(CodePosition(arg, CursorColumn()), CursorRow());
      return;
    case 'Y':
      MoveCursor(CursorColumn(), CodePosition(arg, CursorRow()));
      return;
    default:
      return;
  }
}

// Abandons the open code: its characters become text ("``" is one backtick).
std::string AbandonCode() {
  std::string& buf = InterpreterState.CodeBuffer;
  std::string out = buf == "``" ? std::string("`") : buf;
  buf.clear();
  return out;
}

// One character of a backtick code.
std::string CodeChar(uint8_t c) {
  std::string& buf = InterpreterState.CodeBuffer;
  // 1. Not a code character: the code and c are text.
  if (!IsCodeCharacter(c)) {
    std::string out = buf + static_cast<char>(c);
    buf.clear();
    return out;
  }
  // 2. Collect, keeping the first ten.
  Append(buf, c, kCodeBufferMax);
  // 3.-5. A letter must follow the backtick, argument characters the letter.
  if (buf.size() == 2 && !IsCodeLetter(static_cast<uint8_t>(buf[1]))) return AbandonCode();
  if (buf.size() > 2 && !IsArgumentCharacter(static_cast<uint8_t>(buf.back())))
    return AbandonCode();
  // 6. Still open.
  if (c != ':') return {};
  // 7. Complete: letter and argument between the backtick and the colon.
  const std::string code = buf.substr(1, buf.size() - 2);
  buf.clear();
  if (!code.empty()) ExecuteCode(static_cast<uint8_t>(code[0]), std::string_view(code).substr(1));
  return {};
}

// Ctrl-X ... "|": the sysop's command, the local screen kept around it.
void RunTextCommand(std::string_view command) {
  Console& s = *Sys().console;
  std::array<Cell, kScreenColumns * kScreenRows> cells;
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x) cells[(y - 1) * kScreenColumns + x - 1] = s.At(x, y);
  const int savedX = s.WhereX(), savedY = s.WhereY();
  const uint8_t savedAttribute = SentAttribute;
  const uint8_t savedPage = DoorSession.ExitInfo.StatusPage();
  s.ClearWindow(TextAttribute);
  DoorHooks.RunExternal(command);
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x) s.At(x, y) = cells[(y - 1) * kScreenColumns + x - 1];
  s.Touch();
  TextAttribute = savedAttribute;
  SentAttribute = savedAttribute;
  DoorHooks.StatusLine(savedPage + 10);
  s.GotoXY(savedX, savedY);
}

// Two hex digits, each shifting in from the right; other bytes skipped.
uint8_t ReadHexByte(std::string_view digits) {
  uint8_t v = 0;
  for (char ch : digits) {
    if (ch >= '0' && ch <= '9') v = static_cast<uint8_t>(v * 16 + (ch - '0'));
    if (ch >= 'A' && ch <= 'F') v = static_cast<uint8_t>(v * 16 + (ch - 'A' + 10));
  }
  return v;
}

// The first active collector takes c. Returns false when none is active.
bool CollectorChar(uint8_t c, std::string& out) {
  auto& st = InterpreterState;
  if (!st.FileNameBuffer.empty()) {
    if (c == '|') {
      const std::string name = st.FileNameBuffer.substr(1);
      st.FileNameBuffer.clear();
      // A display inside a display gets no stop keys and the outer paging.
      if (InDisplay)
        DisplayFileFromCode(name, "", DisplayPaging);
      else
        DisplayFileFromCode(name, kCodeDisplayStopKeys, true);
    } else {
      Append(st.FileNameBuffer, c, kFileNameBufferMax);
    }
    return true;
  }
  if (!st.CommandBuffer.empty()) {
    if (c == '|') {
      const std::string command = st.CommandBuffer.substr(1);
      st.CommandBuffer.clear();
      RunTextCommand(command);
    } else {
      Append(st.CommandBuffer, c, kCommandBufferMax);
    }
    return true;
  }
  if (!st.HexColourBuffer.empty()) {
    Append(st.HexColourBuffer, UpCaseChar(c), kHexColourBufferMax);
    if (st.HexColourBuffer.size() == kHexColourBufferMax) {
      TextAttribute = ReadHexByte(std::string_view(st.HexColourBuffer).substr(1));
      st.HexColourBuffer.clear();
      if (ColourCaller()) SendAttribute();
    }
    return true;
  }
  if (!st.TextNumberBuffer.empty()) {
    Append(st.TextNumberBuffer, UpCaseChar(c), kTextNumberBufferMax);
    if (st.TextNumberBuffer.size() == kTextNumberBufferMax) {
      const int number = ReadNumber(std::string_view(st.TextNumberBuffer).substr(1));
      st.TextNumberBuffer.clear();
      out = DoorHooks.LangText(number);
    }
    return true;
  }
  return false;
}

// The character after Ctrl-K.
std::string SystemCode(uint8_t c) {
  auto& st = InterpreterState;
  switch (UpCaseChar(c)) {
    case '!':
      st.FileNameBuffer = kCollectorMarker;
      return {};
    case '[':
      st.HexColourBuffer = kCollectorMarker;
      return {};
    case ']':
      st.TextNumberBuffer = kCollectorMarker;
      return {};
    case '\\':
      ClearToEndOfLine();
      return {};
    case 'X':
      // Lowering DTR hangs up; the session check then ends the door.
      if (!DoorSession.LocalMode) LinkSetDtr(false);
      return {};
    default:
      return SystemInfo(c);  // empty for no code: swallowed
  }
}

// A character with no code open.
std::string ControlChar(uint8_t c) {
  auto& st = InterpreterState;
  switch (c) {
    case 1:
      DoorReadKeyOf("\r");
      return {};
    case 6:
      st.UserInfoPending = true;
      return {};
    case 7:
      LinkSendByte(7);
      return {};  // the caller's bell only
    case 11:
      st.SystemInfoPending = true;
      return {};
    case 23:
      DoorDelay(kCtrlWDelayMs);
      return {};
    case 24:
      if (InDisplay && DoorSession.ConfigByte(ConfigRa::kAllowFileShells) != 0)
        st.CommandBuffer = kCollectorMarker;
      return {};
    case 26:
      return {};
    default:
      return Char(c);
  }
}

}  // namespace

uint8_t UpCaseChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  switch (c) {
    case 129:
      return 154;  // ü
    case 130:
      return 144;  // é
    case 132:
      return 142;  // ä
    case 134:
      return 143;  // å
    case 135:
      return 128;  // ç
    case 145:
      return 146;  // æ
    case 148:
      return 153;  // ö
    case 164:
      return 165;  // ñ
    default:
      return c;
  }
}

std::string UpCaseText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
  return s;
}

bool IsCodeLetter(uint8_t c) {
  c = UpCaseChar(c);
  return (c >= 'A' && c <= 'H') || c == 'L' || c == 'S' || c == 'X' || c == 'Y';
}

bool IsCodeCharacter(uint8_t c) {
  return c == '`' || IsArgumentCharacter(UpCaseChar(c)) || IsCodeLetter(c);
}

bool InterpreterIdle() {
  const auto& st = InterpreterState;
  return st.CodeBuffer.empty() && st.FileNameBuffer.empty() && st.CommandBuffer.empty() &&
         st.HexColourBuffer.empty() && st.TextNumberBuffer.empty() && !st.SystemInfoPending &&
         !st.UserInfoPending;
}

std::string InterpretChar(uint8_t c) {
  auto& st = InterpreterState;
  // 1. Backtick codes first, also inside a collector or after Ctrl-K.
  if (c == '`' || !st.CodeBuffer.empty()) return CodeChar(c);
  // 2. Collectors.
  std::string out;
  if (CollectorChar(c, out)) return out;
  // 3. After Ctrl-K.
  if (st.SystemInfoPending) {
    st.SystemInfoPending = false;
    return SystemCode(c);
  }
  // 4. After Ctrl-F.
  if (st.UserInfoPending) {
    st.UserInfoPending = false;
    return UserInfo(c);
  }
  // 5. Control characters; everything else is itself.
  return ControlChar(c);
}

void ResetColourCodes() { InterpreterState = InterpreterStateRecord{}; }
