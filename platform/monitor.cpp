// The door's side of the node monitor: a private UNIX socket per node, one
// tool attached at a time, frames of cells sent
// without ever blocking the door, keys taken as local keys.
#include "platform/monitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"
#include "platform/linux.h"

namespace {

constexpr int64_t kFrameEveryMs = 16;  // while the screen keeps changing
constexpr int kKeyWaitMs = 100;        // ReadKey waits this long per round

// The socket this process offers, removed at exit.
std::string g_offered;
// The directory of the system the door belongs to, as the door said it.
std::string g_system;

void RemoveOfferedSocket() {
  if (!g_offered.empty()) ::unlink(g_offered.c_str());
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a live door answers on `path`.
bool SomeoneListens(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool live = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return live;
}

// Only this user (or root, who can reach everything anyway) may attach.
bool PeerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid() || cred.uid == 0;
}

// The default directory's name before the user's number: the prefix of
// the door's variables in lower case, and a dash ("belvano-").
std::string DefaultDirectoryStem() {
  std::string stem = EnvironmentPrefix();
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return stem + "-";
}

}  // namespace

std::string MonitorDirectory() {
  const char* chosen = KitVariable("MONITOR_DIR");
  if (chosen && *chosen) return chosen;
  return "/tmp/" + DefaultDirectoryStem() + std::to_string(geteuid());
}

std::string MonitorSystemName(const std::string& directory) {
  std::string name = directory.empty() ? "." : directory;
  if (char* real = ::realpath(name.c_str(), nullptr)) {
    name = real;
    std::free(real);
  }
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::string MonitorSystemTag(const std::string& system) {
  // FNV-1a: 16 hex digits; the door's hello settles a collision.
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : system) h = (h ^ c) * 1099511628211ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(h));
  return tag;
}

std::string MonitorSocketPath(int node, const std::string& system) {
  return MonitorDirectory() + "/node" + std::to_string(node) + "-" + MonitorSystemTag(system) +
         ".sock";
}

bool PrepareMonitorDirectory(std::string& why) {
  const std::string dir = MonitorDirectory();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    why = dir + ": cannot make it: " + std::strerror(errno);
    return false;
  }
  // In a shared /tmp someone else may have made the name first: use it only
  // when it is our own directory, closed to everybody else.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    why = dir + " is not a directory of this user closed to others";
    return false;
  }
  return true;
}

std::vector<std::string> MonitorDirectories() {
  const char* chosen = KitVariable("MONITOR_DIR");
  std::vector<std::string> dirs = {MonitorDirectory()};
  if ((chosen && *chosen) || geteuid() != 0) return dirs;
  // Each user's own: the name's number is its owner's, or it is not one.
  if (DIR* tmp = ::opendir("/tmp")) {
    const std::string stem = DefaultDirectoryStem();
    while (const dirent* e = ::readdir(tmp)) {
      const std::string name = e->d_name;
      const std::string uid = name.substr(std::min(name.size(), stem.size()));
      struct stat st;
      if (name.rfind(stem, 0) != 0 || uid.empty() || uid.size() > 10 ||
          uid.find_first_not_of("0123456789") != std::string::npos || uid == "0" ||
          ::lstat(("/tmp/" + name).c_str(), &st) != 0 || std::to_string(st.st_uid) != uid)
        continue;
      dirs.push_back("/tmp/" + name);
    }
    ::closedir(tmp);
  }
  return dirs;
}

bool MonitorDirectoryTrusted(const std::string& dir, std::string& why) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    why = dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && geteuid() != 0) ||
      (st.st_mode & 077) != 0) {
    why = dir + " is not a directory of " + (geteuid() == 0 ? "its user" : "this user") +
          " closed to others";
    return false;
  }
  return true;
}

MonitorConsole::~MonitorConsole() {
  Detach();
  StopOffering();
  if (epollFd_ >= 0) ::close(epollFd_);
}

void MonitorConsole::StopOffering() {
  if (listenFd_ >= 0) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
    ::close(listenFd_);
    listenFd_ = -1;
  }
  if (!path_.empty() && path_ == g_offered) {
    ::unlink(path_.c_str());
    g_offered.clear();
  }
}

bool MonitorConsole::Offer(int node, const std::string& system, std::string& why) {
  if (listenFd_ >= 0) return true;
  retryNode_ = 0;
  if (!PrepareMonitorDirectory(why)) return false;
  const std::string path = MonitorSocketPath(node, system);
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    why = path + ": the path is too long for a socket";
    return false;
  }
  // 1. A socket left by a door that died is taken over; a live one is not.
  if (SomeoneListens(path)) {
    why = path + ": another door offers node " + std::to_string(node) + " of " + system +
          "; trying again each minute";
    retryNode_ = node;
    system_ = system;
    retryAtMs_ = MonotonicMs() + kMonitorOfferRetryMs;
    return false;
  }
  ::unlink(path.c_str());
  // 2. The socket, readable and writable by this user only.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const mode_t oldMask = ::umask(0177);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(oldMask);
  if (!bound || listen(fd, 2) != 0) {
    why = path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  // 3. One descriptor for the door's idle wait covers the socket and the
  // tool attached to it.
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
  listenFd_ = fd;
  path_ = path;
  system_ = system;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RemoveOfferedSocket);
  }
  g_offered = path;
  return true;
}

void MonitorConsole::Accept() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Short of descriptors or memory the tool stays queued and the socket
    // readable: the offer ends rather than wake the door for ever.
    if (fd < 0 && AcceptWouldSpin(errno)) {
      std::fprintf(stderr, "No more monitors for this node: %s: accept: %s\n", path_.c_str(),
                   std::strerror(errno));
      StopOffering();
    }
    if (fd < 0) return;
    if (!PeerAllowed(fd)) {
      ::close(fd);
      continue;
    }
    // One sysop at a time; a tool whose terminal went away has gone too
    // (its hang-up ends it), so the one attached is still wanted.
    if (clientFd_ >= 0) {
      send(fd, &kMonitorBusy, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    clientFd_ = fd;
    WatchTool(true);
    SendHello();
    sentGeneration_ = ~0ull;
    SendFrame(true);
  }
}

void MonitorConsole::SendHello() {
  const std::string hello = kMonitorHello + system_;
  send(clientFd_, hello.data(), hello.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void MonitorConsole::WatchTool(bool keys) {
  if (keys == toolWatched_ || clientFd_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = clientFd_;
  epoll_ctl(epollFd_, keys ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, clientFd_, &ev);
  toolWatched_ = keys;
}

void MonitorConsole::Detach() {
  if (clientFd_ < 0) return;
  WatchTool(false);
  ::close(clientFd_);
  clientFd_ = -1;
}

void MonitorConsole::TakeToolKeys() {
  while (clientFd_ >= 0 && keys_.size() < kMonitorKeyLimit) {
    uint8_t buf[256];
    const ssize_t r = recv(clientFd_, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) {
      keys_.insert(keys_.end(), buf, buf + r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Detach();  // the tool detached or went away; the call goes on
    return;
  }
  WatchTool(keys_.size() < kMonitorKeyLimit);
}

void MonitorConsole::RetryOffer() {
  const int node = retryNode_;
  std::string why;
  Offer(node, system_, why);
}

void MonitorConsole::Service(int waitMs) {
  if (epollFd_ < 0) return;
  epoll_event events[4];
  const int n = epoll_wait(epollFd_, events, 4, waitMs);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == listenFd_) {
      Accept();
      continue;
    }
    if (events[i].data.fd == clientFd_) TakeToolKeys();
  }
}

void MonitorConsole::SendFrame(bool now) {
  if (clientFd_ < 0) return;
  const int x = WindowLeft() + WhereX() - 1, y = WindowTop() + WhereY() - 1;
  if (Generation() == sentGeneration_ && x == sentX_ && y == sentY_) return;
  if (!now && MonotonicMs() - lastSendMs_ < kFrameEveryMs) return;
  std::string frame;
  frame.reserve(kMonitorFrameSize);
  frame += kMonitorFrame;
  frame += static_cast<char>(x);
  frame += static_cast<char>(y);
  const CellScreen& cells = *this;
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenColumns; ++col) {
      frame += static_cast<char>(cells.At(col, row).ch);
      frame += static_cast<char>(cells.At(col, row).attr);
    }
  const ssize_t w = send(clientFd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // a slow tool: the next round
  if (w < 0) {
    Detach();
    return;
  }
  sentGeneration_ = Generation();
  sentX_ = x;
  sentY_ = y;
  lastSendMs_ = MonotonicMs();
}

bool MonitorConsole::KeyWaiting() {
  // Served only when the latest look at the descriptors saw it ready (and
  // then on every call until the next look): a key poll with nothing to do
  // makes no system call here.
  if (Readiness(epollFd_) & POLLIN) Service(0);
  // Looked at here: unwatched, the frame's code is not run at all.
  if (Attached()) SendFrame(false);
  if (retryNode_ != 0 && MonotonicMs() >= retryAtMs_) RetryOffer();
  return !keys_.empty();
}

bool MonitorConsole::Quiet() {
  return keys_.empty() && !Attached() && retryNode_ == 0 &&
         (epollFd_ < 0 || ReadinessCovers(epollFd_));
}

uint8_t MonitorConsole::ReadKey() {
  // The second byte of an extended key comes in the same message; waiting
  // is only for a caller of ReadKey that did not ask KeyWaiting first.
  while (keys_.empty() && Attached()) Service(kKeyWaitMs);
  if (keys_.empty()) return 0;
  const uint8_t k = keys_.front();
  keys_.pop_front();
  // Held at the limit: the door has taken one, the tool may send more.
  if (!toolWatched_) TakeToolKeys();
  return k;
}

void MonitorConsole::Refresh() {
  if (Attached()) SendFrame(false);
}

void MonitorConsole::Beep() {
  if (clientFd_ >= 0) send(clientFd_, &kMonitorBeep, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool MonitorConsole::AwaitToolPair(uint8_t code, int ms) {
  const int64_t until = MonotonicMs() + ms;
  while (clientFd_ >= 0) {
    const int left = ms < 0 ? 1000 : static_cast<int>(until - MonotonicMs());
    if (ms >= 0 && left <= 0) return false;
    // A second tool meanwhile is told at once that this one is attached.
    pollfd p[2] = {{clientFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const int woke = poll(p, 2, left);
    ForgetCoarseReading();
    if (woke <= 0) continue;
    if (p[1].revents & POLLIN) Accept();
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    uint8_t buf[256];
    const ssize_t r = recv(clientFd_, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (r <= 0) break;
    if (r == 2 && buf[0] == 0 && buf[1] == code) return true;
    // Keys typed meanwhile are kept up to the limit; what floods is dropped.
    const size_t room = kMonitorKeyLimit - std::min(keys_.size(), kMonitorKeyLimit);
    keys_.insert(keys_.end(), buf, buf + std::min(static_cast<size_t>(r), room));
  }
  Detach();
  return false;
}

bool MonitorConsole::RunShellElsewhere() {
  if (clientFd_ < 0) return false;
  if (send(clientFd_, &kMonitorShell, 1, MSG_NOSIGNAL) != 1) return false;
  // A tool that does not start it at once never will (an older one).
  if (!AwaitToolPair(kMonitorShellStarted, kMonitorShellStartMs)) return false;
  // The sysop's shell: as long as the sysop keeps it, or until the tool goes.
  AwaitToolPair(kMonitorShellEnded, -1);
  sentGeneration_ = ~0ull;  // the tool's screen is drawn afresh
  return true;
}

// The real path waits for the node, after the caller's first byte; a
// console that offers nothing never needs it.
void MonitorSystemKnown(const std::string& directory) { g_system = directory; }

void MonitorNodeKnown(int node) {
  auto* monitor = dynamic_cast<MonitorConsole*>(Sys().console);
  if (!monitor) return;
  std::string system = g_system;
  if (system.empty()) {
    const std::string program = Sys().os->ProgramPath();
    system = program.substr(0, program.rfind('/') + 1);
  }
  system = MonitorSystemName(system);
  std::string why;
  if (!monitor->Offer(node, system, why))
    std::fprintf(stderr, "No monitor for this node: %s\n", why.c_str());
}
