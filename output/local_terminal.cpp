// The local emulation: AVATAR/0+ sequences executed on the cell screen and
// forwarded to the caller, and the ANSI (ECMA-48 subset) parser that shows
// the interpreted text locally.
//
// Where we differ from the classic door: the collecting buffer holds 259
// bytes, so that a pattern repeat with a pattern of 252 to 255 bytes
// completes instead of swallowing all later output; and a pattern repeat
// met while another one is being expanded writes its pattern once, so
// that a few nested bytes cannot multiply into billions.
#include "output/local_terminal.h"

#include <algorithm>
#include <string_view>

#include "input/link.h"
#include "output/device.h"
#include "output/terminal.h"
#include "platform/platform.h"

bool AvatarInsertMode = false;
PendingAvatarText PendingAvatar;
AnsiParserStateRecord AnsiParserState;

namespace {

// AVATAR/0+ command bytes after ^V.
enum AvatarCommand : uint8_t {
  kSetAttribute = 1,
  kBlinkOn = 2,
  kUp = 3,
  kDown = 4,
  kLeft = 5,
  kRight = 6,
  kClearEol = 7,
  kGoto = 8,
  kInsertOn = 9,
  kScrollUp = 10,
  kScrollDown = 11,
  kClearArea = 12,
  kFillArea = 13,
  kDeleteChar = 14,
  kRepeatPattern = 25,
};
constexpr uint8_t kFormFeed = 12, kRepeatChar = 25;
constexpr uint8_t kClearedAttribute = 3;

// Length of each complete ^V command, by command byte (0: no command);
// the pattern repeat's length depends on its count byte.
constexpr std::array<uint8_t, 15> kCommandLength = {0, 3, 2, 2, 2, 2, 2, 2, 4, 2, 7, 7, 5, 6, 2};

// Nesting of pattern expansions in progress.
int PatternDepth = 0;

Console& Screen() { return *Sys().console; }
int AbsX() { return Screen().WindowLeft() + Screen().WhereX() - 1; }
int AbsY() { return Screen().WindowTop() + Screen().WhereY() - 1; }

enum class Pending { Open, Complete, NoCommand };

// Where the collected bytes stand by the AVATAR/0+ table.
Pending ClassifyPending() {
  const auto& p = PendingAvatar;
  const uint8_t lead = p.bytes[0];
  if (lead == kFormFeed) return Pending::Complete;
  if (lead == kRepeatChar) return p.length >= 3 ? Pending::Complete : Pending::Open;
  if (p.length < 2) return Pending::Open;
  const uint8_t cmd = p.bytes[1];
  if (cmd == kRepeatPattern) {
    if (p.length < 3) return Pending::Open;
    return p.length >= p.bytes[2] + 4u ? Pending::Complete : Pending::Open;
  }
  if (cmd == 0 || cmd >= kCommandLength.size()) return Pending::NoCommand;
  return p.length >= kCommandLength[cmd] ? Pending::Complete : Pending::Open;
}

// Relative moves that would leave the window do nothing (no wrap).
void MoveBy(int dx, int dy) { Screen().GotoXY(Screen().WhereX() + dx, Screen().WhereY() + dy); }

// ^V^J / ^V^K: scrolls a rectangle up or down by n rows (0 clears it).
void ScrollArea(bool up, uint8_t n, int top, int left, int bottom, int right) {
  Console& s = Screen();
  const int lastRow = LastOutputRow();
  auto limit = [](int v, int max) { return std::clamp(v, 1, max); };
  top = limit(top, lastRow);
  bottom = limit(bottom, lastRow);
  left = limit(left, kScreenColumns);
  right = limit(right, kScreenColumns);
  const int savedX = s.WhereX(), savedY = s.WhereY();
  const int winL = s.WindowLeft(), winT = s.WindowTop(), winR = s.WindowRight(),
            winB = s.WindowBottom();
  s.SetWindow(left, top, right, bottom);
  if (n == 0) {
    s.ClearWindow(TextAttribute);
  } else if (up) {
    s.GotoXY(left - s.WindowLeft() + 1, bottom - s.WindowTop() + 1);
    for (int i = 0; i < n; ++i) {
      s.WriteChar('\r', TextAttribute);
      s.WriteChar('\n', TextAttribute);
    }
  } else {
    s.GotoXY(left - s.WindowLeft() + 1, top - s.WindowTop() + 1);
    for (int i = 0; i < n; ++i) s.InsertLine(TextAttribute);
  }
  s.SetWindow(winL, winT, winR, winB);
  s.GotoXY(savedX, savedY);
}

// ^V^M: rows x cols cells from the cursor get ch in `attr`, written
// directly; the area stops at column 80 and the last output row.
void FillArea(uint8_t attr, uint8_t ch, int rows, int cols) {
  TextAttribute = attr;
  SentAttribute = attr;
  const int x = AbsX(), y = AbsY();
  if (x + cols > kScreenColumns + 1) cols = kScreenColumns + 1 - x;
  if (y + rows > LastOutputRow() + 1) rows = LastOutputRow() + 1 - y;
  Console& s = Screen();
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) s.At(x + c, y + r) = Cell{ch, SentAttribute};
  s.Touch();
}

// ^V^N: the rest of the row moves one cell left; column 80 becomes blank.
void DeleteCharacter() {
  Console& s = Screen();
  const int x = AbsX(), y = AbsY();
  for (int col = x; col < kScreenColumns; ++col) s.At(col, y) = s.At(col + 1, y);
  s.At(kScreenColumns, y) = Cell{' ', SentAttribute};
  s.Touch();
}

// ^V^Y: the pattern goes through the whole output again, k times.
void RepeatPattern(std::string_view pattern, int k) {
  if (PatternDepth > 0) k = std::min(k, 1);
  ++PatternDepth;
  struct Leave {
    ~Leave() { --PatternDepth; }
  } leave;
  for (int i = 0; i < k; ++i) Write(pattern);
}

// Runs a complete sequence locally and forwards it.
void ExecuteAvatar(const uint8_t* b, size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(b), n);
  Console& s = Screen();
  if (b[0] == kFormFeed) {
    TextAttribute = kClearedAttribute;
    SentAttribute = kClearedAttribute;
    s.ClearWindow(TextAttribute);
    AvatarInsertMode = false;
    LinkSendString(std::string_view("\x16\x01\x03\x0c", 4));
    return;
  }
  if (b[0] == kRepeatChar) {
    for (int i = 0; i < b[2]; ++i) s.WriteChar(b[1], TextAttribute);
    LinkSendString(bytes);
    return;
  }
  const uint8_t cmd = b[1];
  AvatarInsertMode = cmd == kInsertOn;
  switch (cmd) {
    case kSetAttribute:
      TextAttribute = b[2] & 0x7F;
      SentAttribute = TextAttribute;
      break;
    case kBlinkOn:
      TextAttribute |= 0x80;
      SentAttribute = TextAttribute;
      break;
    case kUp: MoveBy(0, -1); break;
    case kDown: MoveBy(0, 1); break;
    case kLeft: MoveBy(-1, 0); break;
    case kRight: MoveBy(1, 0); break;
    case kClearEol: s.ClearToEndOfLine(TextAttribute); break;
    case kGoto: s.GotoXY(b[3], b[2]); break;
    case kInsertOn: break;
    case kScrollUp:
    case kScrollDown:
      ScrollArea(cmd == kScrollUp, b[2], b[3], b[4], b[5], b[6]);
      break;
    case kClearArea: FillArea(b[2] & 0x7F, ' ', b[3], b[4]); break;
    case kFillArea: FillArea(b[2], b[3], b[4], b[5]); break;
    case kDeleteChar: DeleteCharacter(); break;
    case kRepeatPattern:
      // The expansion itself reaches the caller.
      RepeatPattern(bytes.substr(3, b[2]), b[n - 1]);
      return;
    default: break;
  }
  LinkSendString(bytes);
}

// Insert mode: the cursor's row from the cursor to column 79 moves right.
void OpenRoom() {
  Console& s = Screen();
  const int x = AbsX(), y = AbsY();
  for (int col = kScreenColumns; col > x; --col) s.At(col, y) = s.At(col - 1, y);
  s.Touch();
}

void ShowChar(uint8_t c) {
  if (AvatarInsertMode && c != 7 && c != 8 && c != 9 && c != 10 && c != 13 && c != 27) OpenRoom();
  Screen().WriteChar(c, TextAttribute);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A count parameter: Params[1], 1 when none was given.
int CountParam() { return AnsiParserState.ParamCount == 0 ? 1 : AnsiParserState.Params[1]; }

// SGR (ECMA-48 8.3.117) as the PC screen can show it.
void SelectGraphicRendition() {
  auto& st = AnsiParserState;
  if (st.ParamCount == 0) st.ParamCount = 1;
  uint8_t a = TextAttribute;
  const int count = std::min<int>(st.ParamCount, kAnsiMaxParams);
  for (int i = 1; i <= count; ++i) {
    const int p = st.Params[i];
    // The colours first: most of a drawing's parameters are colours.
    if (static_cast<unsigned>(p - 30) <= 7) {
      a = WithForeground(a, (a & 0x88) + AnsiColourMap[p - 30]);
      continue;
    }
    if (static_cast<unsigned>(p - 40) <= 7) {
      a = WithBackground(a, AnsiColourMap[p - 40]);
      continue;
    }
    switch (p) {
      case 0: a = 0x07; break;
      case 1: a |= 0x08; break;
      case 2:
      case 22: a &= 0xF7; break;
      case 4: a = WithForeground(a, 1); break;  // underline: blue, as on a colour PC
      case 5: a |= 0x80; break;
      case 7: a = WithBackground(WithForeground(a, 0), 7); break;
      case 8: a = WithBackground(WithForeground(a, 0), 0); break;
      case 24: a = WithForeground(a, 7); break;
      case 25: a = WithForeground(a, SentAttribute & 0x0F); break;
      case 27: a = WithBackground(WithForeground(a, 7), 0); break;
      default: break;
    }
  }
  // The caller's terminal received the same sequence.
  TextAttribute = a;
  SentAttribute = a;
}

// A final byte ends the sequence; the cursor is read only by the moves
// that start from it.
void AnsiFinal(Console& s, uint8_t c) {
  auto& st = AnsiParserState;
  switch (c) {
    case 'H':
    case 'f':  // CUP / HVP (ECMA-48 8.3.21, 8.3.63)
      s.GotoXY(st.Params[2] == 0 ? 1 : st.Params[2], st.Params[1] == 0 ? 1 : st.Params[1]);
      break;
    case 'A': {  // CUU; counts are signed bytes
      const int d = static_cast<int8_t>(CountParam());
      const int y = s.WhereY();
      if (d < y) s.GotoXY(s.WhereX(), y - d);
      break;
    }
    case 'B': s.GotoXY(s.WhereX(), s.WhereY() + static_cast<int8_t>(CountParam())); break;  // CUD
    case 'C': s.GotoXY(s.WhereX() + static_cast<int8_t>(CountParam()), s.WhereY()); break;  // CUF
    case 'D': {  // CUB
      const int d = static_cast<int8_t>(CountParam());
      const int x = s.WhereX();
      if (d < x) s.GotoXY(x - d, s.WhereY());
      break;
    }
    case 'J':  // ED: only the whole display
      if (st.Params[1] == 2) s.ClearWindow(TextAttribute);
      break;
    case 'K': s.ClearToEndOfLine(TextAttribute); break;  // EL
    case 'L':  // IL
      for (int i = CountParam(); i > 0; --i) s.InsertLine(TextAttribute);
      break;
    case 'M':  // DL
      for (int i = CountParam(); i > 0; --i) s.DeleteLine(TextAttribute);
      break;
    case 'm': SelectGraphicRendition(); break;
    case 's':
      st.SavedColumn = static_cast<uint8_t>(s.WhereX());
      st.SavedRow = static_cast<uint8_t>(s.WhereY());
      break;
    case 'u': s.GotoXY(st.SavedColumn, st.SavedRow); break;
    default:
      break;  // every other final byte does nothing
  }
  st.InEscape = false;
}

// "[" starts the parameters afresh.
void AnsiOpenParameters() {
  auto& st = AnsiParserState;
  // Only parameters up to the count can hold digits (the count never
  // falls except here), so clearing those clears them all.
  std::fill_n(st.Params.begin() + 1, std::min<int>(st.ParamCount, kAnsiMaxParams), 0);
  st.ParamCount = 0;
}

// ";" moves to the next parameter.
void AnsiNextParameter() {
  auto& st = AnsiParserState;
  if (st.ParamCount == 0) st.ParamCount = 1;
  // More than 255 separators: the count stays at its top, the rest is ignored.
  if (st.ParamCount < 255) ++st.ParamCount;
}

// A run of digits from p[0] (p[0] is one), added to the current parameter;
// returns the bytes taken. Parameters past the hundredth are ignored; a
// digit that would take a parameter above 255 is dropped and ends the
// sequence.
size_t AnsiDigits(const uint8_t* p, size_t n) {
  auto& st = AnsiParserState;
  size_t i = 0;
  if (st.ParamCount == 0) st.ParamCount = 1;
  if (st.ParamCount > kAnsiMaxParams) {
    while (i < n && IsDigit(p[i])) ++i;
    return i;
  }
  uint8_t v = st.Params[st.ParamCount];
  // A fresh parameter of one or two digits, as nearly all are: taken
  // without a branch on the number of digits.
  if (v == 0 && n >= 3) {
    const unsigned d0 = p[0] - '0', d1 = p[1] - '0', d2 = p[2] - '0';
    const bool two = d1 <= 9;
    if (!(two && d2 <= 9)) {
      st.Params[st.ParamCount] = static_cast<uint8_t>(two ? d0 * 10 + d1 : d0);
      return two ? 2 : 1;
    }
  }
  while (i < n && IsDigit(p[i])) {
    const uint8_t d = p[i++];
    if (v >= 26 || (v == 25 && d >= '6')) {
      st.InEscape = false;
      break;
    }
    v = static_cast<uint8_t>(v * 10 + (d - '0'));
  }
  st.Params[st.ParamCount] = v;
  return i;
}

// One character inside an escape sequence.
void AnsiStep(uint8_t c) {
  if (c == '[') return AnsiOpenParameters();  // the sequence goes on
  if (c == ';') return AnsiNextParameter();
  if (IsDigit(c)) {
    AnsiDigits(&c, 1);
    return;
  }
  AnsiFinal(Screen(), c);
}

// Bytes the local emulation shows as glyphs when no escape sequence is open
// and insert mode is off.
const std::array<bool, 256> kGlyphByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c != 7 && c != 8 && c != 10 && c != 13 && c != 27;
  return t;
}();

}  // namespace

std::string AvatarLayer(uint8_t c) {
  auto& p = PendingAvatar;
  // 1. Nothing open and no AVATAR lead byte: plain text.
  if (p.length == 0 && !IsAvatarLead(c)) return std::string(1, static_cast<char>(c));
  // 2. Collect.
  if (p.length < p.bytes.size()) p.bytes[p.length++] = c;
  switch (ClassifyPending()) {
    case Pending::Complete: {
      // 3. Emptied before executing, so that a pattern's output starts afresh.
      PendingAvatarText done = p;
      p.length = 0;
      ExecuteAvatar(done.bytes.data(), done.length);
      return {};
    }
    case Pending::NoCommand: {
      // 4. ^V and a byte that is no command continue as text.
      p.length = 0;
      return {static_cast<char>(p.bytes[0]), static_cast<char>(p.bytes[1])};
    }
    case Pending::Open:
      break;
  }
  return {};  // 5.
}

void LocalTerminal(uint8_t c) {
  // 1. An escape starts a sequence, also inside one.
  if (c == 27) {
    AnsiParserState.InEscape = true;
    return;
  }
  // 2. Text.
  if (!AnsiParserState.InEscape) {
    ShowChar(c);
    return;
  }
  // 3. Part of a sequence.
  AnsiStep(c);
}

void LocalTerminalRun(const uint8_t* p, size_t n) {
  Console& s = Screen();
  auto& st = AnsiParserState;
  size_t i = 0;
  // The parser's state is also where the code stands: text, then a
  // sequence, then text again, so that each test follows the bytes.
  while (i < n) {
    if (!st.InEscape) {
      if (AvatarInsertMode) {
        LocalTerminal(p[i++]);
        continue;
      }
      // Glyphs go to the screen a row piece at a time.
      size_t j = i;
      while (j < n && kGlyphByte[p[j]]) ++j;
      if (j > i) {
        s.WriteRun(p + i, j - i, TextAttribute);
        i = j;
        if (i == n) return;
      }
      const uint8_t c = p[i++];
      if (c != 27) {
        s.WriteChar(c, TextAttribute);
        continue;
      }
      st.InEscape = true;
    }
    // Inside a sequence up to the byte that ends it: parameters and final
    // bytes, the bulk of a drawing, in a tight loop.
    while (i < n) {
      const uint8_t c = p[i];
      if (IsDigit(c)) {
        i += AnsiDigits(p + i, n - i);
        if (!st.InEscape) break;  // a number above 255
        continue;
      }
      ++i;
      if (c == '[') {
        AnsiOpenParameters();
      } else if (c == ';') {
        AnsiNextParameter();
      } else if (c != 27) {  // an escape starts the sequence again: nothing to do
        AnsiFinal(s, c);
        break;
      }
    }
  }
}

void ResetLocalTerminal() {
  AvatarInsertMode = false;
  PendingAvatar = PendingAvatarText{};
  AnsiParserState = AnsiParserStateRecord{};
  PatternDepth = 0;
}
