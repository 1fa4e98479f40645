#include "tests/support/fakes.h"

namespace {

TEST(CellScreen, TeletypeWritesWrapAndScrollInsideTheWindow) {
  FakeConsole c;
  c.SetWindow(1, 1, 80, 23);
  c.GotoXY(80, 23);
  c.WriteChar('A', 0x1F);
  // The wrap past the bottom right scrolls rows 1..23 only.
  EXPECT_EQ(c.At(80, 22), (Cell{'A', 0x1F}));
  EXPECT_EQ(c.WhereX(), 1);
  EXPECT_EQ(c.WhereY(), 23);
  EXPECT_EQ(c.At(80, 24).ch, ' ');
}

TEST(CellScreen, AOneRowWindowOnTheLastRowScrollsInPlace) {
  FakeConsole c;
  c.SetWindow(1, 25, 80, 25);
  c.GotoXY(80, 1);
  c.WriteChar('A', 7);  // the wrap scrolls the one row away
  EXPECT_EQ(c.At(80, 25).ch, ' ');
  EXPECT_EQ(c.WhereY(), 1);
  EXPECT_EQ(c.At(80, 24).ch, ' ');
}

}  // namespace
