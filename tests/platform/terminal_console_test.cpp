#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "platform/linux.h"
#include "platform/terminal_console.h"
#include "platform/terminal_keys.h"

namespace {

using namespace std::literals;
using Keys = std::vector<int>;

Keys Decode(std::string_view bytes) {
  KeyDecoder d;
  std::deque<uint8_t> out;
  DecodeKeys(d, bytes, out);
  DecodeKeyTimeout(d, out);
  return Keys(out.begin(), out.end());
}

TEST(TerminalKeys, SequencesBecomePcKeys) {
  struct Case {
    std::string_view bytes;
    Keys keys;
  } cases[] = {
      {"\x1b[A", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[D", {0, 75}},
      {"\x1bOC", {0, 77}},
      {"\x1b[H", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1bOP", {0, 59}},
      {"\x1bOS", {0, 62}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[23~", {0, 133}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[[E", {0, 63}},
      {"\x1b[1;2P", {0, 84}},
      {"\x1b[21;2~", {0, 93}},
      {"\x1b[1;5Q", {0, 95}},
      {"\x1b[21;5~", {0, 103}},
      {"\x1b[1;3P", {0, 104}},
      {"\x1b[21;3~", {0, 113}},
      {"\x1b[24;3~", {0, 140}},
      {"\x1b[1;5D", {0, 115}},
      {"\x1b[1;5C", {0, 116}},
      {"\x1b[1;2A", {0, 72}},
      {"\x1b[Z", {0, 15}},
      {"\x1bq", {0, 16}},
      {"\x1bQ", {0, 16}},
      {"\x1bp", {0, 25}},
      {"\x1b"
       "a",
       {0, 30}},
      {"\x1bl", {0, 38}},
      {"\x1bz", {0, 44}},
      {"\x1bm", {0, 50}},
      {"\x1bh", {0, 35}},
      {"\x1b"
       "1",
       {0, 120}},
      {"\x1b"
       "9",
       {0, 128}},
      {"\x1b"
       "0",
       {0, 129}},
      {"\x1b", {27}},
      {"\x1b\x1b[A", {27, 0, 72}},
      {"\x1b[99~x", {'x'}},
      {"\x7f\x08", {8, 8}},
      {"\r\n", {13, 13}},
      {"\x00"sv, {0, 3}},
      {"\xe2\x94\x80\xc3\xa9", {0xC4, 0x82}},
      {"\xe2\x82\xac", {'?'}},
      {"\xe2\x94", {'?'}},
      {"\x03q", {3, 'q'}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

TEST(TerminalKeys, SplitSequencesWaitForTheirRest) {
  KeyDecoder d;
  std::deque<uint8_t> out;
  for (std::string_view piece : {"\x1b", "[", "1;", "5", "C", "\xe2", "\x95", "\x94"})
    DecodeKeys(d, piece, out);
  EXPECT_EQ(Keys(out.begin(), out.end()), (Keys{0, 116, 0xC9}));
  EXPECT_TRUE(d.pending.empty());
}

// RFC 3629: an overlong form, a surrogate and a code point past 10FFFF are
// no characters; each is one '?', as from the caller's link.
TEST(TerminalKeys, InvalidUtf8FormsAreOneQuestionMark) {
  struct Case {
    const char* name;
    std::string_view bytes;
    Keys keys;
  } cases[] = {
      {"overlong A", "\xE0\x81\x81", {'?'}},
      {"overlong c cedilla", "\xE0\x83\x87", {'?'}},
      {"four-byte overlong", "\xF0\x80\x81\x81", {'?'}},
      {"surrogate", "\xED\xA0\x80", {'?'}},
      {"past 10FFFF", "\xF4\x90\x80\x80", {'?'}},
      {"shortest form still taken", "\xC3\x87", {0x80}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(Cp437, EveryByteShowsAsItsGlyphAndComesBack) {
  struct Case {
    uint8_t byte;
    std::string utf8;
  } cases[] = {{'A', "A"},       {0x01, "\u263A"}, {0x1B, "\u2190"}, {0x7F, "\u2302"},
               {0xB3, "\u2502"}, {0xC9, "\u2554"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"},
               {0xFE, "\u25A0"}, {0x00, " "}};
  for (const Case& c : cases) {
    std::string s;
    AppendCp437AsUtf8(s, c.byte);
    EXPECT_EQ(s, c.utf8) << int(c.byte);
  }
  for (int b = 32; b < 256; ++b) {
    if (b == 127) continue;  // typed, it would be a control key
    EXPECT_EQ(UnicodeToCp437(kCp437ToUnicode[b]), b) << b;
  }
}

TEST(TerminalRendering, AttributesAreTheSixteenPcColours) {
  EXPECT_EQ(AttributeSgr(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(AttributeSgr(0x1E), "\x1b[0;93;44m");  // yellow on blue
  EXPECT_EQ(AttributeSgr(0x4C), "\x1b[0;91;41m");  // light red on red
  EXPECT_EQ(AttributeSgr(0x8A), "\x1b[0;92;40;5m");
  EXPECT_EQ(AttributeSgr(0x63), "\x1b[0;36;43m");  // cyan on brown
}

// A console on the slave side of a pty; the test is the terminal.
class PtyConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    console = std::make_unique<TerminalConsole>(slave, slave);
  }
  void TearDown() override {
    console.reset();
    close(master);
    close(slave);
  }
  // Everything the console wrote so far.
  std::string Output() {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      char buf[8192];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }
  Keys ReadKeys(size_t n) {
    Keys k;
    while (k.size() < n) k.push_back(console->ReadKey());
    return k;
  }

  int master = -1, slave = -1;
  std::unique_ptr<TerminalConsole> console;
};

TEST_F(PtyConsole, ResumeTakesTheTerminalAndSuspendGivesItBackExactly) {
  termios before;
  tcgetattr(slave, &before);
  console->At(1, 1) = Cell{0xC9, 0x1E};
  console->Resume();
  EXPECT_TRUE(console->Resumed());
  termios raw;
  tcgetattr(slave, &raw);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  const std::string shown = Output();
  EXPECT_NE(shown.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[1;1H\x1b[0;93;44m\u2554"), std::string::npos);
  console->Suspend();
  EXPECT_FALSE(console->Resumed());
  termios after;
  tcgetattr(slave, &after);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(std::memcmp(before.c_cc, after.c_cc, VEOL2 + 1), 0);  // what the kernel keeps
  EXPECT_TRUE(Output().ends_with("\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h"));
}

TEST_F(PtyConsole, OnlyChangedCellsAreRedrawn) {
  console->Resume();
  Output();
  console->Draw();
  EXPECT_EQ(Output(), "");  // nothing changed, nothing written
  console->GotoXY(10, 5);
  console->WriteChar('x', 0x0F);
  console->WriteChar('y', 0x0F);
  console->Draw();
  EXPECT_EQ(Output(), "\x1b[5;10H\x1b[0;97;40mxy\x1b[5;12H\x1b[?25h");
  // Cells written directly (the status line does) are seen as well.
  console->At(1, 25) = Cell{'S', 0x70};
  console->Draw();
  EXPECT_EQ(Output(), "\x1b[25;1H\x1b[0;30;47mS\x1b[5;12H\x1b[?25h");
  // After a signal gave the terminal back, draws write nothing.
  RestoreTerminalNow(false);
  EXPECT_FALSE(console->Resumed());
  console->WriteChar('z', 7);
  console->Draw();
  EXPECT_EQ(Output().find('z'), std::string::npos);
}

TEST_F(PtyConsole, ASmallWindowGetsWhatFits) {
  winsize ws{};
  ws.ws_row = 10;
  ws.ws_col = 40;
  ioctl(master, TIOCSWINSZ, &ws);
  for (int y = 1; y <= 25; ++y) console->At(80, y) = Cell{'#', 7};
  console->At(40, 10) = Cell{'@', 7};
  console->Resume();
  const std::string shown = Output();
  EXPECT_EQ(shown.find('#'), std::string::npos);
  EXPECT_NE(shown.find('@'), std::string::npos);
  // The sysop is told, on the last row, in the longest form that fits whole.
  EXPECT_NE(shown.find("\x1b[10;1H\x1b[0;30;47mTerminal 40x10: the door needs 80x25.\x1b[0m"),
            std::string::npos);
  // Every cursor position written lies inside the window.
  for (size_t at = shown.find("\x1b["); at != std::string::npos; at = shown.find("\x1b[", at + 1)) {
    int row = 0, col = 0;
    char final = 0;
    if (std::sscanf(shown.c_str() + at, "\x1b[%d;%d%c", &row, &col, &final) == 3 && final == 'H') {
      EXPECT_LE(row, 10);
      EXPECT_LE(col, 40);
    }
  }
  console->Suspend();
}

// At 80x22 the board's menu is the window's last row: with the door's
// cursor there, the row is the door's and the notice, whole, takes the top
// row; with the cursor elsewhere the notice is on the last row.
TEST_F(PtyConsole, TheNoticeLeavesTheDoorsWorkingRow) {
  winsize ws{};
  ws.ws_row = 22;
  ws.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &ws);
  for (int x = 1; x <= 10; ++x) console->At(x, 22) = Cell{'M', 7};
  for (int x = 1; x <= 10; ++x) console->At(x, 1) = Cell{'T', 7};
  const std::string notice =
      "\x1b[0;30;47mThis terminal is 80x22; the door needs 80x25: part of its screen is hidden.";
  console->GotoXY(5, 22);
  console->Resume();
  std::string shown = Output();
  EXPECT_NE(shown.find("MMMMMMMMMM"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[1;1H" + notice), std::string::npos) << shown;
  console->GotoXY(5, 3);
  console->Touch();
  console->Draw();
  shown = Output();
  EXPECT_NE(shown.find("\x1b[22;1H" + notice), std::string::npos) << shown;
  EXPECT_NE(shown.find("TTTTTTTTTT"), std::string::npos);  // the top row is drawn again
  console->GotoXY(5, 22);
  console->Touch();
  console->Draw();
  EXPECT_NE(Output().find("MMMMMMMMMM"), std::string::npos);  // and so is the last
  console->Suspend();
}

TEST_F(PtyConsole, KeysArriveAsPcCodesThroughTheTerminal) {
  console->Resume();
  Type("\x1bOP\x1b[A\x1bx");
  EXPECT_EQ(ReadKeys(6), (Keys{0, 59, 0, 72, 0, 45}));
  EXPECT_FALSE(console->KeyWaiting());
  // A sequence split across reads (its rest comes within the short wait),
  // then a lone Esc once the wait is over.
  Type("\x1b[");
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Type("24~");
  });
  EXPECT_EQ(ReadKeys(2), (Keys{0, 134}));
  rest.join();
  Type("\x1b");
  EXPECT_EQ(ReadKeys(1), (Keys{27}));
  Type("\x7f\r\xc3\xbc");
  EXPECT_EQ(ReadKeys(3), (Keys{8, 13, 0x81}));
  console->Suspend();
}

TEST_F(PtyConsole, PlainWriteWhileSuspendedPrintsGlyphsAndKeepsTheCells) {
  console->PlainWrite("\xfe Hi\x1b[2J\r\n", 0x07);
  // ESC is shown, never obeyed (the tty itself adds a CR before the LF).
  EXPECT_EQ(Output(), "\u25A0 Hi\u2190[2J\r\r\n");
  EXPECT_EQ(console->At(1, 1).ch, 0xFE);
  EXPECT_EQ(console->WhereY(), 2);
}

}  // namespace
