// The local emulation: AVATAR/0+ sequences executed on the cell screen and
// forwarded to the caller, and the ANSI (ECMA-48 subset) parser that shows
// the interpreted text locally. Both are one parser: a const table of
// states, each a list of (first byte, last byte, action, next state) rows,
// and a switch on the action. The per-byte and the run path take the same
// steps; the run path only writes runs of glyphs in one go.
//
// Where we differ from the classic door: the collecting buffer holds 259
// bytes, so that a pattern repeat with a pattern of 252 to 255 bytes
// completes instead of swallowing all later output; and a pattern repeat
// met while another one is being expanded writes its pattern once, so
// that a few nested bytes cannot multiply into billions.
#include "output/local_terminal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "input/link.h"
#include "output/device.h"
#include "output/terminal.h"
#include "platform/platform.h"

bool AvatarInsertMode = false;
PendingAvatarText PendingAvatar;
AnsiParserStateRecord AnsiParserState;

namespace {

constexpr uint8_t kClearedAttribute = 3;

using State = LocalParseState;

// What a byte does in a state of the parser.
enum class Action : uint8_t {
  // The AVATAR layer.
  Pass,     // text, returned unchanged
  Collect,  // kept; a sequence complete by kAvatarCommands runs at once
  Command,  // the byte after ^V: a command is collected, any other byte
            // releases both as text
  // The ANSI parser in text.
  Print,    // a glyph; insert mode opens room for it
  Tab,      // HT (ECMA-48 8.3.60): shown as its glyph, no room opened
  Control,  // BEL, BS, LF, CR (ECMA-48 8.3.3, 8.3.5, 8.3.74, 8.3.15)
  // The ANSI parser in a sequence.
  Escape,         // ESC (ECMA-48 8.3.48): a sequence starts, also inside one
  Introducer,     // "[" of CSI (ECMA-48 5.4): the parameters start afresh
  Digit,          // a parameter digit (ECMA-48 5.4.2)
  Separator,      // ";" between parameters
  CUU,            // cursor up (ECMA-48 8.3.22)
  CUD,            // cursor down (ECMA-48 8.3.19)
  CUF,            // cursor right (ECMA-48 8.3.20)
  CUB,            // cursor left (ECMA-48 8.3.18)
  CUP,            // cursor position (ECMA-48 8.3.21)
  HVP,            // character and line position (ECMA-48 8.3.63), as CUP
  ED,             // erase in page (ECMA-48 8.3.39): only the whole window
  EL,             // erase in line (ECMA-48 8.3.41): to the end of the line
  IL,             // insert line (ECMA-48 8.3.67)
  DL,             // delete line (ECMA-48 8.3.32)
  SGR,            // select graphic rendition (ECMA-48 8.3.117)
  SaveCursor,     // "s", a private final byte (ECMA-48 5.4): the PC's save
  RestoreCursor,  // "u", likewise: back to the saved position
  Ignore,         // any other byte ends the sequence and does nothing
};

// One row of a state: the bytes first..last do `action`, then the parser
// is in `next` (a Collect that completes a sequence, a Command that is no
// command and a Digit that takes a parameter above 255 go to text instead).
struct Transition {
  uint8_t first, last;
  Action action;
  State next;
};

// The AVATAR layer with nothing open: the three lead bytes open a sequence.
constexpr Transition kAvatarTextRows[] = {
    {0x00, 0x0B, Action::Pass, State::AvatarText},
    {kAvatarFormFeed, kAvatarFormFeed, Action::Collect, State::AvatarText},  // complete alone
    {0x0D, 0x15, Action::Pass, State::AvatarText},
    {kAvatarCommandLead, kAvatarCommandLead, Action::Collect, State::AvatarCommand},
    {0x17, 0x18, Action::Pass, State::AvatarText},
    {kAvatarRepeatLead, kAvatarRepeatLead, Action::Collect, State::AvatarArguments},
    {0x1A, 0xFF, Action::Pass, State::AvatarText},
};
constexpr Transition kAvatarCommandRows[] = {
    {0x00, 0xFF, Action::Command, State::AvatarArguments},
};
// The argument bytes, whatever they are, up to the command's count.
constexpr Transition kAvatarArgumentRows[] = {
    {0x00, 0xFF, Action::Collect, State::AvatarArguments},
};
// Text for the local screen.
constexpr Transition kAnsiTextRows[] = {
    {0x00, 0x06, Action::Print, State::AnsiText}, {0x07, 0x08, Action::Control, State::AnsiText},
    {0x09, 0x09, Action::Tab, State::AnsiText},   {0x0A, 0x0A, Action::Control, State::AnsiText},
    {0x0B, 0x0C, Action::Print, State::AnsiText}, {0x0D, 0x0D, Action::Control, State::AnsiText},
    {0x0E, 0x1A, Action::Print, State::AnsiText}, {0x1B, 0x1B, Action::Escape, State::AnsiSequence},
    {0x1C, 0xFF, Action::Print, State::AnsiText},
};
// After ESC. The parameters are kept from the sequence before until a "["
// clears them, as the classic door did: ESC "H" alone repeats the last CUP.
constexpr Transition kAnsiSequenceRows[] = {
    {0x00, 0x1A, Action::Ignore, State::AnsiText},
    {0x1B, 0x1B, Action::Escape, State::AnsiSequence},
    {0x1C, 0x2F, Action::Ignore, State::AnsiText},
    {'0', '9', Action::Digit, State::AnsiSequence},
    {':', ':', Action::Ignore, State::AnsiText},
    {';', ';', Action::Separator, State::AnsiSequence},
    {'<', '@', Action::Ignore, State::AnsiText},
    {'A', 'A', Action::CUU, State::AnsiText},
    {'B', 'B', Action::CUD, State::AnsiText},
    {'C', 'C', Action::CUF, State::AnsiText},
    {'D', 'D', Action::CUB, State::AnsiText},
    {'E', 'G', Action::Ignore, State::AnsiText},
    {'H', 'H', Action::CUP, State::AnsiText},
    {'I', 'I', Action::Ignore, State::AnsiText},
    {'J', 'J', Action::ED, State::AnsiText},
    {'K', 'K', Action::EL, State::AnsiText},
    {'L', 'L', Action::IL, State::AnsiText},
    {'M', 'M', Action::DL, State::AnsiText},
    {'N', 'Z', Action::Ignore, State::AnsiText},
    {'[', '[', Action::Introducer, State::AnsiSequence},
    {'\\', 'e', Action::Ignore, State::AnsiText},
    {'f', 'f', Action::HVP, State::AnsiText},
    {'g', 'l', Action::Ignore, State::AnsiText},
    {'m', 'm', Action::SGR, State::AnsiText},
    {'n', 'r', Action::Ignore, State::AnsiText},
    {'s', 's', Action::SaveCursor, State::AnsiText},
    {'t', 't', Action::Ignore, State::AnsiText},
    {'u', 'u', Action::RestoreCursor, State::AnsiText},
    {'v', 0xFF, Action::Ignore, State::AnsiText},
};

// The rows of every state, in LocalParseState order.
constexpr std::span<const Transition> kStateRows[] = {
    kAnsiTextRows, kAnsiSequenceRows, kAvatarTextRows, kAvatarCommandRows, kAvatarArgumentRows,
};
static_assert(static_cast<int>(State::AnsiText) == 0 && static_cast<int>(State::AnsiSequence) == 1,
              "InEscape is the ANSI parser's state number");

// The rows of a state cover 0 to 255 in order, each byte once.
constexpr bool CoversEveryByte(std::span<const Transition> rows) {
  int next = 0;
  for (const Transition& t : rows) {
    if (t.first != next || t.last < t.first) return false;
    next = t.last + 1;
  }
  return next == 256;
}
static_assert(std::ranges::all_of(kStateRows, CoversEveryByte));

// The table looked up by byte: each state's rows spread over 256 entries,
// so that a step costs one load however many rows a state has.
struct Step {
  Action action;
  State next;
};
using StepTable = std::array<std::array<Step, 256>, std::size(kStateRows)>;
constexpr StepTable kSteps = [] {
  StepTable steps{};
  for (size_t s = 0; s < std::size(kStateRows); ++s)
    for (const Transition& t : kStateRows[s])
      for (int c = t.first; c <= t.last; ++c) steps[s][c] = {t.action, t.next};
  return steps;
}();

constexpr const Step& StepOf(State s, uint8_t c) { return kSteps[static_cast<size_t>(s)][c]; }

// Bytes of the text state that are glyphs, for the run path's inner loop.
constexpr std::array<bool, 256> kGlyphByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const Action a = StepOf(State::AnsiText, static_cast<uint8_t>(c)).action;
    t[c] = a == Action::Print || a == Action::Tab;
  }
  return t;
}();

// Nesting of pattern expansions in progress.
int PatternDepth = 0;

Console& Screen() { return *Sys().console; }
int AbsX() { return Screen().WindowLeft() + Screen().WhereX() - 1; }
int AbsY() { return Screen().WindowTop() + Screen().WhereY() - 1; }

// The command that the collected bytes open; null while ^V waits for its
// code byte.
const AvatarCommand* PendingCommand() {
  const auto& p = PendingAvatar;
  if (p.bytes[0] == kAvatarCommandLead)
    return p.length >= 2 ? AvatarCommandAfterLead(p.bytes[1]) : nullptr;
  for (const AvatarCommand& c : kAvatarCommands)
    if (c.lead == p.bytes[0]) return &c;
  return nullptr;
}

// The length of the whole sequence once enough of it is known: the opening
// bytes and the arguments, and a pattern repeat's pattern too.
size_t CompleteLength(const AvatarCommand& c) {
  const auto& p = PendingAvatar;
  size_t n = (c.lead == kAvatarCommandLead ? 2 : 1) + c.arguments;
  if (c.op == AvatarOp::RepeatPattern && p.length >= 3) n += p.bytes[2];
  return n;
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

// Runs a complete sequence locally and forwards it (AVATAR/0 and /0+).
void ExecuteAvatar(const AvatarCommand& c, const uint8_t* b, size_t n) {
  const std::string_view bytes(reinterpret_cast<const char*>(b), n);
  const uint8_t* arg = b + (c.lead == kAvatarCommandLead ? 2 : 1);
  Console& s = Screen();
  // Every ^V command but ^V^I ends insert mode.
  if (c.lead == kAvatarCommandLead) AvatarInsertMode = c.op == AvatarOp::InsertModeOn;
  switch (c.op) {
    case AvatarOp::ClearScreen:
      TextAttribute = kClearedAttribute;
      SentAttribute = kClearedAttribute;
      s.ClearWindow(TextAttribute);
      AvatarInsertMode = false;
      // The caller's terminal clears in the same colour.
      LinkSendString(AvatarClearBytes(kClearedAttribute));
      return;
    case AvatarOp::RepeatChar:
      for (int i = 0; i < arg[1]; ++i) s.WriteChar(arg[0], TextAttribute);
      break;
    case AvatarOp::SetAttribute:
      TextAttribute = arg[0] & 0x7F;
      SentAttribute = TextAttribute;
      break;
    case AvatarOp::BlinkOn:
      TextAttribute |= 0x80;
      SentAttribute = TextAttribute;
      break;
    case AvatarOp::CursorUp:
      MoveBy(0, -1);
      break;
    case AvatarOp::CursorDown:
      MoveBy(0, 1);
      break;
    case AvatarOp::CursorLeft:
      MoveBy(-1, 0);
      break;
    case AvatarOp::CursorRight:
      MoveBy(1, 0);
      break;
    case AvatarOp::ClearToEndOfLine:
      s.ClearToEndOfLine(TextAttribute);
      break;
    case AvatarOp::GotoRowColumn:
      s.GotoXY(arg[1], arg[0]);
      break;
    case AvatarOp::InsertModeOn:
      break;
    case AvatarOp::ScrollAreaUp:
    case AvatarOp::ScrollAreaDown:
      ScrollArea(c.op == AvatarOp::ScrollAreaUp, arg[0], arg[1], arg[2], arg[3], arg[4]);
      break;
    case AvatarOp::ClearArea:
      FillArea(arg[0] & 0x7F, ' ', arg[1], arg[2]);
      break;
    case AvatarOp::FillArea:
      FillArea(arg[0], arg[1], arg[2], arg[3]);
      break;
    case AvatarOp::DeleteChar:
      DeleteCharacter();
      break;
    case AvatarOp::RepeatPattern:
      // The expansion itself reaches the caller.
      RepeatPattern(bytes.substr(3, arg[0]), b[n - 1]);
      return;
  }
  LinkSendString(bytes);
}

// Collect: `c` joins the open sequence; a complete one is executed (the
// collector emptied first, so that a pattern's output starts afresh),
// otherwise the layer goes to `next`.
void AvatarCollect(uint8_t c, State next) {
  auto& p = PendingAvatar;
  if (p.length < p.bytes.size()) p.bytes[p.length++] = c;
  const AvatarCommand* command = PendingCommand();
  if (command == nullptr || p.length < CompleteLength(*command)) {
    p.state = next;
    return;
  }
  const PendingAvatarText done = p;
  p.length = 0;
  p.state = State::AvatarText;
  ExecuteAvatar(*command, done.bytes.data(), done.length);
}

// Insert mode: the cursor's row from the cursor to column 79 moves right.
void OpenRoom() {
  Console& s = Screen();
  const int x = AbsX(), y = AbsY();
  for (int col = kScreenColumns; col > x; --col) s.At(col, y) = s.At(col - 1, y);
  s.Touch();
}

constexpr bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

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
      case 0:
        a = 0x07;
        break;
      case 1:
        a |= 0x08;
        break;
      case 2:
      case 22:
        a &= 0xF7;
        break;
      case 4:
        a = WithForeground(a, 1);
        break;  // underline: blue, as on a colour PC
      case 5:
        a |= 0x80;
        break;
      case 7:
        a = WithBackground(WithForeground(a, 0), 7);
        break;
      case 8:
        a = WithBackground(WithForeground(a, 0), 0);
        break;
      case 24:
        a = WithForeground(a, 7);
        break;
      case 25:
        a = WithForeground(a, SentAttribute & 0x0F);
        break;
      case 27:
        a = WithBackground(WithForeground(a, 7), 0);
        break;
      default:
        break;
    }
  }
  // The caller's terminal received the same sequence.
  TextAttribute = a;
  SentAttribute = a;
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

// What a step took: its bytes, and whether the sequence is still open
// afterwards (the parser's next state).
struct Taken {
  size_t bytes;
  bool inEscape;
};

// A run of digits from p[0] (p[0] is one), added to the current parameter.
// Parameters past the hundredth are ignored; a digit that would take a
// parameter above 255 is dropped and ends the sequence.
[[gnu::always_inline]] inline Taken AnsiDigits(const uint8_t* p, size_t n) {
  auto& st = AnsiParserState;
  size_t i = 0;
  if (st.ParamCount == 0) st.ParamCount = 1;
  if (st.ParamCount > kAnsiMaxParams) {
    while (i < n && IsDigit(p[i])) ++i;
    return {i, true};
  }
  uint8_t v = st.Params[st.ParamCount];
  // A fresh parameter of one or two digits, as nearly all are: taken
  // without a branch on the number of digits.
  if (v == 0 && n >= 3) {
    const unsigned d0 = p[0] - '0', d1 = p[1] - '0', d2 = p[2] - '0';
    const bool two = d1 <= 9;
    if (!(two && d2 <= 9)) {
      st.Params[st.ParamCount] = static_cast<uint8_t>(two ? d0 * 10 + d1 : d0);
      return {two ? 2u : 1u, true};
    }
  }
  bool open = true;
  while (i < n && IsDigit(p[i])) {
    const uint8_t d = p[i++];
    if (v >= 26 || (v == 25 && d >= '6')) {
      open = false;
      break;
    }
    v = static_cast<uint8_t>(v * 10 + (d - '0'));
  }
  st.Params[st.ParamCount] = v;
  return {i, open};
}

// The digits the parameter code reads are the table's Digit bytes, and a
// digit keeps the sequence open unless its number grows above 255.
static_assert([] {
  for (int c = 0; c < 256; ++c) {
    const Step step = StepOf(State::AnsiSequence, static_cast<uint8_t>(c));
    if ((step.action == Action::Digit) != IsDigit(static_cast<uint8_t>(c))) return false;
    if (step.action == Action::Digit && step.next != State::AnsiSequence) return false;
  }
  return std::ranges::none_of(kAnsiTextRows,
                              [](const Transition& t) { return t.action == Action::Digit; });
}());

// A count parameter taken as a signed byte (128 to 255 count as negative),
// as the classic door read it.
int SignedCount() { return static_cast<int8_t>(CountParam()); }

// What a step does beyond gathering parameters: text and the functions
// that end a sequence.
[[gnu::noinline]] void AnsiAct(Console& s, Action action, uint8_t c) {
  auto& st = AnsiParserState;
  switch (action) {
    case Action::Print:
      if (AvatarInsertMode) OpenRoom();
      s.WriteChar(c, TextAttribute);
      break;
    case Action::Tab:
    case Action::Control:
      s.WriteChar(c, TextAttribute);
      break;
    case Action::CUU: {
      const int d = SignedCount(), y = s.WhereY();
      if (d < y) s.GotoXY(s.WhereX(), y - d);
      break;
    }
    case Action::CUD:
      s.GotoXY(s.WhereX(), s.WhereY() + SignedCount());
      break;
    case Action::CUF:
      s.GotoXY(s.WhereX() + SignedCount(), s.WhereY());
      break;
    case Action::CUB: {
      const int d = SignedCount(), x = s.WhereX();
      if (d < x) s.GotoXY(x - d, s.WhereY());
      break;
    }
    case Action::CUP:
    case Action::HVP:
      s.GotoXY(st.Params[2] == 0 ? 1 : st.Params[2], st.Params[1] == 0 ? 1 : st.Params[1]);
      break;
    case Action::ED:
      if (st.Params[1] == 2) s.ClearWindow(TextAttribute);
      break;
    case Action::EL:
      s.ClearToEndOfLine(TextAttribute);
      break;
    case Action::IL:
      for (int i = CountParam(); i > 0; --i) s.InsertLine(TextAttribute);
      break;
    case Action::DL:
      for (int i = CountParam(); i > 0; --i) s.DeleteLine(TextAttribute);
      break;
    case Action::SGR:
      SelectGraphicRendition();
      break;
    case Action::SaveCursor:
      st.SavedColumn = static_cast<uint8_t>(s.WhereX());
      st.SavedRow = static_cast<uint8_t>(s.WhereY());
      break;
    case Action::RestoreCursor:
      s.GotoXY(st.SavedColumn, st.SavedRow);
      break;
    default:
      break;  // Ignore; the gathering actions are taken in AnsiStep
  }
}

// One step of the ANSI parser at p[0], in the state `inEscape`: the
// table's row for the byte, then its action. Takes one byte, or the digits
// of a parameter together. The state is passed rather than read from
// AnsiParserState so that the run path keeps it in a register. The actions
// that gather a sequence's parameters, most of a drawing's sequence bytes,
// are taken here by tests rather than a jump, which predicts better.
inline Taken AnsiStep(Console& s, bool inEscape, const uint8_t* p, size_t n) {
  const Step step = kSteps[inEscape][p[0]];
  const Action a = step.action;
  if (a == Action::Digit) return AnsiDigits(p, n);  // its row stays in the sequence
  if (a == Action::Separator) {
    AnsiNextParameter();
  } else if (a == Action::Introducer) {
    AnsiOpenParameters();
  } else if (a != Action::Escape) {
    AnsiAct(s, a, p[0]);
  }
  return {1, step.next == State::AnsiSequence};
}

// A whole "ESC [" sequence at p[0..n) in the form nearly every sequence of
// a drawing has: numbers below 256 separated by ";", no more than
// kAnsiMaxParams of them, and the byte that ends it, all within the run.
// Taken in one pass, leaving the parameters as the table's steps would and
// doing what its last byte does; 0 for any other form, which then takes
// the steps from the ESC on. The numbers are gathered in place: a form
// given up leaves them cleared, as its own "[" step clears them again.
size_t AnsiWholeSequence(Console& s, const uint8_t* p, size_t n) {
  if (n < 3 || p[1] != '[') return 0;
  auto& st = AnsiParserState;
  AnsiOpenParameters();
  int count = 0;
  const auto giveUp = [&count] {
    std::fill_n(AnsiParserState.Params.begin() + 1, count, 0);
    return size_t{0};
  };
  size_t i = 2;
  for (;; ++i) {
    if (i == n) return giveUp();
    const uint8_t c = p[i];
    if (IsDigit(c)) {
      if (count == 0) count = 1;
      const unsigned v = st.Params[count] * 10u + (c - '0');
      if (v > 255) return giveUp();
      st.Params[count] = static_cast<uint8_t>(v);
    } else if (c == ';') {
      if (count == 0) count = 1;
      if (count == kAnsiMaxParams) return giveUp();
      ++count;
    } else {
      break;
    }
  }
  const Step last = StepOf(State::AnsiSequence, p[i]);
  if (last.action == Action::Introducer || last.action == Action::Escape ||
      last.next != State::AnsiText)
    return giveUp();
  st.ParamCount = static_cast<uint8_t>(count);
  AnsiAct(s, last.action, p[i]);
  return i + 1;
}

}  // namespace

std::string AvatarLayer(uint8_t c) {
  auto& p = PendingAvatar;
  const Step step = StepOf(p.state, c);
  switch (step.action) {
    case Action::Pass:
      return std::string(1, static_cast<char>(c));
    case Action::Command:
      if (AvatarCommandAfterLead(c) == nullptr) {
        // ^V and a byte that is no command continue as text.
        p.length = 0;
        p.state = State::AvatarText;
        return {static_cast<char>(kAvatarCommandLead), static_cast<char>(c)};
      }
      AvatarCollect(c, step.next);
      return {};
    case Action::Collect:
      AvatarCollect(c, step.next);
      return {};
    default:
      return {};  // the ANSI parser's, never in an AVATAR state
  }
}

namespace {

// LocalTerminal of p[0], p[1], ... p[n-1], glyph runs a row piece at a time.
void ParseRun(const uint8_t* p, size_t n) {
  Console& s = Screen();
  // Neither changes inside the ANSI parser: held locally for the run.
  bool inEscape = AnsiParserState.InEscape;
  const bool runs = !AvatarInsertMode;
  size_t i = 0;
  while (i < n) {
    if (!inEscape) {
      // Glyphs in text go to the screen a row piece at a time; any other
      // byte takes one step of the table.
      if (runs) {
        size_t j = i;
        while (j < n && kGlyphByte[p[j]]) ++j;
        if (j > i) {
          s.WriteRun(p + i, j - i, TextAttribute);
          i = j;
          if (i == n) break;
        }
      }
      if (p[i] == 0x1B) {  // ESC
        if (const size_t k = AnsiWholeSequence(s, p + i, n - i)) {
          i += k;
          continue;
        }
      }
      const Taken t = AnsiStep(s, false, p + i, n - i);
      i += t.bytes;
      inEscape = t.inEscape;
      continue;
    }
    // Inside a sequence, steps up to the byte that ends it: the state is
    // known there, so each step's row is found without waiting for the
    // step before.
    while (i < n) {
      const Taken t = AnsiStep(s, true, p + i, n - i);
      i += t.bytes;
      if (!t.inEscape) {
        inEscape = false;
        break;
      }
    }
  }
  AnsiParserState.InEscape = inEscape;
}

// The local emulation of a screen that nobody watches is held back: the
// bytes of its runs wait here, in order, and are parsed the moment anybody
// looks (every access to the console's cells settles them first, and so
// does everything here that reads or sets the emulation's state). Where
// the held bytes clear the window ("ESC [ 2 J"), what came before the
// last such clear can change nothing that is still to be seen but the
// attribute in force, which its colour sequences give, and the saved
// cursor position: those bytes are dropped unparsed once the attribute
// has been worked out from them, unless one of them may save the cursor
// or their colours cannot be worked out alone, in which case they are
// parsed as always. A screen file drawn page by page is so parsed only
// from its last page.
constexpr size_t kHeldMax = 32 * 1024;
ZARU_PLACED_LAST uint8_t held[kHeldMax];
size_t heldLength = 0;

constexpr uint8_t kEscByte = 0x1B;
constexpr char kClearWindow[] = "\x1b[2J";
constexpr size_t kClearWindowLength = sizeof kClearWindow - 1;

// The form of an "ESC [" sequence at p[0..n): numbers below 256 separated
// by ";", at most kAnsiMaxParams of them, and a byte that ends it within
// p[0..n). Its length, 0 for any other form; `final` its last byte, and
// whether a parameter is 0 (or none is given: SGR resets) and one is 25
// (SGR then reads the attribute last sent).
struct SequenceForm {
  size_t length = 0;
  uint8_t final = 0;
  bool zero = false, has25 = false;
};
SequenceForm FormAt(const uint8_t* p, size_t n) {
  SequenceForm f;
  if (n < 3 || p[1] != '[') return f;
  int count = 0;
  unsigned v = 0;
  const auto endParameter = [&] {
    if (v == 0) f.zero = true;
    if (v == 25) f.has25 = true;
    v = 0;
  };
  size_t i = 2;
  for (; i < n; ++i) {
    const uint8_t c = p[i];
    if (IsDigit(c)) {
      if (count == 0) count = 1;
      v = v * 10 + (c - '0');
      if (v > 255) return {};
    } else if (c == ';') {
      if (count == 0) count = 1;
      if (count == kAnsiMaxParams) return {};
      endParameter();
      ++count;
    } else {
      break;
    }
  }
  if (i == n) return {};
  const Step last = StepOf(State::AnsiSequence, p[i]);
  if (last.action == Action::Introducer || last.action == Action::Escape ||
      last.next != State::AnsiText)
    return {};
  endParameter();  // none at all counts as a 0 too
  f.length = i + 1;
  f.final = p[i];
  return f;
}

// True when some byte of p[1..n) may end a sequence that saves the cursor:
// an "s" right after ESC, "[", a digit or ";" (the only bytes that keep a
// sequence open), or p[0] is an "s". Drawings hold few "s" bytes, so they
// are looked for alone.
bool MaySaveCursor(const uint8_t* p, size_t n) {
  for (size_t at = 0; at < n;) {
    const void* f = std::memchr(p + at, 's', n - at);
    if (f == nullptr) return false;
    at = static_cast<size_t>(static_cast<const uint8_t*>(f) - p);
    if (at == 0) return true;
    const uint8_t b = p[at - 1];
    if (IsDigit(b) || b == ';' || b == '[' || b == kEscByte) return true;
    ++at;
  }
  return false;
}

// Where the last clear of the window begins in p[0..n), or n when none.
// Found by its last byte, which art has far fewer of than escapes.
size_t LastClear(const uint8_t* p, size_t n) {
  constexpr auto kLast = static_cast<uint8_t>(kClearWindow[kClearWindowLength - 1]);
  for (size_t end = n; end >= kClearWindowLength;) {
    const void* e = memrchr(p, kLast, end);
    if (e == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(e) - p) + 1;
    if (at >= kClearWindowLength &&
        std::memcmp(p + at - kClearWindowLength, kClearWindow, kClearWindowLength) == 0)
      return at - kClearWindowLength;
    end = at - 1;
  }
  return n;
}

// Takes the effect of p[0..n) (the bytes before a clear) on the attribute
// without parsing them: from the last colour sequence that resets the
// attribute (or from the start), each colour sequence is executed as the
// parser would. False, with nothing changed, when that cannot be done
// exactly: a sequence of another form on the way, 25 in the one that
// resets (it reads the attribute last sent before it), or, with no reset,
// bytes that finish a sequence begun before them.
bool TakeAttributeOf(Console& s, const uint8_t* p, size_t n) {
  size_t from = 0;
  bool reset = false;
  for (size_t at = n; at > 0;) {
    const void* e = memrchr(p, kEscByte, at);
    if (e == nullptr) break;
    at = static_cast<size_t>(static_cast<const uint8_t*>(e) - p);
    const SequenceForm f = FormAt(p + at, n - at);
    if (f.length == 0) return false;
    if (f.final == 'm' && f.zero) {
      if (f.has25) return false;
      from = at;
      reset = true;
      break;
    }
  }
  if (!reset && AnsiParserState.InEscape && n > 0 && p[0] != kEscByte) return false;
  for (size_t at = from; at < n;) {
    const void* e = std::memchr(p + at, kEscByte, n - at);
    if (e == nullptr) break;
    at = static_cast<size_t>(static_cast<const uint8_t*>(e) - p);
    const SequenceForm f = FormAt(p + at, n - at);
    if (f.final == 'm') AnsiWholeSequence(s, p + at, f.length);
    at += f.length == 0 ? 1 : f.length;
  }
  return true;
}

// The held bytes from `keep` on are kept, those before dropped.
void KeepHeldFrom(size_t keep) {
  std::memmove(held, held + keep, heldLength - keep);
  heldLength -= keep;
}

// Drops what the last clear in the held bytes makes unseen, where it can.
void DropUnseen(Console& s) {
  const size_t clear = LastClear(held, heldLength);
  if (clear == 0 || clear == heldLength) return;
  if (MaySaveCursor(held, clear) || !TakeAttributeOf(s, held, clear)) return;
  KeepHeldFrom(clear);
}

// Parses every held byte.
void SettleHeld() {
  if (heldLength == 0) return;
  Console& s = Screen();
  DropUnseen(s);
  const size_t n = heldLength;
  heldLength = 0;  // a nested look finds nothing held
  ParseRun(held, n);
}

}  // namespace

void LocalTerminal(uint8_t c) {
  LocalScreenCatchUp();
  auto& st = AnsiParserState;
  st.InEscape = AnsiStep(Screen(), st.InEscape, &c, 1).inEscape;
}

void LocalTerminalRun(const uint8_t* p, size_t n) {
  LocalScreenCatchUp();
  ParseRun(p, n);
}

void LocalTerminalRunUnseen(const uint8_t* p, size_t n) {
  Console& s = Screen();
  if (s.Watched() || AvatarInsertMode) {
    LocalTerminalRun(p, n);
    return;
  }
  // A long run is held a piece at a time: what fits, then room made.
  while (n > 0) {
    if (heldLength == kHeldMax) {
      DropUnseen(s);
      if (heldLength == kHeldMax) {
        // No clear to start from: what is held is parsed.
        heldLength = 0;
        ParseRun(held, kHeldMax);
      }
    }
    const size_t k = std::min(n, kHeldMax - heldLength);
    std::memcpy(held + heldLength, p, k);
    heldLength += k;
    p += k;
    n -= k;
  }
  s.OweWrites(SettleHeld);
}

void LocalScreenCatchUp() {
  if (Sys().console != nullptr) Sys().console->Settle();
}

void ResetLocalTerminal() {
  heldLength = 0;
  AvatarInsertMode = false;
  PendingAvatar = PendingAvatarText{};
  AnsiParserState = AnsiParserStateRecord{};
  PatternDepth = 0;
}
