// The board screen: the request list with its reply marks, the reply panel,
// the highlight bar, the flashes of a new request or reply, the banner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The highlighted row, 1..Count, while a request is being chosen.
extern int16_t Selection;
// The reply panel covers the request column; the next bar move redraws the list.
extern bool ReplyPanelShown;

// Screen rows of the board: board row k is screen row k + kFirstBoardRow - 1.
constexpr int kHeaderRow = 7;
constexpr int kFirstBoardRow = 8;
// A filler dot (CP437 middle dot).
constexpr char kFillerDot = '\xFA';
// Our credit line: exactly this many visible characters.
constexpr size_t kBannerWidth = 51;
// The credit line, then black, a blank and the cursor one column back.
extern const std::string BannerText;

// `n` filler dots.
std::string Dots(size_t n);

// The two forms of board row k as the bar and the chooser draw it.
void DrawNormalRow(int k);
void DrawHighlightedRow(int k);

void ShowBanner(int menuRow);
void FadeInRequestList();
void DrawRequestList();
void DrawReplyPanel();
// Rows Count+1 to `shown` empty again, as the screen file draws them: rows
// the caller saw that the board no longer has.
void EmptyRowsAfterCount(int shown);
void MoveBarDown();
void MoveBarUp();
void FlashRequestRow(int r, std::string_view name, std::string_view text);
void FlashReplyRow(int r, std::string_view text);

// Program-start state again (tests).
void ResetScreen();
