// The local emulation: the AVATAR layer (first layer of every character)
// and the local terminal with its ANSI parser (last layer).
#pragma once

#include <cstdint>
#include <string>

extern bool AvatarInsertMode;

// Returns the empty text, `c` itself, or two bytes.
std::string AvatarLayer(uint8_t c);
// Shows one character on the local screen, executing ANSI sequences.
void LocalTerminal(uint8_t c);

// Program-start state again (tests).
void ResetLocalTerminal();
