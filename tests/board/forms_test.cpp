#include <string>

#include "input/keys.h"
#include "input/watchdogs.h"
#include "tests/board/board_fixture.h"

namespace {

// Ends the door after a minute without keys, so that a script that goes
// wrong fails instead of waiting for ever.
bool GiveUp(uint16_t minutes) { return minutes >= 1; }

class FormsTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    StartRemoteCaller();
    InactivityHook = GiveUp;
    BoardName = "Me";
    LoadBoard(dir);  // an accepted entry is saved at once, here
  }
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
  void Keys(std::string_view s) { console.PushKeys(s); }
  int Attr(int x, int y) { return console.At(x, y).attr; }
};

TEST_F(FormsTest, EntryFieldKeys) {
  const std::string fifty(50, 'q');
  const struct {
    const char* name;
    std::string keys;
    bool entered;
    std::string text;
  } cases[] = {
      {"Enter at once", "\r", false, ""},
      {"abc BS BS x", "abc\b\bx\r", true, "ax"},
      {"50 characters keep 43", fifty + "\r", true, std::string(43, 'q')},
      {"full, then Backspace", fifty + "\bZ\r", true, std::string(42, 'q') + "Z"},
      {"Backspace on an empty field", "\bb\r", true, "b"},
      {"ESC is no character", "a\x1b\r", true, "a"},
      {"ESC, then Backspace erases the last character", "ab\x1b\bc\r", true, "ac"},
      {"DEL erases like Backspace", "abc\x7f\x7fx\r", true, "ax"},
      {"below 20 dropped, 20 counts", "\x01\x13\x14z\r", true, "\x14z"},
      {"all deleted", "ab\b\b\r", false, ""},
  };
  for (const auto& c : cases) {
    Keys(c.keys);
    EXPECT_EQ(EntryField("eNTER YoUR ReQUEST: "), c.entered) << c.name;
    if (c.entered) {
      EXPECT_EQ(EntryText(), c.text) << c.name;
    }
  }
  // No extended key is typed (Up would be "H"); Del erases, from either side.
  Keys("ab");
  console.PushExtended(Scan::Up);
  console.PushExtended(Scan::Del);
  Keys("\r");
  ASSERT_TRUE(EntryField("eNTER YoUR ReQUEST: "));
  EXPECT_EQ(EntryText(), "a");
  EXPECT_EQ(console.Row(22, 24, 27), "[a\xFA\xFA");
  serial.PushIncoming("xy\x7f\x1b[Bz\r");  // 127 from a caller's Backspace, then Down
  ASSERT_TRUE(EntryField("eNTER YoUR ReQUEST: "));
  EXPECT_EQ(EntryText(), "xz");
}

TEST_F(FormsTest, FieldLayoutAndEchoAreHarmless) {
  Sent();
  Keys("a\x1b\x1a[2J`f4:\r");  // ESC is no character; 1Ah is, and is echoed safely
  ASSERT_TRUE(EntryField("eNTER YoUR MeSSAGe: "));
  EXPECT_EQ(EntryText(), "a\x1a[2J`f4:");
  EXPECT_EQ(console.Row(22, 4, 76),
            "eNTER YoUR MeSSAGe: [a\xFA[2J`f4:" + std::string(34, '\xFA') + "]        ");
  const std::string sent = Sent();
  EXPECT_EQ(sent.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(sent.find("\x1b\x1b"), std::string::npos);
  EXPECT_EQ(Attr(25, 22), 0x03);  // typed text cyan
  EXPECT_EQ(Attr(24, 22), 0x08);
}

TEST_F(FormsTest, RequestFormAddsWithTheBoardName) {
  Keys("\r");
  RequestForm();
  EXPECT_EQ(RequestTable.Count, 0);
  Keys("Doom 2\r");
  RequestForm();
  ASSERT_EQ(RequestTable.Count, 1);
  EXPECT_EQ(RequestTable.Name[1], "Me");
  EXPECT_EQ(RequestTable.Request[1], "Doom 2");
  EXPECT_EQ(console.Row(8, 3, 4), "Me");
  EXPECT_EQ(console.Row(8, 35, 40), "Doom 2");
}

TEST_F(FormsTest, TwelfthRequestDropsTheOldestAndRedraws) {
  for (int i = 1; i <= 11; ++i) AddRow("n" + std::to_string(i), "req" + std::to_string(i));
  DrawRequestList();
  Sent();
  Keys("new\r");
  RequestForm();
  ASSERT_EQ(RequestTable.Count, 11);
  EXPECT_EQ(Count(Sent(), "FiLe"), 1u);
  EXPECT_EQ(console.Row(8, 3, 4), "n2");
  EXPECT_EQ(console.Row(8, 35, 38), "req2");
  EXPECT_EQ(console.Row(17, 35, 39), "req11");
  EXPECT_EQ(console.Row(18, 3, 5), "Me\xFA");
  EXPECT_EQ(console.Row(18, 35, 38), "new\xFA");
}

TEST_F(FormsTest, TwelfthReplyDropsTheOldestAndRedrawsThePanel) {
  AddRow("n1", "req1", 11);
  Sent();
  Keys("\rnew\r\r");
  ReplyForm();
  ASSERT_EQ(RequestTable.ReplyCount[1], 11);
  EXPECT_EQ(RequestTable.Replies[1][1], "r2");
  EXPECT_EQ(RequestTable.Replies[1][11], "new");
  const std::string sent = Sent();
  EXPECT_EQ(Count(sent, "MSGs"), 2u);  // the panel, and again after the drop
  EXPECT_NE(sent.find("THaNx FoR THe MeSSAGe"), std::string::npos);
  // The list is back at the end.
  EXPECT_EQ(console.Row(7, 54, 57), "FiLe");
  EXPECT_EQ(console.Row(8, 35, 38), "req1");
}

// The sysop took row 1 off while the caller wrote a reply to it: the
// caller is not thanked but told on the menu's row, no reply flashes, and
// the board is drawn as it is stored, its last row empty again.
TEST_F(FormsTest, ReplyWhoseRequestLeftIsNotThankedAndTheBoardIsRedrawn) {
  std::string board;
  for (int i = 1; i <= 11; ++i) {
    RequestTableRecord t;
    t.Count = 1;
    t.Name[1] = "n" + std::to_string(i);
    t.Request[1] = "req" + std::to_string(i);
    t.ReplyCount[1] = i == 11 ? 1 : 0;
    t.Replies[1][1] = "r";
    board += BoardFileBytes(t);
  }
  WriteFile("BELVANO.DAT", board);
  ResetStore();
  LoadBoard(dir);
  DrawRequestList();
  WriteFile("BELVANO.DAT", board.substr(kRequestRecordSize));  // row 1 taken off
  Sent();
  Keys("\rlost\r\r");  // the Enter after the message would leave the thanks
  ReplyForm();
  const std::string sent = Sent();
  EXPECT_EQ(sent.find("THaNx"), std::string::npos);
  const std::string message =
      "BELVANO.DAT: that request has left the board; your reply could not be kept.";
  EXPECT_NE(sent.find(message), std::string::npos);
  EXPECT_EQ(console.Row(22, 2, 1 + static_cast<int>(message.size())), message);
  ASSERT_TRUE(DoorKeyReady());  // no key was waited for
  EXPECT_EQ(DoorReadKey(), '\r');
  EXPECT_EQ(ReadFile("BELVANO.DAT"), board.substr(kRequestRecordSize));
  ASSERT_EQ(RequestTable.Count, 10);
  EXPECT_EQ(console.Row(8, 3, 4), "n2");
  EXPECT_EQ(console.Row(8, 35, 38), "req2");
  EXPECT_EQ(console.Row(17, 3, 29), "n11" + std::string(19, '\xFA') + "[Rep]");
  EXPECT_EQ(console.Row(18, 3, 29), std::string(27, '\xFA'));
  EXPECT_EQ(console.Row(18, 35, 77), std::string(43, '\xFA'));
  EXPECT_EQ(Attr(3, 18), 0x08);
}

TEST_F(FormsTest, ReplyFormEscapeAndEmptyMessage) {
  AddRow("n1", "req1");
  AddRow("n2", "req2");
  DrawRequestList();
  Sent();
  Keys("\x1b");
  ReplyForm();
  std::string sent = Sent();
  EXPECT_EQ(sent.find("MSGs"), std::string::npos);
  EXPECT_EQ(sent.find("THaNx"), std::string::npos);
  EXPECT_NE(sent.find("To RePLY A ReQUeST!"), std::string::npos);
  EXPECT_EQ(Attr(3, 8), 0x0B);  // the highlight is gone
  Keys("\r\r");
  ReplyForm();
  sent = Sent();
  EXPECT_NE(sent.find("MSGs"), std::string::npos);
  EXPECT_LT(sent.find("MSGs"), sent.rfind("FiLe"));
  EXPECT_EQ(RequestTable.ReplyCount[1], 0);
  EXPECT_EQ(console.Row(7, 54, 57), "FiLe");
}

TEST_F(FormsTest, ReadFormShowsEachPanelAndRestoresTheList) {
  AddRow("n1", "req1", 1);
  AddRow("n2", "req2");
  AppendReply(2, "s1");
  DrawRequestList();
  Sent();
  // The local Down moves the bar from inside the key read; the caller's
  // Up arrives as a terminal sequence.
  console.PushExtended(Scan::Down);
  serial.PushIncoming("\r\x1b[A\r\x1b");
  ReadForm();
  const std::string sent = Sent();
  EXPECT_EQ(Count(sent, "MSGs"), 2u);
  const size_t second = sent.find("s1"), first = sent.find("r1");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(second, first);  // row 2's replies, then row 1's
  EXPECT_EQ(Selection, 1);
  EXPECT_FALSE(ReplyPanelShown);
  EXPECT_FALSE(PanelWasShown);
  EXPECT_EQ(console.Row(7, 54, 57), "FiLe");
  EXPECT_EQ(console.Row(8, 35, 38), "req1");
  EXPECT_EQ(Attr(3, 8), 0x0B);
  EXPECT_EQ(Attr(3, 9), 0x0B);
  EXPECT_EQ(HotkeyTable[Scan::Up], MoveBarUp);  // kept until the menu's next cycle
}

}  // namespace
