// Terminal operations. Every operation moves the local screen and the
// caller's terminal together; the caller's bytes are built by the plain
// *Bytes functions and sent straight to the link, while the plain-text
// caller is served by writing ordinary characters through the output.
//
// Where we differ from the classic door: a column or row below 1 is taken
// as 1, and the plain-text loops stop when the cursor no longer advances,
// so that a move can never spin forever.
#include "output/terminal.h"

#include "input/link.h"
#include "output/avatar.h"
#include "output/device.h"
#include "output/local_terminal.h"
#include "platform/platform.h"
#include "session/hooks.h"
#include "session/session.h"

uint8_t TextAttribute = 7;
uint8_t SentAttribute = 7;
bool CallerCursorUnsure = false;

namespace {

constexpr char kEsc = 27;
constexpr uint8_t kBlink = 0x80, kBright = 0x08;
constexpr uint8_t kClearedAttribute = 3;
// ESC "[0;36m" ESC "[2J" ESC "[H": cyan on black, clear, home (ECMA-48).
constexpr std::string_view kAnsiClear = "\x1b[0;36m\x1b[2J\x1b[H";

bool ColourCaller() { return CallerMode() != GraphicsMode::Plain; }

Console& Screen() { return *Sys().console; }

std::string Number(int n) { return std::to_string(n); }

// Plain text: line ends while the row is above `y`.
void PlainLineEndsTo(int y) {
  while (CursorRow() < y) {
    const int before = CursorRow();
    Write("\r\n");
    if (CursorRow() <= before) return;
  }
}

// Plain text: blanks while the column is left of `x`.
void PlainBlanksTo(int x) {
  while (CursorColumn() < x) {
    const int before = CursorColumn();
    Write(' ');
    if (CursorColumn() <= before) return;
  }
}

// Plain text: backspaces while the column is right of `x`.
void PlainBackspacesTo(int x) {
  while (CursorColumn() > x) {
    const int before = CursorColumn();
    Write('\b');
    if (CursorColumn() >= before) return;
  }
}

}  // namespace

GraphicsMode CallerMode() {
  if (DoorSession.AvatarCaller) return GraphicsMode::Avatar;
  if (DoorSession.AnsiCaller) return GraphicsMode::Ansi;
  return GraphicsMode::Plain;
}

int CursorColumn() { return Screen().WhereX(); }
int CursorRow() { return Screen().WhereY(); }

int LastOutputRow() {
  return DoorSession.ExitInfo.StatusPage() >= 10 ? kScreenRows : kScreenRows - 2;
}

// SGR with the fewest parameters; a reset only when intensity or blink
// must be switched off (ECMA-48 8.3.117).
std::string AnsiAttributeBytes(uint8_t from, uint8_t to) {
  if (from == to) return {};
  const int fg = AnsiColourMap[to & 7], bg = AnsiColourMap[(to >> 4) & 7];
  bool fgChanged = (to & 7) != (from & 7);
  bool bgChanged = ((to >> 4) & 7) != ((from >> 4) & 7);
  bool brightChanged = ((to ^ from) & kBright) != 0;
  bool blinkChanged = ((to ^ from) & kBlink) != 0;
  std::string params;
  // 1. A reset first when a bit must go off; it leaves 37, 40, no bright, no blink.
  if (((from & kBright) && !(to & kBright)) || ((from & kBlink) && !(to & kBlink))) {
    params = "0;";
    fgChanged = fg != 7;
    bgChanged = bg != 0;
    brightChanged = (to & kBright) != 0;
    blinkChanged = (to & kBlink) != 0;
  }
  // 2. The parts that still differ.
  if (brightChanged && (to & kBright)) params += "1;";
  if (blinkChanged && (to & kBlink)) params += "5;";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "literal" + string in a Release build.
  if (fgChanged) params.append("3").append(Number(fg)).append(";");
  if (bgChanged) params.append("4").append(Number(bg)).append(";");
  // 3. Without the last separator.
  if (!params.empty()) params.pop_back();
  return std::string(1, kEsc) + "[" + params + "m";
}

// AVATAR/0: ^V^A attribute (no blink bit), ^V^B blink on.
std::string AvatarAttributeBytes(uint8_t from, uint8_t to) {
  if (from == to) return {};
  if ((to & 0x7F) == (from & 0x7F) && (to & kBlink)) return AvatarBytes<AvatarOp::BlinkOn>();
  std::string s = AvatarBytes<AvatarOp::SetAttribute>(to & 0x7F);
  if (to & kBlink) s += AvatarBytes<AvatarOp::BlinkOn>();
  return s;
}

// The shortest of the six CUP/CUU/CUD/CUF/CUB forms; of equal ones the first
// (ECMA-48 8.3.21, 8.3.22, 8.3.19, 8.3.20, 8.3.18).
std::string AnsiMoveBytes(int fromX, int fromY, int x, int y) {
  const std::string csi = {kEsc, '['};
  std::string best = csi + Number(y) + ";" + Number(x) + "H";
  auto consider = [&best](std::string candidate) {
    if (candidate.size() < best.size()) best = std::move(candidate);
  };
  if (x == 1) consider(csi + Number(y) + "H");
  if (y == 1) consider(csi + ";" + Number(x) + "H");
  if (x == 1 && y == 1) consider(csi + "H");
  if (x == fromX) {
    if (y < fromY) consider(csi + Number(fromY - y) + "A");
    if (y > fromY) consider(csi + Number(y - fromY) + "B");
  }
  if (y == fromY) {
    if (x < fromX) consider(csi + Number(fromX - x) + "D");
    if (x > fromX) consider(csi + Number(x - fromX) + "C");
  }
  return best;
}

// AVATAR/0: one-step moves where they fit, else ^V^H row column.
std::string AvatarMoveBytes(int fromX, int fromY, int x, int y) {
  if (x == fromX && y == fromY + 1) return AvatarBytes<AvatarOp::CursorDown>();
  if (x == fromX && y == fromY - 1) return AvatarBytes<AvatarOp::CursorUp>();
  if (y == fromY && x == fromX + 1) return AvatarBytes<AvatarOp::CursorRight>();
  if (y == fromY && x == fromX - 1) return AvatarBytes<AvatarOp::CursorLeft>();
  return AvatarBytes<AvatarOp::GotoRowColumn>(y, x);
}

void ResetAttributes() {
  LocalScreenCatchUp();
  TextAttribute = 7;
  SentAttribute = 7;
}

void SendAttribute() {
  LocalScreenCatchUp();
  const uint8_t want = TextAttribute, known = SentAttribute;
  if (want == known) return;
  switch (CallerMode()) {
    case GraphicsMode::Plain:
      return;
    case GraphicsMode::Avatar:
      AvatarInsertMode = false;
      LinkSendString(AvatarAttributeBytes(known, want));
      break;
    case GraphicsMode::Ansi:
      LinkSendString(AnsiAttributeBytes(known, want));
      break;
  }
  SentAttribute = want;
}

namespace {
void SendIfStarted() {
  if (DoorSession.DoorStarted && ColourCaller()) SendAttribute();
}
}  // namespace

void SetForeground(int n) {
  LocalScreenCatchUp();
  TextAttribute = WithForeground(TextAttribute, n);
  SendIfStarted();
}

void SetBackground(int n) {
  LocalScreenCatchUp();
  TextAttribute = WithBackground(TextAttribute, n);
  SendIfStarted();
}

void SetHighIntensity() {
  LocalScreenCatchUp();
  TextAttribute |= kBright;
  SendIfStarted();
}

void SetLowIntensity() {
  LocalScreenCatchUp();
  TextAttribute &= static_cast<uint8_t>(~kBright);
  SendIfStarted();
}

namespace {

// Moves the caller's cursor from (fromX, fromY), 0 for nowhere, to (x, y)
// in the caller's language: AVATAR/0 ^V^H or a shorter form, which also ends
// insert mode, or an ECMA-48 CUP or a shorter form. The caller's cursor is
// then known.
void SendCallerMove(int fromX, int fromY, int x, int y) {
  if (CallerMode() == GraphicsMode::Avatar) {
    AvatarInsertMode = false;
    LinkSendString(AvatarMoveBytes(fromX, fromY, x, y));
  } else {
    LinkSendString(AnsiMoveBytes(fromX, fromY, x, y));
  }
  CallerCursorUnsure = false;
}

}  // namespace

void MoveCursor(int x, int y) {
  LocalScreenCatchUp();
  // 1. Before door start only the local cursor moves.
  if (!DoorSession.DoorStarted) {
    Screen().GotoXY(x, y);
    return;
  }
  // 2. Limits.
  if (x > kScreenColumns) x = kScreenColumns;
  if (y > LastOutputRow()) y = LastOutputRow();
  if (x < 1) x = 1;
  if (y < 1) y = 1;
  // 3. Already there (an ANSI caller's cursor may not be: see below).
  const int fromX = CursorColumn(), fromY = CursorRow();
  const bool absolute = CallerCursorUnsure && CallerMode() != GraphicsMode::Plain;
  if (x == fromX && y == fromY && !absolute) return;
  switch (CallerMode()) {
    case GraphicsMode::Avatar:  // 4.
    case GraphicsMode::Ansi:    // 5. From nowhere: only an absolute form fits.
      SendCallerMove(absolute ? 0 : fromX, absolute ? 0 : fromY, x, y);
      Screen().GotoXY(x, y);
      break;
    case GraphicsMode::Plain:  // 6. A plain terminal cannot go up.
      PlainLineEndsTo(y);
      PlainBlanksTo(x);
      PlainBackspacesTo(x);
      break;
  }
}

void SettleCallerCursor() {
  if (!CallerCursorUnsure || !DoorSession.DoorStarted) return;
  // A plain terminal has no move that says where it is.
  if (CallerMode() != GraphicsMode::Plain) SendCallerMove(0, 0, CursorColumn(), CursorRow());
}

void ClearScreen() {
  LocalScreenCatchUp();
  // 1. Before door start only the local window.
  if (!DoorSession.DoorStarted) {
    Screen().ClearWindow(TextAttribute);
    return;
  }
  // 2. What is still buffered goes first.
  Write("");
  // 3. The colon ends any open code; the rest erases it on both sides.
  Write(":\b \b");
  // 4.-5.
  TextAttribute = kClearedAttribute;
  SentAttribute = kClearedAttribute;
  Screen().ClearWindow(TextAttribute);
  // 6.
  CallerCursorUnsure = false;  // both clears home the cursor
  if (CallerMode() == GraphicsMode::Ansi) {
    LinkSendString(kAnsiClear);
  } else {
    AvatarInsertMode = false;
    LinkSendString(AvatarClearBytes(kClearedAttribute));
  }
  // 7.
  DoorHooks.ShowNodeMessages();
}

void ClearToEndOfLine() {
  LocalScreenCatchUp();
  Screen().ClearToEndOfLine(TextAttribute);
  if (!DoorSession.DoorStarted) return;
  switch (CallerMode()) {
    case GraphicsMode::Avatar:
      AvatarInsertMode = false;
      LinkSendString(AvatarBytes<AvatarOp::ClearToEndOfLine>());
      break;
    case GraphicsMode::Ansi:
      LinkSendString("\x1b[K");  // EL (ECMA-48 8.3.41)
      break;
    case GraphicsMode::Plain:
      // Column 80 stays untouched so that the cursor does not wrap.
      PlainBlanksTo(kScreenColumns);
      break;
  }
}

void RepeatCharacter(uint8_t c, uint8_t n) {
  if (CallerMode() == GraphicsMode::Avatar && n >= 3) {
    Write(AvatarBytes<AvatarOp::RepeatChar>(c, n));
    return;
  }
  Write(std::string(n, static_cast<char>(c)));
}
