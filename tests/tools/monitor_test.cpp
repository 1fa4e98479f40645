// The door's side of the node monitor: who may own the socket, frames out,
// keys in, and the idle wait's descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/linux.h"
#include "platform/monitor.h"
#include "tests/support/fakes.h"

namespace {

namespace fs = std::filesystem;

class MonitorTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    monitorDir_ = dir + "monitor";
    setenv("BELVANO_MONITOR_DIR", monitorDir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("BELVANO_MONITOR_DIR");
    DoorTest::TearDown();
  }
  // A tool connected to the node's socket.
  int Connect(int node) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = MonitorSocketPath(node, system_);
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
  }
  static bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
  // The hello a door sends first on attach.
  void ExpectHello(int tool) {
    std::string hello(4096, '\0');
    ASSERT_TRUE(Readable(tool, 1000));
    const ssize_t n = recv(tool, hello.data(), hello.size(), 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(hello.substr(0, static_cast<size_t>(n)), kMonitorHello + system_);
  }
  std::string monitorDir_;
  const std::string system_ = "/srv/bbs/door";
};

TEST_F(MonitorTest, SocketIsPrivateAndOneDoorPerNode) {
  MonitorConsole first, second;
  std::string why;
  ASSERT_TRUE(first.Offer(3, system_, why)) << why;
  EXPECT_EQ(fs::status(monitorDir_).permissions() & fs::perms::all, fs::perms::owner_all);
  struct stat st;
  ASSERT_EQ(stat(MonitorSocketPath(3, system_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_FALSE(second.Offer(3, system_, why));
  EXPECT_NE(why.find("another door offers node 3"), std::string::npos) << why;
}

TEST_F(MonitorTest, SocketLeftByADeadDoorIsTakenOver) {
  {
    // A door that died leaves its socket file, with nobody listening.
    fs::create_directories(monitorDir_);
    fs::permissions(monitorDir_, fs::perms::owner_all);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, MonitorSocketPath(2, system_).c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  MonitorConsole door;
  std::string why;
  EXPECT_TRUE(door.Offer(2, system_, why)) << why;
}

TEST_F(MonitorTest, DirectoryOpenToOthersIsRefused) {
  fs::create_directories(monitorDir_);
  fs::permissions(monitorDir_,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  MonitorConsole door;
  std::string why;
  EXPECT_FALSE(door.Offer(1, system_, why));
  EXPECT_NE(why.find("closed to others"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(MonitorSocketPath(1, system_)));
}

TEST_F(MonitorTest, FramesOutKeysInAndTheIdleWaitWakes) {
  MonitorConsole door;
  std::string why;
  ASSERT_TRUE(door.Offer(1, system_, why)) << why;
  EXPECT_FALSE(Readable(door.InputFd(), 0));
  const int tool = Connect(1);
  // A tool connecting wakes the door's idle wait.
  EXPECT_TRUE(Readable(door.InputFd(), 1000));
  EXPECT_FALSE(door.KeyWaiting());
  ASSERT_TRUE(door.Attached());

  // The hello, then the first frame: the whole screen and the cursor.
  ExpectHello(tool);
  std::string frame(kMonitorFrameSize + 1, '\0');
  ASSERT_TRUE(Readable(tool, 1000));
  ASSERT_EQ(recv(tool, frame.data(), frame.size(), 0), static_cast<ssize_t>(kMonitorFrameSize));
  EXPECT_EQ(frame[0], kMonitorFrame);

  // What the door writes reaches the tool at the next refresh.
  door.GotoXY(10, 5);
  door.WriteChar(0xDB, 0x1E);
  usleep(20000);  // past the frame rate limit
  door.Refresh();
  ASSERT_TRUE(Readable(tool, 1000));
  ASSERT_EQ(recv(tool, frame.data(), frame.size(), 0), static_cast<ssize_t>(kMonitorFrameSize));
  const size_t cell = 3 + 2 * ((5 - 1) * kScreenColumns + (10 - 1));
  EXPECT_EQ(static_cast<uint8_t>(frame[cell]), 0xDB);
  EXPECT_EQ(static_cast<uint8_t>(frame[cell + 1]), 0x1E);
  EXPECT_EQ(frame[1], 11);  // the cursor moved on
  EXPECT_EQ(frame[2], 5);
  // Nothing changed: no frame.
  usleep(20000);
  door.Refresh();
  EXPECT_FALSE(Readable(tool, 50));

  // A second tool is turned away; the first stays attached.
  const int other = Connect(1);
  ASSERT_TRUE(Readable(door.InputFd(), 1000));
  door.KeyWaiting();
  char busy[8];
  ASSERT_TRUE(Readable(other, 1000));
  EXPECT_EQ(recv(other, busy, sizeof busy, 0), 1);
  EXPECT_EQ(busy[0], kMonitorBusy);
  EXPECT_EQ(recv(other, busy, sizeof busy, 0), 0);  // then closed
  close(other);
  EXPECT_TRUE(door.Attached());

  // The tool's keys are the local keyboard's: F2 (0, 60), then 'x'.
  ASSERT_EQ(send(tool, "\0\x3Cx", 3, 0), 3);
  EXPECT_TRUE(Readable(door.InputFd(), 1000));
  ASSERT_TRUE(door.KeyWaiting());
  EXPECT_EQ(door.ReadKey(), 0);
  EXPECT_EQ(door.ReadKey(), 60);
  EXPECT_EQ(door.ReadKey(), 'x');

  // Detaching leaves the door as it was, without keys.
  close(tool);
  EXPECT_FALSE(door.KeyWaiting());
  EXPECT_FALSE(door.Attached());
  EXPECT_EQ(door.ReadKey(), 0);
}

// Alt-J on a door without a terminal: the shell runs in the tool's terminal
// and the door waits for its end; keys that come meanwhile are kept; a tool
// that goes away ends the wait.
// With no descriptor left for a tool, accept fails and the tool stays
// queued: the door stops offering, says so once, and its idle wait no
// longer wakes for the socket.
TEST_F(MonitorTest, NoDescriptorForAToolEndsTheOffer) {
  MonitorConsole door;
  std::string why;
  ASSERT_TRUE(door.Offer(1, system_, why)) << why;
  // A first look while descriptors are left (the sanitizers' first look at
  // the door's objects needs one).
  door.KeyWaiting();
  const int tool = Connect(1);
  pollfd wait{door.InputFd(), POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 1000), 1);
  ReadinessSeen(&wait, 1);  // as the door's idle wait tells what it saw
  testing::internal::CaptureStderr();
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const int lowest = open("/dev/null", O_RDONLY);
  close(lowest);
  rlimit full = saved;
  full.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &full);
  door.KeyWaiting();
  door.KeyWaiting();
  const bool stillWakes = Readable(door.InputFd(), 0);
  setrlimit(RLIMIT_NOFILE, &saved);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(stillWakes);
  EXPECT_FALSE(door.Attached());
  EXPECT_EQ(said, "No more monitors for this node: " + MonitorSocketPath(1, system_) +
                      ": accept: Too many open files\n");
  EXPECT_FALSE(fs::exists(MonitorSocketPath(1, system_)));
  close(tool);
}

TEST_F(MonitorTest, ShellInTheToolsTerminal) {
  MonitorConsole door;
  std::string why;
  ASSERT_TRUE(door.Offer(4, system_, why)) << why;
  EXPECT_FALSE(door.CanRunShellElsewhere());
  EXPECT_FALSE(door.RunShellElsewhere());  // nobody attached: at once
  const int tool = Connect(4);
  ASSERT_TRUE(Readable(door.InputFd(), 1000));
  door.KeyWaiting();
  ASSERT_TRUE(door.CanRunShellElsewhere());
  ExpectHello(tool);
  char frame[kMonitorFrameSize + 1];
  ASSERT_EQ(recv(tool, frame, sizeof frame, 0), static_cast<ssize_t>(kMonitorFrameSize));

  std::thread sysop([tool] {
    char asked = 0;
    ASSERT_TRUE(Readable(tool, 5000));
    ASSERT_EQ(recv(tool, &asked, 1, 0), 1);
    EXPECT_EQ(asked, kMonitorShell);
    const char started[2] = {0, static_cast<char>(kMonitorShellStarted)};
    const char ended[2] = {0, static_cast<char>(kMonitorShellEnded)};
    send(tool, started, 2, 0);
    send(tool, "k", 1, 0);
    send(tool, ended, 2, 0);
  });
  EXPECT_TRUE(door.RunShellElsewhere());
  sysop.join();
  ASSERT_TRUE(door.KeyWaiting());
  EXPECT_EQ(door.ReadKey(), 'k');

  std::thread gone([tool] {
    char asked = 0;
    ASSERT_TRUE(Readable(tool, 5000));
    recv(tool, &asked, 1, 0);
    close(tool);
  });
  EXPECT_FALSE(door.RunShellElsewhere());
  gone.join();
  EXPECT_FALSE(door.Attached());
}

// Two systems of one user, each with a caller on node 1: each door has a
// socket of its own, named within a socket path's room however long the
// system's path, and a third door of one of them finds it held.
TEST_F(MonitorTest, EachSystemHasItsOwnNodes) {
  MonitorConsole live, test, again;
  const std::string other = "/srv/" + std::string(200, 'x') + "/test";
  std::string why;
  ASSERT_TRUE(live.Offer(1, system_, why)) << why;
  ASSERT_TRUE(test.Offer(1, other, why)) << why;
  EXPECT_NE(MonitorSocketPath(1, system_), MonitorSocketPath(1, other));
  EXPECT_LT(MonitorSocketPath(65535, other).size(), sizeof(sockaddr_un{}.sun_path));
  EXPECT_TRUE(fs::exists(MonitorSocketPath(1, other)));
  EXPECT_FALSE(again.Offer(1, other, why));
  EXPECT_NE(why.find("another door offers node 1 of " + other), std::string::npos) << why;
  EXPECT_EQ(MonitorSystemName(dir), MonitorSystemName(dir + "/./"));
}

// A tool that floods the door with keys is held up: the door keeps no more
// than its limit, the tool's sends are refused once the socket is full, and
// every key sent still arrives, in order.
TEST_F(MonitorTest, AFloodingToolIsHeldUp) {
  MonitorConsole door;
  std::string why;
  ASSERT_TRUE(door.Offer(1, system_, why)) << why;
  const int tool = Connect(1);
  ASSERT_TRUE(Readable(door.InputFd(), 1000));
  door.KeyWaiting();
  ASSERT_TRUE(door.Attached());
  std::string keys(256, '\0');
  size_t sent = 0;
  bool refused = false;
  for (int i = 0; i < 100000 && !refused; ++i) {
    for (size_t k = 0; k < keys.size(); ++k) keys[k] = static_cast<char>('a' + (sent + k) % 26);
    const ssize_t w = send(tool, keys.data(), keys.size(), MSG_DONTWAIT);
    if (w < 0) {
      refused = errno == EAGAIN;
      break;
    }
    sent += static_cast<size_t>(w);
    door.KeyWaiting();  // the door polls as it would between keys
  }
  EXPECT_TRUE(refused) << sent << " bytes taken without a pause";
  EXPECT_FALSE(Readable(door.InputFd(), 0)) << "the idle wait would not sleep";
  size_t got = 0;
  for (int idle = 0; got < sent && idle < 5000; ++idle) {
    if (!door.KeyWaiting()) {
      usleep(1000);  // the door looks at its descriptors again a tick later
      continue;
    }
    ASSERT_EQ(door.ReadKey(), 'a' + got % 26) << got;
    ++got;
    idle = 0;
  }
  EXPECT_EQ(got, sent);
  close(tool);
}

}  // namespace
