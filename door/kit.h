// The sysop-side services of the door: status line, log, node files,
// language texts, external commands and the sysop's hotkeys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// n = 1..10 shows page n on rows 24-25 (the window is rows 1-23; page 10
// blanks both rows and gives back all 25 rows). n = 11..20 redraws page
// n - 10; asking for the page already showing does nothing. The page shown
// is kept in the record's StatusPage.
void StatusLine(int n);

// Appends one line to the BBS log (errors ignored).
void WriteLog(std::string_view text);

// What other nodes see the caller doing (UserDoes.<node>, multi-node only).
void SetUserDoes(std::string_view text);
void ClearUserDoes();

// Loads the caller's language (LANGUAGE.RA and its .RAL file) at door start.
void LoadLanguage();
// Closes the language file (door exit).
void CloseLanguage();
// Text number n of the caller's language; built-in English otherwise.
std::string LangText(int n);
// Name (String[20] at 0) and text directory (offset 144) of the LANGUAGE.RA
// record loaded at start; empty when none was loaded.
std::string LanguageName();
std::string LanguageTextPath();

// Shows and deletes NODE<n>.RA (multi-node only); runs after every clear.
void ShowNodeMessages();

// Runs a command line with the RA *-codes: the record is written back
// before and re-read after, the link closed (unless *H) and reopened.
void RunExternal(std::string_view command);

// The texts shown around the sysop shell (set by door start).
extern std::string ShellWaitText, ShellBackText;

// Fills the sysop functions into the hotkey table (door init).
void InstallSysopHotkeys();

// Program-start state again (tests).
void ResetKit();
