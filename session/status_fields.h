// The status line's rows, the fields the session check rewrites in place,
// and its colours from CONFIG.RA: shared by the status line that draws the
// pages and the session check that keeps their fields current.
#pragma once

#include <cstdint>

constexpr int kStatusRow1 = 24, kStatusRow2 = 25;
constexpr int kStatusPageOff = 10;
// Page 1 fields that the session check rewrites in place.
constexpr int kStatusTimeColumn = 23, kStatusTimeWidth = 10;
constexpr int kStatusWantsChatColumn = 57;
// Page 4: the clock.
constexpr int kStatusClockColumn = 68;

// CONFIG.RA's status-line colours, and its highlight colours.
uint8_t StatusAttribute();
uint8_t StatusHighlightAttribute();
