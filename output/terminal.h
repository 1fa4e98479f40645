// The caller's terminal: attributes, cursor moves, clears and repeats, with
// the exact ANSI, AVATAR and plain-text bytes for each.
#pragma once

#include <array>
#include <cstdint>

enum class GraphicsMode { Plain, Ansi, Avatar };
// AVATAR when AvatarCaller is set, else ANSI when AnsiCaller, else plain.
GraphicsMode CallerMode();

// The attribute in force locally and for output.
extern uint8_t TextAttribute;
// The attribute the caller's terminal is known to have.
extern uint8_t SentAttribute;
// PC colour 0-7 to ANSI colour number.
constexpr std::array<uint8_t, 8> AnsiColourMap = {0, 4, 2, 6, 1, 5, 3, 7};

void SendAttribute();
void SetForeground(int n);
void SetBackground(int n);
void SetHighIntensity();
void SetLowIntensity();
void MoveCursor(int x, int y);
void ClearScreen();
void ClearToEndOfLine();
void RepeatCharacter(uint8_t c, uint8_t n);

// The cursor, column 1-80 and row from the top of the local window.
int CursorColumn();
int CursorRow();
