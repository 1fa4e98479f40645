// The run sequence: from the command line to the errorlevel.
#include "board/forms.h"
#include "board/menu.h"
#include "board/options.h"
#include "board/screen.h"
#include "board/store.h"
#include "door/exit.h"
#include "door/hooks.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/colour_codes.h"
#include "output/device.h"
#include "output/display.h"
#include "output/local_terminal.h"

namespace {
constexpr std::string_view kScreenFileName = "belvano.ans";
constexpr int kStatusLineOff = 10, kStatusLineFirstPage = 1;
}  // namespace

void RunBoard(const std::vector<std::string>& arguments) {
  // 2.
  SetUpCaptionRings();
  // 3.
  BoardOptions = BoardOptionsRecord{};
  // 4.
  ReadCommandLine(arguments);
  // 5.
  ChooseBoardName(ReadCallerRecord());
  // 6. A host without RA files has no BBS log for us: the door keeps its own.
  FindDoorDirectory();
  DoorSession.HomeDirectory = DoorDirectory;
  if (DoorSession.Door32Session) DoorSession.OwnLogPath = DoorDirectory + "BELVANO.LOG";
  LoadBoard(DoorDirectory);
  // 7.
  DoorStart();
  // 8.
  StatusLine(kStatusLineOff);
  // 9. A missing screen file is no error.
  DisplayFile(DoorDirectory + std::string(kScreenFileName), "s", false);
  // 10.
  LinkDrain();
  DoorDelay(700);
  // 11.
  ShowBanner(BoardOptions.MenuRow);
  // 12.
  LinkDrain();
  FadeInRequestList();
  LinkDrain();
  DoorDelay(300);
  // 13.
  RunMainMenu();
  // 14.
  SaveBoard();
  // 15.
  StatusLine(kStatusLineFirstPage);
  // 16.
  EndDoor(0);
}

void ResetProgramState() {
  ResetDoorSession();
  ResetDoorExit();
  ResetKit();
  ResetLink();
  ResetKeys();
  ResetWatchdogs();
  ResetOutput();
  ResetLocalTerminal();
  ResetColourCodes();
  ResetDisplay();
  ResetBoard();
  // As door init leaves them: the layers below reach the door through these.
  InstallDoorHooks();
}

void ResetBoard() {
  BoardOptions = BoardOptionsRecord{};
  BoardName.clear();
  DoorDirectory.clear();
  ResetStore();
  ResetScreen();
  ResetMenu();
  ResetForms();
}
