#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/linux.h"
#include "platform/terminal_console.h"

namespace {

enum Chosen { kHeadless = 10, kTerminal = 11, kNothing = 12 };

// In a child of its own session: stdin and stdout on `fd`, the controlling
// terminal `ctty` (or none), DOORLINK as given; reports the console chosen.
int ConsoleChosen(int fd, int ctty, const char* doorlink) {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (ctty >= 0) ioctl(ctty, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    if (doorlink)
      setenv("DOORLINK", doorlink, 1);
    else
      unsetenv("DOORLINK");
    InstallLinuxPlatform();
    Console* c = Sys().console;
    const bool complete = Sys().clock && Sys().os && Sys().serial;
    _exit(!complete                           ? kNothing
          : dynamic_cast<TerminalConsole*>(c) ? kTerminal
          : dynamic_cast<HeadlessConsole*>(c) ? kHeadless
                                              : kNothing);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallLinuxPlatform, ChoosesTheConsoleByWhereTheCallerIs) {
  int master = -1, slave = -1, sysopMaster = -1, sysopSlave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&sysopMaster, &sysopSlave, nullptr, nullptr, nullptr), 0);
  int sp[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
  // A local call in a terminal.
  EXPECT_EQ(ConsoleChosen(slave, slave, nullptr), kTerminal);
  // Not a terminal at all.
  EXPECT_EQ(ConsoleChosen(sp[0], -1, nullptr), kHeadless);
  // The caller on stdio: the controlling terminal, unless it is the link.
  EXPECT_EQ(ConsoleChosen(sp[0], sysopSlave, "stdio"), kTerminal);
  EXPECT_EQ(ConsoleChosen(sp[0], -1, "stdio"), kHeadless);
  EXPECT_EQ(ConsoleChosen(slave, slave, "stdio"), kHeadless);
  for (int f : {master, slave, sysopMaster, sysopSlave, sp[0], sp[1]}) close(f);
}

}  // namespace
