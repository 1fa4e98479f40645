// Drives the output pipeline on the real Linux platform for an end-to-end
// comparison: the caller is on the link DOORLINK names (a socket), the local
// console is headless. Writes a fixed screen of colour codes, moves, clears
// and repeats, then dumps the local cells.
//
//   tool_pipeline ansi|avatar DUMPFILE
//
// The dump: 25 rows of 80 (character, attribute) pairs, then the cursor
// column and row, one byte each.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/hooks.h"
#include "door/session.h"
#include "input/link.h"
#include "output/device.h"
#include "output/terminal.h"
#include "platform/platform.h"
#include "tests/support/started_door.h"

namespace {

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// What every caller gets: colour codes only.
void CommonScreen() {
  ClearScreen();
  Write("`y2:`x10:`f14:`b1:Hello, `f15:world`f7:`b0:!");
  Write("`y4:`x1:`f10:Line A\r\n`f12:Line B\r\n");
  Write("`g40,+1:`f11:relative `h:bright`l: low");
  Write("`y8:`x5:`f6:`d196,30:`f7:`d45,2:");
  Write("`y9:`x5:`f13:`b4:red background`e:");
  Write("`b0:`f7:`y10:`x40:`f20:blinking`f7: steady");
  Write("`y12:");
  Write("`C:`f14:A centred line");
  Write("`y13:`x3:abcdef`x-3:X`y-1:Y");
  Write("`y14:`x1:abcd\b\bZ");
  Write("`y15:`x70:`f9:`b2:end col`b0:`f7:");
}

void AnsiScreen() {
  Write("`y16:`x1:\x1b[1;32mgreen\x1b[0m \x1b[44mblue bg\x1b[0m plain");
  Write("\x1b[19;5Hpositioned\x1b[2A up\x1b[3C>");
  Write("\x1b[20;1Hsaved `f12:red");
  Write("\x1b[21;1H\x1b[33;41mclear to end\x1b[K\x1b[0m");
}

void AvatarScreen() {
  Write(B({22, 8, 18, 5}), "positioned", B({22, 3, 22, 3, 22, 6}), "up");
  Write(B({22, 8, 16, 1, 22, 1, 0x1E}), "yellow on blue", B({22, 1, 7}), " ", B({25, '*', 12}));
  Write(B({22, 8, 21, 1, 22, 1, 0x4E}), "clear to end", B({22, 7, 22, 1, 7}));
}

void ScrollingTail() {
  Write("`y23:`x1:`f7:`b0:");
  for (int i = 1; i <= 3; ++i) WriteLine("scrolled line ", i);
  Write("`y3:`x60:`f14:done`f7:");
}

bool Dump(const char* path) {
  Console& c = *Sys().console;
  std::string out;
  for (int y = 1; y <= kScreenRows; ++y)
    for (int x = 1; x <= kScreenColumns; ++x) {
      out.push_back(static_cast<char>(c.At(x, y).ch));
      out.push_back(static_cast<char>(c.At(x, y).attr));
    }
  out.push_back(static_cast<char>(c.WhereX()));
  out.push_back(static_cast<char>(c.WhereY()));
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "ansi") != 0 && std::strcmp(argv[1], "avatar") != 0)) {
    std::fprintf(stderr, "usage: tool_pipeline ansi|avatar DUMPFILE\n");
    return 2;
  }
  const bool avatar = std::strcmp(argv[1], "avatar") == 0;
  InstallLinuxPlatform();
  InstallDoorHooks();
  static HeadlessConsole headless;
  Sys().console = &headless;

  MakeDoorStarted({.ansi = !avatar, .avatar = avatar});

  CommonScreen();
  if (avatar)
    AvatarScreen();
  else
    AnsiScreen();
  ScrollingTail();

  LinkDrain();
  if (!Dump(argv[2])) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
