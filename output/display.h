// File display: the variant search, 128-byte blocks, stop keys, paging and
// the more prompt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os.h"

// True from the start of an outer display to its end.
extern bool InDisplay;
// The paging flag of the most recent display.
extern bool DisplayPaging;

// Results of DisplayFile besides the key taken at the end.
constexpr uint8_t kDisplayShown = 0;
constexpr uint8_t kDisplayNotFound = 1;
constexpr uint8_t kDisplayStoppedAtPrompt = 2;

// Bytes written at a time (one chunk of the output device), and read from
// the file at a time.
constexpr long kDisplayBlockSize = 128;
constexpr long kDisplayReadSize = 65536;
// Displays open at once at most: a file that shows itself stops there.
constexpr int kDisplayNestingMax = 8;
// The more prompt: its keys (continue, stop, non-stop), a separator, the text.
constexpr const char* kBuiltInMorePrompt = "YN= Continue? [Yes/no/=]";
constexpr int kMorePromptText = 68;
constexpr size_t kMorePromptMax = 80;
// The stop keys and paging of a file shown by a text's Ctrl-K "!" when no
// display is running.
constexpr const char* kCodeDisplayStopKeys = "sS";

// Shows a file: 0 shown to its end (or stopped, when nested), 1 no file
// opened, 2 stopped at the more prompt, otherwise the key that stopped it.
uint8_t DisplayFile(std::string_view name, std::string_view stopKeys, bool paging);
// The same for a name that a displayed text gave with Ctrl-K "!": it opens
// only files below the directories the variant search uses.
uint8_t DisplayFileFromCode(std::string_view name, std::string_view stopKeys, bool paging);

// Opens the display file for `name` (the exact name, or the first variant of
// the search); returns the path opened, or the empty text when none opened.
// `fromCode` confines the name to the search directories, symlinks
// included.
std::string OpenDisplayFile(std::string_view name, bool fromCode, DosFile& file);

// StopKeys := s, then (unless local) waits until everything sent has left.
void SetStopKeys(std::string_view s);
// True when a stop key was pressed (any key, when there are no stop keys).
bool StopRequested();
// Waits for the stop key, takes it, drops what is still queued for the
// caller and clears the stop keys.
uint8_t WaitStopKey();

// Trims 00h, 09h, 20h and FFh from both ends and appends "\" unless the
// text is then empty or ends in ":", "\" or "/".
std::string AddBackslash(std::string_view t);

// Program-start state again (tests).
void ResetDisplay();
