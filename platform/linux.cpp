// Installing the Linux platform: which console the door gets, and the one
// clock, serial driver and operating-system instance.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/linux.h"
#include "platform/monitor.h"
#include "platform/serial_linux.h"
#include "platform/terminal_console.h"

bool LocaleIsUtf8() {
  // The sysop's own locale (LC_ALL, LC_CTYPE, LANG), asked without making
  // it the program's: the door's text stays bytes everywhere else.
  static const bool utf8 = [] {
    const locale_t mine = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (mine == static_cast<locale_t>(nullptr)) return false;
    const std::string codeset = nl_langinfo_l(CODESET, mine);
    freelocale(mine);
    return codeset == "UTF-8";
  }();
  return utf8;
}

std::string StandardErrorText(std::string_view cp437) {
  return LocaleIsUtf8() ? TeletypeTextAsUtf8(cp437) : std::string(cp437);
}

void HeadlessConsole::PlainWrite(std::string_view bytes, uint8_t attr) {
  Console::PlainWrite(bytes, attr);
  // Start-up and fault lines read on the sysop's terminal or in a host's
  // log: the glyphs, where the locale can show them.
  const std::string text = StandardErrorText(bytes);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

namespace {

// The controlling terminal, when it is not the device the caller is on.
int SysopTerminalBesideStdio() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  // tcgetsid answers only for the controlling terminal: then standard input
  // is the link itself.
  const bool stdinIsIt = isatty(0) && tcgetsid(0) != -1;
  if (isatty(fd) && !stdinIsIt) return fd;
  ::close(fd);
  return -1;
}

Console* ChooseConsole() {
  const char* link = std::getenv("DOORLINK");
  if (link && std::strcmp(link, "stdio") == 0) {
    const int fd = SysopTerminalBesideStdio();
    if (fd >= 0) return new TerminalConsole(fd, fd);
    return new MonitorConsole;
  }
  if (isatty(0) && isatty(1)) return new TerminalConsole(0, 1);
  // No terminal: the sysop can still attach one (the monitor tool).
  return new MonitorConsole;
}

}  // namespace

void InstallLinuxOs() {
  static LinuxOs os;
  Sys().os = &os;
}

void InstallLinuxPlatform() {
  // One of each for the life of the process; never freed, so that the exit
  // steps and signal handlers can still reach them.
  static Console* console = ChooseConsole();
  static WallClock clock;
  static LinuxSerialDriver serial;
  Sys().console = console;
  Sys().clock = &clock;
  Sys().serial = &serial;
  InstallLinuxOs();
}
