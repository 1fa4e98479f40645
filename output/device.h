// The door's standard output: text written in write statements, each one
// handed (in chunks of at most 128 bytes) to WriteChunk, which runs every
// character through the output layers to the caller and the local screen.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

// The output buffer (128 bytes) of the standard output.
constexpr size_t kOutputBufferSize = 128;
void OutPut(std::string_view text);
void OutPut(char c);
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, unsigned char> &&
         !std::same_as<T, bool>) void OutPut(T number) {
  OutPut(std::string_view(std::to_string(number)));
}
// Ends a write statement: what is buffered goes to WriteChunk.
void OutFlush();

// One write statement: its pieces (texts, single bytes, numbers in decimal)
// followed by a flush, as the board writes every screen piece.
template <class... T>
void Write(const T&... pieces) {
  (OutPut(pieces), ...);
  OutFlush();
}
// The same, ended by a line end (CR LF).
template <class... T>
void WriteLine(const T&... pieces) {
  Write(pieces..., "\r\n");
}

// Text that came from a caller (names, requests, replies), made so that it
// shows as text and never acts: a backtick is doubled, bytes below 32 and
// 127 are shown as a substitute. The stored text keeps the bytes as typed.
std::string SafeText(std::string_view callerText);

// Binds the standard output to the door device (door start) and back to the
// plain console (door exit). Before, text goes to the local screen only and
// colour codes are not interpreted.
void InstallDoorOutput();
void RestoreConsoleOutput();

// Write(text) for a text of at most one chunk whose bytes stay as they are
// until the call returns (a file display's block): with nothing buffered it
// goes to the layers without being copied.
void WriteSteadyText(std::string_view text);

// A file display's next blocks of `blockSize` bytes from `text` (steady
// until the call returns), each as WriteSteadyText would write it, for as
// long as each goes through every layer as one plain run and the key polls
// after them are known to find nothing new; those polls are left out, and
// the blocks go to the link in one piece. Returns how many bytes were
// written: whole blocks, or up to the end of `text`; 0 when the next block
// must take WriteSteadyText.
size_t WriteSteadyBlocks(std::string_view text, size_t blockSize);

// The core: one chunk through stop keys, AVATAR layer, colour codes, link
// and local terminal.
void WriteChunk(std::string_view chunk);
// The last step for one character: the bytes the layers made of it go to
// the caller and the local terminal, and after a glyph that leaves the
// caller's cursor unsure the caller's cursor is settled.
void SendAndShow(std::string_view bytes);
// The column at which a chunk that starts with "`C:" begins (its codes
// removed, its information codes expanded, up to its first line end).
int CentredColumn(std::string_view chunk);

// What SafeText shows for a control byte: the CP437 middle dot, printable,
// no code character, no lead byte of ANSI, AVATAR or telnet, and plainly a
// stand-in rather than part of the text.
constexpr char kSafeSubstitute = static_cast<char>(0xFA);

// Program-start state again (tests).
void ResetOutput();
