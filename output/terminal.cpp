// TODO(output): placeholder bodies until the terminal operations are built.
#include "output/terminal.h"

uint8_t TextAttribute = 7;
uint8_t SentAttribute = 7;
GraphicsMode CallerMode() { return GraphicsMode::Plain; }
void SendAttribute() {}
void SetForeground(int) {}
void SetBackground(int) {}
void SetHighIntensity() {}
void SetLowIntensity() {}
void MoveCursor(int, int) {}
void ClearScreen() {}
void ClearToEndOfLine() {}
void RepeatCharacter(uint8_t, uint8_t) {}
int CursorColumn() { return 1; }
int CursorRow() { return 1; }
