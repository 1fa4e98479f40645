#include <string>

#include "tests/board/board_fixture.h"

namespace {

class ScreenTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    StartRemoteCaller();
  }
  // Foreground and background of a console cell.
  int Fg(int x, int y) { return console.At(x, y).attr & 0x0F; }
  int Bg(int x, int y) { return (console.At(x, y).attr >> 4) & 0x07; }
};

std::string D(int n) { return std::string(static_cast<size_t>(n), '\xFA'); }

TEST_F(ScreenTest, RequestListOfThreeRowsExactBytes) {
  AddRow("Al", "r1");
  AddRow("Bo", "r2", 1);
  AddRow("Cy", "r3");
  Sent();
  ReplyPanelShown = true;
  DrawRequestList();
  // From (1,1) in light grey: the shortest cursor moves and the fewest
  // colour parameters, rows 8..10 drawn, 11..18 given empty request fields.
  std::string expected =
      "\x1b[7H\x1b[53C\x1b[1mFiLe"
      "\x1b[1B\x1b[55D\x1b[30m" +
      D(27) +
      "\x1b[27D\x1b[36mAl"
      "\x1b[30C\x1b[30m" +
      D(43) +
      "\x1b[43D\x1b[36mr1"
      "\x1b[1B\x1b[34D\x1b[30m" +
      D(27) +
      "\x1b[27D\x1b[36mBo"
      "\x1b[20C\x1b[30m[\x1b[0mRep\x1b[1;30m]"
      "\x1b[5C" +
      D(43) +
      "\x1b[43D\x1b[36mr2"
      "\x1b[1B\x1b[34D\x1b[30m" +
      D(27) +
      "\x1b[27D\x1b[36mCy"
      "\x1b[30C\x1b[30m" +
      D(43) +
      "\x1b[43D\x1b[36mr3"
      "\x1b[1B\x1b[2D\x1b[30m" +
      D(43);
  for (int row = 12; row <= 18; ++row) expected += "\x1b[1B\x1b[43D" + D(43);
  EXPECT_EQ(Sent(), expected);
  EXPECT_FALSE(ReplyPanelShown);
  // Names and marks of the rows past the board are left alone.
  EXPECT_EQ(console.Row(11, 3, 29), std::string(27, ' '));
}

TEST_F(ScreenTest, ReplyMarkCutsALongNameTo22) {
  AddRow(std::string(26, 'N'), "req", 2);
  DrawRequestList();
  EXPECT_EQ(console.Row(8, 3, 29), std::string(22, 'N') + "[Rep]");
  EXPECT_EQ(Fg(25, 8), 8);
  EXPECT_EQ(Fg(26, 8), 7);
}

TEST_F(ScreenTest, ReplyPanelShowsRepliesOrEmptyFields) {
  AddRow("Al", "r1", 11);
  AddRow("Bo", "r2");
  DrawRequestList();
  Selection = 1;
  DrawReplyPanel();
  EXPECT_EQ(console.Row(7, 54, 57), "MSGs");
  for (int i = 1; i <= 11; ++i)
    EXPECT_EQ(console.Row(i + 7, 35, 77),
              "r" + std::to_string(i) + D(43 - static_cast<int>(std::to_string(i).size()) - 1));
  Selection = 2;
  DrawReplyPanel();
  for (int row = 8; row <= 18; ++row) EXPECT_EQ(console.Row(row, 35, 77), D(43)) << row;
  EXPECT_EQ(console.Row(8, 3, 4), "Al");  // the name column is not touched
}

TEST_F(ScreenTest, BarWrapsAtBothEndsAndRestoresTheListFirst) {
  AddRow("Al", "r1", 1);
  AddRow("Bo", "r2");
  AddRow("Cy", "r3");
  DrawRequestList();
  Selection = 1;
  DrawHighlightedRow(1);
  MoveBarUp();
  EXPECT_EQ(Selection, 3);
  EXPECT_EQ(Fg(3, 10), 15);
  EXPECT_EQ(Bg(3, 10), 1);
  EXPECT_EQ(Bg(3, 8), 0);
  MoveBarDown();
  EXPECT_EQ(Selection, 1);
  EXPECT_EQ(Bg(35, 8), 1);
  EXPECT_EQ(Bg(35, 10), 0);
  // With the panel shown, a move first brings back the list and "FiLe".
  DrawReplyPanel();
  ReplyPanelShown = true;
  MoveBarDown();
  EXPECT_EQ(Selection, 2);
  EXPECT_FALSE(ReplyPanelShown);
  EXPECT_EQ(console.Row(7, 54, 57), "FiLe");
  EXPECT_EQ(console.Row(8, 35, 37), "r1" + D(1));
}

TEST_F(ScreenTest, OneRequestMovesRedrawRowOneBothWays) {
  AddRow("Al", "r1");
  Selection = 1;
  Sent();
  MoveBarDown();
  EXPECT_EQ(Selection, 1);
  EXPECT_EQ(Bg(3, 8), 1);
  MoveBarUp();
  EXPECT_EQ(Selection, 1);
  EXPECT_EQ(Bg(3, 8), 1);
}

TEST_F(ScreenTest, FadeInWritesOnlyTheRowsTexts) {
  AddRow("Al", "r1", 1);
  FadeInRequestList();
  EXPECT_EQ(console.Row(8, 3, 29), "Al                    [Rep]");
  EXPECT_EQ(console.Row(8, 35, 37), "r1 ");
  EXPECT_EQ(Fg(3, 8), 11);
  EXPECT_EQ(console.Row(7, 54, 57), "    ");
}

TEST_F(ScreenTest, FlashesEndLightCyanAndKeepColumn29) {
  AddRow("Al", "r1", 1);
  DrawRequestList();
  FlashRequestRow(1, "Zed", "new");
  EXPECT_EQ(console.Row(8, 3, 29), "Zed" + D(23) + "]");
  EXPECT_EQ(Fg(3, 8), 11);
  EXPECT_EQ(console.Row(8, 35, 38), "new" + D(1));
  FlashReplyRow(11, "ans");
  EXPECT_EQ(console.Row(18, 35, 38), "ans" + D(1));
  EXPECT_EQ(Fg(35, 18), 11);
}

TEST_F(ScreenTest, CallerTextCannotActAsCodes) {
  AddRow("`f4:x", "\x1b[2J");
  Sent();
  DrawRequestList();
  const std::string sent = Sent();
  EXPECT_EQ(sent.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(console.Row(8, 3, 7), "`f4:x");
  EXPECT_EQ(console.Row(8, 35, 38), "\xFA[2J");
}

TEST_F(ScreenTest, BannerIsFiftyOneCharactersAndErasedAfter) {
  ASSERT_EQ(BannerText.size(), 51u + 9);
  EXPECT_EQ(BannerText.substr(51), "\x1b[30m \x1b[D");
  EXPECT_EQ(BannerText.find_first_of("\x1b"), 51u);
  EXPECT_NE(BannerText[0], ' ');
  Sent();
  ShowBanner(22);
  const std::string sent = Sent();
  size_t shown = 0;
  for (size_t p = sent.find(BannerText); p != std::string::npos; p = sent.find(BannerText, p + 1))
    ++shown;
  EXPECT_EQ(shown, 5u);
  EXPECT_EQ(console.Row(22, 13, 64), std::string(52, ' '));
}

}  // namespace
