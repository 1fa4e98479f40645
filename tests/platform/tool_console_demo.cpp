// Shows the console at work: a coloured pattern and a CP437 box, then every
// key pressed as its PC code, until 'q'. Run it in a terminal.
#include <cstdio>
#include <string>

#include "platform/linux.h"
#include "platform/terminal_console.h"

namespace {

void Text(Console& c, int x, int y, std::string_view s, uint8_t attr) {
  for (char ch : s) c.At(x++, y) = Cell{static_cast<uint8_t>(ch), attr};
}

// A double-line box with a title, in CP437's box-drawing characters.
void Box(Console& c, int left, int top, int right, int bottom, uint8_t attr) {
  for (int x = left + 1; x < right; ++x) c.At(x, top) = c.At(x, bottom) = Cell{0xCD, attr};
  for (int y = top + 1; y < bottom; ++y) c.At(left, y) = c.At(right, y) = Cell{0xBA, attr};
  c.At(left, top) = Cell{0xC9, attr};
  c.At(right, top) = Cell{0xBB, attr};
  c.At(left, bottom) = Cell{0xC8, attr};
  c.At(right, bottom) = Cell{0xBC, attr};
}

void Pattern(Console& c) {
  c.ClearWindow(0x07);
  // All 128 foreground/background pairs without blink, then the blink bit.
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg)
      c.At(3 + fg * 2, 2 + bg) = c.At(4 + fg * 2, 2 + bg) =
          Cell{0xDB, static_cast<uint8_t>(bg * 16 + fg)};
  for (int fg = 0; fg < 16; ++fg) c.At(3 + fg * 2, 10) = Cell{'*', static_cast<uint8_t>(0x80 | fg)};
  Box(c, 40, 2, 77, 10, 0x1E);
  for (int y = 3; y < 10; ++y) Text(c, 41, y, std::string(36, ' '), 0x1E);
  Text(c, 42, 3, "Belvano console", 0x1F);
  Text(c, 42, 5, "\xb0\xb1\xb2\xdb \xda\xc4\xc2\xbf \xc3\xc5\xb4 \xc0\xc1\xd9", 0x1B);
  Text(c, 42, 6, "\x01\x02\x03\x04\x05\x06 \x10\x11\x18\x19\x1a\x1b \x7f \xe1\xe3\xe6", 0x1A);
  Text(c, 42, 8, "Keys show as PC codes; q quits", 0x1E);
  Text(c, 3, 12, "Keys:", 0x0E);
  c.SetWindow(3, 13, 78, 24);
}

void ShowKey(Console& c, uint8_t key, uint8_t scan, bool extended) {
  const std::string line = extended ? "0 " + std::to_string(scan) : std::to_string(key);
  for (char ch : line + "\r\n") c.WriteChar(static_cast<uint8_t>(ch), extended ? 0x0B : 0x0A);
}

}  // namespace

int main() {
  InstallLinuxPlatform();
  InstallSignalHandlers(nullptr);
  Console& c = *Sys().console;
  Pattern(c);
  c.Resume();
  const char* why = "q pressed";
  for (;;) {
    if (TakePendingSignal() != OutsideSignal::None) {
      why = "outside signal";
      break;
    }
    if (!c.KeyWaiting()) {
      c.Refresh();
      Sys().clock->IdleWait(1000, c.InputFd(), -1);
      continue;
    }
    const uint8_t key = c.ReadKey();
    if (key == 0) {
      ShowKey(c, 0, c.ReadKey(), true);
    } else {
      ShowKey(c, key, 0, false);
      if (key == 'q') break;
    }
    c.Refresh();
  }
  c.Suspend();
  std::printf("console demo ended: %s\n", why);
  return 0;
}
