// The run sequence: from the command line to the errorlevel.
#include "board/forms.h"
#include "board/menu.h"
#include "board/options.h"
#include "board/screen.h"
#include "board/store.h"
#include "door/exit.h"
#include "door/kit.h"
#include "door/session.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/display.h"
#include "platform/monitor.h"
#include "zaru/door.h"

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
  MonitorSystemKnown(DoorDirectory);  // a monitor attaches to this system's node only
  if (DoorSession.Door32Session) DoorSession.OwnLogPath = DoorDirectory + BoardIdentity().logName;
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

zaru::Identity BoardIdentity() {
  zaru::Identity identity;
  identity.name = "Belvano";
  identity.version = BELVANO_VERSION;
  identity.logName = "BELVANO.LOG";
  identity.envPrefix = "BELVANO";
  return identity;
}

namespace {
// The board's names hold from program start, before main's first
// statement, in every program built on the board (the tests too).
[[maybe_unused]] const bool kBoardIdentitySet = (zaru::SetIdentity(BoardIdentity()), true);
}  // namespace

void ResetProgramState() {
  zaru::ResetKitState();
  zaru::SetIdentity(BoardIdentity());
  ResetBoard();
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
