// The colour-code language as the caller and the local screen see it.
#include "door/kit.h"
#include "input/keys.h"
#include "output/display.h"
#include "session/exitinfo.h"
#include "tests/output/output_fixture.h"

namespace {

using GM = GraphicsMode;

TEST(UpCase, LettersAndTheEightAccentedPairs) {
  const std::pair<uint8_t, uint8_t> cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'`', '`'},
                                               {'{', '{'}, {129, 154}, {130, 144}, {132, 142},
                                               {134, 143}, {135, 128}, {145, 146}, {148, 153},
                                               {164, 165}, {154, 154}, {133, 133}, {255, 255}};
  for (auto [in, out] : cases) EXPECT_EQ(UpCaseChar(in), out) << int(in);
  EXPECT_EQ(UpCaseText("f\x81r x"), "F\x9aR X");
}

struct CodeCase {
  const char* name;
  std::vector<std::string> writes;
  int startX, startY;
  std::string shown;  // row startY from column 1 afterwards (trailing blanks cut)
  int endX, endY;
};

std::string Trimmed(const std::string& row) { return row.substr(0, row.find_last_not_of(' ') + 1); }

TEST_F(OutputTest, BacktickCodesAbandonSplitAndMove) {
  const CodeCase cases[] = {
      {"doubled backtick", {"``"}, 1, 3, "`", 2, 3},
      {"backtick then a code", {"```x5:!"}, 1, 3, "`   !", 6, 3},
      {"backtick after a digit", {"`x5`y7:"}, 1, 3, "`x5`y7:", 8, 3},
      {"no letter", {"`q"}, 1, 3, "`q", 3, 3},
      {"colon at once", {"`:"}, 1, 3, "`:", 3, 3},
      {"split over writes", {"`y", "7", ":"}, 4, 3, "", 4, 7},
      {"split code and text", {"`x", "12:ab"}, 1, 3, "           ab", 14, 3},
      {"lower-case letter", {"`X54:"}, 1, 3, "", 54, 3},
      {"relative right", {"`x+5:"}, 10, 3, "", 15, 3},
      {"relative left floors at 1", {"`x-20:"}, 10, 3, "", 1, 3},
      {"relative up floors at 1", {"`y-3:"}, 10, 2, "", 10, 1},
      {"g relative row", {"`g+0,+1:"}, 10, 3, "", 10, 4},
      {"g absolute", {"`g30,9:"}, 1, 3, "", 30, 9},
      {"g without comma ignored", {"`g30:"}, 5, 3, "", 5, 3},
      {"absolute 0 is 1", {"`x0:"}, 9, 3, "", 1, 3},
      {"ten characters kept", {"`x123456789:"}, 1, 3, "", 80, 3},
      {"code ends at a blank", {"`x1 2:"}, 1, 3, "`x1 2:", 7, 3},
  };
  SetMode(GM::Ansi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetColourCodes();
    console.ClearWindow(7);
    At(c.startX, c.startY);
    for (const auto& w : c.writes) Write(w);
    EXPECT_EQ(Trimmed(console.Row(c.startY)), c.shown);
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, c.endY));
  }
}

TEST_F(OutputTest, ColourCodesChangeAttributes) {
  SetMode(GM::Ansi);
  Write("`f20:");
  EXPECT_EQ(TextAttribute, 0x84);  // from 16 up: blink
  Write("`f4:");
  EXPECT_EQ(TextAttribute, 0x04);  // below 16 switches blink off
  Write("`b1:`h:");
  EXPECT_EQ(TextAttribute, 0x1C);
  Write("`L:`a112:");
  EXPECT_EQ(TextAttribute, 0x70);
  EXPECT_EQ(Sent(), "\x1b[5;31m\x1b[0;31m\x1b[44m\x1b[1m\x1b[0;31;44m\x1b[30;47m");
  Write("\x0b[1e");
  EXPECT_EQ(TextAttribute, 0x1E);
  EXPECT_EQ(Sent(), "\x1b[1;33;44m");
}

TEST_F(OutputTest, PlainCallerGetsNoColourAndIgnoresA) {
  SetMode(GM::Plain);
  Write("`a31:");
  EXPECT_EQ(TextAttribute, 0x07);
  Write("`f14:x\x0b[1f");
  EXPECT_EQ(TextAttribute, 0x1F);
  EXPECT_EQ(console.At(1, 1), (Cell{'x', 0x0E}));
  EXPECT_EQ(Sent(), "x");
  EXPECT_EQ(SentAttribute, 0x07);
}

TEST_F(OutputTest, RepeatAndClearCodes) {
  SetMode(GM::Ansi);
  Write("`d45,5:|`d61:|");  // D without a count does nothing
  EXPECT_EQ(Sent(), "-----||");
  At(1, 2);
  Write("abcdef`x3:`e:");
  EXPECT_EQ(console.Row(2, 1, 6), "ab    ");
  EXPECT_EQ(Sent(), "abcdef\x1b[4D\x1b[K");
  Write("`s:");
  EXPECT_EQ(Sent(), ":\b \b\x1b[0;36m\x1b[2J\x1b[H");
}

TEST_F(OutputTest, CtrlKActionCodes) {
  SetMode(GM::Ansi);
  At(1, 1);
  Write("abc\b\b\x0b\\z");  // Ctrl-K backslash clears to the end of the line
  EXPECT_EQ(console.Row(1, 1, 4), "az  ");
  Write("\x0bQ!");  // no code: swallowed
  EXPECT_EQ(console.Row(1, 1, 4), "az! ");
  EXPECT_EQ(Sent(), "abc\b\b\x1b[Kz!");
  Write("\x0b]068|");
  EXPECT_EQ(Trimmed(console.Row(1)), "az!" + LangText(68) + "|");
  // Ctrl-K X hangs up; the session check then ends the door.
  EXPECT_EQ(EndsWith([] { Write("\x0bx"); }), 0);
  EXPECT_FALSE(serial.dtr);
}

TEST_F(OutputTest, CtrlKHangUpIsLocalModeSafe) {
  DoorSession.LocalMode = true;
  Write("\x0bX");
  EXPECT_TRUE(serial.dtr);
}

TEST_F(OutputTest, InformationCodesYieldTextThatIsNotInterpretedAgain) {
  SetMode(GM::Ansi);
  DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserName, 35, "Ann `f14: Lee");
  Write(
      "<\x06"
      "a>");
  EXPECT_EQ(Sent(), "<Ann `f14: Lee>");
  EXPECT_EQ(TextAttribute, 0x07);
}

TEST_F(OutputTest, ControlCharacters) {
  SetMode(GM::Ansi);
  Write(
      "a\x07"
      "b\x1a"
      "c");
  EXPECT_EQ(Sent(),
            "a\x07"
            "bc");  // the bell goes to the caller only
  EXPECT_EQ(console.beeps, 0);
  EXPECT_EQ(console.Row(1, 1, 4), "abc ");
  const uint32_t ticks = clock.ticks;
  Write("\x17");
  EXPECT_GE(clock.ticks - ticks, 18u) << "Ctrl-W waits about a second";
  console.PushKeys("xy\r");
  Write(
      "\x01"
      "d");
  EXPECT_TRUE(console.keys.empty()) << "Ctrl-A reads up to Enter";
  EXPECT_EQ(Sent(), "d");
}

TEST_F(OutputTest, CtrlXOutsideADisplayIsSwallowed) {
  SetMode(GM::Ansi);
  DoorSession.ConfigImage[ConfigRa::kAllowFileShells] = 1;
  Write(
      "\x18"
      "echo hi|");
  EXPECT_EQ(Sent(), "echo hi|");
  EXPECT_TRUE(InterpreterIdle());
}

TEST_F(OutputTest, CtrlXInADisplayRunsTheCommandAndKeepsTheScreen) {
  SetMode(GM::Ansi);
  DoorSession.ConfigImage[ConfigRa::kAllowFileShells] = 1;
  InDisplay = true;
  At(1, 4);
  Write("`f14:keep");
  Sent();
  Write(
      "\x18"
      "cmd|after");
  EXPECT_TRUE(InterpreterIdle());
  EXPECT_EQ(console.Row(4, 1, 9), "keepafter");
  EXPECT_EQ(console.At(1, 4), (Cell{'k', 0x0E}));
  EXPECT_EQ(TextAttribute, 0x0E);
  EXPECT_EQ(Sent(), "after");
  // Not allowed by the configuration: the command text is shown.
  DoorSession.ConfigImage[ConfigRa::kAllowFileShells] = 0;
  Write(
      "\x18"
      "cmd|");
  EXPECT_EQ(Sent(), "cmd|");
}

TEST_F(OutputTest, CollectorsSwallowUntilTheirEndAndBackticksStillOpenCodes) {
  SetMode(GM::Ansi);
  Write("\x0b!no`x5:such.fil|after");
  EXPECT_EQ(Sent(), "\x1b[4Cafter");  // the code inside the name acted
  EXPECT_TRUE(InterpreterIdle());
}

}  // namespace
