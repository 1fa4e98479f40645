// The main menu.
#include "board/menu.h"

#include <string_view>

#include "board/forms.h"
#include "board/options.h"
#include "board/store.h"
#include "zaru/door.h"

using namespace zaru;

std::array<CaptionRingRecord, 5> CaptionRings;
int16_t MenuPosition = 1;

namespace {

// The items, numbered from right to left.
struct MenuItem {
  std::string_view Caption;
  int CaptionColumn;
  std::string_view PairStart;  // where a pair redraw with this item on the left starts
  std::string_view GapAfter;   // blanks between this item and the one to its right
};
constexpr MenuItem kMenuItems[5] = {
    {},
    {"SKiP THiS!", 66, "", ""},
    {"ReAD RePLYs!", 49, "`x48:", "   "},
    {"RePLY To A ReQUEST", 25, "`x24:", "    "},
    {"ReQUEST A FiLe", 5, "`x04:", "    "},
};
constexpr std::string_view kRingGap = "   ";
constexpr int kFirstPosition = 1, kLastPosition = 4;
constexpr uint8_t kEnter = 13;

int Row() { return BoardOptions.MenuRow; }

// The background of item p with the bar on `selected`.
int BackgroundOf(int p, int selected) {
  return p == selected ? BoardOptions.HighlightBackground : 0;
}

// One bracketed caption, unrotated.
std::string ItemText(int p, int selected) {
  return "[`f" + std::to_string(BoardOptions.CaptionForeground) + ":`b" +
         std::to_string(BackgroundOf(p, selected)) + ":" + std::string(kMenuItems[p].Caption) +
         "`f8:`b0:]";
}

void RedrawOnMove(int from, int to) {
  WaitSent();
  RedrawMenuPair(from > to ? from : to, to);
  MenuPosition = static_cast<int16_t>(to);
}

// 3. One key cycle; returns the last byte read.
uint8_t MenuKeyCycle() {
  // 1.
  OnSysopKey(Key::Up, IgnoreKey);
  OnSysopKey(Key::Down, IgnoreKey);
  // 2.
  Write("`y", Row(), ":`f", BoardOptions.CaptionForeground, ":`b", BoardOptions.HighlightBackground,
        ":");
  // 3.
  if (!BoardOptions.NoAnimation) {
    do {
      AnimationStep(MenuPosition);
      Pause(BoardOptions.TickMs);
    } while (!KeyWaiting());
  }
  const int key = ReadKey();
  // 4.
  if (key == Key::Right && MenuPosition > kFirstPosition)
    RedrawOnMove(MenuPosition, MenuPosition - 1);
  if (key == Key::Left && MenuPosition < kLastPosition)
    RedrawOnMove(MenuPosition, MenuPosition + 1);
  return static_cast<uint8_t>(key >= Key::Extended ? key - Key::Extended : key);
}

}  // namespace

void SetUpCaptionRings() {
  for (int p = kFirstPosition; p <= kLastPosition; ++p) {
    CaptionRings[p].Buffer = std::string(kMenuItems[p].Caption) + std::string(kRingGap);
    CaptionRings[p].Length = kMenuItems[p].Caption.size();
  }
}

void RotateCaptionRing(CaptionRingRecord& ring) {
  if (ring.Buffer.empty()) return;
  ring.Buffer = ring.Buffer.substr(1) + ring.Buffer[0];
}

std::string VisibleCaption(const CaptionRingRecord& ring) {
  return ring.Buffer.substr(0, ring.Length);
}

void IgnoreKey() {}

void DrawMenuLine(int p) {
  RedrawMenuPair(4, p);
  Write(kMenuItems[3].GapAfter, "`f8:`b0:", ItemText(2, p), kMenuItems[2].GapAfter, ItemText(1, p));
}

void RedrawMenuPair(int left, int selected) {
  Write("`y", Row(), ":", kMenuItems[left].PairStart, "`f8:`b0:", ItemText(left, selected),
        kMenuItems[left].GapAfter, ItemText(left - 1, selected));
}

void AnimationStep(int p) {
  RotateCaptionRing(CaptionRings[p]);
  Write("`x", kMenuItems[p].CaptionColumn, ":", VisibleCaption(CaptionRings[p]));
}

void RunMainMenu() {
  // 1.
  MenuPosition = kFirstPosition;
  for (;;) {
    // 2.
    DrawMenuLine(MenuPosition);
    // 3. Keys other than Enter restart the key cycle without a redraw.
    while (MenuKeyCycle() != kEnter) {
    }
    // 4.
    switch (MenuPosition) {
      case 4:
        RequestForm();
        break;
      case 3:
        if (RequestTable.Count > 0) ReplyForm();
        break;
      case 2:
        if (RequestTable.Count > 0) ReadForm();
        break;
      default:
        return;
    }
    // 5. The line is drawn again, over whatever the form left on the row.
  }
}

void ResetMenu() {
  for (CaptionRingRecord& ring : CaptionRings) ring = CaptionRingRecord{};
  MenuPosition = kFirstPosition;
}
