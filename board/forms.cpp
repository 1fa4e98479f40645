// The entry forms. Typed characters are echoed through Escape, so that an
// ESC or a backtick a caller types shows as a harmless character; the text
// taken keeps the bytes as typed.
//
// Where we differ from the classic door: in the entry field DEL (127) and
// the Del key erase like Backspace, since most terminals send 127 for
// Backspace, and no other extended key is typed as its scan code.
#include "board/forms.h"

#include "board/options.h"
#include "board/screen.h"
#include "zaru/door.h"

using namespace zaru;

EntryBufferRecord EntryBuffer;
bool PanelWasShown = false;

const ChooserPrompt kReplyChooserPrompt = {
    ":`x04:`f7:`b0:     USe [`f3:\x1e`f7:] [`f3:\x1f`f7:] ",
    "and [`f3:eNTER`f7:] To RePLY A ReQUeST!, [`f3:ESC`f7:] To CaNCeL!       ",
};
const ChooserPrompt kReadChooserPrompt = {
    ":`x04:`f7:`b0:      USe [`f3:\x1e`f7:] [`f3:\x1f`f7:] ",
    "and [`f3:eNTER`f7:] To ReAD RePLYs!!, [`f3:ESC`f7:] To CaNCeL!           ",
};

namespace {

constexpr std::string_view kRequestPrompt = "eNTER YoUR ReQUEST: ";
constexpr std::string_view kMessagePrompt = "eNTER YoUR MeSSAGe: ";
constexpr uint8_t kBackspace = 8, kEnter = 13, kEsc = 27, kDel = 127;
constexpr uint8_t kFirstCharacter = 20;
// Typed characters go to columns 25..67; 68 is the closing bracket.
constexpr int kFieldStart = 25, kFieldEnd = 68;

int Row() { return BoardOptions.MenuRow; }

// The row under the bar loses its highlight.
void UnhighlightSelection() {
  Write("`y", Selection + kFirstBoardRow - 1,
        ":`x3:`f11:`b0:", Escape(RequestTable.Name[Selection]),
        "`x35:`f11:`b0:", Escape(RequestTable.Request[Selection]));
}

// The read form's Enter: the replies of the request under the bar.
void ShowPanelOfSelection() {
  PanelWasShown = true;
  DrawReplyPanel();
  ReplyPanelShown = true;
}

// A key for the entry field: DEL and the Del key are Backspace, ESC and
// another extended key are nothing (0). An ESC kept as a character would
// show as a dot like the filler and take the next Backspace for itself.
uint8_t EntryKey() {
  const int k = ReadKey();
  if (k == kDel || k == Key::Del) return kBackspace;
  if (k == kEsc || k >= Key::Extended) return 0;
  return static_cast<uint8_t>(k);
}

// 4. One key cycle of the chooser: the key, or an extended key's code.
uint8_t ChooserKeyCycle() {
  // The local arrows move the bar at once, from inside the key read.
  OnSysopKey(Key::Up, MoveBarUp);
  OnSysopKey(Key::Down, MoveBarDown);
  const int k = ReadKey();
  if (k == Key::Up) MoveBarUp();
  if (k == Key::Down) MoveBarDown();
  return static_cast<uint8_t>(k >= Key::Extended ? k - Key::Extended : k);
}

}  // namespace

std::string EntryText() {
  return std::string(reinterpret_cast<const char*>(EntryBuffer.Text.data()), EntryBuffer.Length);
}

bool EntryField(std::string_view prompt) {
  // 1.
  Write("`y", Row(), ":`x04:`f7:`b0:", prompt, "`f8:[", Dots(kTextCapacity), "]        `x25:`f3:");
  // 2.
  int pos = kFieldStart;
  // 3. and 4.
  uint8_t k;
  do {
    k = EntryKey();
    if (pos != kFieldEnd && k >= kFirstCharacter) {
      Write("`x", pos, ":`f3:", Escape(std::string(1, static_cast<char>(k))));
      EntryBuffer.Text[pos - kFieldStart] = k;
      ++pos;
    }
    if (pos != kFieldStart && k == kBackspace) {
      --pos;
      Write("`x", pos, ":`f8:", kFillerDot, "`x", pos, ":");
    }
  } while (k != kEnter);
  // 5.
  if (pos == kFieldStart) return false;
  EntryBuffer.Length = static_cast<uint8_t>(pos - kFieldStart);
  return true;
}

uint8_t ChooseRequest(const ChooserPrompt& prompt, void (*onEnter)()) {
  // 1.
  Write("`y", Row(), prompt.First);
  Write(prompt.Second);
  // 2.
  DrawHighlightedRow(1);
  // 3.
  Selection = 1;
  // 4.
  for (;;) {
    const uint8_t k = ChooserKeyCycle();
    if (k == kEsc) return k;
    if (k == kEnter) {
      if (onEnter == nullptr) return k;
      onEnter();
    }
  }
}

// The forms (noinline) run at a key: outside the code of the menu, which
// every start runs.
[[gnu::noinline]] void RequestForm() {
  // 1. and 2.
  if (!EntryField(kRequestPrompt)) return;
  const std::string text = EntryText();
  // 3. A full board never refuses a request: the oldest makes room.
  if (RequestTable.Count == kBoardRows) {
    DropOldestRequest();
    DrawRequestList();
  }
  // 4. The request is on the board before it flashes, so that a call
  // ending during the flash or at any later point keeps it. The save goes
  // before the flash, not after, because the flash's pauses run the
  // watchdogs and the sysop's keys, either of which can end the call. Its
  // cost, measured from Enter to the flash's first byte: about 2 ms alone,
  // 23 ms at worst with 20 nodes entering at once, against the flash's
  // first step of 130 ms: nothing a caller sees.
  AppendRequest(BoardName, text);
  SaveAtOnce();
  // 5.
  FlashRequestRow(RequestTable.Count, BoardName, text);
}

[[gnu::noinline]] void ReplyForm() {
  // 1.
  const uint8_t k = ChooseRequest(kReplyChooserPrompt, nullptr);
  // 2.
  if (k == kEsc) {
    UnhighlightSelection();
    return;
  }
  // 3.
  DrawReplyPanel();
  // 4. and 5.
  if (!EntryField(kMessagePrompt)) {
    DrawRequestList();
    return;
  }
  const std::string text = EntryText();
  // 6. The row is the one under the bar now: the local arrows may have
  // moved it during the entry.
  if (RequestTable.ReplyCount[Selection] == kRepliesPerRow) {
    DropOldestReply(Selection);
    DrawReplyPanel();
  }
  // 7.
  AppendReply(Selection, text);
  const int shownRows = RequestTable.Count;
  if (SaveAtOnce() == EntrySave::Lost) {  // before the flash, as a request is
    // Its request has left the stored board: no flash, no thanks (the
    // save's line said why), and the board as it is stored now.
    DrawRequestList();
    EmptyRowsAfterCount(shownRows);
    return;
  }
  // 8.
  FlashReplyRow(RequestTable.ReplyCount[Selection], text);
  // 9.
  Write("`y", Row(), ":`x04:`f7:`b0:          THaNx FoR THe MeSSAGe, ");
  Write("PReSS [`f3:eNTER`f7:] To CoNTiNUE!       ");
  // 10.
  int key;
  do {
    key = ReadKey();
  } while (key != kEnter && key != kEsc);
  // 11.
  DrawRequestList();
}

[[gnu::noinline]] void ReadForm() {
  // 1.
  PanelWasShown = false;
  ChooseRequest(kReadChooserPrompt, ShowPanelOfSelection);
  // 2.
  if (PanelWasShown) DrawRequestList();
  PanelWasShown = false;
  ReplyPanelShown = false;
  // 3.
  UnhighlightSelection();
}

void ResetForms() {
  EntryBuffer = EntryBufferRecord{};
  PanelWasShown = false;
}
