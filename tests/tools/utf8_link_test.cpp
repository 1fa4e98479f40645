// Callers on UTF-8 terminals: BELVANO_UTF8=1 on a real socket link.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace
