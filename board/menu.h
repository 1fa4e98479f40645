// The main menu: a lightbar of four captions on the menu row, chosen with
// Left and Right and taken with Enter; the caption under the bar scrolls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A caption followed by three blanks; `Length` characters are shown. A
// rotation step works on the whole buffer, so the caption scrolls through a
// window of its own width with a gap of three blanks.
struct CaptionRingRecord {
  std::string Buffer;
  size_t Length = 0;
};
// Indexed by menu position 1..4 (index 0 unused).
extern std::array<CaptionRingRecord, 5> CaptionRings;
// The item under the bar: 4 "ReQUEST A FiLe" .. 1 "SKiP THiS!".
extern int16_t MenuPosition;

// The four rings as they start.
void SetUpCaptionRings();
// Every character of the buffer moves one place to the front.
void RotateCaptionRing(CaptionRingRecord& ring);
// The first Length characters of the buffer.
std::string VisibleCaption(const CaptionRingRecord& ring);

// Put into the local Up and Down slots while the menu waits: does nothing.
void IgnoreKey();
// The full menu line for position p, in its two pieces.
void DrawMenuLine(int p);
// Redraws the two neighbouring items `left` (the higher position) and
// `left` - 1, with the bar on `selected`.
void RedrawMenuPair(int left, int selected);
// Rotates the ring at p and shows it.
void AnimationStep(int p);
// Runs until Enter on "SKiP THiS!".
void RunMainMenu();

// Program-start state again (tests).
void ResetMenu();
