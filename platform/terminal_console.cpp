// The terminal console: the cell buffer shown in the sysop's terminal (its
// alternate screen, 16 PC colours, CP437 as UTF-8, only changed cells
// redrawn) and the terminal's keys read raw. The terminal is given back on
// every way out: Suspend, exit, and the signal handlers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/linux.h"
#include "platform/terminal_console.h"

namespace {

// ECMA-48 / xterm: alternate screen on, autowrap off (so that the last cell
// of a row never scrolls), attributes reset, screen cleared.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
// Attributes reset, autowrap on, alternate screen left, cursor shown.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[?7h\x1b[?1049l\x1b[?25h";

// The terminal in use, as the signal handlers and the exit step see it.
struct TerminalHandover {
  int fd = -1;
  termios saved{};
  volatile sig_atomic_t active = 0;     // the door has the terminal
  volatile sig_atomic_t drawing = 0;    // a redraw is being written
  volatile sig_atomic_t requested = 0;  // a signal asked for it back meanwhile
};
TerminalHandover g_handover;

// PC colour number to ANSI colour number.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WriteRaw(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      poll(&pfd, 1, 100);
      continue;
    }
    if (w <= 0) return;  // the terminal is gone
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void RestoreAtExit() { RestoreTerminalNow(true); }

void AppendCursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// A terminal smaller than the door's screen hides its lower rows or its
// right-hand columns: one line on the window's last row says so (below the
// screen when the window is taller than it), in the longest form that fits
// whole. Where the door's cursor is on that row (the board's menu in a
// window of 22 rows) the line goes to the top row instead: the sysop must
// see where the door works. Returns the row written over, 0 for none.
int AppendSmallWindowNotice(std::string& out, int rows, int columns, int cursorRow) {
  if (rows >= kScreenRows && columns >= kScreenColumns) return 0;
  int row = rows;
  if (rows <= kScreenRows && cursorRow >= rows) row = 1;
  if (row == cursorRow) return 0;
  const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  const std::string forms[] = {
      "This terminal is " + size +
          "; the door needs 80x25: part of its screen, the menu too, is hidden.",
      "This terminal is " + size + "; the door needs 80x25: part of its screen is hidden.",
      "Terminal " + size + ": the door needs 80x25.",
      "Door needs 80x25.",
  };
  for (const std::string& text : forms) {
    if (text.size() > static_cast<size_t>(columns)) continue;
    AppendCursorTo(out, row, 1);
    out += "\x1b[0;30;47m";
    out += text;
    out += "\x1b[0m";
    return row;
  }
  return 0;
}

}  // namespace

void RestoreTerminalNow(bool fatal) {
  if (!g_handover.active) return;
  if (g_handover.drawing && !fatal) {
    g_handover.requested = 1;  // the redraw in progress finishes first
    return;
  }
  g_handover.active = 0;
  WriteRaw(g_handover.fd, kLeaveSequence, sizeof kLeaveSequence - 1);
  tcsetattr(g_handover.fd, TCSANOW, &g_handover.saved);
}

std::string AttributeSgr(uint8_t attr) {
  const int fg = attr & 7, bg = (attr >> 4) & 7;
  std::string s = "\x1b[0;";
  s += std::to_string(((attr & 8) ? 90 : 30) + kAnsiColour[fg]);
  s += ';';
  s += std::to_string(40 + kAnsiColour[bg]);
  if (attr & 0x80) s += ";5";
  s += 'm';
  return s;
}

TerminalConsole::TerminalConsole(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(RestoreAtExit);
  }
}

TerminalConsole::~TerminalConsole() { Suspend(); }

bool TerminalConsole::Resumed() const { return g_handover.active != 0; }

void TerminalConsole::Resume() {
  if (Resumed()) return;
  termios saved;
  if (tcgetattr(inFd_, &saved) != 0) return;
  // Raw keys, no echo, no signals from the keyboard: every key is the door's.
  termios raw = saved;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_handover.drawing = 1;
  g_handover.fd = inFd_;
  g_handover.saved = saved;
  g_handover.active = 1;
  tcsetattr(inFd_, TCSADRAIN, &raw);
  WriteRaw(outFd_, kEnterSequence, sizeof kEnterSequence - 1);
  shadowValid_ = false;
  g_handover.drawing = 0;
  if (g_handover.requested) {
    g_handover.requested = 0;
    RestoreTerminalNow(false);
    return;
  }
  Draw();
}

void TerminalConsole::Suspend() {
  if (!Resumed()) return;
  Draw();
  g_handover.active = 0;
  WriteRaw(outFd_, kLeaveSequence, sizeof kLeaveSequence - 1);
  tcsetattr(g_handover.fd, TCSADRAIN, &g_handover.saved);
}

void TerminalConsole::Refresh() {
  // While output flows, one frame every 16 ms is plenty; the idle wait
  // draws the last one before the door sleeps.
  if (shadowValid_ && MonotonicMs() - lastDrawMs_ < 16) return;
  Draw();
}

void TerminalConsole::Draw() {
  if (!Resumed()) return;
  const int cursorX = WindowLeft() + WhereX() - 1, cursorY = WindowTop() + WhereY() - 1;
  const bool resized = TakeWindowResized();
  if (shadowValid_ && !resized && Generation() == drawnGeneration_ && cursorX == drawnCursorX_ &&
      cursorY == drawnCursorY_)
    return;
  g_handover.drawing = 1;
  std::string out;
  // 1. The window's size: what fits of 80 x 25 is drawn.
  if (resized || !shadowValid_) {
    winsize ws{};
    if (ioctl(outFd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows_ = ws.ws_row;
      columns_ = ws.ws_col;
    }
    if (resized) shadowValid_ = false;
    if (!shadowValid_) out += "\x1b[0m\x1b[2J";
  }
  const int rows = std::min(rows_, kScreenRows), columns = std::min(columns_, kScreenColumns);
  // 2. The cells that differ from what the terminal shows.
  int attr = -1, atX = -1, atY = -1;
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= columns; ++x) {
      const Cell& c = static_cast<const CellScreen&>(*this).At(x, y);
      Cell& shown = shadow_[y - 1][x - 1];
      if (shadowValid_ && shown == c) continue;
      if (atX != x || atY != y) AppendCursorTo(out, y, x);
      if (attr != c.attr) out += AttributeSgr(c.attr);
      AppendCp437AsUtf8(out, c.ch);
      shown = c;
      attr = c.attr;
      atY = y;
      atX = x < columns_ ? x + 1 : -1;  // at the right edge the cursor stays
    }
  }
  // 3. Too small a window is named as such; the row it covers is drawn
  // from the cells again once the notice goes.
  const int covered = AppendSmallWindowNotice(out, rows_, columns_, cursorY);
  if (covered >= 1 && covered <= rows)
    for (int x = 1; x <= columns; ++x) shadow_[covered - 1][x - 1] = Cell{0, 0xFF};
  shadowValid_ = true;
  // 4. The cursor where the door's cursor is.
  AppendCursorTo(out, std::min(cursorY, rows), std::min(cursorX, columns));
  out += "\x1b[?25h";
  WriteAll(out);
  drawnGeneration_ = Generation();
  drawnCursorX_ = cursorX;
  drawnCursorY_ = cursorY;
  lastDrawMs_ = MonotonicMs();
  g_handover.drawing = 0;
  if (g_handover.requested) {
    g_handover.requested = 0;
    RestoreTerminalNow(false);
  }
}

void TerminalConsole::WriteAll(const std::string& bytes) {
  WriteRaw(outFd_, bytes.data(), bytes.size());
}

void TerminalConsole::ReadAvailable(int waitMs) {
  if (inputGone_) return;
  pollfd pfd{inFd_, POLLIN, 0};
  // Without a wait, the latest look at the door's descriptors says whether
  // a key is there (no call of its own); one read per look.
  if (waitMs == 0)
    pfd.revents = Readiness(inFd_);
  else if (poll(&pfd, 1, waitMs) <= 0)
    return;
  if (pfd.revents == 0) return;
  ReadinessTaken(inFd_);
  if (pfd.revents & POLLNVAL) {
    inputGone_ = true;
    return;
  }
  char buf[256];
  const ssize_t n = read(inFd_, buf, sizeof buf);
  if (n > 0) {
    const bool wasPending = !decoder_.pending.empty();
    DecodeKeys(decoder_, std::string_view(buf, static_cast<size_t>(n)), keys_);
    if (!wasPending && !decoder_.pending.empty()) pendingSinceMs_ = MonotonicMs();
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    inputGone_ = true;  // the terminal hung up
  }
}

bool TerminalConsole::KeyWaiting() {
  if (!keys_.empty()) return true;
  ReadAvailable(0);
  // An ESC alone may be the Esc key or the start of a sequence: the rest of
  // a sequence follows at once, so a short wait tells them apart.
  while (keys_.empty() && !decoder_.pending.empty()) {
    const int64_t left = kEscapeWaitMs - (MonotonicMs() - pendingSinceMs_);
    if (left <= 0 || inputGone_) {
      DecodeKeyTimeout(decoder_, keys_);
      break;
    }
    ReadAvailable(static_cast<int>(left));
  }
  return !keys_.empty();
}

uint8_t TerminalConsole::ReadKey() {
  while (!KeyWaiting()) {
    // A terminal that is gone gives Esc rather than leaving the door waiting.
    if (inputGone_) return 27;
    ReadAvailable(100);
  }
  const uint8_t k = keys_.front();
  keys_.pop_front();
  return k;
}

void TerminalConsole::PlainWrite(std::string_view bytes, uint8_t attr) {
  Console::PlainWrite(bytes, attr);
  if (Resumed()) return;
  // The terminal shows the glyphs; only the teletype controls act as such.
  WriteAll(TeletypeTextAsUtf8(bytes));
}

void TerminalConsole::Beep() { WriteRaw(outFd_, "\a", 1); }

void ShowConsoleBeforeWait() {
  if (auto* term = dynamic_cast<TerminalConsole*>(Sys().console)) term->Draw();
}
