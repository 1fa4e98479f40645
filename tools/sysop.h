// The sysop tool: subcommands that make a test BBS and inspect or moderate
// the request file. Each returns the process's exit status (0 or 1).
#pragma once

#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

// make-bbs DIR [options]: a small RA system for a local or remote caller.
int MakeBbsCommand(const Arguments& args);
// list [--json] [FILE]: the stored board as text or JSON.
int ListCommand(const Arguments& args);
// remove ROW [REPLY] [FILE]: takes a request, or one of its replies, off.
int RemoveCommand(const Arguments& args);
// clear [FILE]: empties the board.
int ClearCommand(const Arguments& args);
// check [FILE]: reports damage; exit status 2 when there is some.
int CheckCommand(const Arguments& args);
// repair [FILE]: mends what check reports, keeping every good record.
int RepairCommand(const Arguments& args);
// monitor [NODE] [DIR]: the sysop's screen and keyboard of a door of that
// system without one.
int MonitorCommand(const Arguments& args);
// history [--json] [DIR]: the board's history, newest last.
int HistoryCommand(const Arguments& args);

// What is wrong with a request file's bytes, one line per finding.
std::vector<std::string> BoardDamage(const std::string& bytes);
// The directory of a file named BELVANO.DAT (whose lock lives beside it);
// false for any other name.
bool LockableDirectory(const std::string& path, std::string& directory);

// One line on standard error, prefixed with the tool's name; returns 1.
int Fail(const std::string& message);
// The tool's own directory with its trailing separator.
std::string ToolDirectory();
// A board file named on the command line (a file or a directory), or the
// one in BELVANO_DIR, or the one beside the tool.
std::string BoardFilePath(const std::string& given);

// The arguments [--json] [FILE] of `command`; false, with the exit status
// and a line said, for any other.
bool JsonAndFileArguments(const std::string& command, const Arguments& args, bool& json,
                          std::string& given, int& status);

// The whole regular file; false, with the reason, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why);

// The CP437 bytes as UTF-8 glyphs, for the sysop's terminal.
std::string Cp437ToUtf8(const std::string& bytes);
// A JSON string of CP437 text: glyphs as UTF-8, quotes, backslashes and
// control characters escaped.
std::string JsonString(const std::string& cp437);
// "1 request", "2 requests".
std::string CountOf(size_t n, const std::string& noun);
// Who changes the board, as the history names the tool and its user.
std::string ToolWho();
