#include <filesystem>
#include <string>
#include <vector>

#include "board/options.h"
#include "platform/bytes.h"
#include "tests/board/board_fixture.h"

namespace {

namespace fs = std::filesystem;

class OptionsTest : public BoardTest {};

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int16_t background, foreground, menuRow, tickMs;
  bool noAnimation, useHandle;
};

// Defaults: B 1, F 7, Y 22, S 130, animation on, the name.
const OptionCase kOptionCases[] = {
    {"none", {}, 1, 7, 22, 130, false, false},
    {"S100 taken", {"S100"}, 1, 7, 22, 100, false, false},
    {"S200 taken", {"S200"}, 1, 7, 22, 200, false, false},
    {"S99 below", {"S99"}, 1, 7, 22, 130, false, false},
    {"S201 above", {"S201"}, 1, 7, 22, 130, false, false},
    {"S5", {"S5"}, 1, 7, 22, 130, false, false},
    {"s150 lower case", {"s150"}, 1, 7, 22, 150, false, false},
    {"S1234 reads 1233", {"S1234"}, 1, 7, 22, 130, false, false},
    {"S0150 reads 0155", {"S0150"}, 1, 7, 22, 155, false, false},
    {"Slow", {"Slow"}, 1, 7, 22, 130, false, false},
    {"B0", {"B0"}, 0, 7, 22, 130, false, false},
    {"B7", {"b7"}, 7, 7, 22, 130, false, false},
    {"B8", {"B8"}, 1, 7, 22, 130, false, false},
    {"B9", {"B9"}, 1, 7, 22, 130, false, false},
    {"Bx", {"Bx"}, 0, 7, 22, 130, false, false},
    {"B12 one digit", {"B12"}, 1, 7, 22, 130, false, false},
    {"B35 one digit", {"B35"}, 3, 7, 22, 130, false, false},
    {"bright", {"bright"}, 0, 7, 22, 130, false, false},
    {"F15", {"F15"}, 1, 15, 22, 130, false, false},
    {"F16", {"F16"}, 1, 7, 22, 130, false, false},
    {"F alone", {"F"}, 1, 0, 22, 130, false, false},
    {"F5", {"f5"}, 1, 5, 22, 130, false, false},
    {"F123 reads 112", {"F123"}, 1, 7, 22, 130, false, false},
    {"F-1 no lower bound", {"F-1"}, 1, -1, 22, 130, false, false},
    {"F$A hex", {"F$A"}, 1, 10, 22, 130, false, false},
    {"F+9", {"F+9"}, 1, 9, 22, 130, false, false},
    {"Y23", {"Y23"}, 1, 7, 23, 130, false, false},
    {"Y24", {"Y24"}, 1, 7, 22, 130, false, false},
    {"Y alone", {"y"}, 1, 7, 0, 130, false, false},
    {"Y007 reads 000", {"Y007"}, 1, 7, 0, 130, false, false},
    {"-D", {"-D"}, 1, 7, 22, 130, true, false},
    {"-d", {"-d"}, 1, 7, 22, 130, true, false},
    {"-Dx nothing", {"-Dx"}, 1, 7, 22, 130, false, false},
    {"/D nothing", {"/D"}, 1, 7, 22, 130, false, false},
    {"-H", {"-H"}, 1, 7, 22, 130, false, true},
    {"-h", {"-h"}, 1, 7, 22, 130, false, true},
    {"later overrides", {"F3", "F12", "Y5"}, 1, 12, 5, 130, false, false},
    {"all together", {"-d", "B4", "F14", "Y20", "S180", "-h", "junk"}, 4, 14, 20, 180, true, true},
};

TEST_F(OptionsTest, CommandLineRules) {
  for (const OptionCase& c : kOptionCases) {
    BoardOptions = BoardOptionsRecord{};
    ReadCommandLine(c.args);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BoardOptions.HighlightBackground, c.background);
    EXPECT_EQ(BoardOptions.CaptionForeground, c.foreground);
    EXPECT_EQ(BoardOptions.MenuRow, c.menuRow);
    EXPECT_EQ(BoardOptions.TickMs, c.tickMs);
    EXPECT_EQ(BoardOptions.NoAnimation, c.noAnimation);
    EXPECT_EQ(BoardOptions.UseHandle, c.useHandle);
  }
}

TEST_F(OptionsTest, SignedNumberReader) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"", 0},          {"12", 12},         {"+7", 7},    {"-1", -1},    {"$1F", 31}, {"$ff", 255},
      {"-$10", -16},    {"$FFFF", -1},      {"+", 0},     {"$", 0},      {"1a", 0},   {"r", 0},
      {"32767", 32767}, {"-32768", -32768}, {"32768", 0}, {"999999", 0}, {" 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadSignedNumber(c.text), c.value) << '"' << c.text << '"';
}

// An EXITINFO.BBS with a name and a handle.
std::string ExitInfoWith(std::string_view name, std::string_view handle) {
  std::string f(kExitInfoSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(f.data());
  SetShortString(p, kExitInfoUserName, 35, name);
  SetShortString(p, kExitInfoUserHandle, 35, handle);
  return f;
}

TEST_F(OptionsTest, BoardNameFromNameOrHandleCutTo26) {
  const std::string thirty = "Abcdefghij Klmnopqrst Uvwxyz12";  // 30 characters
  ChooseBoardName(ExitInfoWith(thirty, "Handle"));
  EXPECT_EQ(BoardName, thirty.substr(0, 26));
  BoardOptions.UseHandle = true;
  ChooseBoardName(ExitInfoWith("Jane Doe", "JD"));
  EXPECT_EQ(BoardName, "JD");
  // An empty handle gives an empty name: no fall-back.
  ChooseBoardName(ExitInfoWith("Jane Doe", ""));
  EXPECT_EQ(BoardName, "");
  // A damaged length byte is clamped to the field.
  std::string bad = ExitInfoWith("Jane Doe", "x");
  bad[kExitInfoUserHandle] = '\xFF';
  ChooseBoardName(bad);
  EXPECT_EQ(BoardName.size(), 26u);
}

TEST_F(OptionsTest, DoorDirectoryIsTheProgramsDirectory) {
  const struct {
    const char* program;
    const char* directory;
  } cases[] = {
      {"/doors/belvano/belvano", "/doors/belvano/"},
      {"C:\\DOORS\\BELVANO.EXE", "C:\\DOORS\\"},
      {"belvano", ""},
  };
  for (const auto& c : cases) {
    os.programPath = c.program;
    FindDoorDirectory();
    EXPECT_EQ(DoorDirectory, c.directory) << c.program;
  }
}

// Runs in `cwd`, puts the working directory back afterwards.
class ExitInfoTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    saved_ = fs::current_path();
    fs::create_directories(dir + "cwd");
    fs::create_directories(dir + "ra");
    fs::current_path(dir + "cwd");
  }
  void TearDown() override {
    fs::current_path(saved_);
    OptionsTest::TearDown();
  }
  fs::path saved_;
};

TEST_F(ExitInfoTest, FoundThroughRaIgnoringCase) {
  WriteFile("ra/EXITINFO.BBS", ExitInfoWith("Via Ra", ""));
  WriteFile("cwd/exitinfo.bbs", ExitInfoWith("In Cwd", ""));
  os.Setenv("RA", dir + "ra");
  ChooseBoardName(ReadBoardExitInfo());
  EXPECT_EQ(BoardName, "Via Ra");
}

TEST_F(ExitInfoTest, CurrentDirectoryWhenRaHasNone) {
  WriteFile("cwd/ExitInfo.Bbs", ExitInfoWith("In Cwd", ""));
  os.Setenv("RA", dir + "ra");
  ChooseBoardName(ReadBoardExitInfo());
  EXPECT_EQ(BoardName, "In Cwd");
}

TEST_F(ExitInfoTest, MissingEverywhereIsErrorlevelOneWithFiveLines) {
  os.Setenv("RA", dir + "ra");
  EXPECT_EQ(EndsWith([] { ReadBoardExitInfo(); }), 1);
  EXPECT_EQ(console.Row(1, 1, 2), "  ");
  EXPECT_EQ(console.Row(2, 1, 33), "Error! Can not find: EXITINFO.BBS");
  EXPECT_EQ(console.Row(4, 1, 50), "Singe node system: Check the SET RA=C:\\RA Variable");
  EXPECT_EQ(console.Row(5, 1, 46), "Multi node system: Start RA from Node<x> path.");
}

TEST_F(ExitInfoTest, ShortRecordIsAReadFault) {
  WriteFile("cwd/EXITINFO.BBS", std::string(2362, '\0'));
  EXPECT_EQ(EndsWith([] { ReadBoardExitInfo(); }), 100);
}

}  // namespace
