// Code page 437, the character set of everything the door reads and writes,
// as Unicode and UTF-8 both ways: for the sysop's terminal and for callers
// on UTF-8 terminals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character shown for each CP437 byte (0 and 255 show a blank).
extern const char32_t kCp437ToUnicode[256];
// Appends the UTF-8 form of the glyph of CP437 byte `c`.
void AppendCp437AsUtf8(std::string& out, uint8_t c);
// Plain console text as UTF-8: each byte's glyph, except the teletype
// controls (bell, backspace, line feed, carriage return), which act as such.
std::string TeletypeTextAsUtf8(std::string_view cp437);
// The CP437 byte for a Unicode character; '?' when CP437 has none.
uint8_t UnicodeToCp437(char32_t u);
// Whether a UTF-8 caller gets byte `c` as its glyph: every byte from 80h,
// DEL, and the control bytes that a terminal would not act on (so the
// chooser's triangles 1Eh and 1Fh are drawn, not swallowed).
bool SentAsGlyphInUtf8(uint8_t c);
// Decodes the UTF-8 character at the front of `s` (RFC 3629) into its CP437
// byte `c`; returns the bytes taken, 0 when `s` ends inside the character.
// An ASCII byte is itself. A byte that starts no character, and a character
// cut short by a byte that does not continue it, give one '?' for the bytes
// up to there; so does a whole character that is an overlong form, a
// surrogate, or one that CP437 lacks or shows only in its control range.
size_t DecodeUtf8(std::string_view s, uint8_t& c);
