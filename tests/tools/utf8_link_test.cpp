// Callers on UTF-8 terminals: BELVANO_UTF8=1 on a real socket link, and
// BELVANO_UTF8=auto: the terminal asked, its answer read among the keys.
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux.h"
#include "platform/serial_linux.h"
#include "tests/support/fakes.h"

namespace {

// The driver on one end of a socket pair, the caller on the other.
class Utf8LinkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    const bool telnet = GetParam();
    setenv("DOORLINK", ((telnet ? "telnet:" : "socket:") + std::to_string(fds_[0])).c_str(), 1);
    setenv("BELVANO_UTF8", "1", 1);
    ASSERT_EQ(driver_.Init(0), kFossilSignature) << driver_.Error();
  }
  void TearDown() override {
    driver_.Deinit();
    unsetenv("BELVANO_UTF8");
    unsetenv("DOORLINK");
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string CallerReads() {
    driver_.Flush();
    char buf[512];
    const ssize_t n = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // The caller sends `bytes`; returns what the door receives (the driver
  // may look at the kernel only every few milliseconds).
  std::string DoorReceives(const std::string& bytes) {
    send(fds_[1], bytes.data(), bytes.size(), 0);
    return Drain(driver_);
  }

 public:
  static std::string Drain(LinuxSerialDriver& d) {
    for (int waited = 0; waited < 1000 && !(d.Status() & kStatusDataReady); ++waited) usleep(1000);
    std::string got;
    while (d.Status() & kStatusDataReady) got += static_cast<char>(d.Receive());
    return got;
  }

 protected:
  int fds_[2] = {-1, -1};
  LinuxSerialDriver driver_;
};

TEST_P(Utf8LinkTest, GlyphsGoOutAsUtf8AndAsciiUnchanged) {
  // ESC [ sequences and control bytes pass; a box corner, a block and FFh
  // (which a telnet link would otherwise double) become their glyphs.
  for (char c : std::string("\x1b[1;31m\r\n\xC9\xDB\xFF"
                            "A"))
    driver_.Send(static_cast<uint8_t>(c));
  EXPECT_EQ(CallerReads(), "\x1b[1;31m\r\n\u2554\u2588\u00A0A");
}

TEST_P(Utf8LinkTest, GlyphsOfTheControlRangeGoOutAsGlyphs) {
  struct Case {
    const char* name;
    std::string sent, read;
  } cases[] = {
      {"the chooser's triangles", "[\x1e] [\x1f]", "[\u25B2] [\u25BC]"},
      {"smiley, enquiry, flow control; CAN, SUB, ESC act", "\x01\x05\x11\x13\x18\x1a\x1b",
       "\u263A\u2663\u25C4\u203C\x18\x1a\x1b"},
      {"DEL", "\x7f", "\u2302"},
      {"controls keep their work", "\a\b\t\n\v\f\r\x0e\x0f", "\a\b\t\n\v\f\r\x0e\x0f"},
      {"NUL", std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    for (char b : c.sent) driver_.Send(static_cast<uint8_t>(b));
    EXPECT_EQ(CallerReads(), c.read) << c.name;
  }
}

TEST_P(Utf8LinkTest, Utf8InputComesBackAsCp437) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ascii and keys", "ab\x1b[A", "ab\x1b[A"},
      {"latin letters", "\u00E9\u00FC\u00F1", "\x82\x81\xA4"},
      {"box drawing", "\u2550\u2551", "\xCD\xBA"},
      {"no cp437 glyph", "\u20AC", "?"},
      // Typed glyphs of the control range must not act as control keys.
      {"control-range glyph", "\u2191\u263A", "??"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"cut short by ascii",
       "\xC3"
       "a",
       "?a"},
      {"stray continuation", "\x80z", "?z"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoorReceives(c.in), c.want) << c.name;
}

TEST_P(Utf8LinkTest, CharacterSplitOverReads) {
  EXPECT_EQ(DoorReceives("x\xE2\x95"), "x");
  EXPECT_EQ(DoorReceives("\x94y"), "\xC9y");
}

// RFC 3629: an overlong form, a surrogate and a code point past 10FFFF are
// no characters; each comes in as one '?', as from the sysop's terminal.
TEST_P(Utf8LinkTest, InvalidFormsComeBackAsOneQuestionMark) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"overlong A", "\xE0\x81\x81", "?"},
      {"overlong c cedilla", "\xE0\x83\x87", "?"},
      {"four-byte overlong", "\xF0\x80\x81\x81", "?"},
      {"surrogate", "\xED\xA0\x80", "?"},
      {"past 10FFFF", "\xF4\x90\x80\x80", "?"},
      {"shortest form still taken", "\xC3\x87", "\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoorReceives(c.in), c.want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(RawAndTelnet, Utf8LinkTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Telnet" : "Raw"; });

TEST(Utf8LinkOff, BytesPassAsTheyAre) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  setenv("DOORLINK", ("socket:" + std::to_string(fds[0])).c_str(), 1);
  unsetenv("BELVANO_UTF8");
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature);
  d.Send(0xC9);
  d.Flush();
  char buf[8];
  EXPECT_EQ(recv(fds[1], buf, sizeof buf, MSG_DONTWAIT), 1);
  EXPECT_EQ(static_cast<uint8_t>(buf[0]), 0xC9);
  send(fds[1], "\xC3\xA9", 2, 0);
  EXPECT_EQ(Utf8LinkTest::Drain(d), "\xC3\xA9");
  d.Deinit();
  unsetenv("DOORLINK");
  close(fds[0]);
  close(fds[1]);
}

// What a caller's socket receives until `end` has come (or 2 s have passed).
std::string ReadUntil(int fd, std::string_view end) {
  std::string got;
  for (int waits = 0; got.find(end) == std::string::npos && waits < 200; ++waits) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

constexpr std::string_view kQuestion = "\r\xC3\xA9\x1b[6n";
constexpr std::string_view kErased = "\r\x1b[K";

// BELVANO_UTF8=auto: the caller's terminal answers the question (or not)
// in the pieces given, each sent a little after the one before, so that
// each comes in a read of its own; typed keys may come among them.
class CharsetQuestionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    setenv("DOORLINK", ((GetParam() ? "telnet:" : "socket:") + std::to_string(fds_[0])).c_str(), 1);
    setenv("BELVANO_UTF8", "auto", 1);
    driver_ = std::make_unique<LinuxSerialDriver>();
    ASSERT_EQ(driver_->Init(0), kFossilSignature) << driver_->Error();
  }
  void TearDown() override {
    driver_.reset();
    unsetenv("BELVANO_UTF8");
    unsetenv("DOORLINK");
    close(fds_[0]);
    close(fds_[1]);
  }
  // Asks with a wait of 500 ms while the terminal answers `pieces`; returns
  // how long the question took. `asked` gets what the terminal was sent.
  std::chrono::milliseconds Ask(const std::vector<std::string>& pieces) {
    std::thread terminal([&] {
      asked_ = ReadUntil(fds_[1], "\x1b[6n");
      for (const std::string& p : pieces) {
        send(fds_[1], p.data(), p.size(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    driver_->AskCharset(500);
    const auto took = std::chrono::steady_clock::now() - start;
    terminal.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(took);
  }
  // Whether the door now speaks UTF-8: a box corner goes out as its glyph.
  bool SpeaksUtf8() {
    driver_->Send(0xC9);
    driver_->Send('!');
    driver_->Flush();
    const std::string got = ReadUntil(fds_[1], "!");
    if (got.find("\u2554!") != std::string::npos) return true;
    EXPECT_NE(got.find("\xC9!"), std::string::npos);
    return false;
  }
  // What the door receives as keys from now on, until a '!' the caller
  // sends after them.
  std::string Keys() {
    send(fds_[1], "!", 1, 0);
    std::string got;
    for (int waits = 0; got.empty() || got.back() != '!'; ++waits) {
      if (waits == 1000) return got + "(no end)";
      got += Utf8LinkTest::Drain(*driver_);
    }
    got.pop_back();
    return got;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<LinuxSerialDriver> driver_;
  std::string asked_;
};

TEST_P(CharsetQuestionTest, TheAnswerChoosesTheCharsetAndTheKeysStay) {
  const std::string iacNop = GetParam() ? "\xff\xf1" : "";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool utf8;
    std::string keys;  // what the door then receives, in its charset
    bool atOnce;       // the wait ended with the answer
  } cases[] = {
      {"utf-8: e acute took one column", {"\x1b[24;2R"}, true, "", true},
      {"cp437: two glyphs", {"\x1b[24;3R"}, false, "", true},
      {"no answer", {}, false, "", false},
      {"split over reads", {"\x1b", "[1", "2;", "2", "R"}, true, "", true},
      // Keys before, inside the pieces and after; typed UTF-8 comes in as
      // CP437 once the answer said UTF-8, and as it came otherwise.
      {"mixed with keys, utf-8",
       {"ab\x1b[A\x1b", "[7;2",
        "R\xC3\xA9"
        "c"},
       true,
       "ab\x1b[A\x82"
       "c",
       true},
      {"mixed with keys, cp437", {"\x1b[3~\x1b[7;", "3Rz\x82"}, false, "\x1b[3~z\x82", true},
      {"keys only, then nothing", {"x\x1b"}, false, "x\x1b", false},
      {"garbled answers dropped, then a true one",
       {"\x1b[5;2;7R", "q\x1b[;2R\x1b[5;R\x1b[5;2222R", "\x1b[5;2R"},
       true,
       "q",
       true},
      {"overlong run dropped", {"\x1b[" + std::string(40, '9') + "Rz"}, false, "z", false},
      {"telnet commands inside the answer", {"\x1b[5" + iacNop + ";2R"}, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const auto took = Ask(c.pieces);
    EXPECT_EQ(asked_.substr(asked_.size() - kQuestion.size()), kQuestion);
    EXPECT_EQ(SpeaksUtf8(), c.utf8);
    EXPECT_EQ(Keys(), c.keys);
    if (c.atOnce) {
      EXPECT_LT(took.count(), 400);  // the wait ended with the answer
    } else {
      EXPECT_GE(took.count(), 490);
      EXPECT_LT(took.count(), 1500);
    }
  }
}

TEST_P(CharsetQuestionTest, TheLineIsErasedAndAskedOnce) {
  Ask({"\x1b[24;2R"});
  driver_->Flush();
  EXPECT_EQ(ReadUntil(fds_[1], kErased), kErased);
  // A second question, or the link taken up again after a shell, keeps the
  // answer and asks nothing.
  driver_->AskCharset(500);
  driver_->Deinit();
  ASSERT_EQ(driver_->Init(0), kFossilSignature);
  driver_->Flush();
  char buf[16];
  EXPECT_EQ(recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT), -1);
  EXPECT_TRUE(SpeaksUtf8());
}

INSTANTIATE_TEST_SUITE_P(RawAndTelnet, CharsetQuestionTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Telnet" : "Raw"; });

// A caller on a terminal device (a serial line): the answer read from it,
// the typed key kept, and the answer still in force when the device is
// opened again after a shell.
TEST(CharsetQuestionDevice, AnsweredOnTheLineAndKeptOverAReopen) {
  int master = -1, slave = -1;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  setenv("DOORLINK", name, 1);
  setenv("BELVANO_UTF8", "auto", 1);
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature) << d.Error();
  std::thread terminal([&] {
    ReadUntil(master, "\x1b[6n");
    write(master, "k\x1b[9;2R", 7);
  });
  d.AskCharset(500);
  terminal.join();
  EXPECT_EQ(Utf8LinkTest::Drain(d), "k");
  d.Deinit();
  ASSERT_EQ(d.Init(0), kFossilSignature) << d.Error();
  d.AskCharset(500);  // asks nothing again
  d.Send(0xC9);
  d.Flush();
  EXPECT_EQ(ReadUntil(master, "\u2554"), std::string(kErased) + "\u2554");
  d.Deinit();
  unsetenv("BELVANO_UTF8");
  unsetenv("DOORLINK");
  close(master);
  close(slave);
}

// BELVANO_UTF8=1 and unset ask nothing.
TEST(CharsetQuestionOff, OneAndUnsetAskNothing) {
  for (const char* setting : {"1", ""}) {
    SCOPED_TRACE(setting);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    setenv("DOORLINK", ("socket:" + std::to_string(fds[0])).c_str(), 1);
    setenv("BELVANO_UTF8", setting, 1);
    LinuxSerialDriver d;
    ASSERT_EQ(d.Init(0), kFossilSignature);
    d.AskCharset(500);
    d.Send(0xC9);
    d.Flush();
    char buf[8];
    EXPECT_EQ(recv(fds[1], buf, sizeof buf, MSG_DONTWAIT), *setting ? 3 : 1);
    d.Deinit();
    unsetenv("BELVANO_UTF8");
    unsetenv("DOORLINK");
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
