// The operating-system services: the program's path, the environment,
// running a command line through the shell, and ending the process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/linux.h"

std::string LinuxOs::ProgramPath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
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
  struct sigaction ignore {}, oldInt, oldQuit;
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
