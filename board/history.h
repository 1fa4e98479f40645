// The board's history: BELVANO.HIS beside BELVANO.DAT, one line per add,
// reply, removal, clear and repair, appended under the board's save lock.
// BELVANO.DAT has no room for when, where and by whom; this file has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr std::string_view kHistoryName = "BELVANO.HIS";
// The history before its last rotation (one old file is kept).
constexpr std::string_view kOldHistoryName = "BELVANO.HIS.1";
// A history that has reached this size is rotated before the next line.
constexpr long kHistoryRotateBytes = 1 << 20;

// One line of the history. Texts are CP437 bytes, as the board stores them.
struct HistoryEntry {
  std::string When;     // local time, ISO 8601: 2027-01-03T13:45:12
  std::string Where;    // "node 3", or "belvano-sysop jane" for the tool
  std::string Action;   // add, reply, remove, remove-reply, clear, repair
  std::string Name;     // the caller who wrote it (removals: the request's)
  std::string Text;     // the request or reply, or what a clear or repair did
  std::string Request;  // reply, remove-reply: the request it belongs to
};

// The local time now (the installed clock) in the form of HistoryEntry::When.
std::string HistoryTime();
// An entry as its line: the six fields separated by tabs, ended by a line
// feed; a backslash and every control byte inside a field escaped (\\, \t,
// \n, \r, \xHH), so that any text parses back.
std::string HistoryLine(const HistoryEntry& entry);
// Parses one line (without its line feed); false when it is no history line.
bool ParseHistoryLine(std::string_view line, HistoryEntry& entry);
// Appends the entries to the history in `directory` (empty or ending in a
// separator), rotating it first when it has grown to kHistoryRotateBytes;
// never through a link planted under its name. The caller holds the board's
// save lock. A file it creates gets the owner and mode of the directory when
// `strict` (the tool); false, with `why` naming the file, when it cannot.
bool AppendHistory(const std::string& directory, const std::vector<HistoryEntry>& entries,
                   bool strict, std::string& why);
// The same with the lines already built (HistoryLine), so that a caller
// can make them before it takes the lock.
bool AppendHistoryLines(const std::string& directory, const std::string& lines, bool strict,
                        std::string& why);
