// The colour-code language: backtick codes, collectors, Ctrl-K action codes
// and control characters, interpreted one character at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Upper-casing of the door: a-z and eight CP437 accented pairs.
uint8_t UpCaseChar(uint8_t c);
std::string UpCaseText(std::string_view text);

// Returns the text to show for `c` (often empty).
std::string InterpretChar(uint8_t c);

// Program-start state again (tests).
void ResetColourCodes();
