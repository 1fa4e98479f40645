// The sysop-side services of the door: status line, log, node files,
// language texts, external commands and the sysop's hotkeys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "session/status_fields.h"

// ---- Status line (door/kit_status.cpp) ----

// n = 1..10 shows page n on rows 24-25 (the window is rows 1-23; page 10
// blanks both rows and gives back all 25 rows). n = 11..20 redraws page
// n - 10; asking for the page already showing does nothing. The page shown
// is kept in the record's StatusPage.
void StatusLine(int n);
// The page drawn now; 0 before the first draw.
int StatusPageShown();
// A cell of the door's own screen, as the caller has it: the console's, or,
// on the rows a status page covers, the cell it covers (put back when the
// status line goes off).
Cell DoorScreenCell(int x, int y);

// The sysop's paging setting (Alt-O), shown on page 1.
enum class SysopPaging { ByHours, On, Off };
extern SysopPaging SysopPagingMode;

// ---- Log and node files (door/kit_log.cpp) ----

// Appends one line to the BBS log (errors ignored).
void WriteLog(std::string_view text);
// The line WriteLog appends for `text` (without the line end).
std::string LogLine(std::string_view text);
// LogPath upper-cased, its first "*N" replaced by the node number.
std::string LogFilePath();

// The node-file directory: CONFIG.RA offset 3027 by the path rule, or the
// system directory when that is empty.
std::string NodeFileDirectory();
// What other nodes see the caller doing (UserDoes.<node>, multi-node only).
// Also puts the caller's handle and city into the caller's USERON.BBS
// record, with the in-a-door status.
void SetUserDoes(std::string_view text);
void CopyCallerToUserOn();
void ClearUserDoes();
// Shows and deletes NODE<n>.RA (multi-node only); runs after every clear.
void ShowNodeMessages();

// ---- Language texts (door/kit_language.cpp) ----

constexpr const char* kNoLanguageWarning =
    "WARNING: Unable to open any .RAL file. Some text may be suppressed!";

// Loads the caller's language (LANGUAGE.RA and its .RAL file) at door start.
void LoadLanguage();
// Closes the language file (door exit).
void CloseLanguage();
// Text number n of the caller's language; built-in English otherwise.
std::string LangText(int n);
// The English text built in for n; empty when there is none.
std::string BuiltInText(int n);
// Name (String[20] at 0) and text directory (offset 144) of the LANGUAGE.RA
// record loaded at start; empty when none was loaded.
std::string LanguageName();
std::string LanguageTextPath();
// True while a .RAL file is open.
bool LanguageFileOpen();

// ---- External commands (door/kit_external.cpp) ----

// What a command line's *-codes asked for besides their values.
struct ExternalCommand {
  std::string line;             // the command line for the shell
  bool keepPortOpen = false;    // *H
  bool clearWantsChat = false;  // *#
  std::string statusText;       // *U<text>: what other nodes see meanwhile
};
// Expands the *-codes of `command`; values are quoted for the shell.
ExternalCommand ExpandCommand(std::string_view command);
// Quotes `value` for the shell unless it holds only harmless characters.
std::string ShellQuote(std::string_view value);
// The command interpreter: COMSPEC, else SHELL, else /bin/sh.
std::string CommandInterpreter();

// Runs a command line with the RA *-codes: the record is written back
// before and re-read after, the link closed (unless *H) and reopened.
void RunExternal(std::string_view command);
// The same for the sysop's own shell in the terminal of the tool attached
// to a console without one (the node monitor); false when it did not run.
bool RunSysopShellElsewhere();
// Paints the caller's whole screen (up to the last output row) from the
// local cells, cursor and colours included: after an outside program may
// have written over it (the sysop's shell and commands). An ANSI or AVATAR
// caller only; a teletype has no screen to paint.
void RepaintCallerScreen();

// The texts shown around the sysop shell (set by door start).
extern std::string ShellWaitText, ShellBackText;

// ---- Sysop keys (door/kit_keys.cpp) ----

// Fills the sysop functions into the hotkey table (door init).
void InstallSysopHotkeys();

// One LIMITS.RA record's use for the door.
struct LimitsEntry {
  bool found = false;
  uint16_t security = 0;
  int16_t timeLimit = 0;       // minutes a day
  uint16_t downloadLimit = 0;  // KB a day at the call's speed
};
// The record for `level` (exact, else the last one below) in LIMITS.RA of
// the system directory, with the speed column for `baud` (0 = local).
LimitsEntry LookUpLimits(uint16_t level, uint16_t baud);
// Alt-S's work once the level is known: security, time left and the
// download limit.
void SetSecurityLevel(uint16_t level);
// Alt-L's work: security 0, the time used up, logged, hung up, ended.
[[noreturn]] void LockOutCaller();
// Asks the sysop on row 25 for up to `maxLength` characters of `allowed`
// (Backspace edits, Enter takes, ESC cancels: false); local keys only.
bool AskOnStatusLine(std::string_view prompt, std::string_view allowed, size_t maxLength,
                     std::string& answer);
// Asks for one key of `keys` on row 25; 0 when ESC cancels.
uint8_t AskKeyOnStatusLine(std::string_view prompt, std::string_view keys);
// Redraws the page showing after a value on it changed.
void RedrawStatusLine();

// Program-start state again (tests).
void ResetKit();
// Parts of ResetKit, one per file.
void ResetStatusLine();
void ResetLanguage();
void ResetSysopKeys();
