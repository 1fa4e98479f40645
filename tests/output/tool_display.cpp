// Shows one display file to a caller on the link that DOORLINK names, with a
// headless local console, and then writes the local screen's cells to a
// file, so that a test can compare them with the caller's screen.
//
//   tool_display PROGDIR NAME ansi|avatar|plain CELLSFILE
//
// CELLSFILE gets 25 lines of 80 cells, each cell two bytes in hex (character,
// attribute), then a line "result N".
#include <cstdio>
#include <cstring>
#include <string>

#include "door/hooks.h"
#include "door/session.h"
#include "input/link.h"
#include "output/device.h"
#include "output/display.h"
#include "output/terminal.h"
#include "platform/platform.h"
#include "tests/support/started_door.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PROGDIR NAME ansi|avatar|plain CELLSFILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  InstallLinuxPlatform();
  InstallDoorHooks();
  DoorSession.ProgramDirectory = AddBackslash(argv[1]);
  DoorSession.ExitInfo.SetWord(ExitInfoRecord::kScreenLength, 25);
  if (Sys().serial->Init(0) != kFossilSignature) {
    std::fprintf(stderr, "link: %s\n", Sys().serial->Error().c_str());
    return 3;
  }
  TextAttribute = SentAttribute = 7;
  MakeDoorStarted({.ansi = mode == "ansi" || mode == "avatar",
                   .avatar = mode == "avatar",
                   .statusPage = 0,
                   .openLink = false});

  const uint8_t result = DisplayFile(argv[2], "", false);
  LinkDrain();

  std::FILE* out = std::fopen(argv[4], "w");
  if (!out) return 4;
  const Console& screen = *Sys().console;
  for (int y = 1; y <= kScreenRows; ++y) {
    for (int x = 1; x <= kScreenColumns; ++x)
      std::fprintf(out, "%02x%02x", screen.At(x, y).ch, screen.At(x, y).attr);
    std::fputc('\n', out);
  }
  std::fprintf(out, "result %d\n", result);
  std::fclose(out);
  RestoreConsoleOutput();
  Sys().serial->Deinit();
  return 0;
}
