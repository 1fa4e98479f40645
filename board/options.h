// The board's start-up: options from the command line, the caller's name
// from EXITINFO.BBS, the door's own directory, and the run sequence that
// drives everything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zaru/door.h"

using zaru::DropFileRequest;

// The options, filled once at start-up and read-only afterwards.
struct BoardOptionsRecord {
  int16_t HighlightBackground = 1;  // background of the selected caption
  int16_t CaptionForeground = 7;    // foreground of all four captions
  int16_t TickMs = 130;             // pause between two animation steps
  bool NoAnimation = false;         // "-D": the captions stand still
  bool UseHandle = false;           // "-H": show the handle, not the name
  int16_t MenuRow = 22;             // row of the menu, banner and prompts
  DropFileRequest Drop;             // "--dropfile", "--minutes" and the node argument
};
extern BoardOptionsRecord BoardOptions;

// The name written into every request the caller adds (at most 26).
extern std::string BoardName;
// Prefix of BELVANO.DAT and belvano.ans: empty or ending in a separator.
extern std::string DoorDirectory;

// Capacities of the board's short strings.
constexpr size_t kBoardNameCapacity = 35;
constexpr size_t kBoardNameShown = 26;
constexpr size_t kDoorDirectoryCapacity = 255;

// Option bounds and their replacement values.
constexpr int16_t kHighestBackground = 7, kBackgroundFallback = 1;
constexpr int16_t kHighestForeground = 15, kForegroundFallback = 7;
constexpr int16_t kHighestMenuRow = 23, kMenuRowFallback = 22;
constexpr int16_t kLowestTickMs = 100, kHighestTickMs = 200, kTickMsFallback = 130;

// Optional sign, then decimal digits or "$" and hexadecimal digits; any
// other text (the empty one too, or a value outside 16 bits) reads as 0.
int16_t ReadSignedNumber(std::string_view text);
// The number text of a letter argument (B, F, Y or S), worked out from the
// argument as the option rules say.
std::string OptionNumberText(std::string_view argument);
// --help and --version answered on standard output (status 0), an unknown
// option starting with "--" refused in one line (status 1); -1 when the
// door is to run. Every other argument is the run's.
constexpr int kUnknownOptionStatus = 1;
int AnswerProgramOptions(const std::vector<std::string>& arguments);
// Applies the arguments, first to last, to BoardOptions.
void ReadCommandLine(const std::vector<std::string>& arguments);

// The copy of EXITINFO.BBS the board reads for the caller's name.
constexpr size_t kExitInfoSize = 2363;
constexpr size_t kExitInfoUserName = 241;
constexpr size_t kExitInfoUserHandle = 507;
// Finds EXITINFO.BBS through RA, else in the current directory, and reads
// its record; when neither opens: the five lines and errorlevel 1.
std::string ReadBoardExitInfo();
// The caller's record: EXITINFO.BBS or the one built from DOOR32.SYS, as
// ChooseCallerDrop chooses; ends the door when neither exists.
std::string ReadCallerRecord();
// BoardName from the record's name or handle.
void ChooseBoardName(const std::string& exitInfo);
// DoorDirectory from the program's path.
void FindDoorDirectory();

// Who the board is for the kit: its name and version, its log, its
// environment variables (BELVANO_*).
zaru::Identity BoardIdentity();

// Steps 2 to 16 of the run: never returns.
[[noreturn]] void RunBoard(const std::vector<std::string>& arguments);

// Program-start state again (tests): options, name, directory, and every
// other board module's state.
void ResetBoard();
// Every module of the program at program start (tests, fuzzers).
void ResetProgramState();
