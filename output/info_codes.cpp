// Information codes: every code reads its source at the moment it is
// interpreted, so values that change during the call show their current
// value; the BBS's files are opened and closed on every use.
#include "output/info_codes.h"

#include "output/colour_codes.h"
#include "output/display.h"
#include "platform/bytes.h"
#include "platform/os.h"
#include "platform/platform.h"
#include "session/hooks.h"
#include "session/session.h"

namespace {

const ExitInfoRecord& Rec() { return DoorSession.ExitInfo; }

// Language text numbers.
constexpr int kTextOn = 117, kTextOff = 118;
constexpr int kTextSunday = 251;
constexpr int kTextMonthBase = 383;      // + month 1..12
constexpr int kTextDateStyleBase = 476;  // + DateFormat
constexpr int kTextNobody = 489;
constexpr int kTextSexBase = 651;  // + sex byte: unknown, male, female

// A two-character date field as a number: 0 when it is not one; only the
// low byte counts.
uint8_t DateField(std::string_view d, size_t pos) {
  if (pos >= d.size()) return 0;
  std::string_view f = d.substr(pos, 2);
  bool negative = false;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    negative = f[0] == '-';
    f.remove_prefix(1);
  }
  if (f.empty()) return 0;
  int v = 0;
  for (char ch : f) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + (ch - '0');
  }
  return static_cast<uint8_t>(negative ? -v : v);
}

std::string TwoDigits(int v) { return PadLeft(IntToText(v), 2, '0'); }

// The message base directory: MsgInfo.Bbs and Users.Bbs live there.
std::string MessageBaseDirectory() {
  return AddBackslash(DoorSession.ConfigString(ConfigRa::kMsgBasePath, 60));
}

// One of the three words of MsgInfo.Bbs's first record (0 lowest, 1 highest,
// 2 total); "0" when the file does not open or holds no whole record.
std::string MsgInfoWord(int index) {
  DosFile f;
  if (!f.Open(MessageBaseDirectory() + "MsgInfo.Bbs", FileAccess::Read, FileShare::DenyWrite))
    return "0";
  uint8_t rec[kMsgInfoRecordSize];
  const long n = f.Read(rec, kMsgInfoRecordSize);
  f.Close();
  if (n < 0) CallRunTimeFault(kErrDiskRead);
  if (n < kMsgInfoRecordSize) return "0";
  return IntToText(GetWord(rec, 2 * static_cast<size_t>(index)));
}

// The number of whole caller records in Users.Bbs; "0" when it does not open.
std::string UserCount() {
  DosFile f;
  if (!f.Open(MessageBaseDirectory() + "Users.Bbs", FileAccess::Read, FileShare::DenyWrite))
    return "0";
  const long size = f.Size();
  f.Close();
  return IntToText(size / kUserRecordSize);
}

// The name of group `group` from FGROUPS.RA or MGROUPS.RA (`letter` F or M),
// looked for in the work directory and then in the system directory.
std::string GroupName(char letter, uint16_t group) {
  const std::string fileName = std::string(1, letter) + "GROUPS.RA";
  DosFile f;
  if (!f.Open(AddBackslash(DoorSession.WorkDirectory) + fileName, FileAccess::Read,
              FileShare::DenyWrite) &&
      !f.Open(AddBackslash(DoorSession.SystemDirectory) + fileName, FileAccess::Read,
              FileShare::DenyWrite))
    return {};
  std::string name;
  uint8_t rec[kGroupRecordSize];
  if (group > 0 && f.Seek((group - 1L) * kGroupRecordSize) &&
      f.Read(rec, kGroupRecordSize) == kGroupRecordSize)
    name = GetShortString(rec, 2, 40);
  f.Close();
  return name;
}

// Today's weekday name (0 = Sunday).
std::string WeekdayName() { return DoorHooks.LangText(kTextSunday + Sys().clock->Now().weekday); }

// Downloads per upload: a 32-bit signed division rounding toward zero.
std::string Ratio(size_t downloadsOff, size_t uploadsOff) {
  const int64_t downloads = Rec().Long(downloadsOff);
  // The divisor wraps as a 32-bit value would.
  const auto divisor = static_cast<int32_t>(static_cast<uint32_t>(Rec().Long(uploadsOff)) + 1u);
  // An upload count of -1 makes the divisor 0: we then show the downloads
  // undivided, as for a caller with no uploads.
  if (divisor == 0) return IntToText(downloads);
  // Taken in 64 bits, so that the one overflowing quotient cannot fault.
  return IntToText(downloads / divisor);
}

std::string FirstWord(std::string_view name) {
  const size_t blank = name.find(' ');
  return std::string(blank == std::string_view::npos ? name : name.substr(0, blank));
}

}  // namespace

std::string IntToText(int64_t v) { return v < 0 ? "0" : std::to_string(v); }

std::string PadLeft(std::string_view t, size_t w, char c) {
  std::string s(t);
  if (s.size() < w) s.insert(0, w - s.size(), c);
  return s;
}

std::string FlagsText(uint8_t b) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back((b >> i) & 1 ? 'X' : '-');
  return s;
}

std::string OnOff(bool bit) { return DoorHooks.LangText(bit ? kTextOn : kTextOff); }

std::string FormatDate(std::string_view d, int style) {
  d = d.substr(0, 8);
  const uint8_t month = DateField(d, 0), day = DateField(d, 3), year = DateField(d, 6);
  if (month < 1 || month > 12 || day < 1 || day > 31 || year > 99) return "Invalid  ";
  if (style == 0) style = Rec().DateFormat();
  switch (style) {
    case 1:
      return TwoDigits(day) + "-" + TwoDigits(month) + "-" + TwoDigits(year) + " ";
    case 2:
      return TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(year) + " ";
    case 3:
      return TwoDigits(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day) + " ";
    default:  // 4, and every other style
      return TwoDigits(day) + "-" + DoorHooks.LangText(kTextMonthBase + month) + "-" +
             TwoDigits(year);
  }
}

std::string SystemInfo(uint8_t c) {
  const ExitInfoRecord& r = Rec();
  switch (UpCaseChar(c)) {
    case '1':
      return IntToText(r.Word(ExitInfoRecord::kMsgArea));
    case '2':
      return IntToText(r.Word(ExitInfoRecord::kFileArea));
    case 'A':
      return IntToText(r.Long(ExitInfoRecord::kTotalSystemCalls));
    case 'B':
      return r.LastCallerName();
    case 'C':
      return MsgInfoWord(2);
    case 'D':
      return MsgInfoWord(0);
    case 'E':
      return MsgInfoWord(1);
    case 'F':
      return IntToText(r.Word(ExitInfoRecord::kNumberPages));
    case 'G':
      return WeekdayName();
    case 'S':
      return WeekdayName().substr(0, 3);
    case 'H':
      return UserCount();
    case 'I': {
      const DateTime now = Sys().clock->Now();
      return TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
    }
    case 'J': {
      const DateTime now = Sys().clock->Now();
      return FormatDate(
          TwoDigits(now.month) + "-" + TwoDigits(now.day) + "-" + TwoDigits(now.year % 100), 0);
    }
    case 'M':
      return IntToText(r.TimeUsed());
    case 'N':
      return "00";
    case 'O':
      return IntToText(r.TimeLeft());
    case 'P':
      return "00";
    case 'R':
      return IntToText(r.BaudRate());
    case 'V':
      return r.String(ExitInfoRecord::kEventTime, 5);
    case 'W':
      return PadLeft(IntToText(DoorSession.NodeNumber), 2, '0');
    default:
      return {};
  }
}

std::string UserInfo(uint8_t c) {
  using R = ExitInfoRecord;
  const R& r = Rec();
  const uint8_t attr = r.Byte(R::kAttribute), attr2 = r.Byte(R::kAttribute2);
  switch (UpCaseChar(c)) {
    case 'A':
      return r.UserName();
    case 'B':
      return r.UserLocation();
    case 'C':
      return "Unknown";
    case 'D':
      return r.String(R::kDataPhone, 15);
    case 'E':
      return r.String(R::kVoicePhone, 15);
    case 'F':
      return FormatDate(r.String(R::kLastDate, 8), 0);
    case 'G':
      return r.String(R::kLastTime, 5);
    case 'H':
      return FlagsText(r.Byte(R::kFlags));
    case 'I':
      return FlagsText(r.Byte(R::kFlags + 1));
    case 'J':
      return FlagsText(r.Byte(R::kFlags + 2));
    case 'K':
      return FlagsText(r.Byte(R::kFlags + 3));
    case 'L':
      return IntToText(r.Long(R::kCredit));
    case 'M':
      return IntToText(r.Word(R::kMsgsPosted));
    case 'N':
      return IntToText(r.Long(R::kLastRead));
    case 'O':
      return IntToText(r.SecurityLevel());
    case 'P':
      return IntToText(r.Long(R::kNoCalls));
    case 'Q':
      return IntToText(r.Long(R::kUploads));
    case 'R':
      return IntToText(r.Long(R::kUploadsK));
    case 'S':
      return IntToText(r.Long(R::kDownloads));
    case 'T':
      return IntToText(r.Long(R::kDownloadsK));
    case 'U':
      return IntToText(r.TimeUsed());
    case 'V':
      return IntToText(r.ScreenLength());
    case 'W':
      return FirstWord(r.UserName());
    case 'X':
      return OnOff(attr & 0x08);
    case 'Y':
      return OnOff(attr & 0x04);
    case 'Z':
      return OnOff(attr & 0x02);
    case '0':
      return OnOff(attr & 0x40);
    case '1':
      return OnOff(attr & 0x80);
    case '2':
      return OnOff(attr2 & 0x01);
    case '8':
      return OnOff(attr2 & 0x02);
    case ';':
      return OnOff(attr2 & 0x04);
    case '(':
      return OnOff(attr2 & 0x80);
    case '3':
      return r.UserHandle();
    case '4':
      return FormatDate(r.String(R::kFirstDate, 8), 0);
    case '5':
      return FormatDate(r.String(R::kBirthDate, 8), 0);
    case '6':
      return FormatDate(r.String(R::kSubDate, 8), 0);
    case '<':
      return DoorHooks.LangText(kTextDateStyleBase + r.DateFormat());
    case '=':
      return OnOff(!r.String(R::kForwardTo, 35).empty());
    case '>': {
      const std::string forwardTo = r.String(R::kForwardTo, 35);
      return forwardTo.empty() ? DoorHooks.LangText(kTextNobody) : forwardTo;
    }
    case '?':
      return Ratio(R::kDownloads, R::kUploads);
    case '@':
      return Ratio(R::kDownloadsK, R::kUploadsK);
    case '[':
      return IntToText(r.Word(R::kDownloadLimit));
    case '\\':
      return DoorHooks.LanguageName();
    case ']':
      return r.String(R::kComment, 80);
    case '$':
      return r.String(R::kAddress1, 50);
    case '%':
      return r.String(R::kAddress2, 50);
    case '&':
      return r.String(R::kAddress3, 50);
    case '\'':
      return DoorHooks.LangText(kTextSexBase + r.Byte(R::kSex));
    case '!':
      return std::string(1, static_cast<char>(r.Byte(R::kDefaultProtocol)));
    case '*':
      return IntToText(r.Word(R::kFileGroup));
    case '+':
      return IntToText(r.Word(R::kMsgGroup));
    case '#':
      return GroupName('F', r.Word(R::kFileGroup));
    case ')':
      return GroupName('M', r.Word(R::kMsgGroup));
    default:
      return {};
  }
}
