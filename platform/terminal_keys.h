// The bytes a terminal sends for keys, as PC keys.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// Turns the bytes a terminal sends for keys into PC keys: an ordinary key is
// one byte, an extended key is 0 and its scan code. Sequences and UTF-8
// characters may arrive split over several reads.
struct KeyDecoder {
  std::string pending;  // an incomplete escape sequence or UTF-8 character
};
// Decodes `bytes`; complete keys are appended to `out`.
void DecodeKeys(KeyDecoder& d, std::string_view bytes, std::deque<uint8_t>& out);
// No further byte came in time: what is pending is taken as typed (a lone
// ESC is the Esc key).
void DecodeKeyTimeout(KeyDecoder& d, std::deque<uint8_t>& out);
// How long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeWaitMs = 50;
