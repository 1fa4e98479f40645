// The board screen. Every piece is one write statement (flushed at once),
// in the order the board has always drawn it, with its pauses.
//
// One deliberate change from the classic door: names, requests and replies
// came from callers, so they are written through Escape, which keeps a
// backtick or a control byte in them from acting as a colour code or a
// terminal sequence on anybody's screen. The store keeps the bytes as typed.
#include "board/screen.h"

#include "board/store.h"
#include "zaru/door.h"

using namespace zaru;

int16_t Selection = 1;
bool ReplyPanelShown = false;

namespace {

// The door's name and version, the rights notice and the credit, padded to
// the width of the banner field.
constexpr std::string_view kCreditLine = "Belvano v1.0  (c) 2026  The Belvano developers";
static_assert(kCreditLine.size() <= kBannerWidth);

std::string MakeBanner() {
  std::string line(kCreditLine);
  line.resize(kBannerWidth, ' ');
  // Black text, one blank, back one column: the cursor rests on a blank.
  return line + "\x1b[30m \x1b[D";
}

int ScreenRow(int k) { return k + kFirstBoardRow - 1; }

std::string Name(int k) { return Escape(RequestTable.Name[k]); }
std::string Request(int k) { return Escape(RequestTable.Request[k]); }

void DrawReplyMark(int r) { Write("`y", r, ":`x25:`f8:[`f7:Rep`f8:]"); }

// An empty request field on screen row r.
void DrawEmptyRequestField(int r) { Write("`y", r, ":`x35:`f8:`b0:", Dots(kTextCapacity)); }

}  // namespace

const std::string BannerText = MakeBanner();

std::string Dots(size_t n) { return std::string(n, kFillerDot); }

void DrawNormalRow(int k) {
  Write("`y", ScreenRow(k), ":`x3:`f11:`b0:", Name(k), "`x35:", Request(k));
}

void DrawHighlightedRow(int k) {
  Write("`y", ScreenRow(k), ":`x3:`f15:`b1:", Name(k), "`x35:", Request(k));
}

void DrawRequestList() {
  // 1.
  Write("`y7:`x54:`f15:`b0:FiLe");
  // 2.
  Pause(100);
  // 3.
  if (RequestTable.Count > 0) {
    for (int k = 1; k <= RequestTable.Count; ++k) {
      const int r = ScreenRow(k);
      Write("`y", r, ":`x3:`f8:", Dots(kNameCapacity + 1));
      Write("`x3:`f11:", Name(k));
      if (RequestTable.ReplyCount[k] > 0) DrawReplyMark(r);
      Write("`y", r, ":`x35:`f8:", Dots(kTextCapacity));
      Write("`x35:`f11:", Request(k));
    }
    // The name column of the unused rows is left as it is.
    for (int j = RequestTable.Count + 1; j <= kBoardRows; ++j) DrawEmptyRequestField(ScreenRow(j));
  }
  // 4.
  ReplyPanelShown = false;
}

void EmptyRowsAfterCount(int shown) {
  for (int k = RequestTable.Count + 1; k <= shown; ++k) {
    Write("`y", ScreenRow(k), ":`x3:`f8:`b0:", Dots(kNameCapacity + 1));
    DrawEmptyRequestField(ScreenRow(k));
  }
}

void FadeInRequestList() {
  for (int k = 1; k <= RequestTable.Count; ++k) {
    const int r = ScreenRow(k);
    Write("`y", r, ":`x3:`f3:", Name(k), "`x35:", Request(k));
    if (RequestTable.ReplyCount[k] > 0) DrawReplyMark(r);
    Pause(100);
    Write("`y", r, ":`x3:`f11:", Name(k), "`x35:", Request(k));
    Pause(100);
  }
}

void DrawReplyPanel() {
  const int k = Selection;
  // 1.
  Write("`y7:`x54:`f15:`b0:MSGs");
  // 2.
  for (int i = 1; i <= RequestTable.ReplyCount[k]; ++i) {
    DrawEmptyRequestField(ScreenRow(i));
    Write("`x35:`f11:", Escape(RequestTable.Replies[k][i]));
  }
  // 3.
  for (int j = RequestTable.ReplyCount[k] + 1; j <= kRepliesPerRow; ++j)
    DrawEmptyRequestField(ScreenRow(j));
}

void MoveBarDown() {
  // 1.
  if (ReplyPanelShown) DrawRequestList();
  // 2. and 3.: on the last row the bar wraps to row 1.
  DrawNormalRow(Selection);
  Selection = Selection != RequestTable.Count ? static_cast<int16_t>(Selection + 1) : int16_t{1};
  DrawHighlightedRow(Selection);
}

void MoveBarUp() {
  if (ReplyPanelShown) DrawRequestList();
  // On row 1 the bar wraps to the last row.
  DrawNormalRow(Selection);
  Selection = Selection != 1 ? static_cast<int16_t>(Selection - 1) : RequestTable.Count;
  DrawHighlightedRow(Selection);
}

void FlashRequestRow(int r, std::string_view name, std::string_view text) {
  const int R = ScreenRow(r);
  const std::string shownName = Escape(name);
  const std::string shownText = Escape(text);
  struct Step {
    int colour;
    uint16_t pauseMs;
  };
  // Dark grey, cyan, light cyan, white, and back to light cyan.
  constexpr Step kSteps[] = {{8, 130}, {3, 130}, {11, 130}, {15, 180}, {11, 100}};
  // 1. and 2. The name field is cleared with one dot fewer than the list
  // draws: column 29 keeps what it showed.
  Write("`y", R, ":`x3:`f8:", Dots(kNameCapacity));
  Write("`y", R, ":`x35:`f8:", Dots(kTextCapacity));
  // 3. to 7.
  for (const Step& s : kSteps) {
    Write("`y", R, ":`x3:`f", s.colour, ":", shownName);
    Write("`y", R, ":`x35:`f", s.colour, ":", shownText);
    Pause(s.pauseMs);
  }
}

void FlashReplyRow(int r, std::string_view text) {
  const int R = ScreenRow(r);
  const std::string shown = Escape(text);
  struct Step {
    int colour;
    uint16_t pauseMs;
  };
  constexpr Step kSteps[] = {{8, 130}, {3, 130}, {11, 130}, {15, 200}, {11, 100}};
  // 1.
  Write("`y", R, ":`x35:`f8:", Dots(kTextCapacity));
  // 2. to 6.
  for (const Step& s : kSteps) {
    Write("`y", R, ":`x35:`f", s.colour, ":", shown);
    Pause(s.pauseMs);
  }
}

void ShowBanner(int menuRow) {
  struct Step {
    int colour;
    uint16_t pauseMs;
  };
  // Fades in from dark grey through light grey to white and back out.
  constexpr Step kSteps[] = {{7, 180}, {15, 400}, {7, 180}, {8, 180}};
  // 1.
  Write("`y", menuRow, ":`x13:`f8:", BannerText);
  Pause(180);
  // 2. to 5.
  for (const Step& s : kSteps) {
    Write("`x13:`f", s.colour, ":", BannerText);
    Pause(s.pauseMs);
  }
  // 6. Erased.
  Write("`x13:`f8:", std::string(kBannerWidth, ' '));
  Pause(180);
  Pause(100);
}

void ResetScreen() {
  Selection = 1;
  ReplyPanelShown = false;
}
