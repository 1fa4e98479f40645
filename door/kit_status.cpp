// The sysop's status line: ten pages on screen rows 24 and 25, drawn
// straight into the console's cells. Page 1's time and chat fields and page
// 4's clock sit at the columns where the session check rewrites them.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "door/kit.h"
#include "door/session.h"
#include "output/info_codes.h"
#include "platform/platform.h"

SysopPaging SysopPagingMode = SysopPaging::ByHours;

namespace {

constexpr uint8_t kBlink = 0x80;
constexpr uint8_t kPlainAttribute = 7;
constexpr int kLastPageRow = 23;      // bottom of the text window while a page shows
constexpr size_t kPageReason = 2182;  // String[80]: why the caller asked for a chat

// Page 1.
constexpr int kSecurityColumn = 1, kSecurityWidth = 5;
constexpr int kTimeLabelColumn = 16;
constexpr int kMarksColumn = 34;
constexpr int kPagingColumn = 70;
// Page 2.
constexpr int kPhoneWidth = 15;
constexpr int kCallColumn = 25, kFirstCallColumn = 57;
constexpr int kBirthdateColumn = 48, kAgeColumn = 69;
constexpr int kCallsWidth = 8;
// Page 4: the text left of the clock ends a column before it.
constexpr size_t kLastCallerRowWidth = kStatusClockColumn - 2;
// Page 5.
constexpr int kSecondFieldColumn = 27, kGroupColumn = 49;
constexpr int kCountWidth = 8;
// Page 7.
constexpr int kEmsiRightColumn = 79;

// The page drawn now (0: none yet).
int shownPage = 0;
// The door's own rows 24 and 25 while a page covers them.
std::array<std::array<Cell, kScreenColumns>, 2> coveredRows;

const ExitInfoRecord& Rec() { return DoorSession.ExitInfo; }

// One page: two rows of cells, blank in the status colours to begin with.
struct PageImage {
  std::array<std::array<Cell, kScreenColumns>, 2> rows;
};

PageImage BlankPage(uint8_t attr) {
  PageImage p;
  for (auto& row : p.rows) row.fill(Cell{' ', attr});
  return p;
}

// Puts `text` at `column` of status row `row` (24 or 25), cut at column 80.
void Put(PageImage& p, int row, int column, std::string_view text, uint8_t attr) {
  auto& cells = p.rows[static_cast<size_t>(row - kStatusRow1)];
  for (size_t i = 0; i < text.size() && column + static_cast<int>(i) <= kScreenColumns; ++i)
    cells[static_cast<size_t>(column - 1) + i] = Cell{static_cast<uint8_t>(text[i]), attr};
}

std::string PadRight(std::string t, size_t w) {
  if (t.size() < w) t.resize(w, ' ');
  return t;
}

std::string Num(int64_t v) { return IntToText(v); }

// Trims the blanks the BBS's strings are padded with.
std::string Trimmed(std::string t) {
  auto blank = [](char c) { return c == 0 || c == 9 || c == 32 || static_cast<uint8_t>(c) == 255; };
  while (!t.empty() && blank(t.back())) t.pop_back();
  size_t i = 0;
  while (i < t.size() && blank(t[i])) ++i;
  return t.substr(i);
}

// The speed with the error-free mark of the modem's connect string.
std::string SpeedText() {
  std::string s = Num(Rec().BaudRate());
  if (Rec().Byte(ExitInfoRecord::kErrorFreeConnect) != 0) {
    const std::string mark =
        GetShortString(DoorSession.ModemImage.data(), ModemRa::kErrorFreeString, 15);
    if (mark.empty() || mark[0] != '/') s += "/";
    s += mark;
  }
  return s;
}

std::string PagingText() {
  switch (SysopPagingMode) {
    case SysopPaging::On:
      return "Page: On";
    case SysopPaging::Off:
      return "Page: Off";
    case SysopPaging::ByHours:
      break;
  }
  return "Page: Hours";
}

// The caller's age in whole years from a MM-DD-YY birth date; empty when the
// date is no date. A two-digit year is taken within the last hundred years.
std::string AgeText(std::string_view birth) {
  auto field = [&](size_t pos) {
    if (birth.size() < pos + 2 || !isdigit(static_cast<unsigned char>(birth[pos])) ||
        !isdigit(static_cast<unsigned char>(birth[pos + 1])))
      return -1;
    return (birth[pos] - '0') * 10 + (birth[pos + 1] - '0');
  };
  const int month = field(0), day = field(3), yy = field(6);
  if (month < 1 || month > 12 || day < 1 || day > 31 || yy < 0) return {};
  const DateTime now = Sys().clock->Now();
  int year = 1900 + yy;
  if (now.year - year >= 100) year += 100;
  int age = now.year - year;
  if (now.month < month || (now.month == month && now.day < day)) --age;
  return age < 0 ? std::string() : Num(age);
}

void DrawCallerPage(PageImage& p, uint8_t attr) {
  const uint8_t highlight = StatusHighlightAttribute() | kBlink;
  const std::string node = "Node " + Num(DoorSession.NodeNumber);
  const int nodeColumn = kScreenColumns - static_cast<int>(node.size());
  std::string who =
      Rec().UserName() + " of " + Rec().UserLocation() + " at " + SpeedText() + " bps";
  who = who.substr(0, static_cast<size_t>(nodeColumn - 2));
  Put(p, kStatusRow1, 1, who, attr);
  Put(p, kStatusRow1, nodeColumn, node, attr);

  Put(p, kStatusRow2, kSecurityColumn,
      "Security: " + Num(Rec().SecurityLevel()).substr(0, kSecurityWidth), attr);
  Put(p, kStatusRow2, kTimeLabelColumn, " Time: ", attr);
  Put(p, kStatusRow2, kStatusTimeColumn,
      PadRight(Num(Rec().TimeLeft()) + " mins ", kStatusTimeWidth), attr);
  std::string marks;
  auto mark = [&](std::string_view m) {
    if (!marks.empty()) marks += ' ';
    marks += m;
  };
  if (Rec().RipCaller() != 0)
    mark("[RIP]");
  else if (DoorSession.AvatarCaller)
    mark("[AVT]");
  else if (DoorSession.AnsiCaller)
    mark("[ANSI]");
  if (Rec().SnMark() != 0) mark("[SN]");
  if (Rec().EmsiMark() != 0) mark("[EMSI]");
  Put(p, kStatusRow2, kMarksColumn, marks, attr);
  if (Rec().WantsChat() != 0)
    Put(p, kStatusRow2, kStatusWantsChatColumn, "[WANTS CHAT]", highlight);
  Put(p, kStatusRow2, kPagingColumn, PagingText(), attr);
}

// The pages after the first (noinline) are drawn at a sysop's key only:
// outside the code that draws a page, which every start runs.
[[gnu::noinline]] void DrawPhonePage(PageImage& p, uint8_t attr) {
  const ExitInfoRecord& r = Rec();
  Put(p, kStatusRow1, 1,
      "Data #: " + PadRight(r.String(ExitInfoRecord::kDataPhone, 15), kPhoneWidth), attr);
  Put(p, kStatusRow1, kCallColumn,
      "Last Call    : " + r.String(ExitInfoRecord::kLastTime, 5) + " on " +
          r.String(ExitInfoRecord::kLastDate, 8),
      attr);
  Put(p, kStatusRow1, kFirstCallColumn, "  First Call : " + r.String(ExitInfoRecord::kFirstDate, 8),
      attr);
  Put(p, kStatusRow2, 1,
      "Voice#: " + PadRight(r.String(ExitInfoRecord::kVoicePhone, 15), kPhoneWidth), attr);
  Put(p, kStatusRow2, kCallColumn,
      "Times Called : " + PadRight(Num(r.Long(ExitInfoRecord::kNoCalls)), kCallsWidth), attr);
  const std::string birth = r.String(ExitInfoRecord::kBirthDate, 8);
  Put(p, kStatusRow2, kBirthdateColumn, "Birthdate : " + birth, attr);
  Put(p, kStatusRow2, kAgeColumn, "Age : " + AgeText(birth), attr);
}

[[gnu::noinline]] void DrawTransferPage(PageImage& p, uint8_t attr) {
  const ExitInfoRecord& r = Rec();
  const std::string up = "UpLoads: " + Num(r.Long(ExitInfoRecord::kUploadsK)) + "k, " +
                         Num(r.Long(ExitInfoRecord::kUploads)) + " files";
  const std::string down = "Downloads: " + Num(r.Long(ExitInfoRecord::kDownloadsK)) + "k, " +
                           Num(r.Long(ExitInfoRecord::kDownloads)) + " files";
  Put(p, kStatusRow1, 1, up + "   " + down, attr);
  const size_t f = ExitInfoRecord::kFlags;
  Put(p, kStatusRow2, 1,
      "Flags: (A):" + FlagsText(r.Byte(f)) + "  (B):" + FlagsText(r.Byte(f + 1)) +
          "  (C):" + FlagsText(r.Byte(f + 2)) + "  (D):" + FlagsText(r.Byte(f + 3)),
      attr);
}

std::string ClockText() {
  const DateTime t = Sys().clock->Now();
  return "[Time:" + PadLeft(Num(t.hour), 2, '0') + ":" + PadLeft(Num(t.minute), 2, '0') + "]";
}

[[gnu::noinline]] void DrawSystemPage(PageImage& p, uint8_t attr) {
  const ExitInfoRecord& r = Rec();
  const std::string calls = "Last Caller: " + r.LastCallerName() + "    Total System Calls : " +
                            Num(r.Long(ExitInfoRecord::kTotalSystemCalls));
  Put(p, kStatusRow1, 1, calls.substr(0, kLastCallerRowWidth), attr);
  Put(p, kStatusRow1, kStatusClockColumn, ClockText(), attr);
  std::string event = "Next Event: none, errlvl: 0";
  if (r.Byte(ExitInfoRecord::kEventStatus) == 1)
    event = "Next Event: " + r.String(ExitInfoRecord::kEventTime, 5) +
            ", errlvl: " + Num(r.Byte(ExitInfoRecord::kEventErrorlevel));
  const std::string comment = Trimmed(r.String(ExitInfoRecord::kComment, 80));
  if (!comment.empty()) event += ", Com: " + comment;
  Put(p, kStatusRow2, 1, event, attr);
}

[[gnu::noinline]] void DrawMessagePage(PageImage& p, uint8_t attr) {
  const ExitInfoRecord& r = Rec();
  Put(p, kStatusRow1, 1,
      "Msgs posted    : " + PadRight(Num(r.Word(ExitInfoRecord::kMsgsPosted)), kCountWidth), attr);
  Put(p, kStatusRow1, kSecondFieldColumn, "Highread : " + Num(r.Long(ExitInfoRecord::kLastRead)),
      attr);
  Put(p, kStatusRow1, kGroupColumn, "Group : " + Num(r.Word(ExitInfoRecord::kGroup)), attr);
  Put(p, kStatusRow2, 1,
      "Netmail credit : " + PadRight(Num(r.Long(ExitInfoRecord::kCredit)), kCountWidth + 1), attr);
  Put(p, kStatusRow2, kSecondFieldColumn, "Handle   : " + r.UserHandle(), attr);
}

[[gnu::noinline]] void DrawChatPage(PageImage& p, uint8_t attr) {
  Put(p, kStatusRow1, 1, "Comment     : " + Trimmed(Rec().String(ExitInfoRecord::kComment, 80)),
      attr);
  Put(p, kStatusRow2, 1, "Chat reason : " + Trimmed(Rec().String(kPageReason, 80)), attr);
}

[[gnu::noinline]] void DrawEmsiPage(PageImage& p, uint8_t attr) {
  if (Rec().EmsiMark() == 0) return;
  const std::string right = Rec().String(ExitInfoRecord::kEmsiText1, 40);
  const int rightColumn = kEmsiRightColumn + 1 - static_cast<int>(right.size());
  const std::string left = Rec().String(ExitInfoRecord::kEmsiText2, 40);
  Put(p, kStatusRow1, 1, left.substr(0, static_cast<size_t>(std::max(0, rightColumn - 2))), attr);
  Put(p, kStatusRow1, rightColumn, right, attr);
}

[[gnu::noinline]] void DrawHelpPage(PageImage& p, uint8_t attr) {
  Put(p, kStatusRow1, 1,
      "Alt: Q=Quit H=Hang up J=Shell L=Lock out S=Security O=Paging N=SN G=Noise", attr);
  Put(p, kStatusRow2, 1,
      "Up/Down=+/- 1 min  Alt-F1..F10=Commands  F1-F9=Pages  F10=Status line off", attr);
}

PageImage BuildPage(int page) {
  if (page == kStatusPageOff) return BlankPage(kPlainAttribute);
  const uint8_t attr = StatusAttribute();
  PageImage p = BlankPage(attr);
  switch (page) {
    case 1:
      DrawCallerPage(p, attr);
      break;
    case 2:
      DrawPhonePage(p, attr);
      break;
    case 3:
      DrawTransferPage(p, attr);
      break;
    case 4:
      DrawSystemPage(p, attr);
      break;
    case 5:
      DrawMessagePage(p, attr);
      break;
    case 6:
      DrawChatPage(p, attr);
      break;
    case 7:
      DrawEmsiPage(p, attr);
      break;
    case 9:
      DrawHelpPage(p, attr);
      break;
    default:  // 8: blank
      break;
  }
  return p;
}

// Sets the text window to rows 1..bottom, the cursor staying where it was
// on the screen (moved into the window when it would fall outside).
void SetTextWindow(int bottom) {
  Console& c = *Sys().console;
  if (c.WindowLeft() == 1 && c.WindowTop() == 1 && c.WindowRight() == kScreenColumns &&
      c.WindowBottom() == bottom)
    return;
  const int x = c.WindowLeft() + c.WhereX() - 1;
  const int y = c.WindowTop() + c.WhereY() - 1;
  c.SetWindow(1, 1, kScreenColumns, bottom);
  c.GotoXY(std::clamp(x, 1, kScreenColumns), std::clamp(y, 1, bottom));
}

bool PageCovers(int page) { return page >= 1 && page < kStatusPageOff; }

void DrawStatusPage(int page) {
  Console& c = *Sys().console;
  // The rows a page takes are the door's: kept while it shows, and back
  // when the status line goes off.
  if (PageCovers(page) && !PageCovers(shownPage))
    for (int row = 0; row < 2; ++row)
      for (int x = 1; x <= kScreenColumns; ++x)
        coveredRows[static_cast<size_t>(row)][static_cast<size_t>(x - 1)] =
            c.At(x, kStatusRow1 + row);
  PageImage p = BuildPage(page);
  if (page == kStatusPageOff && PageCovers(shownPage)) p.rows = coveredRows;
  for (int row = 0; row < 2; ++row)
    for (int x = 1; x <= kScreenColumns; ++x)
      c.At(x, kStatusRow1 + row) = p.rows[static_cast<size_t>(row)][static_cast<size_t>(x - 1)];
  c.Touch();
  SetTextWindow(page == kStatusPageOff ? kScreenRows : kLastPageRow);
  shownPage = page;
  DoorSession.ExitInfo.SetStatusPage(static_cast<uint8_t>(page));
  c.Refresh();
}

}  // namespace

void StatusLine(int n) {
  int page = 0;
  if (n >= 1 && n <= kStatusPageOff) {
    page = n;
    if (page == shownPage) return;
  } else if (n > kStatusPageOff && n <= 2 * kStatusPageOff) {
    page = n - kStatusPageOff;
    // With the status line off, rows 24 and 25 belong to the door's own
    // screen: "redrawing" the off page must not blank them.
    if (page == kStatusPageOff && shownPage == kStatusPageOff) return;
  } else {
    return;
  }
  DrawStatusPage(page);
}

int StatusPageShown() { return shownPage; }

Cell DoorScreenCell(int x, int y) {
  if (PageCovers(shownPage) && y >= kStatusRow1)
    return coveredRows[static_cast<size_t>(y - kStatusRow1)][static_cast<size_t>(x - 1)];
  return Sys().console->At(x, y);
}

void ResetStatusLine() {
  shownPage = 0;
  SysopPagingMode = SysopPaging::ByHours;
}
