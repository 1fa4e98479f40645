// The operating-system services: the program's path, the environment,
// running a command line through the shell, and ending the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux.h"

std::string LinuxOs::ProgramPath() {
  if (!programPath_.empty()) return programPath_;
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  programPath_.assign(buf, static_cast<size_t>(n));
  return programPath_;
}

std::string LinuxOs::Getenv(const std::string& name, bool* found) {
  const char* v = std::getenv(name.c_str());
  if (found) *found = v != nullptr;
  return v ? std::string(v) : std::string();
}

int LinuxOs::RunCommand(const std::string& commandLine) {
  std::fflush(nullptr);
  // As a shell would: the keyboard's interrupt and quit belong to the
  // command while it runs, not to the door waiting for it.
  struct sigaction ignore {
  }, oldInt, oldQuit;
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  const pid_t pid = fork();
  if (pid == 0) {
    // The command starts with the usual dispositions, whatever the door set.
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  if (pid > 0) {
    int ws = 0;
    pid_t r;
    while ((r = waitpid(pid, &ws, 0)) < 0 && errno == EINTR) {
    }
    if (r == pid) status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return status;
}

void LinuxOs::Exit(int errorlevel) {
  std::fflush(nullptr);
  // exit() runs the atexit steps, which give the terminal back.
  std::exit(errorlevel & 0xFF);
}

namespace {

volatile sig_atomic_t lockWaitOver = 0;
void EndLockWait(int) { lockWaitOver = 1; }

// Blocks in the kernel's queue for a write lock on `fd` until the alarm
// rings; true when the lock was taken.
bool BlockForLock(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int command = F_OFD_SETLKW;
  while (!lockWaitOver) {
    if (fcntl(fd, command, &fl) == 0) return true;
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;  // a kernel without open-file-description locks
      continue;
    }
    if (errno != EINTR) break;
  }
  return false;
}

}  // namespace

bool LinuxOs::WaitForLock(int fd, int ms) {
  // One alarm for the whole wait ends it (no SA_RESTART). Past its time it
  // rings again every millisecond, so that a ring just before the wait
  // began does not leave the wait without end.
  struct sigaction ring {
  }, before{};
  ring.sa_handler = EndLockWait;
  sigemptyset(&ring.sa_mask);
  sigaction(SIGALRM, &ring, &before);
  lockWaitOver = 0;
  itimerval alarm{}, off{};
  alarm.it_value.tv_sec = ms / 1000;
  alarm.it_value.tv_usec = (ms % 1000) * 1000;
  if (ms <= 0) alarm.it_value.tv_usec = 1;  // zero would not arm it
  alarm.it_interval.tv_usec = 1000;
  setitimer(ITIMER_REAL, &alarm, nullptr);
  const bool taken = BlockForLock(fd);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  return taken;
}

int LinuxOs::WaitForUnlock(const std::string& hostPath, int ms) {
  const int64_t start = MonotonicMs();
  const int fd = open(hostPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Nothing to queue on: the caller's next open tells why.
    if (fd >= 0) close(fd);
    usleep(1000);
    return 1;
  }
  WaitForLock(fd, ms);
  close(fd);  // lets go of the moment's lock at once
  const int64_t waited = MonotonicMs() - start;
  return waited < 1 ? 1 : static_cast<int>(waited);
}
