// Language texts: the .RAL reader on a small file, the fall-back chain from
// the caller's language to language 1 to ENGLISH.RAL, and its warning.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/kit.h"
#include "door/session.h"
#include "tests/support/fakes.h"

namespace {

// A stored offset W whose file position W - (W >> 8) is `pos`.
uint16_t StoredOffset(long pos) {
  for (long w = pos; w < 0x10000; ++w)
    if (w - (w >> 8) == pos) return static_cast<uint16_t>(w);
  ADD_FAILURE() << "no stored offset for " << pos;
  return 0;
}

// A .RAL file: the entry count, the stored offsets, then each entry's colour
// byte and text.
std::string Ral(const std::vector<std::pair<uint8_t, std::string>>& entries) {
  const long tableEnd = 2 + 2 * static_cast<long>(entries.size());
  std::string head(static_cast<size_t>(tableEnd), '\0');
  SetWord(reinterpret_cast<uint8_t*>(head.data()), 0, static_cast<uint16_t>(entries.size()));
  std::string body;
  for (size_t i = 0; i < entries.size(); ++i) {
    SetWord(reinterpret_cast<uint8_t*>(head.data()), 2 + 2 * i,
            StoredOffset(tableEnd + static_cast<long>(body.size())));
    body.push_back(static_cast<char>(entries[i].first));
    body += entries[i].second;
  }
  return head + body;
}

// A .RAL whose text n (1..count) is `prefix` + n, with texts long enough
// that most of them lie beyond position 256.
std::string NumberedRal(const std::string& prefix, int count) {
  std::vector<std::pair<uint8_t, std::string>> entries;
  for (int n = 1; n <= count; ++n)
    entries.push_back({0, prefix + std::to_string(n) + std::string(20, '.')});
  return Ral(entries);
}

struct Language {
  std::string name, ralFile;
  bool available = true;
};

// LANGUAGE.RA with one record of `recordSize` bytes per language.
std::string LanguageRa(const std::vector<Language>& languages, size_t recordSize = 466) {
  std::string f;
  for (const Language& l : languages) {
    std::string r(recordSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(r.data());
    SetShortString(p, 0, 20, l.name);
    r[21] = l.available ? 1 : 0;
    SetShortString(p, 22, 60, l.ralFile);
    SetShortString(p, 144, 60, "/bbs/txt/" + l.name);
    f += r;
  }
  return f;
}

class KitLanguageTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    DoorSession.SystemDirectory = dir;
    SetShortString(DoorSession.ConfigImage.data(), ConfigRa::kLogFileName, 60, dir + "ra.log");
  }
  void TearDown() override {
    CloseLanguage();
    DoorTest::TearDown();
  }
  void Request(uint8_t language) {
    DoorSession.ExitInfo.SetByte(ExitInfoRecord::kLanguageNumber, language);
  }
  uint8_t Loaded() const { return DoorSession.ExitInfo.LanguageNumber(); }
};

TEST_F(KitLanguageTest, TextsAreReadByTheirStoredOffsets) {
  std::vector<std::pair<uint8_t, std::string>> entries(70, {0, std::string(8, '-')});
  entries[0] = {0, "first"};
  entries[39] = {14, "Minuten"};           // a colour byte is not text
  entries[67] = {255, "JN= Weiter?\xFF"};  // a hot-key prompt ends in 255
  entries[68] = {0, ""};                   // empty: the built-in text stands in
  entries[69] = {0, "last, to the end of the file"};
  WriteFile("LANGUAGE.RA", LanguageRa({{"Deutsch", "DEUTSCH.RAL"}}));
  WriteFile("DEUTSCH.RAL", Ral(entries));
  Request(1);
  LoadLanguage();
  ASSERT_TRUE(LanguageFileOpen());
  EXPECT_EQ(LangText(1), "first");
  EXPECT_EQ(LangText(40), "Minuten");
  EXPECT_EQ(LangText(68), "JN= Weiter?");
  EXPECT_EQ(LangText(69), "");
  EXPECT_EQ(LangText(70), "last, to the end of the file");
  EXPECT_EQ(LangText(73), "Thanks for waiting.");  // beyond the file's count
  EXPECT_EQ(LangText(0), "");
  EXPECT_EQ(LanguageName(), "Deutsch");
  EXPECT_EQ(LanguageTextPath(), "/bbs/txt/Deutsch");
}

TEST_F(KitLanguageTest, FallBackChain) {
  struct Case {
    const char* name;
    uint8_t requested;
    std::vector<Language> languages;
    std::vector<std::string> ralFiles;  // present in the system directory
    uint8_t languageAfter;
    const char* text5;  // LangText(5): which file answers
  };
  const Case cases[] = {
      {"the caller's language",
       2,
       {{"One", "ONE.RAL"}, {"Two", "TWO.RAL"}},
       {"ONE.RAL", "TWO.RAL"},
       2,
       "TWO5"},
      {"0 means language 1",
       0,
       {{"One", "ONE.RAL"}, {"Two", "TWO.RAL"}},
       {"ONE.RAL", "TWO.RAL"},
       1,
       "ONE5"},
      {"a bare name gets its extension",
       2,
       {{"One", "ONE"}, {"Two", "TWO"}},
       {"ONE.RAL", "TWO.RAL"},
       2,
       "TWO5"},
      {"its file is missing", 2, {{"One", "ONE.RAL"}, {"Two", "TWO.RAL"}}, {"ONE.RAL"}, 2, "ONE5"},
      {"not available",
       2,
       {{"One", "ONE.RAL"}, {"Two", "TWO.RAL", false}},
       {"ONE.RAL", "TWO.RAL"},
       2,
       "ONE5"},
      {"no such record", 9, {{"One", "ONE.RAL"}}, {"ONE.RAL"}, 9, "ONE5"},
      {"neither: ENGLISH.RAL",
       2,
       {{"One", "ONE.RAL", false}, {"Two", "TWO.RAL"}},
       {"ENGLISH.RAL"},
       0,
       "ENGLISH5"},
      {"no LANGUAGE.RA", 1, {}, {"ENGLISH.RAL"}, 0, "ENGLISH5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKit();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!c.languages.empty()) WriteFile("LANGUAGE.RA", LanguageRa(c.languages));
    for (const std::string& f : c.ralFiles) WriteFile(f, NumberedRal(f.substr(0, f.find('.')), 30));
    Request(c.requested);
    LoadLanguage();
    EXPECT_EQ(Loaded(), c.languageAfter);
    EXPECT_EQ(LangText(5).substr(0, std::string(c.text5).size()), c.text5);
    EXPECT_FALSE(std::filesystem::exists(dir + "RA.LOG"));  // a file was found: no warning
  }
}

TEST_F(KitLanguageTest, NoFileAtAllWarnsAndUsesTheBuiltInTexts) {
  WriteFile("LANGUAGE.RA", LanguageRa({{"One", "ONE.RAL"}}));
  Request(3);
  LoadLanguage();
  EXPECT_FALSE(LanguageFileOpen());
  EXPECT_EQ(Loaded(), 0);
  EXPECT_EQ(LanguageName(), "");
  const std::string warning = kNoLanguageWarning;
  EXPECT_EQ(warning, "WARNING: Unable to open any .RAL file. Some text may be suppressed!");
  EXPECT_EQ(console.Row(1, 1, static_cast<int>(warning.size())), warning);
  EXPECT_EQ(ReadFile("RA.LOG"), "> 22-Dec 14:30:15 RA01 " + warning + "\r\n");
  EXPECT_EQ(LangText(68), "YN= Continue? [Yes/no/=]");
  EXPECT_EQ(LangText(72), "Please wait a moment..");
  EXPECT_EQ(LangText(395), "Dec");
  EXPECT_EQ(LangText(999), "");
}

TEST_F(KitLanguageTest, TheOtherRecordSizeAndClosing) {
  WriteFile("LANGUAGE.RA", LanguageRa({{"One", "ONE.RAL"}, {"Two", "TWO.RAL"}}, 467));
  WriteFile("TWO.RAL", NumberedRal("TWO", 3));
  Request(2);
  LoadLanguage();
  EXPECT_EQ(LanguageName(), "Two");
  EXPECT_EQ(LangText(2).substr(0, 4), "TWO2");
  CloseLanguage();
  EXPECT_FALSE(LanguageFileOpen());
  EXPECT_EQ(LangText(40), "minutes");
}

}  // namespace
