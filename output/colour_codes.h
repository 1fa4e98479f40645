// The colour-code language: backtick codes, collectors, Ctrl-K action codes
// and control characters, interpreted one character at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Upper-casing of the door: a-z and eight CP437 accented pairs.
uint8_t UpCaseChar(uint8_t c);
std::string UpCaseText(std::string_view text);

// Capacities, the collectors' marker character included.
constexpr size_t kCodeBufferMax = 10;
constexpr size_t kFileNameBufferMax = 81;
constexpr size_t kCommandBufferMax = 81;
constexpr size_t kHexColourBufferMax = 3;
constexpr size_t kTextNumberBufferMax = 4;
// Stored first in a collector that has started.
constexpr char kCollectorMarker = 'x';

// The interpreter's state; it lasts from one write to the next.
struct InterpreterStateRecord {
  std::string CodeBuffer;          // the open backtick code, backtick first
  std::string FileNameBuffer;      // after Ctrl-K "!"
  std::string CommandBuffer;       // after Ctrl-X
  std::string HexColourBuffer;     // after Ctrl-K "["
  std::string TextNumberBuffer;    // after Ctrl-K "]"
  bool SystemInfoPending = false;  // Ctrl-K seen
  bool UserInfoPending = false;    // Ctrl-F seen
};
extern InterpreterStateRecord InterpreterState;

// Returns the text to show for `c` (often empty).
std::string InterpretChar(uint8_t c);

// True when no code, collector or pending code is open: the interpreter
// then returns every byte for which IsPlainTextByte holds unchanged.
bool InterpreterIdle();
// Bytes that never start a code or an action.
constexpr bool IsPlainTextByte(uint8_t c) {
  switch (c) {
    case 1:
    case 6:
    case 7:
    case 11:
    case 23:
    case 24:
    case 26:
    case '`':
      return false;
    default:
      return true;
  }
}

// Backtick code characters and letters.
bool IsCodeCharacter(uint8_t c);
bool IsCodeLetter(uint8_t c);

// Program-start state again (tests).
void ResetColourCodes();
