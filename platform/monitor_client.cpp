// The tool's side of the node monitor: the door's cells shown through the
// terminal console's own renderer, this terminal's keys decoded by its key
// decoder and sent to the door as PC keys.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux.h"
#include "platform/monitor.h"
#include "platform/terminal_console.h"

namespace {

// Shown below the 25 rows when the terminal has room for it: the node and
// its system (the end of a long path), within the 80 columns.
std::string HintLine(int node, const std::string& system) {
  const std::string head = " Node " + std::to_string(node) + " of ";
  const std::string tail = ": keys go to the door, Ctrl-] detaches ";
  const size_t room = kScreenColumns - head.size() - tail.size();
  std::string shown =
      system.size() <= room ? system : "..." + system.substr(system.size() - room + 3);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return head + shown + tail;
}

// Whether a message is the door's hello naming `system`.
bool HelloNames(const uint8_t* m, ssize_t n, const std::string& system) {
  return n >= 1 && m[0] == kMonitorHello &&
         std::string(reinterpret_cast<const char*>(m) + 1, static_cast<size_t>(n - 1)) == system;
}

// The largest message a door sends: a frame, or a hello with a long path.
constexpr size_t kMessageRoom = kMonitorFrameSize + PATH_MAX + 2;

void WriteOut(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t w = write(1, s.data() + done, s.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

int TerminalRows() {
  winsize ws{};
  return ioctl(1, TIOCGWINSZ, &ws) == 0 ? ws.ws_row : 0;
}

// Puts a frame's cells and cursor into the console's screen.
void ApplyFrame(TerminalConsole& term, const uint8_t* m) {
  const uint8_t* cell = m + 3;
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x, cell += 2) term.At(x, y) = Cell{cell[0], cell[1]};
  term.SetWindow(1, 1, kScreenColumns, kScreenRows);
  term.GotoXY(m[1], m[2]);
}

enum class End { Detached, CallEnded, Busy, OtherSystem, Signal };

constexpr uint8_t kAltJScan = 36;
// The sysop pressed Alt-J since the last shell: only then does the tool
// start one when the door asks, so a door cannot open shells on its own.
bool g_shellAsked = false;

// The sysop's own shell ($SHELL, else /bin/sh) in this terminal, given back
// to it meanwhile; the door hears when it starts and when it has ended.
void RunSysopShell(int fd, TerminalConsole& term) {
  const uint8_t started[2] = {0, kMonitorShellStarted}, ended[2] = {0, kMonitorShellEnded};
  send(fd, started, sizeof started, MSG_NOSIGNAL);
  term.Suspend();
  WriteOut("\r\nThe door waits while this shell runs; exit it to go back to the door.\r\n");
  LinuxOs().RunCommand("exec \"${SHELL:-/bin/sh}\"");
  term.Resume();
  send(fd, ended, sizeof ended, MSG_NOSIGNAL);
}

// What the tool knows of the door it watches.
struct Watched {
  int node;
  const std::string& system;
  bool verified;  // the door's hello named the system: its frames are shown
};

// Reads what the door sent; false, with `end` set, when it is over.
bool TakeMessages(int fd, TerminalConsole& term, Watched& door, bool& drawn, End& end) {
  for (;;) {
    uint8_t m[kMessageRoom];
    const ssize_t n = recv(fd, m, sizeof m, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    end = End::CallEnded;
    if (n <= 0) return false;
    if (m[0] == kMonitorBusy) {
      end = End::Busy;
      return false;
    }
    if (m[0] == kMonitorHello) {
      door.verified = HelloNames(m, n, door.system);
      if (!door.verified) {
        end = End::OtherSystem;
        return false;
      }
    } else if (!door.verified) {
      // A door that does not say whose it is first is no door of this
      // system: nothing of it is shown, and no key goes to it.
      end = End::OtherSystem;
      return false;
    } else if (m[0] == kMonitorFrame && static_cast<size_t>(n) == kMonitorFrameSize) {
      ApplyFrame(term, m);
      drawn = false;
    } else if (m[0] == kMonitorBeep) {
      term.Beep();
    } else if (m[0] == kMonitorShell && n == 1 && g_shellAsked) {
      g_shellAsked = false;
      RunSysopShell(fd, term);
      drawn = false;
    }
  }
}

// Sends the keys typed (to a door that said whose it is); true when the
// sysop asked to detach.
bool PassKeys(int fd, TerminalConsole& term, bool verified) {
  std::string keys;
  bool detach = false;
  while (!detach && term.KeyWaiting()) {
    const uint8_t k = term.ReadKey();
    if (k == 0) {
      const uint8_t scan = term.ReadKey();  // the scan code goes with it
      keys += '\0';
      keys += static_cast<char>(scan);
      if (scan == kAltJScan) g_shellAsked = true;
    } else if (k == kMonitorDetachKey) {
      detach = true;
    } else {
      keys += static_cast<char>(k);
    }
  }
  if (!keys.empty() && verified) send(fd, keys.data(), keys.size(), MSG_NOSIGNAL);
  return detach;
}

End Watch(int fd, TerminalConsole& term, Watched& door) {
  bool drawn = true;
  for (;;) {
    if (!drawn) {
      term.Draw();
      if (TerminalRows() > kScreenRows)
        WriteOut(
            "\x1b"
            "7\x1b[26;1H\x1b[0;30;47m" +
            HintLine(door.node, door.system) +
            "\x1b[0m\x1b[K\x1b"
            "8");
      drawn = true;
    }
    pollfd fds[3] = {{fd, POLLIN, 0}, {term.InputFd(), POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
    const nfds_t n = SignalWakeFd() >= 0 ? 3 : 2;
    if (poll(fds, n, 100) < 0 && errno != EINTR) return End::CallEnded;
    if (SignalPending()) {
      TakePendingSignal();
      return End::Signal;
    }
    if (n == 3 && (fds[2].revents & POLLIN)) {  // a resize: redraw all
      char buf[64];
      while (read(SignalWakeFd(), buf, sizeof buf) > 0) {
      }
      term.Touch();
      drawn = false;
    }
    End end = End::CallEnded;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !TakeMessages(fd, term, door, drawn, end))
      return end;
    if ((fds[1].revents & POLLIN) && PassKeys(fd, term, door.verified)) return End::Detached;
  }
}

}  // namespace

int AttachMonitor(const std::string& socketPath, int node, const std::string& system,
                  std::string& message) {
  const std::string named = "node " + std::to_string(node) + " of " + system;
  // 1. The door's socket, in a directory only its user can enter.
  std::string why;
  const std::string dir = socketPath.substr(0, socketPath.rfind('/'));
  if (!MonitorDirectoryTrusted(dir, why)) {
    message = "no door offers " + named + " (" + why + ")";
    return 1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) {
    message = socketPath + ": the path is too long for a socket";
    return 1;
  }
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    message = "no door offers " + named + " (" + socketPath + ": " + std::strerror(errno) + ")";
    if (fd >= 0) ::close(fd);
    return 1;
  }
  if (!isatty(0) || !isatty(1)) {
    message = "the monitor needs a terminal on standard input and output";
    ::close(fd);
    return 1;
  }
  // 2. A door busy with another sysop, or of another system, says so at
  // once: then this terminal is left as it is. A door in the middle of a
  // long step answers later (and is watched only once it has said whose it
  // is).
  pollfd first{fd, POLLIN, 0};
  Watched door{node, system, false};
  End end = End::CallEnded;
  if (poll(&first, 1, 2000) == 1) {
    std::vector<uint8_t> m(kMessageRoom);
    const ssize_t n = recv(fd, m.data(), m.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n >= 1 && m[0] == kMonitorBusy)
      end = End::Busy;
    else if (n >= 1 && !HelloNames(m.data(), n, system))
      end = End::OtherSystem;
  }
  // 3. This terminal shows the door's screen until the sysop detaches.
  if (end == End::CallEnded) {
    InstallSignalHandlers(nullptr);
    TerminalConsole term(0, 1);
    term.Resume();
    end = Watch(fd, term, door);
    term.Suspend();
  }
  ::close(fd);
  switch (end) {
    case End::Detached:
      message = "Detached from node " + std::to_string(node) + "; the call goes on.";
      return 0;
    case End::CallEnded:
      message = "The door on node " + std::to_string(node) + " has ended.";
      return 0;
    case End::Busy:
      message = "another monitor is attached to " + named;
      return 1;
    case End::OtherSystem:
      message = socketPath + " is not the door of " + named + ": not attached";
      return 1;
    case End::Signal:
      break;
  }
  message = "Monitor stopped.";
  return 0;
}
