#include <string>

#include "input/keys.h"
#include "input/watchdogs.h"
#include "tests/board/board_fixture.h"

namespace {

// Ends the door after a minute without keys, so that a script that goes
// wrong fails instead of waiting for ever.
bool GiveUp(uint16_t minutes) { return minutes >= 1; }

class MenuTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    StartRemoteCaller();
    SetUpCaptionRings();
    BoardOptions.NoAnimation = true;
    InactivityHook = GiveUp;
    LoadBoard(dir);  // an accepted entry is saved at once, here
  }
  void Key(uint8_t scan) { console.PushExtended(scan); }
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
};

TEST_F(MenuTest, CaptionRingSteps) {
  CaptionRingRecord& skip = CaptionRings[1];
  EXPECT_EQ(VisibleCaption(skip), "SKiP THiS!");
  RotateCaptionRing(skip);
  EXPECT_EQ(VisibleCaption(skip), "KiP THiS! ");
  RotateCaptionRing(skip);
  EXPECT_EQ(VisibleCaption(skip), "iP THiS!  ");
  RotateCaptionRing(skip);
  RotateCaptionRing(skip);
  EXPECT_EQ(VisibleCaption(skip), " THiS!   S");
  // A full pass is caption plus three blanks.
  const int periods[] = {0, 13, 15, 21, 17};
  for (int p = 1; p <= 4; ++p) {
    if (p == 1) SetUpCaptionRings();
    CaptionRingRecord ring = CaptionRings[p];
    for (int i = 0; i < periods[p]; ++i) RotateCaptionRing(ring);
    EXPECT_EQ(ring.Buffer, CaptionRings[p].Buffer) << p;
  }
}

TEST_F(MenuTest, LeftAndRightStopAtTheEnds) {
  Key(Scan::Right);                             // on "SKiP THiS!": nothing
  for (int i = 0; i < 4; ++i) Key(Scan::Left);  // three moves, then nothing
  console.PushKey(13);                          // the request form...
  console.PushKey(13);                          // ...left empty
  for (int i = 0; i < 4; ++i) Key(Scan::Right);
  console.PushKey(13);  // leaves only on "SKiP THiS!"
  EXPECT_EQ(EndsWith([] { RunMainMenu(); }), -1);
  const std::string sent = Sent();
  EXPECT_EQ(Count(sent, "eNTER YoUR ReQUEST"), 1u);
  // Two full lines, and the pairs 4&3 and 2&1 twice each.
  EXPECT_EQ(Count(sent, "ReQUEST A FiLe"), 4u);
  EXPECT_EQ(Count(sent, "RePLY To A ReQUEST"), 6u);
  EXPECT_EQ(Count(sent, "SKiP THiS!"), 4u);
  // The local Up and Down keys do nothing while the menu waits.
  EXPECT_EQ(HotkeyTable[Scan::Up], IgnoreKey);
  EXPECT_EQ(HotkeyTable[Scan::Down], IgnoreKey);
  EXPECT_EQ(RequestTable.Count, 0);
}

TEST_F(MenuTest, FullLineAndHighlightOnTheConsole) {
  BoardOptions.HighlightBackground = 4;
  BoardOptions.CaptionForeground = 14;
  Key(Scan::Left);
  console.PushKey(13);  // Enter on "ReAD RePLYs!" with an empty board: nothing
  Key(Scan::Right);
  console.PushKey(13);
  RunMainMenu();
  EXPECT_EQ(console.Row(22, 4, 76),
            "[ReQUEST A FiLe]    [RePLY To A ReQUEST]    [ReAD RePLYs!]   [SKiP THiS!]");
  EXPECT_EQ(console.At(66, 22).attr, 0x4E);  // F on B under the bar
  EXPECT_EQ(console.At(49, 22).attr, 0x0E);
  EXPECT_EQ(console.At(65, 22).attr, 0x08);  // brackets dark grey
}

TEST_F(MenuTest, EnterOnReplyAndReadWithAnEmptyBoardChangesNothing) {
  Key(Scan::Left);
  console.PushKey(13);  // read
  Key(Scan::Left);
  console.PushKey(13);  // reply
  Key(Scan::Right);
  Key(Scan::Right);
  console.PushKey(13);
  RunMainMenu();
  const std::string sent = Sent();
  EXPECT_EQ(Count(sent, "ReQUEST A FiLe"), 3u);  // the full line three times, no pair with it
  EXPECT_EQ(sent.find("USe"), std::string::npos);
  EXPECT_EQ(RequestTable.Count, 0);
}

TEST_F(MenuTest, AnimationScrollsTheCaptionUnderTheBar) {
  BoardOptions.NoAnimation = false;
  console.PushKey('x');  // any other key restarts the key cycle
  console.PushKey(13);
  RunMainMenu();
  const std::string sent = Sent();
  // One step before each key: the caption from its second, then third character.
  EXPECT_NE(sent.find("KiP THiS! "), std::string::npos);
  EXPECT_NE(sent.find("iP THiS!  "), std::string::npos);
  EXPECT_EQ(VisibleCaption(CaptionRings[1]), "iP THiS!  ");
}

}  // namespace
