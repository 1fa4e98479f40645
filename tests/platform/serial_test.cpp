#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux.h"
#include "platform/serial_linux.h"

namespace {

using namespace std::literals;

// DOORLINK for the length of a test.
class LinkEnv {
 public:
  explicit LinkEnv(const std::string& value) { setenv("DOORLINK", value.c_str(), 1); }
  ~LinkEnv() { unsetenv("DOORLINK"); }
};

// What the peer has received so far (waits up to `ms` for at least `n`).
std::string ReadPeer(int fd, size_t n, int ms = 2000) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[512];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// Everything the driver receives until `n` bytes came (polling its status).
std::string ReceiveAll(SerialDriver& d, size_t n, int ms = 2000) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    if (d.Status() & kStatusDataReady)
      got += static_cast<char>(d.Receive());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

bool WaitFor(SerialDriver& d, uint16_t mask, uint16_t want, int ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if ((d.Status() & mask) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void SendAll(SerialDriver& d, std::string_view s) {
  for (char c : s) d.Send(static_cast<uint8_t>(c));
  d.Flush();
}

void WritePeer(int fd, std::string_view s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int door() const { return fd[0]; }
  int peer() const { return fd[1]; }
  int fd[2] = {-1, -1};
};

TEST(SerialLink, RawSocketCarriesBytesUnchangedAndSeesThePeerGo) {
  SocketPair sp;
  LinkEnv env("socket:" + std::to_string(sp.door()));
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature) << d.Error();
  EXPECT_EQ(d.InputFd(), sp.door());
  const std::string bytes("A\xff\r\n\x00\x1b[B", 8);
  SendAll(d, bytes);
  EXPECT_EQ(ReadPeer(sp.peer(), bytes.size()), bytes);
  EXPECT_TRUE(WaitFor(d, kStatusOutputEmpty, kStatusOutputEmpty));
  WritePeer(sp.peer(), std::string("\xff\r\n\x00z", 5));
  EXPECT_EQ(ReceiveAll(d, 5), std::string("\xff\r\n\x00z", 5));
  EXPECT_TRUE(d.Status() & kStatusCarrier);
  close(sp.fd[1]);
  sp.fd[1] = -1;
  EXPECT_TRUE(WaitFor(d, kStatusCarrier, 0));
  d.Send('x');  // dropped without harm
  d.Flush();
}

TEST(SerialLink, DtrLowHangsUpTheSocketAndDeinitDoesNot) {
  SocketPair sp;
  LinkEnv env("socket:" + std::to_string(sp.door()));
  {
    LinuxSerialDriver d;
    ASSERT_EQ(d.Init(0), kFossilSignature);
    SendAll(d, "bye");
    d.Deinit();
    EXPECT_EQ(d.Status(), 0);
  }
  EXPECT_EQ(ReadPeer(sp.peer(), 3), "bye");
  // Released, not hung up: the descriptor still works for the next user.
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature);
  SendAll(d, "again");
  EXPECT_EQ(ReadPeer(sp.peer(), 5), "again");
  d.SetDtr(false);
  EXPECT_EQ(ReadPeer(sp.peer(), 1, 500), "");  // end of file for the peer
  char c;
  EXPECT_EQ(read(sp.peer(), &c, 1), 0);
  EXPECT_FALSE(d.Status() & kStatusCarrier);
}

TEST(SerialLink, PurgeDropsWhatIsQueuedAndDrainWaitsForThePeer) {
  SocketPair sp;
  LinkEnv env("socket:" + std::to_string(sp.door()));
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature);
  for (char c : std::string("never sent")) d.Send(static_cast<uint8_t>(c));
  EXPECT_FALSE(d.Status() & kStatusOutputEmpty);
  d.PurgeOutput();
  d.Break(true);  // nothing to do on a socket
  d.Break(false);
  EXPECT_TRUE(d.Status() & kStatusOutputEmpty);
  SendAll(d, "sent");
  // Bytes the peer has not read yet still count as queued.
  EXPECT_FALSE(d.Status() & kStatusOutputEmpty);
  EXPECT_EQ(ReadPeer(sp.peer(), 4), "sent");
  EXPECT_TRUE(WaitFor(d, kStatusOutputEmpty, kStatusOutputEmpty));
}

TEST(SerialLink, AFullKernelBufferDoesNotLoseOrReorderBytes) {
  SocketPair sp;
  LinkEnv env("socket:" + std::to_string(sp.door()));
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature);
  std::string big;
  for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] { got = ReadPeer(sp.peer(), big.size(), 10000); });
  SendAll(d, big);
  while (!(d.Status() & kStatusOutputEmpty) && (d.Status() & kStatusCarrier)) d.Flush();
  reader.join();
  EXPECT_TRUE(got == big) << got.size();
}

TEST(SerialLink, InheritedTelnetTakesCommandsOutEvenWhenSplit) {
  SocketPair sp;
  LinkEnv env("telnet:" + std::to_string(sp.door()));
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature);
  SendAll(d, "\xff!");
  EXPECT_EQ(ReadPeer(sp.peer(), 3), "\xff\xff!");
  // Each piece arrives in its own read.
  const std::string pieces[] = {"a\xff",
                                "\xfb",
                                "\x18"
                                "b\r",
                                "\n",
                                "c\r",
                                std::string("\0", 1),
                                "\xff\xfa\x18",
                                "\x01\xff",
                                "\xf0"
                                "d\xff",
                                "\xff"
                                "e",
                                "\xff\xf1"
                                "f"};
  std::string data;
  for (const std::string& p : pieces) {
    WritePeer(sp.peer(), p);
    data += ReceiveAll(d, 1, 100);
  }
  data += ReceiveAll(d, 9, 300);
  EXPECT_EQ(data,
            "ab\rc\rd\xff"
            "ef");
  // WILL TERMINAL-TYPE is refused; the host's echo and go-ahead suppression
  // are not disturbed by the caller's acknowledgements.
  WritePeer(sp.peer(), "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x1f");
  ReceiveAll(d, 1, 100);
  EXPECT_EQ(ReadPeer(sp.peer(), 6, 300), "\xff\xfe\x18\xff\xfc\x1f");
}

// A free port on the loopback interface.
sockaddr_in FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  close(probe);
  return a;
}

// A caller dialling until the listener is up: the connected socket, or -1.
int DialWithinTwoSeconds(const sockaddr_in& a) {
  for (int i = 0; i < 200; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(SerialLink, ListenAcceptsOneTelnetCallerInCharacterMode) {
  sockaddr_in a = FreeLoopbackPort();
  const int port = ntohs(a.sin_port);

  int caller = -1;
  std::thread dialer([&] { caller = DialWithinTwoSeconds(a); });
  LinkEnv env("listen:127.0.0.1:" + std::to_string(port));
  LinuxSerialDriver d;
  testing::internal::CaptureStderr();
  const uint16_t answer = d.Init(1);
  const std::string said = testing::internal::GetCapturedStderr();
  dialer.join();
  ASSERT_EQ(answer, kFossilSignature) << d.Error();
  ASSERT_GE(caller, 0);
  EXPECT_EQ(said, "Waiting for a caller on 127.0.0.1:" + std::to_string(port) + "\n");
  // WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD.
  EXPECT_EQ(ReadPeer(caller, 9), "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03");
  // The caller agrees to what we asked (no answer), and asks for more: we
  // refuse linemode and binary.
  WritePeer(caller, "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfb\x22\xff\xfd\x00hi\r\n"sv);
  EXPECT_EQ(ReceiveAll(d, 3), "hi\r");
  EXPECT_EQ(ReadPeer(caller, 6, 300), "\xff\xfe\x22\xff\xfc\x00"sv);
  // The listening socket is gone: nobody else gets in.
  const int second = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(second);
  // A Deinit and Init (around a sysop's shell) keeps the caller.
  d.Deinit();
  ASSERT_EQ(d.Init(1), kFossilSignature);
  SendAll(d, "back");
  EXPECT_EQ(ReadPeer(caller, 4), "back");
  close(caller);
  EXPECT_TRUE(WaitFor(d, kStatusCarrier, 0));
}

// With no descriptor left for the caller, accept fails and the caller stays
// queued: the wait ends with the reason instead of spinning on it. The
// listener runs in a child whose descriptor limit leaves room for its
// listening socket alone.
TEST(SerialLink, ListenRefusesTheCallerWhenNoDescriptorIsLeft) {
  sockaddr_in a = FreeLoopbackPort();
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(5);  // a wait that spins is ended, and the test fails
    close(result[0]);
    LinkEnv env("listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    LinuxSerialDriver d;
    // The undefined-behaviour sanitizer checks a member call's object type
    // once per type, with a descriptor of its own: checked here, while
    // there is one to spare.
    [[maybe_unused]] const std::string warm = d.Error();
    const int lowest = open("/dev/null", O_RDONLY);
    close(lowest);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::string said = d.Init(1) == kFossilSignature ? "accepted" : d.Error();
    [[maybe_unused]] const ssize_t w = write(result[1], said.data(), said.size());
    _exit(0);
  }
  close(result[1]);
  const int caller = DialWithinTwoSeconds(a);
  const std::string said = ReadPeer(result[0], 1000, 6000);
  int status = 0;
  waitpid(child, &status, 0);
  close(result[0]);
  EXPECT_GE(caller, 0);
  if (caller >= 0) close(caller);
  EXPECT_TRUE(WIFEXITED(status)) << "the wait did not end";
  EXPECT_NE(said.find("accept: Too many open files"), std::string::npos) << said;
}

TEST(SerialLink, DevicePathKeepsTheLineSettingsAndSeesTheHangUp) {
  int master = -1, slave = -1;
  char name[64];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios t;
  tcgetattr(slave, &t);
  cfsetispeed(&t, B2400);
  cfsetospeed(&t, B2400);
  t.c_cflag |= HUPCL;
  tcsetattr(slave, TCSANOW, &t);
  LinkEnv env(name);
  LinuxSerialDriver d;
  ASSERT_EQ(d.Init(0), kFossilSignature) << d.Error();
  tcgetattr(slave, &t);
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_FALSE(t.c_cflag & HUPCL);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  SendAll(d, "\r\nline\xff");
  EXPECT_EQ(ReadPeer(master, 7), "\r\nline\xff");  // no output translation
  WritePeer(master, "\r\x03\x7f");
  EXPECT_EQ(ReceiveAll(d, 3), "\r\x03\x7f");  // no input translation, no signal
  close(master);
  EXPECT_TRUE(WaitFor(d, kStatusCarrier, 0));
  d.Deinit();
  close(slave);
}

TEST(SerialLink, StdioCarriesTheCallerOnStandardInputAndOutput) {
  SocketPair in, out;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in.door(), 0);
    dup2(out.door(), 1);
    close(in.peer());  // the caller's ends belong to the parent alone
    close(out.peer());
    alarm(10);
    setenv("DOORLINK", "stdio", 1);
    LinuxSerialDriver d;
    if (d.Init(0) != kFossilSignature) _exit(2);
    const std::string got = ReceiveAll(d, 4);
    SendAll(d, "<" + got + ">");
    while (d.Status() & kStatusCarrier) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    _exit(0);
  }
  WritePeer(in.peer(), "ping");
  EXPECT_EQ(ReadPeer(out.peer(), 6), "<ping>");
  close(in.fd[1]);  // the caller goes: the child sees the carrier drop
  in.fd[1] = -1;
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SerialLink, UnusableLinksAreRefusedWithAReason) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  struct Case {
    std::string value;
    std::string reason;
  } cases[] = {
      {"socket:987", "descriptor 987 is not open"},
      {"telnet:" + std::to_string(pipeFds[0]), "is not a socket"},
      {"socket:" + std::to_string(udp), "is not a stream socket"},
      {"socket:x1", "is not a descriptor number"},
      {"telnet:", "is not a descriptor number"},
      {"serial", "is not a link"},
      {"/nonexistent/ttyS9", "cannot open"},
      {"/dev/null", "not a serial device"},
      {"listen:127.0.0.1", "expected listen:ADDR:PORT"},
      {"listen:no.such.host.invalid:23", "DOORLINK=listen:"},
      {"listen:127.0.0.1:99999", "the port must be a number from 1 to 65535"},
      {"listen:127.0.0.1:65536", "the port must be a number from 1 to 65535"},
      {"listen:127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"listen:127.0.0.1:telnet", "the port must be a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    LinkEnv env(c.value);
    LinuxSerialDriver d;
    EXPECT_NE(d.Init(0), kFossilSignature) << c.value;
    EXPECT_NE(d.Error().find(c.reason), std::string::npos) << c.value << ": " << d.Error();
    EXPECT_EQ(d.Status(), 0) << c.value;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(udp);
}

}  // namespace
