// The run sequence: from the command line to the errorlevel.
#include "board/forms.h"
#include "board/menu.h"
#include "board/options.h"
#include "board/screen.h"
#include "board/store.h"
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
  // 6. (A host without RA files has no BBS log for us: the kit keeps the
  // board's own, BELVANO.LOG, in this directory; a monitor attaches to this
  // system's node only.)
  FindDoorDirectory();
  LoadBoard(DoorDirectory);
  // 7.
  zaru::Open();
  // 8.
  zaru::StatusLine(kStatusLineOff);
  // 9. A missing screen file is no error.
  zaru::ShowFile(DoorDirectory + std::string(kScreenFileName), "s", false);
  // 10.
  zaru::WaitSent();
  zaru::Pause(700);
  // 11.
  ShowBanner(BoardOptions.MenuRow);
  // 12.
  zaru::WaitSent();
  FadeInRequestList();
  zaru::WaitSent();
  zaru::Pause(300);
  // 13.
  RunMainMenu();
  // 14.
  SaveBoard();
  // 15.
  zaru::StatusLine(kStatusLineFirstPage);
  // 16.
  zaru::End(0);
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
