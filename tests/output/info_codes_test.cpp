#include "output/info_codes.h"

#include <string>

#include "door/hooks.h"
#include "door/session.h"
#include "platform/bytes.h"
#include "tests/support/fakes.h"

namespace {

using R = ExitInfoRecord;

class InfoCodesTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    R& r = DoorSession.ExitInfo;
    r.SetWord(R::kBaudRate, 2400);
    SetLong(r.bytes.data(), R::kTotalSystemCalls, 12345);
    r.SetString(R::kLastCallerName, 35, "Sam Jones");
    r.SetString(R::kUserName, 35, "John Smith");
    r.SetString(R::kUserLocation, 25, "Springfield");
    r.SetString(R::kAddress1, 50, "1 Main St");
    r.SetString(R::kAddress2, 50, "Apt 2");
    r.SetString(R::kAddress3, 50, "Zip 12345");
    r.SetString(R::kUserHandle, 35, "Jonny");
    r.SetString(R::kComment, 80, "Likes ANSI");
    r.SetString(R::kDataPhone, 15, "555-1234");
    r.SetString(R::kVoicePhone, 15, "555-9876");
    r.SetString(R::kLastTime, 5, "21:05");
    r.SetString(R::kLastDate, 8, "12-31-96");
    r.SetByte(R::kAttribute, 0x4A);   // bits 1, 3, 6
    r.SetByte(R::kAttribute2, 0x81);  // bits 0, 7
    r.SetByte(R::kFlags + 0, 0x05);
    r.SetByte(R::kFlags + 1, 0x00);
    r.SetByte(R::kFlags + 2, 0xFF);
    r.SetByte(R::kFlags + 3, 0x80);
    SetLong(r.bytes.data(), R::kCredit, 1500);
    r.SetWord(R::kMsgsPosted, 77);
    r.SetSecurityLevel(100);
    SetLong(r.bytes.data(), R::kLastRead, 300);
    SetLong(r.bytes.data(), R::kNoCalls, 88);
    SetLong(r.bytes.data(), R::kUploads, 3);
    SetLong(r.bytes.data(), R::kDownloads, 10);
    SetLong(r.bytes.data(), R::kUploadsK, 99);
    SetLong(r.bytes.data(), R::kDownloadsK, 500);
    r.SetTimeUsed(42);
    r.SetWord(R::kScreenLength, 24);
    r.SetString(R::kFirstDate, 8, "01-15-95");
    r.SetString(R::kBirthDate, 8, "07-04-70");
    r.SetString(R::kSubDate, 8, "13-01-96");
    r.SetByte(R::kDateFormat, 4);
    r.SetWord(R::kMsgArea, 5);
    r.SetWord(R::kFileArea, 7);
    r.SetByte(R::kDefaultProtocol, 'Z');
    r.SetWord(R::kFileGroup, 2);
    r.SetByte(R::kSex, 2);
    r.SetWord(R::kMsgGroup, 1);
    r.SetString(R::kEventTime, 5, "23:45");
    r.SetTimeLeft(60);
    r.SetWord(R::kNumberPages, 2);
    r.SetWord(R::kDownloadLimit, 2048);
    DoorSession.NodeNumber = 3;
    // Tuesday 22 December 2026, 14:30.
    clock.now = DateTime{2026, 12, 22, 14, 30, 15, 2};
  }
  static void SetConfigString(size_t off, const std::string& text) {
    SetShortString(DoorSession.ConfigImage.data(), off, 60, text);
  }
};

struct CodeCase {
  char code;
  const char* text;
};

TEST_F(InfoCodesTest, SystemCodesAgainstTheRecord) {
  const CodeCase cases[] = {
      {'1', "5"},       {'2', "7"},       {'A', "12345"}, {'B', "Sam Jones"}, {'F', "2"},
      {'G', "Tuesday"}, {'S', "Tue"},     {'I', "14:30"}, {'J', "22-Dec-26"}, {'M', "42"},
      {'N', "00"},      {'O', "60"},      {'P', "00"},    {'R', "2400"},      {'V', "23:45"},
      {'W', "03"},      {'g', "Tuesday"}, {'Z', ""},      {'!', ""},
  };
  for (const CodeCase& c : cases)
    EXPECT_EQ(SystemInfo(static_cast<uint8_t>(c.code)), c.text) << "Ctrl-K " << c.code;
}

TEST_F(InfoCodesTest, UserCodesAgainstTheRecord) {
  const CodeCase cases[] = {
      {'A', "John Smith"}, {'B', "Springfield"}, {'C', "Unknown"},    {'D', "555-1234"},
      {'E', "555-9876"},   {'F', "31-Dec-96"},   {'G', "21:05"},      {'H', "X-X-----"},
      {'I', "--------"},   {'J', "XXXXXXXX"},    {'K', "-------X"},   {'L', "1500"},
      {'M', "77"},         {'N', "300"},         {'O', "100"},        {'P', "88"},
      {'Q', "3"},          {'R', "99"},          {'S', "10"},         {'T', "500"},
      {'U', "42"},         {'V', "24"},          {'W', "John"},       {'X', "ON "},
      {'Y', "OFF"},        {'Z', "ON "},         {'0', "ON "},        {'1', "OFF"},
      {'2', "ON "},        {'8', "OFF"},         {';', "OFF"},        {'(', "ON "},
      {'3', "Jonny"},      {'4', "15-Jan-95"},   {'5', "04-Jul-70"},  {'6', "Invalid  "},
      {'<', "DD-Mmm-YY"},  {'=', "OFF"},         {'>', "Nobody"},     {'?', "2"},
      {'@', "5"},          {'[', "2048"},        {']', "Likes ANSI"}, {'$', "1 Main St"},
      {'%', "Apt 2"},      {'&', "Zip 12345"},   {'\'', "Female"},    {'!', "Z"},
      {'*', "2"},          {'+', "1"},           {'q', "3"},          {'^', ""},
  };
  for (const CodeCase& c : cases)
    EXPECT_EQ(UserInfo(static_cast<uint8_t>(c.code)), c.text) << "Ctrl-F " << c.code;
}

TEST_F(InfoCodesTest, ValuesChangedDuringTheCallAndEdgeValues) {
  R& r = DoorSession.ExitInfo;
  r.SetTimeUsed(-3);
  EXPECT_EQ(UserInfo('U'), "0");
  EXPECT_EQ(SystemInfo('M'), "0");
  r.SetString(R::kUserName, 35, "Cher");
  EXPECT_EQ(UserInfo('W'), "Cher");
  r.SetString(R::kForwardTo, 35, "Jane Doe");
  EXPECT_EQ(UserInfo('='), "ON ");
  EXPECT_EQ(UserInfo('>'), "Jane Doe");
  DoorSession.NodeNumber = 120;
  EXPECT_EQ(SystemInfo('W'), "120");
  r.SetByte(R::kSex, 0);
  EXPECT_EQ(UserInfo('\''), "Unknown");
  // A negative download count divides toward zero and shows as "0".
  SetLong(r.bytes.data(), R::kDownloads, -7);
  SetLong(r.bytes.data(), R::kUploads, 1);
  EXPECT_EQ(UserInfo('?'), "0");
  // Uploads of -1 would divide by zero: the downloads are shown undivided.
  SetLong(r.bytes.data(), R::kDownloadsK, 500);
  SetLong(r.bytes.data(), R::kUploadsK, -1);
  EXPECT_EQ(UserInfo('@'), "500");
}

TEST_F(InfoCodesTest, WeekdayNamesFollowTheClock) {
  const char* names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                         "Thursday", "Friday", "Saturday"};
  for (int day = 0; day < 7; ++day) {
    clock.now.weekday = day;
    EXPECT_EQ(SystemInfo('G'), names[day]);
    EXPECT_EQ(SystemInfo('S'), std::string(names[day]).substr(0, 3));
  }
  clock.now = DateTime{2001, 3, 4, 9, 5, 0, 0};
  EXPECT_EQ(SystemInfo('I'), "09:05");
  DoorSession.ExitInfo.SetByte(R::kDateFormat, 2);
  EXPECT_EQ(SystemInfo('J'), "03-04-01 ");
}

TEST(FormatDate, StylesAndInvalidDates) {
  InstallDoorHooks();  // the month names are language texts
  struct Case {
    const char* date;
    int style;
    const char* text;
  } cases[] = {
      {"12-31-96", 1, "31-12-96 "},
      {"12-31-96", 2, "12-31-96 "},
      {"12-31-96", 3, "96-12-31 "},
      {"12-31-96", 4, "31-Dec-96"},
      {"12-31-96", 9, "31-Dec-96"},
      {"01-05-00", 4, "05-Jan-00"},
      {"12-31-96xyz", 1, "31-12-96 "},  // only the first 8 characters count
      {"12-31-9x", 1, "31-12-00 "},     // a year that is no number reads as 0
      {"13-01-96", 4, "Invalid  "},
      {"00-10-96", 1, "Invalid  "},
      {"12-32-96", 1, "Invalid  "},
      {"12-00-96", 1, "Invalid  "},
      {"ab-01-96", 1, "Invalid  "},
      {"-1-01-96", 1, "Invalid  "},
      {"", 1, "Invalid  "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatDate(c.date, c.style), c.text) << c.date << " style " << c.style;
}

TEST_F(InfoCodesTest, StyleZeroIsTheCallersDateFormat) {
  const struct {
    uint8_t format;
    const char* text;
  } cases[] = {{1, "31-12-96 "}, {2, "12-31-96 "}, {3, "96-12-31 "},
               {4, "31-Dec-96"}, {0, "31-Dec-96"}, {7, "31-Dec-96"}};
  for (const auto& c : cases) {
    DoorSession.ExitInfo.SetByte(R::kDateFormat, c.format);
    EXPECT_EQ(FormatDate("12-31-96", 0), c.text) << "DateFormat " << int(c.format);
  }
}

TEST(FormatDate, MonthNames) {
  InstallDoorHooks();
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    const std::string date = PadLeft(std::to_string(m), 2, '0') + "-09-99";
    EXPECT_EQ(FormatDate(date, 4), std::string("09-") + months[m - 1] + "-99");
  }
}

TEST(TextHelpers, IntPadFlags) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-1), "0");
  EXPECT_EQ(IntToText(65535), "65535");
  EXPECT_EQ(IntToText(2147483647), "2147483647");
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadLeft("1234", 2, '0'), "1234");
  EXPECT_EQ(FlagsText(0x05), "X-X-----");
  EXPECT_EQ(FlagsText(0x00), "--------");
}

TEST_F(InfoCodesTest, MessageBaseFiles) {
  SetConfigString(ConfigRa::kMsgBasePath, "  " + dir + "msgbase ");
  // Nothing there yet.
  EXPECT_EQ(SystemInfo('C'), "0");
  EXPECT_EQ(SystemInfo('H'), "0");
  // The BBS writes the names in capitals; the door asks in mixed case.
  std::string msginfo(406, '\0');
  SetWord(reinterpret_cast<uint8_t*>(msginfo.data()), 0, 10);
  SetWord(reinterpret_cast<uint8_t*>(msginfo.data()), 2, 65000);
  SetWord(reinterpret_cast<uint8_t*>(msginfo.data()), 4, 240);
  WriteFile("msgbase/MSGINFO.BBS", msginfo);
  WriteFile("msgbase/USERS.BBS", std::string(3 * 1016 + 500, 'u'));
  EXPECT_EQ(SystemInfo('D'), "10");
  EXPECT_EQ(SystemInfo('E'), "65000");
  EXPECT_EQ(SystemInfo('C'), "240");
  EXPECT_EQ(SystemInfo('H'), "3");
  // A file too short for one record.
  WriteFile("msgbase/MSGINFO.BBS", std::string("\x0a\x00\x14\x00", 4));
  EXPECT_EQ(SystemInfo('D'), "0");
}

TEST_F(InfoCodesTest, GroupNamesFromWorkThenSystemDirectory) {
  DoorSession.WorkDirectory = dir + "work";
  DoorSession.SystemDirectory = dir + "sys/";
  auto groups = [](std::initializer_list<const char*> names) {
    std::string file;
    uint16_t n = 1;
    for (const char* name : names) {
      std::string rec(kGroupRecordSize, '\0');
      SetWord(reinterpret_cast<uint8_t*>(rec.data()), 0, n++);
      SetShortString(reinterpret_cast<uint8_t*>(rec.data()), 2, 40, name);
      file += rec;
    }
    return file;
  };
  EXPECT_EQ(UserInfo('#'), "");
  WriteFile("work/FGROUPS.RA", groups({"Utilities", "Games"}));
  WriteFile("sys/FGROUPS.RA", groups({"Wrong", "Wrong"}));
  WriteFile("sys/MGROUPS.RA", groups({"General"}));
  EXPECT_EQ(UserInfo('#'), "Games");    // file group 2, work directory first
  EXPECT_EQ(UserInfo(')'), "General");  // message group 1, system directory
  R& r = DoorSession.ExitInfo;
  r.SetWord(R::kMsgGroup, 0);
  EXPECT_EQ(UserInfo(')'), "");
  r.SetWord(R::kFileGroup, 3);
  EXPECT_EQ(UserInfo('#'), "");  // beyond the end of the file
}

}  // namespace
