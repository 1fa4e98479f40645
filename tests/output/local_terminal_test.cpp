// The local emulation: ANSI sequences in the text and AVATAR sequences as
// the local screen shows them, split across writes on purpose.
#include "tests/output/output_fixture.h"

namespace {

using GM = GraphicsMode;

struct AnsiCase {
  const char* name;
  std::vector<std::string> writes;  // each one write statement
  int startX, startY;
  int endX, endY;
  uint8_t attr;  // TextAttribute afterwards
  char shownAt;  // the character then left of the cursor, 0 for none
};

TEST_F(OutputTest, AnsiSequencesDriveTheLocalScreen) {
  const AnsiCase cases[] = {
      {"position", {"\x1b[5;10H"}, 1, 1, 10, 5, 0x07, 0},
      {"home", {"\x1b[H"}, 30, 9, 1, 1, 0x07, 0},
      {"column only", {"\x1b[;5H"}, 30, 9, 5, 1, 0x07, 0},
      {"f is H", {"\x1b[3;4f"}, 1, 1, 4, 3, 0x07, 0},
      {"up too far stays", {"\x1b[3A"}, 7, 2, 7, 2, 0x07, 0},
      {"up", {"\x1b[3A"}, 7, 4, 7, 1, 0x07, 0},
      {"down, default 1", {"\x1b[B"}, 7, 4, 7, 5, 0x07, 0},
      {"right", {"\x1b[12C"}, 7, 4, 19, 4, 0x07, 0},
      {"left too far stays", {"\x1b[7D"}, 7, 4, 7, 4, 0x07, 0},
      {"bright yellow", {"\x1b[1;33m"}, 1, 1, 1, 1, 0x0E, 0},
      {"split across writes", {"\x1b[1;", "3", "3mA"}, 1, 1, 2, 1, 0x0E, 'A'},
      {"colours keep intensity", {"\x1b[1m\x1b[34;41m"}, 1, 1, 1, 1, 0x49, 0},
      {"reverse", {"\x1b[7m"}, 1, 1, 1, 1, 0x70, 0},
      {"blink then reset", {"\x1b[5;32m\x1b[0m"}, 1, 1, 1, 1, 0x07, 0},
      {"255 is the limit", {"\x1b[255m"}, 1, 1, 1, 1, 0x07, 0},
      {"256 ends the sequence", {"\x1b[256m"}, 1, 1, 2, 1, 0x07, 'm'},
      {"300: the second 0 ends it", {"\x1b[300m"}, 1, 1, 2, 1, 0x07, 'm'},
      {"escape restarts", {"\x1b[3\x1b[2;2H"}, 1, 1, 2, 2, 0x07, 0},
      {"unknown final ignored", {"\x1b[6nZ"}, 1, 1, 2, 1, 0x07, 'Z'},
      {"save and restore", {"\x1b[s\x1b[10;10H\x1b[u"}, 4, 6, 4, 6, 0x07, 0},
      {"no [: the last parameters again", {"\x1b[5;10Hab\x1bH"}, 1, 1, 10, 5, 0x07, 0},
      {"a control byte ends a sequence, doing nothing", {"\x1b[2\rX"}, 5, 3, 6, 3, 0x07, 'X'},
      {"other intermediates end it too", {"\x1b[?25h"}, 1, 1, 4, 1, 0x07, 'h'},
  };
  SetMode(GM::Ansi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLocalTerminal();
    TextAttribute = SentAttribute = 0x07;
    console.ClearWindow(0x07);
    At(c.startX, c.startY);
    for (const auto& w : c.writes) Write(w);
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, c.endY));
    EXPECT_EQ(TextAttribute, c.attr);
    EXPECT_EQ(SentAttribute, c.attr) << "the caller received the same sequence";
    if (c.shownAt) {
      EXPECT_EQ(console.At(c.endX - 1, c.endY).ch, c.shownAt);
    }
    // The caller gets the text unchanged.
    std::string all;
    for (const auto& w : c.writes) all += w;
    EXPECT_EQ(Sent(), all);
  }
}

TEST_F(OutputTest, AnsiAttributeSeenLocallyIsNotSentAgain) {
  SetMode(GM::Ansi);
  Write("\x1b[1;33m`f14:x");
  EXPECT_EQ(Sent(), "\x1b[1;33mx");
  EXPECT_EQ(console.At(1, 1), (Cell{'x', 0x0E}));
}

TEST_F(OutputTest, AnsiClearsAndLines) {
  SetMode(GM::Ansi);
  for (int y = 1; y <= 4; ++y) {
    At(1, y);
    Write(std::string(1, static_cast<char>('0' + y)));
  }
  At(5, 2);
  Write("\x1b[J\x1b[1J");  // only 2J clears
  EXPECT_EQ(console.Row(1, 1, 1) + console.Row(4, 1, 1), "14");
  Write("\x1b[L");  // a blank row at row 2
  EXPECT_EQ(console.Row(2, 1, 1) + console.Row(3, 1, 1) + console.Row(5, 1, 1), " 24");
  Write("\x1b[2M");  // the blank row and the "2" go
  EXPECT_EQ(console.Row(2, 1, 1) + console.Row(3, 1, 1) + console.Row(4, 1, 1), "34 ");
  At(1, 1);
  Write("ABC\x1b[2D\x1b[K");
  EXPECT_EQ(console.Row(1, 1, 3), "A  ");
  Write("\x1b[44m\x1b[2J");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  EXPECT_EQ(console.At(80, 25), (Cell{' ', 0x17}));
}

TEST_F(OutputTest, AnsiParametersBeyondTheHundredthAreIgnored) {
  SetMode(GM::Ansi);
  std::string seq = "\x1b[";
  for (int i = 0; i < 100; ++i) seq += "0;";
  seq += "44;1m";  // the 101st and 102nd
  Write("\x1b[33m", seq, "x");
  EXPECT_EQ(console.At(1, 1), (Cell{'x', 0x07}));
}

TEST_F(OutputTest, AvatarSequencesRunLocallyAndGoToTheCaller) {
  SetMode(GM::Avatar);
  At(5, 5);
  Write(Bytes({22, 1, 0x9F}));  // no blink through ^V^A
  EXPECT_EQ(TextAttribute, 0x1F);
  EXPECT_EQ(SentAttribute, 0x1F);
  Write(Bytes({22, 2}));
  EXPECT_EQ(TextAttribute, 0x9F);
  Write(Bytes({22, 8, 10}), Bytes({20}));  // split inside the sequence
  EXPECT_EQ(Cursor(), std::make_pair(20, 10));
  Write(Bytes({22, 3, 22, 6, 22, 6}));
  EXPECT_EQ(Cursor(), std::make_pair(22, 9));
  At(1, 1);
  Write(Bytes({22, 5, 22, 3}));  // no wrap off the window
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  EXPECT_EQ(Sent(), Bytes({22, 1, 0x9F, 22, 2, 22, 8, 10, 20, 22, 3, 22, 6, 22, 6, 22, 5, 22, 3}));
}

TEST_F(OutputTest, AvatarFormFeedClearsInCyanAndSendsTheAttributeFirst) {
  SetMode(GM::Ansi);  // forwarding does not depend on the mode
  Write("abc", Bytes({12}));
  EXPECT_EQ(Sent(), "abc" + Bytes({22, 1, 3, 12}));
  EXPECT_EQ(console.At(1, 1), (Cell{' ', 3}));
  EXPECT_EQ(TextAttribute, 3);
  EXPECT_EQ(SentAttribute, 3);
}

TEST_F(OutputTest, AvatarCharacterRepeatAndNoCommand) {
  SetMode(GM::Avatar);
  Write(Bytes({25, '-', 10}), Bytes({22, 20}), "!");
  EXPECT_EQ(console.Row(1, 1, 13), "----------\x16\x14!");
  // The two glyphs of the non-command, which a terminal may not draw, are
  // followed by the move to where the local cursor stands.
  EXPECT_EQ(Sent(), Bytes({25, '-', 10, 22, 20, 22, 8, 1, 13}) + "!");
}

TEST_F(OutputTest, AvatarPatternRepeatGoesThroughTheWholeOutput) {
  SetMode(GM::Ansi);
  Write(Bytes({22, 25, 2, 'a', 'b', 3}));
  EXPECT_EQ(Sent(), "ababab");
  EXPECT_EQ(console.Row(1, 1, 7), "ababab ");
  // Codes inside the pattern act, the sequence split over writes.
  Write(Bytes({22, 25, 6}), "`f14:", Bytes({'*', 2}));
  EXPECT_EQ(Sent(), "\x1b[1;33m**");
  EXPECT_EQ(console.At(8, 1), (Cell{'*', 0x0E}));
}

TEST_F(OutputTest, AvatarLongPatternCompletesAndNestedRepeatsRunOnce) {
  SetMode(GM::Plain);
  std::string pattern(255, '.');
  Write(Bytes({22, 25, 255}), pattern, Bytes({2}));
  EXPECT_EQ(Sent(), pattern + pattern);
  // A repeat inside a pattern is written once, not multiplied.
  Write(Bytes({22, 25, 6, 22, 25, 1, 'x', 200, '|', 3}));
  EXPECT_EQ(Sent(), "x|x|x|");
  Write("after");
  EXPECT_EQ(Sent(), "after");
}

TEST_F(OutputTest, AvatarAreaFillClearAndDelete) {
  SetMode(GM::Avatar);
  At(75, 3);
  Write(Bytes({22, 13, 0x1E, '#', 2, 10}));  // 10 columns from 75: up to 80
  EXPECT_EQ(console.At(75, 3), (Cell{'#', 0x1E}));
  EXPECT_EQ(console.At(80, 4), (Cell{'#', 0x1E}));
  EXPECT_EQ(console.At(1, 4).ch, ' ');
  EXPECT_EQ(console.At(75, 5).ch, ' ');
  EXPECT_EQ(Cursor(), std::make_pair(75, 3));
  EXPECT_EQ(SentAttribute, 0x1E);
  Write(Bytes({22, 12, 0xA0, 1, 3}));  // clear: blink bit dropped
  EXPECT_EQ(console.At(77, 3), (Cell{' ', 0x20}));
  EXPECT_EQ(console.At(78, 3), (Cell{'#', 0x1E}));
  EXPECT_EQ(TextAttribute, 0x20);
  At(1, 6);
  Write("abcdef");
  At(3, 6);
  Write(Bytes({22, 14}));
  EXPECT_EQ(console.Row(6, 1, 6), "abdef ");
  EXPECT_EQ(console.At(80, 6), (Cell{' ', 0x20}));
  EXPECT_EQ(Cursor(), std::make_pair(3, 6));
  EXPECT_EQ(Sent(),
            Bytes({22, 13, 0x1E, '#', 2, 10, 22, 12, 0xA0, 1, 3}) + "abcdef" + Bytes({22, 14}));
}

TEST_F(OutputTest, AvatarFillStopsAtTheLastOutputRow) {
  SetMode(GM::Avatar);
  DoorSession.ExitInfo.SetStatusPage(2);
  console.SetWindow(1, 1, 80, 23);
  At(1, 22);
  Write(Bytes({22, 13, 0x07, '+', 5, 1}));
  EXPECT_EQ(console.At(1, 23).ch, '+');
  EXPECT_EQ(console.At(1, 24).ch, ' ');
}

TEST_F(OutputTest, AvatarInsertModeOpensRoomUntilTheNextCommand) {
  SetMode(GM::Avatar);
  Write("abcdef");
  At(2, 1);
  Write(Bytes({22, 9}), "XY\r");
  EXPECT_EQ(console.Row(1, 1, 9), "aXYbcdef ");
  EXPECT_TRUE(AvatarInsertMode);
  Write(Bytes({22, 6}), "Z");  // any other command ends it
  EXPECT_FALSE(AvatarInsertMode);
  EXPECT_EQ(console.Row(1, 1, 9), "aZYbcdef ");
}

TEST_F(OutputTest, AvatarScrollAreas) {
  SetMode(GM::Avatar);
  for (int y = 1; y <= 5; ++y) {
    At(1, y);
    Write(std::string(10, static_cast<char>('0' + y)));
  }
  At(40, 20);
  // Rows 2-4, columns 3-6, up one row.
  Write(Bytes({22, 10, 1, 2, 3, 4, 6}));
  EXPECT_EQ(console.Row(2, 1, 10), "2233332222");
  EXPECT_EQ(console.Row(3, 1, 10), "3344443333");
  EXPECT_EQ(console.Row(4, 1, 10), "44    4444");
  EXPECT_EQ(console.Row(5, 1, 10), "5555555555");
  EXPECT_EQ(Cursor(), std::make_pair(40, 20));
  // Down two rows, zeros count as 1: rows 1-2, columns 1-2.
  Write(Bytes({22, 11, 2, 0, 0, 2, 2}));
  EXPECT_EQ(console.Row(1, 1, 4), "  11");
  EXPECT_EQ(console.Row(2, 1, 4), "  33");
  // A count of 0 clears the area.
  Write(Bytes({22, 10, 0, 5, 1, 5, 80}));
  EXPECT_EQ(console.Row(5, 1, 10), std::string(10, ' '));
  EXPECT_EQ(Cursor(), std::make_pair(40, 20));
}

// Every AVATAR command, as the standards define its bytes, completes at its
// last byte and not before: a wrong argument count in the command table
// would swallow text or cut a sequence short.
TEST_F(OutputTest, EveryAvatarCommandCompletesAtItsLastByte) {
  const struct {
    const char* name;
    std::string bytes;
    std::string sent;  // what the caller gets for it
  } cases[] = {
      {"clear screen", Bytes({12}), Bytes({22, 1, 3, 12})},
      {"repeat character", Bytes({25, '=', 4}), Bytes({25, '=', 4})},
      {"set attribute", Bytes({22, 1, 0x1E}), Bytes({22, 1, 0x1E})},
      {"blink on", Bytes({22, 2}), Bytes({22, 2})},
      {"cursor up", Bytes({22, 3}), Bytes({22, 3})},
      {"cursor down", Bytes({22, 4}), Bytes({22, 4})},
      {"cursor left", Bytes({22, 5}), Bytes({22, 5})},
      {"cursor right", Bytes({22, 6}), Bytes({22, 6})},
      {"clear to end of line", Bytes({22, 7}), Bytes({22, 7})},
      {"cursor position", Bytes({22, 8, 4, 9}), Bytes({22, 8, 4, 9})},
      {"insert mode on", Bytes({22, 9}), Bytes({22, 9})},
      {"scroll area up", Bytes({22, 10, 1, 2, 2, 5, 40}), Bytes({22, 10, 1, 2, 2, 5, 40})},
      {"scroll area down", Bytes({22, 11, 1, 2, 2, 5, 40}), Bytes({22, 11, 1, 2, 2, 5, 40})},
      {"clear area", Bytes({22, 12, 0x17, 2, 3}), Bytes({22, 12, 0x17, 2, 3})},
      {"fill area", Bytes({22, 13, 0x17, '#', 2, 3}), Bytes({22, 13, 0x17, '#', 2, 3})},
      {"delete character", Bytes({22, 14}), Bytes({22, 14})},
      {"repeat pattern", Bytes({22, 25, 3, 'a', 22, 'c', 2}),
       Bytes({'a', 22, 'c', 22, 8, 10, 13, 'a', 22, 'c', 22, 8, 10, 16})},  // ^V a glyph here
  };
  static_assert(std::size(cases) == kAvatarCommands.size(), "a case for every command");
  SetMode(GM::Avatar);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetLocalTerminal();
    At(10, 10);
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i) {
      Write(c.bytes.substr(i, 1));
      EXPECT_FALSE(AvatarLayerIdle()) << "open after byte " << i + 1;
    }
    EXPECT_EQ(Sent(), "") << "nothing goes on before the sequence is whole";
    Write(c.bytes.substr(c.bytes.size() - 1));
    EXPECT_TRUE(AvatarLayerIdle());
    EXPECT_EQ(Sent(), c.sent);
  }
}

// The bytes the door sends for a move or a colour, shown on the local
// screen as text, do there what they do on the caller's terminal: the
// sender and the local emulation read the same sequences alike.
TEST_F(OutputTest, SentMovesAndColoursActAlikeOnTheLocalScreen) {
  const std::pair<std::pair<int, int>, std::pair<int, int>> moves[] = {
      {{10, 5}, {10, 6}}, {{10, 5}, {10, 4}}, {{10, 5}, {11, 5}}, {{10, 5}, {9, 5}},
      {{10, 5}, {1, 1}},  {{10, 5}, {1, 9}},  {{10, 5}, {54, 7}}, {{30, 2}, {30, 20}},
      {{70, 3}, {5, 3}},  {{1, 25}, {80, 1}}, {{1, 1}, {17, 1}},  {{80, 25}, {80, 24}},
  };
  const std::pair<uint8_t, uint8_t> colours[] = {
      {0x07, 0x0E}, {0x0E, 0x07}, {0x07, 0x1F}, {0x07, 0x87}, {0x1F, 0x17}, {0x0F, 0x07},
      {0x8F, 0x0F}, {0x70, 0x07}, {0x4E, 0xCE}, {0x00, 0x7F}, {0x07, 0x00}, {0xFF, 0x31},
  };
  struct Mode {
    GM mode;
    std::string (*move)(int, int, int, int);
    std::string (*colour)(uint8_t, uint8_t);
  };
  const Mode modes[] = {{GM::Ansi, AnsiMoveBytes, AnsiAttributeBytes},
                        {GM::Avatar, AvatarMoveBytes, AvatarAttributeBytes}};
  for (const Mode& m : modes) {
    SetMode(m.mode);
    for (const auto& [from, to] : moves) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(m.mode) << " move " << from.first << ","
                                      << from.second << " to " << to.first << "," << to.second);
      ResetLocalTerminal();
      At(from.first, from.second);
      Write(m.move(from.first, from.second, to.first, to.second));
      EXPECT_EQ(Cursor(), to);
    }
    for (const auto& [from, to] : colours) {
      SCOPED_TRACE(testing::Message()
                   << static_cast<int>(m.mode) << std::hex << " colour " << +from << " to " << +to);
      ResetLocalTerminal();
      TextAttribute = SentAttribute = from;
      Write(m.colour(from, to));
      EXPECT_EQ(TextAttribute, to);
    }
  }
  Sent();
}

}  // namespace
