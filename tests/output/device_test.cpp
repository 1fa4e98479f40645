// The output device: chunks, centring, stop keys, nesting, the plain
// console before door start, caller-safe text and the line input.
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "input/keys.h"
#include "output/display.h"
#include "tests/output/output_fixture.h"

namespace {

using GM = GraphicsMode;

// First column of row y that is not blank; 0 when the row is blank.
int FirstUsedColumn(const FakeConsole& c, int y) {
  for (int x = 1; x <= kScreenColumns; ++x)
    if (c.At(x, y).ch != ' ') return x;
  return 0;
}

TEST_F(OutputTest, CentringMeasuresTheVisibleText) {
  DoorSession.ExitInfo.SetString(ExitInfoRecord::kUserName, 35, "Ann");
  const struct {
    const char* name;
    std::string text;
    int column;
  } cases[] = {
      {"twenty characters", "`C:" + std::string(20, 'a'), 31},
      {"lower-case c", "`c:" + std::string(20, 'a'), 31},
      {"codes do not count", "`C:`f14:`b1:" + std::string(10, 'a') + "\r\nzz", 36},
      {"information codes count their text",
       "`C:\x06"
       "Axx",
       39},
      {"Ctrl-F last measures nothing", "`C:abcd\x06", 39},
      {"81 characters", "`C:" + std::string(81, 'a'), 1},
      {"in the middle: no effect", "ab`C:cd", 1},
  };
  SetMode(GM::Ansi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetColourCodes();
    console.ClearWindow(7);
    At(1, 5);
    Write(c.text);
    EXPECT_EQ(FirstUsedColumn(console, 5), c.column);
  }
  EXPECT_EQ(console.Row(5, 1, 4), "abcd") << "the mid-write C code was removed";
  console.ClearWindow(7);
  At(7, 5);
  Write("`C:");
  EXPECT_EQ(Cursor(), std::make_pair(41, 5)) << "an empty line starts at column 41";
}

TEST_F(OutputTest, LongWritesGoInChunksOf128) {
  SetMode(GM::Ansi);
  const std::string line(20, 'b');
  // The second chunk starts with the centring code, so it is centred alone.
  Write(std::string(128, 'x'), "`C:", line);
  EXPECT_EQ(console.Row(2, 31, 50), line);
  EXPECT_EQ(Sent(), std::string(128, 'x') + "\x1b[18D" + line);
}

TEST_F(OutputTest, StopKeyEndsOutputAfterTheCurrentCharacter) {
  SetMode(GM::Ansi);
  StopKeys = "s";
  console.PushExtended(Scan::Up);  // other keys are dropped
  console.PushKey('q');
  Write("12");
  EXPECT_EQ(Sent(), "12");
  console.PushKey('s');
  Write("abcdef");
  Write("more");
  EXPECT_EQ(Sent(), "a");
  EXPECT_EQ(StopKeys, std::string("\0s", 2));
  EXPECT_EQ(DoorReadKey(), 's') << "the stop key is left for the display";
  StopKeys.clear();
  Write("again");
  EXPECT_EQ(Sent(), "again");
}

TEST_F(OutputTest, BeforeTheDeviceTextGoesToThePlainConsoleUninterpreted) {
  RestoreConsoleOutput();
  SetMode(GM::Ansi);
  TextAttribute = 0x1E;
  Write("`f7:hi", Bytes({22, 1}));
  EXPECT_EQ(console.Row(1, 1, 8), "`f7:hi\x16\x01");
  EXPECT_EQ(console.At(1, 1).attr, 0x1E);
  EXPECT_EQ(Sent(), "");
  InstallDoorOutput();
  Write("`f7:hi");
  EXPECT_EQ(Sent(), "\x1b[44mhi");
}

TEST_F(OutputTest, NestedWritesAreProcessedBeforeTheOuterChunkGoesOn) {
  SetMode(GM::Plain);
  At(1, 1);
  Write("ab`x10:cd");  // the plain move writes blanks through the device
  EXPECT_EQ(Sent(), "ab" + std::string(7, ' ') + "cd");
  EXPECT_EQ(console.Row(1, 1, 12), "ab       cd ");
  // A hotkey that writes runs in the poll after a chunk.
  HotkeyTable[Scan::AltJ] = [] { Write("[hot]"); };
  console.PushExtended(Scan::AltJ);
  Write("xy");
  EXPECT_EQ(Sent(), "xy[hot]");
}

// The per-character path of the layers, for comparison with the device's
// run-at-a-time path.
void ReferenceChunk(std::string_view chunk) {
  for (char c : chunk) {
    std::string t;
    for (char r : AvatarLayer(static_cast<uint8_t>(c))) t += InterpretChar(static_cast<uint8_t>(r));
    SendAndShow(t);
  }
}

TEST_F(OutputTest, RunsGiveTheSameBytesAndScreenAsCharacterByCharacter) {
  // Everything but the waits for keys and Ctrl-K (its hang-up ends the door).
  const std::string alphabet =
      "abcXYZ019 `:,+-;[m`xygfbhlLSE\x1b\x1b[HJKABCD\x16\x16\x19\x0c\x06\r\n\b\x07\x1a\x02\x05"
      "\x08\x0e\x03\xfa";
  // Mostly glyphs: long runs that wrap and scroll, insert mode (^V^I) and
  // tabs among them.
  const std::string glyphs =
      "abcdefghijklmnopqrstuvwxyz0123456789 "
      "\t\xb0\xdb\xfa.,abcdefghijklmnopqrstuvwxyz\n\x1b[\x16\x09";
  // Escape sequences as the drawings hold them, and their limits: long
  // parameter lists (past 100 and past 255 separators), numbers above 255,
  // a new "[" or escape inside a sequence.
  const std::vector<std::string> sequences = {"\x1b",
                                              "\x1b[",
                                              "[",
                                              ";",
                                              std::string(120, ';'),
                                              "\x1b[" + std::string(99, ';'),
                                              "0",
                                              "7",
                                              "25",
                                              "255",
                                              "256",
                                              "300",
                                              "99999",
                                              "m",
                                              "H",
                                              "f",
                                              "A",
                                              "B",
                                              "C",
                                              "D",
                                              "s",
                                              "u",
                                              "J",
                                              "2J",
                                              "K",
                                              "L",
                                              "M",
                                              "x",
                                              "\x16\x09",
                                              "\r\n",
                                              "\x1b[1;31m",
                                              "\x1b[44;33;1m",
                                              "\x1b[12;40H"};
  auto chars = [](const std::string& letters) {
    std::vector<std::string> pieces;
    for (char ch : letters) pieces.emplace_back(1, ch);
    return pieces;
  };
  struct Case {
    std::vector<std::string> pieces;
    int left, top, right, bottom;  // the screen's window
  };
  const Case cases[] = {
      {chars(alphabet), 1, 1, kScreenColumns, kScreenRows},
      {chars(glyphs), 1, 1, kScreenColumns, kScreenRows},
      {chars(glyphs), 1, 3, kScreenColumns, 20},
      {chars(glyphs), 5, 2, 60, 24},
      {sequences, 1, 1, kScreenColumns, kScreenRows},
      {sequences, 3, 2, 70, 22},
  };
  std::mt19937 rng(1234);
  std::mt19937 cutRng(99);
  for (const Case& c : cases) {
    for (GM mode : {GM::Plain, GM::Ansi, GM::Avatar}) {
      for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message()
                     << c.left << "," << c.top << " " << static_cast<int>(mode) * 100 + round);
        std::string stream = "x";
        for (int i = 0; i < 600; ++i) stream += c.pieces[rng() % c.pieces.size()];
        // The device gets the stream in a few chunks cut anywhere (but not
        // before a backtick, where a chunk could ask to be centred), so that
        // sequences and codes are split across chunk ends.
        std::vector<size_t> cuts = {0};
        for (int k = static_cast<int>(cutRng() % 8); k > 0; --k) {
          size_t at = cutRng() % stream.size();
          while (at < stream.size() && stream[at] == '`') ++at;
          cuts.push_back(at);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(stream.size());
        auto viaChunks = [&](std::string_view text) {
          for (size_t k = 0; k + 1 < cuts.size(); ++k)
            if (cuts[k + 1] > cuts[k]) WriteChunk(text.substr(cuts[k], cuts[k + 1] - cuts[k]));
        };
        auto run = [&](FakeConsole& screen, const std::function<void(std::string_view)>& pipeline) {
          screen.SetWindow(c.left, c.top, c.right, c.bottom);
          FreshOutput(screen, mode);
          pipeline(stream);
          return std::make_tuple(serial.sent, TextAttribute, SentAttribute);
        };
        FakeConsole viaDevice, viaReference;
        const auto a = run(viaDevice, viaChunks);
        const auto b = run(viaReference, ReferenceChunk);
        EXPECT_EQ(a, b);
        for (int y = 1; y <= kScreenRows; ++y)
          for (int x = 1; x <= kScreenColumns; ++x)
            ASSERT_EQ(viaDevice.At(x, y), viaReference.At(x, y)) << x << "," << y;
        EXPECT_EQ(viaDevice.WhereX(), viaReference.WhereX());
        EXPECT_EQ(viaDevice.WhereY(), viaReference.WhereY());
      }
    }
  }
  Sys().console = &console;
}

// A sequence starts with no parameters whatever the sequences before it
// held, however many.
TEST_F(OutputTest, AnsiParametersDoNotCarryIntoTheNextSequence) {
  const std::pair<std::string, std::pair<int, int>> cases[] = {
      {"\x1b[5;10H\x1b[H", {1, 1}},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12m\x1b[;7H", {7, 1}},
      {"\x1b[" + std::string(150, ';') + "9" + "\x1b[3H", {1, 3}},
      {"\x1b[300m\x1b[4;4H\x1b[;2H", {2, 1}},
  };
  SetMode(GM::Ansi);
  for (const auto& [text, cursor] : cases) {
    SCOPED_TRACE(text.substr(0, 20));
    ResetLocalTerminal();
    Write(text);
    EXPECT_EQ(Cursor(), cursor);
  }
}

TEST(SafeText, CallerTextCannotActOnAnyScreen) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"a`f14:b", "a``f14:b"},
      {"\x1b[2J", "\xfa[2J"},
      {std::string("x\0y", 3), "x\xfay"},
      {"\x16\x01\x0c\x19\x0b!\x06\x18\x7f", "\xfa\xfa\xfa\xfa\xfa!\xfa\xfa\xfa"},
      {"M\x81ller \xe9", "M\x81ller \xe9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(SafeText(in), out);
}

TEST_F(OutputTest, SafeTextThroughThePipelineShowsTheTextAsTyped) {
  SetMode(GM::Avatar);
  const std::string typed = "`f14:`s:\x1b[2J\x16\x01\x1e\x0c";
  Write(SafeText(typed));
  EXPECT_EQ(Sent(), "`f14:`s:\xfa[2J\xfa\xfa\xfa\xfa");
  EXPECT_EQ(console.Row(1, 1, 17), "`f14:`s:\xfa[2J\xfa\xfa\xfa\xfa ");
  EXPECT_EQ(TextAttribute, 0x07);
  EXPECT_TRUE(InterpreterIdle());
  EXPECT_TRUE(AvatarLayerIdle());
}

// A console that nobody watches: the device may hold back its emulation.
class UnwatchedConsole : public FakeConsole {
 public:
  bool Watched() const override { return false; }
};

// A long screen file shown on a screen that nobody watches is held back
// and parsed only when looked at, but whenever anybody looks (here: in the
// middle of the file, and at its end) the cells, the cursor and the
// emulation's state are those of the screen that was watched throughout.
TEST_F(OutputTest, AnUnwatchedScreenIsExactWheneverLookedAt) {
  // Drawings that clear the window now and then, with colours (some that
  // reset, some that build on the last, 25 that reads the last sent),
  // saved and restored cursors, forms the held bytes cannot skip (a number
  // above 255, a private parameter) and sequences that continue over a
  // chunk's end.
  const std::vector<std::string> pieces = {"\x1b[2J",
                                           "\x1b[1;1H",
                                           "\x1b[0;1;34m",
                                           "\x1b[1;33;44m",
                                           "\x1b[5m",
                                           "\x1b[m",
                                           "\x1b[;32m",
                                           "\x1b[0;25m",
                                           "\x1b[25m",
                                           "\x1b[u",
                                           "\x1b[12;40H",
                                           "\x1b[K",
                                           "\x1b[3A",
                                           "\x1b[2B",
                                           "\x1b[300m",
                                           "\x1b[?7h",
                                           "\x1b[1;3",
                                           "1m",
                                           "\r\n",
                                           "\b\b",
                                           "\x1b[L",
                                           "\x1b[M",
                                           "\xb0\xb1\xb2\xdb\xdc\xdf",
                                           "request file door board caller sysop "};
  const std::vector<std::string> saves = {"\x1b[s", "\x1bs", "1st"};
  std::mt19937 rng(27);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Rounds differ in how often the window is cleared, so that some
    // clears fall within the held bytes' bound and some do not, and in how
    // often the cursor may be saved (never, now and then, often).
    const unsigned clearEvery = round % 3 == 0 ? 40 : round % 3 == 1 ? 400 : 4000;
    const unsigned saveEvery = round % 4 < 2 ? 0 : round % 4 == 2 ? 3000 : 30;
    std::string stream;
    while (stream.size() < 150 * 1024) {
      const unsigned r = rng();
      if (r % clearEvery == 0)
        stream += "\x1b[0m\x1b[2J";
      else if (saveEvery != 0 && r % saveEvery == 1)
        stream += saves[r % saves.size()];
      else
        stream += pieces[r % pieces.size()];
    }
    const size_t lookAt = 1 + rng() % (stream.size() - 1);
    // The stream through the device in display blocks: up to `upTo`, then a
    // look (when `look`), then the rest.
    auto show = [&](FakeConsole& screen, size_t upTo, bool look) {
      screen.SetWindow(1, 1, kScreenColumns, round % 2 ? 24 : kScreenRows);
      FreshOutput(screen, GM::Ansi);
      InDisplay = true;
      auto blocks = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; at += kOutputBufferSize)
          WriteChunk(std::string_view(stream).substr(at, std::min(kOutputBufferSize, to - at)));
      };
      blocks(0, upTo);
      if (look) {
        static_cast<void>(static_cast<const CellScreen&>(screen).At(1, 1));  // a monitor attaches
        blocks(upTo, stream.size());
      }
      InDisplay = false;
    };
    auto expectSame = [&](const FakeConsole& got, const FakeConsole& want, const char* when) {
      SCOPED_TRACE(when);
      for (int y = 1; y <= kScreenRows; ++y)
        for (int x = 1; x <= kScreenColumns; ++x)
          ASSERT_EQ(got.At(x, y), want.At(x, y)) << x << "," << y;
      EXPECT_EQ(got.WhereX(), want.WhereX());
      EXPECT_EQ(got.WhereY(), want.WhereY());
    };
    using State = std::tuple<std::string, uint8_t, uint8_t, bool, uint8_t, uint8_t>;
    auto state = [this] {
      LocalScreenCatchUp();
      return State{serial.sent,
                   TextAttribute,
                   SentAttribute,
                   AnsiParserState.InEscape,
                   AnsiParserState.SavedColumn,
                   AnsiParserState.SavedRow};
    };
    // In the middle of the file.
    FakeConsole watched;
    show(watched, lookAt, false);
    const State watchedMiddle = state();
    UnwatchedConsole unwatched;
    show(unwatched, lookAt, false);
    expectSame(unwatched, watched, "in the middle");
    EXPECT_EQ(state(), watchedMiddle);
    // At the end, once after a look in the middle and once without.
    FakeConsole watchedEnd;
    show(watchedEnd, stream.size(), false);
    const State watchedLast = state();
    UnwatchedConsole lookedAtMidway, neverLookedAt;
    show(lookedAtMidway, lookAt, true);
    expectSame(lookedAtMidway, watchedEnd, "at the end, looked at midway");
    EXPECT_EQ(state(), watchedLast);
    show(neverLookedAt, stream.size(), false);
    expectSame(neverLookedAt, watchedEnd, "at the end");
    EXPECT_EQ(state(), watchedLast);
  }
  Sys().console = &console;
}

}  // namespace
