// Terminal operations: the exact bytes each mode receives, and where the
// local screen ends up.
#include "tests/output/output_fixture.h"

namespace {

using GM = GraphicsMode;

struct AttributeCase {
  const char* name;
  GM mode;
  uint8_t from, to;
  std::string bytes;
};

TEST_F(OutputTest, SendAttributeUsesTheFewestParameters) {
  const AttributeCase cases[] = {
      {"bright yellow", GM::Ansi, 0x07, 0x0E, "\x1b[1;33m"},
      {"back to grey resets", GM::Ansi, 0x0E, 0x07, "\x1b[0m"},
      {"bright white on blue", GM::Ansi, 0x07, 0x1F, "\x1b[1;44m"},
      {"blink only", GM::Ansi, 0x07, 0x87, "\x1b[5m"},
      {"intensity off keeps blue", GM::Ansi, 0x1F, 0x17, "\x1b[0;44m"},
      {"bright white to grey", GM::Ansi, 0x0F, 0x07, "\x1b[0m"},
      {"grey to bright white", GM::Ansi, 0x07, 0x0F, "\x1b[1m"},
      {"reset then dark colours", GM::Ansi, 0x8C, 0x21, "\x1b[0;34;42m"},
      {"equal sends nothing", GM::Ansi, 0x1E, 0x1E, ""},
      {"avatar attribute", GM::Avatar, 0x07, 0x1E, Bytes({22, 1, 0x1E})},
      {"avatar blink only", GM::Avatar, 0x1E, 0x9E, Bytes({22, 2})},
      {"avatar attribute and blink", GM::Avatar, 0x07, 0x9E, Bytes({22, 1, 0x1E, 22, 2})},
      {"plain sends nothing", GM::Plain, 0x07, 0x0E, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    TextAttribute = c.to;
    SentAttribute = c.from;
    SendAttribute();
    EXPECT_EQ(Sent(), c.bytes);
    EXPECT_EQ(SentAttribute, c.mode == GM::Plain ? c.from : c.to);
  }
}

TEST_F(OutputTest, SettersChangeTheLocalAttributeAndSendOnlyToColourCallers) {
  SetMode(GM::Ansi);
  SetForeground(20);  // from 16 up: low four bits plus blink
  EXPECT_EQ(TextAttribute, 0x84);
  SetBackground(9);
  EXPECT_EQ(TextAttribute, 0x94);
  SetHighIntensity();
  EXPECT_EQ(TextAttribute, 0x9C);
  SetLowIntensity();
  EXPECT_EQ(TextAttribute, 0x94);
  EXPECT_EQ(Sent(), "\x1b[5;31m\x1b[44m\x1b[1m\x1b[0;5;31;44m");
  SetMode(GM::Plain);
  SetForeground(14);
  EXPECT_EQ(TextAttribute, 0x1E);
  EXPECT_EQ(Sent(), "");
}

struct MoveCase {
  const char* name;
  GM mode;
  int fromX, fromY, x, y;
  std::string bytes;
  int endX, endY;
};

TEST_F(OutputTest, MoveCursorSendsTheShortestForm) {
  const MoveCase cases[] = {
      {"one row down", GM::Ansi, 10, 5, 10, 6, "\x1b[1B", 10, 6},
      {"home", GM::Ansi, 10, 5, 1, 1, "\x1b[H", 1, 1},
      {"first column", GM::Ansi, 10, 5, 1, 9, "\x1b[9H", 1, 9},
      {"first row", GM::Ansi, 10, 5, 7, 1, "\x1b[;7H", 7, 1},
      {"anywhere", GM::Ansi, 10, 5, 54, 7, "\x1b[7;54H", 54, 7},
      {"right one", GM::Ansi, 10, 5, 11, 5, "\x1b[1C", 11, 5},
      {"left far", GM::Ansi, 70, 5, 3, 5, "\x1b[67D", 3, 5},
      {"up beats full form", GM::Ansi, 10, 20, 10, 12, "\x1b[8A", 10, 12},
      {"already there", GM::Ansi, 10, 5, 10, 5, "", 10, 5},
      {"limits", GM::Ansi, 1, 1, 81, 30, "\x1b[25;80H", 80, 25},
      {"avatar down", GM::Avatar, 10, 5, 10, 6, Bytes({22, 4}), 10, 6},
      {"avatar up", GM::Avatar, 10, 5, 10, 4, Bytes({22, 3}), 10, 4},
      {"avatar right", GM::Avatar, 10, 5, 11, 5, Bytes({22, 6}), 11, 5},
      {"avatar left", GM::Avatar, 10, 5, 9, 5, Bytes({22, 5}), 9, 5},
      {"avatar goto, row first", GM::Avatar, 10, 5, 54, 7, Bytes({22, 8, 7, 54}), 54, 7},
      {"plain down and right", GM::Plain, 10, 5, 12, 7, "\r\n\r\n" + std::string(11, ' '), 12, 7},
      {"plain cannot go up", GM::Plain, 10, 5, 3, 2, std::string(7, '\b'), 3, 5},
      {"plain column 0 is 1", GM::Plain, 3, 5, 0, 5, "\b\b", 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    At(c.fromX, c.fromY);
    MoveCursor(c.x, c.y);
    EXPECT_EQ(Sent(), c.bytes);
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, c.endY));
  }
}

// After a glyph that a terminal may take as a control (and so not advance
// over), the caller's cursor is put where the local one stands at once, so
// that the text after it lands right without any move; in the last column
// the next move is absolute instead. Before it, a space and a backspace
// blank its cell for a terminal that draws nothing for it.
TEST_F(OutputTest, ControlRangeGlyphSettlesTheCallersCursor) {
  const struct {
    const char* name;
    GM mode;
    int x;
    std::string text;
    std::string written;
    std::string moves;  // of a move up to row 8, then to column 3
  } cases[] = {
      {"ordinary text", GM::Ansi, 5, "[ab] ", "[ab] ", "\x1b[14A\x1b[7D"},
      {"the triangles", GM::Ansi, 5, "[\x1e] [\x1f] ", "[ \b\x1e\x1b[22;7H] [ \b\x1f\x1b[22;11H] ",
       "\x1b[14A\x1b[10D"},
      {"a tab", GM::Ansi, 5, "\t", " \b\t\x1b[22;6H", "\x1b[14A\x1b[3D"},
      {"a backspace is safe", GM::Ansi, 5, "ab\b", "ab\b", "\x1b[14A\x1b[3D"},
      {"the triangles, AVATAR", GM::Avatar, 5, "[\x1e] [\x1f] ",
       "[ \b\x1e" + Bytes({22, 8, 22, 7}) + "] [ \b\x1f" + Bytes({22, 8, 22, 11}) + "] ",
       Bytes({22, 8, 8, 13, 22, 8, 8, 3})},
      {"last column: the next move", GM::Ansi, 80, "\x1e", "\x1e", "\x1b[8H\x1b[2C"},
      {"last column, AVATAR", GM::Avatar, 80, "\x1e", "\x1e", Bytes({22, 8, 8, 1, 22, 8, 8, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    At(c.x, 22);
    Sent();
    Write(c.text);
    EXPECT_EQ(Sent(), c.written);
    MoveCursor(CursorColumn(), 8);
    MoveCursor(3, 8);
    EXPECT_EQ(Sent(), c.moves);
    EXPECT_FALSE(CallerCursorUnsure);
  }
  // Even a move to where the local cursor stands is sent.
  SetMode(GM::Ansi);
  At(80, 22);
  Write("\x1e");
  Sent();
  MoveCursor(1, 23);
  EXPECT_EQ(Sent(), "\x1b[23H");
}

TEST_F(OutputTest, MoveCursorKeepsOffTheStatusLine) {
  SetMode(GM::Ansi);
  DoorSession.ExitInfo.SetStatusPage(1);
  console.SetWindow(1, 1, 80, 23);
  MoveCursor(81, 30);
  EXPECT_EQ(Sent(), "\x1b[23;80H");
  EXPECT_EQ(Cursor(), std::make_pair(80, 23));
}

TEST_F(OutputTest, MoveCursorBeforeStartMovesOnlyTheLocalCursor) {
  DoorSession.DoorStarted = false;
  SetMode(GM::Ansi);
  MoveCursor(30, 4);
  EXPECT_EQ(Cursor(), std::make_pair(30, 4));
  EXPECT_EQ(Sent(), "");
}

TEST_F(OutputTest, ClearScreenBytesPerMode) {
  const std::string avatarClear = ":\b \b" + Bytes({22, 1, 3, 12});
  const struct {
    GM mode;
    std::string bytes;
  } cases[] = {
      {GM::Ansi, ":\b \b\x1b[0;36m\x1b[2J\x1b[H"},
      {GM::Avatar, avatarClear},
      {GM::Plain, avatarClear},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SetMode(c.mode);
    TextAttribute = 0x1F;
    SentAttribute = 0x1F;
    AvatarInsertMode = true;
    Write("`f15:XYZ");
    At(40, 12);
    Sent();
    ClearScreen();
    EXPECT_EQ(Sent(), c.bytes);
    EXPECT_EQ(TextAttribute, 3);
    EXPECT_EQ(SentAttribute, 3);
    EXPECT_EQ(AvatarInsertMode, c.mode == GM::Ansi) << "only the AVATAR bytes end insert mode";
    EXPECT_EQ(Cursor(), std::make_pair(1, 1));
    EXPECT_EQ(console.At(1, 1), (Cell{' ', 3}));
    EXPECT_EQ(console.At(40, 12), (Cell{' ', 3}));
  }
}

TEST_F(OutputTest, ClearScreenCompletesAnOpenCode) {
  SetMode(GM::Ansi);
  At(1, 3);
  Write("`x9");  // the colon comes from the clear
  Sent();
  ClearScreen();
  EXPECT_TRUE(InterpreterIdle());
  EXPECT_EQ(Sent(), "\x1b[8C\b \b\x1b[0;36m\x1b[2J\x1b[H");
}

TEST_F(OutputTest, ClearToEndOfLinePerMode) {
  const struct {
    GM mode;
    std::string bytes;
    int endX;
  } cases[] = {
      {GM::Ansi, "\x1b[K", 75},
      {GM::Avatar, Bytes({22, 7}), 75},
      {GM::Plain, "     ", 80},  // column 80 is left alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SetMode(c.mode);
    At(1, 2);
    Write(std::string(80, '#'));
    At(75, 2);
    Sent();
    ClearToEndOfLine();
    EXPECT_EQ(Sent(), c.bytes);
    EXPECT_EQ(console.Row(2), std::string(74, '#') + "      ");
    EXPECT_EQ(Cursor(), std::make_pair(c.endX, 2));
  }
}

TEST_F(OutputTest, RepeatCharacterUsesAvatarRepeatFromThree) {
  SetMode(GM::Avatar);
  At(1, 1);
  RepeatCharacter('-', 10);
  EXPECT_EQ(Sent(), Bytes({25, '-', 10}));
  EXPECT_EQ(console.Row(1, 1, 11), "---------- ");
  RepeatCharacter('=', 2);
  EXPECT_EQ(Sent(), "==");
  SetMode(GM::Ansi);
  RepeatCharacter('*', 4);
  EXPECT_EQ(Sent(), "****");
  EXPECT_EQ(console.Row(1, 1, 17), "----------==**** ");
}

}  // namespace
