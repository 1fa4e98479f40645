// The local emulation: the AVATAR layer (first layer of every character)
// and the local terminal with its ANSI parser (last layer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "output/avatar.h"

// The states of the local emulation's one parser (its transition table is
// in local_terminal.cpp): the ANSI parser's two, numbered as InEscape, and
// the AVATAR layer's three.
enum class LocalParseState : uint8_t {
  AnsiText,         // text: shown on the local screen
  AnsiSequence,     // after ESC, up to the byte that ends the sequence
  AvatarText,       // text: passed on unchanged
  AvatarCommand,    // after ^V: the command byte
  AvatarArguments,  // the rest of an AVATAR sequence
};

// True after ^V^I until the next other AVATAR command or clear.
extern bool AvatarInsertMode;

// The longest AVATAR sequence: ^V^Y with a pattern of 255 bytes and its
// count. Sized so that every sequence can complete.
constexpr size_t kPendingAvatarMax = 255 + 4;
// The AVATAR sequence collected so far; empty when none is open.
struct PendingAvatarText {
  std::array<uint8_t, kPendingAvatarMax> bytes{};
  size_t length = 0;
  // AvatarText exactly when `length` is 0.
  LocalParseState state = LocalParseState::AvatarText;
};
extern PendingAvatarText PendingAvatar;

// The local ANSI parser; Params are numbered 1 to 100 (index 0 unused).
constexpr int kAnsiMaxParams = 100;
struct AnsiParserStateRecord {
  bool InEscape = false;  // the state: AnsiSequence when true, else AnsiText
  std::array<uint8_t, kAnsiMaxParams + 1> Params{};
  uint8_t ParamCount = 0;
  uint8_t SavedColumn = 0, SavedRow = 0;
};
extern AnsiParserStateRecord AnsiParserState;

// Returns the empty text, `c` itself, or two bytes.
std::string AvatarLayer(uint8_t c);
// Shows one character on the local screen, executing ANSI sequences.
void LocalTerminal(uint8_t c);
// LocalTerminal of p[0], p[1], ... p[n-1]: the same table steps, with runs
// of glyphs written a row piece at a time.
void LocalTerminalRun(const uint8_t* p, size_t n);
// The same, for the runs of a file display: while nobody watches the local
// screen the bytes may be held back and parsed when anybody looks (any
// access to the console's cells, or LocalScreenCatchUp).
void LocalTerminalRunUnseen(const uint8_t* p, size_t n);
// Brings the local screen and the emulation's state (attribute, parser) up
// to date with every byte sent: for code that reads or sets that state.
// Costs one test when nothing is held.
void LocalScreenCatchUp();

// True when no AVATAR sequence is open (the layer passes text unchanged).
inline bool AvatarLayerIdle() { return PendingAvatar.state == LocalParseState::AvatarText; }
// True for the bytes that open an AVATAR sequence.
constexpr bool IsAvatarLead(uint8_t c) {
  return c == kAvatarFormFeed || c == kAvatarCommandLead || c == kAvatarRepeatLead;
}

// Program-start state again (tests).
void ResetLocalTerminal();
