// The caller's terminal: attributes, cursor moves, clears and repeats, with
// the exact ANSI, AVATAR and plain-text bytes for each.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum class GraphicsMode { Plain, Ansi, Avatar };
// AVATAR when AvatarCaller is set, else ANSI when AnsiCaller, else plain.
GraphicsMode CallerMode();

// The attribute in force locally and for output.
extern uint8_t TextAttribute;
// The attribute the caller's terminal is known to have.
extern uint8_t SentAttribute;
// Set once a byte went to the caller that the local screen draws as a glyph
// but a terminal may take as a control that does not advance the cursor
// (the chooser's triangles 1Eh and 1Fh, say). The output device settles the
// cursor right after such a glyph; where it cannot (a glyph in the last
// column, or inside a sequence) the next cursor move is absolute instead,
// so the caller's screen heals whatever terminal it is.
extern bool CallerCursorUnsure;
constexpr bool LeavesCallerCursorUnsure(uint8_t c) {
  return (c < 32 && c != 7 && c != 8 && c != 10 && c != 13 && c != 27) || c == 127;
}
// PC colour 0-7 to ANSI colour number (the table is its own inverse).
constexpr std::array<uint8_t, 8> AnsiColourMap = {0, 4, 2, 6, 1, 5, 3, 7};

// The attribute rules shared by the codes and the local emulation:
// foreground n (from 16 up: the low four bits plus blink), background n.
// Inline: the local emulation applies them for every colour sequence.
inline uint8_t WithForeground(uint8_t attr, int n) {
  n &= 0xFF;
  if (n & 0xF0) n = (n & 0x0F) | 0x80;  // blink
  return static_cast<uint8_t>((attr & 0x70) | n);
}
inline uint8_t WithBackground(uint8_t attr, int n) {
  return static_cast<uint8_t>((attr & 0x8F) | ((n & 7) << 4));
}

// The bytes that take a terminal from attribute `from` to `to` (empty when
// equal).
std::string AnsiAttributeBytes(uint8_t from, uint8_t to);
std::string AvatarAttributeBytes(uint8_t from, uint8_t to);
// The bytes that move a terminal's cursor from (fromX, fromY) to (x, y).
std::string AnsiMoveBytes(int fromX, int fromY, int x, int y);
std::string AvatarMoveBytes(int fromX, int fromY, int x, int y);

// Both attributes back to light grey on black, nothing sent: the caller's
// terminal is taken to start there (door start).
void ResetAttributes();
// Brings the caller's terminal from SentAttribute to TextAttribute.
void SendAttribute();
void SetForeground(int n);
void SetBackground(int n);
void SetHighIntensity();
void SetLowIntensity();
// Moves both cursors to column x, row y (limited to the screen).
void MoveCursor(int x, int y);
// Puts an ANSI or AVATAR caller's cursor where the local one stands, by an
// absolute move, while CallerCursorUnsure is set; clears it. Sent right
// after such a glyph, so that text, clears and short moves after it land
// right whether or not the terminal drew it.
void SettleCallerCursor();
// Clears both screens to cyan on black and shows waiting node messages.
void ClearScreen();
void ClearToEndOfLine();
// Character c, n times (an AVATAR repeat when that is shorter).
void RepeatCharacter(uint8_t c, uint8_t n);

// The cursor, column 1-80 and row from the top of the local window.
int CursorColumn();
int CursorRow();
// The last screen row the door's output may use: 25 with the status line
// off (page 10), 23 while a page is shown.
int LastOutputRow();
