// The status line: what each page shows for a known caller, where the
// session check's fields sit, the window and cursor, and the redraw rules.
#include <string>
#include <utility>
#include <vector>

#include "door/kit.h"
#include "door/session.h"
#include "tests/support/fakes.h"

namespace {

using Placed = std::vector<std::pair<int, std::string>>;

// An 80-column row with each text at its column.
std::string RowOf(const Placed& pieces) {
  std::string row(kScreenColumns, ' ');
  for (const auto& [column, text] : pieces)
    row.replace(static_cast<size_t>(column - 1), text.size(), text);
  return row;
}

class KitStatusTest : public DoorTest {
 protected:
  ExitInfoRecord& rec = DoorSession.ExitInfo;

  void Str(size_t off, size_t cap, std::string_view s) { rec.SetString(off, cap, s); }
  void Long(size_t off, int32_t v) { SetLong(rec.bytes.data(), off, v); }

  void SetUp() override {
    DoorTest::SetUp();
    DoorSession.ConfigImage[ConfigRa::kStatFore] = 15;
    DoorSession.ConfigImage[ConfigRa::kStatBack] = 1;
    DoorSession.ConfigImage[ConfigRa::kWindFore] = 14;
    DoorSession.ConfigImage[ConfigRa::kWindBack] = 4;
    SetShortString(DoorSession.ModemImage.data(), ModemRa::kErrorFreeString, 15, "/ARQ");
    DoorSession.NodeNumber = 3;
    DoorSession.AnsiCaller = true;
    rec.SetWord(ExitInfoRecord::kBaudRate, 2400);
    Str(ExitInfoRecord::kUserName, 35, "John Doe");
    Str(ExitInfoRecord::kUserLocation, 25, "Springfield");
    rec.SetByte(ExitInfoRecord::kErrorFreeConnect, 1);
    rec.SetSecurityLevel(100);
    rec.SetTimeLeft(45);
    rec.SetByte(ExitInfoRecord::kSnMark, 1);
    rec.SetByte(ExitInfoRecord::kEmsiMark, 1);
    rec.SetByte(ExitInfoRecord::kWantsChat, 1);
    Str(ExitInfoRecord::kDataPhone, 15, "555-1234");
    Str(ExitInfoRecord::kVoicePhone, 15, "555-4321");
    Str(ExitInfoRecord::kLastTime, 5, "12:30");
    Str(ExitInfoRecord::kLastDate, 8, "12-01-26");
    Str(ExitInfoRecord::kFirstDate, 8, "01-15-90");
    Str(ExitInfoRecord::kBirthDate, 8, "06-30-80");
    Long(ExitInfoRecord::kNoCalls, 42);
    Long(ExitInfoRecord::kUploadsK, 1234);
    Long(ExitInfoRecord::kUploads, 5);
    Long(ExitInfoRecord::kDownloadsK, 5678);
    Long(ExitInfoRecord::kDownloads, 12);
    rec.SetByte(ExitInfoRecord::kFlags, 0x01);
    rec.SetByte(ExitInfoRecord::kFlags + 1, 0x80);
    rec.SetByte(ExitInfoRecord::kFlags + 3, 0xFF);
    Str(ExitInfoRecord::kLastCallerName, 35, "Jane Roe");
    Long(ExitInfoRecord::kTotalSystemCalls, 1234);
    rec.SetByte(ExitInfoRecord::kEventStatus, 1);
    Str(ExitInfoRecord::kEventTime, 5, "02:00");
    rec.SetByte(ExitInfoRecord::kEventErrorlevel, 5);
    Str(ExitInfoRecord::kComment, 80, "  likes ANSI art  ");
    rec.SetWord(ExitInfoRecord::kMsgsPosted, 77);
    Long(ExitInfoRecord::kLastRead, 1500);
    rec.SetWord(ExitInfoRecord::kGroup, 4);
    Long(ExitInfoRecord::kCredit, 250);
    Str(ExitInfoRecord::kUserHandle, 35, "JD");
    Str(2182, 80, "need help");
    Str(ExitInfoRecord::kEmsiText2, 40, "TestMailer/1.0");
    Str(ExitInfoRecord::kEmsiText1, 40, "FREQ");
  }
};

TEST_F(KitStatusTest, EachPageShowsTheCallersFieldsAtTheirPlaces) {
  struct Case {
    int page;
    Placed row24, row25;
  };
  const Case cases[] = {
      {1,
       {{1, "John Doe of Springfield at 2400/ARQ bps"}, {74, "Node 3"}},
       {{1, "Security: 100"},
        {16, " Time: "},
        {23, "45 mins "},
        {34, "[ANSI] [SN] [EMSI]"},
        {57, "[WANTS CHAT]"},
        {70, "Page: Hours"}}},
      {2,
       {{1, "Data #: 555-1234"},
        {25, "Last Call    : 12:30 on 12-01-26"},
        {57, "  First Call : 01-15-90"}},
       {{1, "Voice#: 555-4321"},
        {25, "Times Called : 42"},
        {48, "Birthdate : 06-30-80"},
        {69, "Age : 46"}}},
      {3,
       {{1, "UpLoads: 1234k, 5 files   Downloads: 5678k, 12 files"}},
       {{1, "Flags: (A):X-------  (B):-------X  (C):--------  (D):XXXXXXXX"}}},
      {4,
       {{1, "Last Caller: Jane Roe    Total System Calls : 1234"}, {68, "[Time:14:30]"}},
       {{1, "Next Event: 02:00, errlvl: 5, Com: likes ANSI art"}}},
      {5,
       {{1, "Msgs posted    : 77"}, {27, "Highread : 1500"}, {49, "Group : 4"}},
       {{1, "Netmail credit : 250"}, {27, "Handle   : JD"}}},
      {6, {{1, "Comment     : likes ANSI art"}}, {{1, "Chat reason : need help"}}},
      {7, {{1, "TestMailer/1.0"}, {76, "FREQ"}}, {}},
      {8, {}, {}},
      {10, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page));
    StatusLine(c.page);
    EXPECT_EQ(console.Row(24), RowOf(c.row24));
    EXPECT_EQ(console.Row(25), RowOf(c.row25));
    EXPECT_EQ(rec.StatusPage(), c.page);
    EXPECT_EQ(StatusPageShown(), c.page);
  }
}

TEST_F(KitStatusTest, PageOneVariants) {
  struct Case {
    const char* name;
    uint8_t rip, errorFree;
    bool avatar, ansi;
    const char* modemText;
    const char* speedPart;  // row 24 from column 1
    const char* marks;      // row 25 from column 34
  };
  const Case cases[] = {
      {"mark without slash", 0, 1, false, true, "ARQ", "John Doe of Springfield at 2400/ARQ bps",
       "[ANSI] [SN] [EMSI]"},
      {"no error-free link", 0, 0, false, true, "/ARQ", "John Doe of Springfield at 2400 bps",
       "[ANSI] [SN] [EMSI]"},
      {"avatar", 0, 0, true, true, "", "John Doe of Springfield at 2400 bps", "[AVT] [SN] [EMSI]"},
      {"rip wins", 1, 0, true, true, "", "John Doe of Springfield at 2400 bps",
       "[RIP] [SN] [EMSI]"},
      {"plain text", 0, 0, false, false, "", "John Doe of Springfield at 2400 bps", "[SN] [EMSI]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.SetByte(ExitInfoRecord::kRipCaller, c.rip);
    rec.SetByte(ExitInfoRecord::kErrorFreeConnect, c.errorFree);
    DoorSession.AvatarCaller = c.avatar;
    DoorSession.AnsiCaller = c.ansi;
    SetShortString(DoorSession.ModemImage.data(), ModemRa::kErrorFreeString, 15, c.modemText);
    StatusLine(11);
    const std::string speed = c.speedPart;
    EXPECT_EQ(console.Row(24, 1, static_cast<int>(speed.size()) + 1), speed + " ");
    const std::string marks = c.marks;
    EXPECT_EQ(console.Row(25, 34, 33 + static_cast<int>(marks.size()) + 1), marks + " ");
  }
}

TEST_F(KitStatusTest, LongFieldsAreCutToTheRow) {
  Str(ExitInfoRecord::kUserName, 35, std::string(35, 'N'));
  Str(ExitInfoRecord::kUserLocation, 25, std::string(25, 'L'));
  Str(ExitInfoRecord::kLastCallerName, 35, std::string(35, 'C'));
  Long(ExitInfoRecord::kTotalSystemCalls, 2000000000);
  rec.SetByte(ExitInfoRecord::kEventStatus, 0);
  Str(ExitInfoRecord::kComment, 80, std::string(80, 'x'));
  StatusLine(1);
  EXPECT_EQ(console.Row(24, 1, 72),
            std::string(35, 'N') + " of " + std::string(25, 'L') + " at 2400");
  EXPECT_EQ(console.Row(24, 73, 80), " Node 3 ");
  StatusLine(4);
  EXPECT_EQ(console.Row(24, 66, 80), "C [Time:14:30] ");
  EXPECT_EQ(console.Row(25, 1, 36), "Next Event: none, errlvl: 0, Com: xx");
  EXPECT_EQ(console.Row(25, 80, 80), "x");
}

TEST_F(KitStatusTest, ColoursComeFromTheConfiguration) {
  StatusLine(1);
  const uint8_t status = 0x1F, chat = 0x4E | 0x80;
  EXPECT_EQ(console.At(1, 24).attr, status);
  EXPECT_EQ(console.At(80, 25).attr, status);
  EXPECT_EQ(console.At(56, 25).attr, status);
  for (int x = 57; x <= 68; ++x) EXPECT_EQ(console.At(x, 25).attr, chat) << x;
  StatusLine(10);
  EXPECT_EQ(console.At(1, 24).attr, 7);
  EXPECT_EQ(console.At(80, 25).attr, 7);
}

TEST_F(KitStatusTest, WindowFollowsTheStatusLineAndTheCursorStays) {
  console.GotoXY(10, 25);
  StatusLine(2);
  EXPECT_EQ(console.WindowBottom(), 23);
  EXPECT_EQ(console.WhereX(), 10);
  EXPECT_EQ(console.WhereY(), 23);  // moved into the smaller window
  console.GotoXY(5, 12);
  StatusLine(3);  // the window stays as it is
  EXPECT_EQ(console.WhereX(), 5);
  EXPECT_EQ(console.WhereY(), 12);
  StatusLine(10);
  EXPECT_EQ(console.WindowBottom(), 25);
  EXPECT_EQ(console.WindowTop(), 1);
  EXPECT_EQ(console.WhereX(), 5);
  EXPECT_EQ(console.WhereY(), 12);
}

TEST_F(KitStatusTest, RedrawRules) {
  StatusLine(1);
  console.At(1, 24).ch = '#';
  StatusLine(1);  // the page showing: nothing happens
  EXPECT_EQ(console.At(1, 24).ch, '#');
  StatusLine(11);  // a redraw
  EXPECT_EQ(console.At(1, 24).ch, 'J');

  // Off, rows 24 and 25 hold the door's own screen: no redraw blanks them.
  StatusLine(10);
  console.At(3, 25).ch = '@';
  StatusLine(20);
  StatusLine(10);
  EXPECT_EQ(console.At(3, 25).ch, '@');
  EXPECT_EQ(rec.StatusPage(), 10);

  // Numbers outside 1..20 change nothing.
  StatusLine(0);
  StatusLine(21);
  EXPECT_EQ(StatusPageShown(), 10);
}

TEST_F(KitStatusTest, FirstDrawOfTheOffPageClearsTheRows) {
  // Door start asks for the stored page + 10; a stored 0 is page 10, drawn
  // once so that the rows are blank and the window is whole.
  console.SetWindow(1, 1, 80, 23);
  console.At(1, 24).ch = 'z';
  StatusLine(rec.StatusPage() + 10);
  EXPECT_EQ(console.At(1, 24).ch, ' ');
  EXPECT_EQ(console.WindowBottom(), 25);
  EXPECT_EQ(rec.StatusPage(), 10);
}

}  // namespace
