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

}  // namespace
