#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux.h"
#include "platform/serial_linux.h"
#include "platform/telnet.h"

namespace {

using namespace std::literals;

struct Negotiation {
  const char* name;
  bool ownConnection;  // accepted by us (we asked), or inherited from a host
  std::string in;
  std::string reply;
};

// RFC 1143: a request for the state in force, or the answer to our own
// request, is not answered; a refused option is refused each time it is
// asked for; a switch-off of an option in force is confirmed.
TEST(Telnet, NegotiationKeepsEachOptionsState) {
  const Negotiation cases[] = {
      {"our WILL ECHO refused: no answer to the answer", true, "\xff\xfe\x01", ""},
      {"refused, then asked for: agreed", true, "\xff\xfe\x01\xff\xfd\x01", "\xff\xfb\x01"},
      {"our requests agreed: nothing", true, "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03", ""},
      {"agreed twice: nothing", false, "\xff\xfd\x01\xff\xfd\x01", ""},
      {"switched off once: confirmed once", false, "\xff\xfe\x03\xff\xfe\x03", "\xff\xfc\x03"},
      {"their WONT for what is off: nothing", false, "\xff\xfc\x18", ""},
      {"an option we do not allow, asked twice", false, "\xff\xfb\x18\xff\xfb\x18",
       "\xff\xfe\x18\xff\xfe\x18"},
      {"their binary switched off and on", false, "\xff\xfc\x00\xff\xfb\x00"s,
       "\xff\xfe\x00\xff\xfd\x00"s},
  };
  for (const Negotiation& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetState t;
    if (c.ownConnection)
      TelnetStartOwnConnection(t);
    else
      TelnetStartInherited(t);
    std::string data, reply;
    TelnetDecode(t, c.in, data, reply);
    EXPECT_EQ(data, "");
    EXPECT_EQ(reply, c.reply);
  }
}

// A subnegotiation is skipped up to its IAC SE; one that never ends (or
// runs past the cap) gives the caller's keys back after the cap, whether
// it comes in one read or byte by byte.
TEST(Telnet, ASubnegotiationIsSkippedUpToItsEndOrTheCap) {
  // The cap counts the bytes after IAC SB: the option, its data, IAC SE.
  const std::string endless = "\xff\xfa\x18"s + std::string(kTelnetSubMax - 1, 'x');
  const std::string iacAtTheCap = "\xff\xfa\x18"s + std::string(kTelnetSubMax - 2, 'x') + "\xff";
  const struct {
    const char* name;
    std::string in;
    std::string data;
  } cases[] = {
      {"ended by IAC SE",
       "a\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"
       "b"s,
       "ab"},
      {"IAC IAC inside, then IAC SE",
       "\xff\xfa\x18\xff\xff\x01\xff\xf0"
       "c"s,
       "c"},
      {"the longest one skipped whole",
       "\xff\xfa"s + std::string(kTelnetSubMax - 2, 'x') +
           "\xff\xf0"
           "d",
       "d"},
      {"never ended: keys after the cap", endless + "keys", "keys"},
      {"an IAC as its last byte", iacAtTheCap + "e", "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool byteByByte : {false, true}) {
      TelnetState t;
      TelnetStartInherited(t);
      std::string data, reply;
      if (byteByByte)
        for (char ch : c.in) TelnetDecode(t, std::string_view(&ch, 1), data, reply);
      else
        TelnetDecode(t, c.in, data, reply);
      EXPECT_EQ(data, c.data) << (byteByByte ? "byte by byte" : "in one read");
      EXPECT_EQ(reply, "");
    }
  }
}

// A caller floods us with requests that each need a refusal and reads
// none of them: we stop reading while the refusals cannot leave, so what
// waits for the wire stays within the send buffer, and the flood is held
// up on the caller's side. Once the caller reads, we read on.
TEST(Telnet, AFloodThatIsNotReadStaysWithinTheSendBuffer) {
  int fd[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
  setenv("DOORLINK", ("telnet:" + std::to_string(fd[0])).c_str(), 1);
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature) << d.Error();
  unsetenv("DOORLINK");
  fcntl(fd[1], F_SETFL, O_NONBLOCK);
  std::string flood;
  for (int i = 0; i < 4096; ++i) flood += "\xff\xfb\x18\xff\xfd\x1f";
  size_t written = 0;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    const ssize_t w = write(fd[1], flood.data(), flood.size());
    if (w > 0) written += static_cast<size_t>(w);
    for (int i = 0; i < 20; ++i) d.Status();
  }
  // What waits for the wire: our send buffer and the system's (which it
  // counts with its own overhead), no more.
  int kernelBuffer = 0;
  socklen_t len = sizeof kernelBuffer;
  getsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &kernelBuffer, &len);
  EXPECT_LE(d.OutputQueued(), LinuxSerialDriver::kSendHoldLimit + 2 * size_t(kernelBuffer));
  EXPECT_LT(written, kRounds * flood.size()) << "the flood was never held up";
  // The caller reads what we sent: reading goes on.
  char buf[65536];
  size_t answers = 0;
  for (int round = 0; round < 200; ++round) {
    for (ssize_t r; (r = recv(fd[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      answers += static_cast<size_t>(r);
    for (int i = 0; i < 20; ++i) d.Status();
  }
  EXPECT_GT(answers, LinuxSerialDriver::kSendHoldLimit);
  EXPECT_TRUE(d.Status() & kStatusCarrier);
  d.Deinit();
  close(fd[0]);
  close(fd[1]);
}

}  // namespace
