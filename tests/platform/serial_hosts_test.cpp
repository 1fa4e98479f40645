// The links BBS hosts hand over: the descriptor named by DOOR32.SYS (raw
// and telnet), and standard input and output on a pseudo-terminal left in
// line mode with flow control on.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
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

std::string ReadSome(int fd, size_t n, int ms = 3000) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (got.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[256];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// The first byte the driver receives (0 after `ms`).
int ReceiveOne(SerialDriver& d, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (d.Status() & kStatusDataReady) return d.Receive();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void SendText(SerialDriver& d, std::string_view s) {
  for (char c : s) d.Send(static_cast<uint8_t>(c));
  d.Flush();
}

TEST(HostLinks, Door32DescriptorRawOrTelnetAsDoorlinkSays) {
  const struct {
    const char* doorlink;
    std::string wire;  // what "A", FFh, "B" becomes
  } cases[] = {
      {"socket:door32", std::string("A\xff"
                                    "B")},
      {"telnet:door32", std::string("A\xff\xff"
                                    "B")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doorlink);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    setenv("DOORLINK", c.doorlink, 1);
    {
      LinuxSerialDriver d;
      d.SetDoor32Handle(sp[0]);
      ASSERT_EQ(d.Init(0), kFossilSignature) << d.Error();
      SendText(d, std::string("A\xff"
                              "B"));
      EXPECT_EQ(ReadSome(sp[1], c.wire.size()), c.wire);
      d.Deinit();
    }
    // Released at the end, never shut down: the host's socket still works.
    ASSERT_EQ(write(sp[0], "x", 1), 1);
    EXPECT_EQ(ReadSome(sp[1], 1), "x");
    close(sp[0]);
    close(sp[1]);
  }
  unsetenv("DOORLINK");
}

TEST(HostLinks, Door32DescriptorThatCannotBeUsedIsRefusedWithTheLine) {
  setenv("DOORLINK", "socket:door32", 1);
  const struct {
    int handle;
    const char* reason;
  } cases[] = {
      {-1, "DOORLINK=socket:door32: DOOR32.SYS names no descriptor on its line 2"},
      {987, "descriptor 987 is not open (from DOOR32.SYS line 2, DOORLINK=socket:door32)"},
  };
  for (const auto& c : cases) {
    LinuxSerialDriver d;
    d.SetDoor32Handle(c.handle);
    EXPECT_NE(d.Init(0), kFossilSignature);
    EXPECT_NE(d.Error().find(c.reason), std::string::npos) << d.Error();
  }
  unsetenv("DOORLINK");
}

// Standard input and output on a pty in line mode with IXON, as most hosts
// leave it: the door puts it fully raw, the caller's Ctrl-S reaches the door
// and stops nothing, the size is the terminal's, and the mode comes back.
TEST(HostLinks, StdioPtyIsFullyRawWhileOpenAndRestoredAfter) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  cooked.c_iflag |= IXON | IXOFF | ICRNL;
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 0);
    dup2(slave, 1);
    alarm(10);
    setenv("DOORLINK", "stdio", 1);
    LinuxSerialDriver d;
    if (d.Init(0) != kFossilSignature) _exit(2);
    SendText(d, "rows=" + std::to_string(d.TerminalRows()) + "\n");
    const int first = ReceiveOne(d);  // Ctrl-S
    SendText(d, "got " + std::to_string(first) + " and still sending\n");
    const int second = ReceiveOne(d);  // CR, not turned into LF
    SendText(d, "then " + std::to_string(second) + ".");
    d.Deinit();
    _exit(0);
  }
  // "\n" goes out as it is: no output processing.
  EXPECT_EQ(ReadSome(master, 8), "rows=30\n");
  termios now;
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(now.c_oflag & OPOST, 0u);
  ASSERT_EQ(write(master, "\x13", 1), 1);
  const std::string after = "got 19 and still sending\n";
  EXPECT_EQ(ReadSome(master, after.size()), after);
  ASSERT_EQ(write(master, "\r", 1), 1);
  EXPECT_EQ(ReadSome(master, 8), "then 13.");
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_iflag & (IXON | IXOFF | ICRNL), cooked.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), cooked.c_lflag & (ICANON | ECHO | ISIG));
  close(master);
  close(slave);
}

}  // namespace
