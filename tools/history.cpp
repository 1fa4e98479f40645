// history: the board's history as the sysop reads it, oldest first, the
// rotated file before the current one.
#include <iostream>

#include "board/history.h"
#include "tools/sysop.h"
#include "zaru/door.h"

namespace {

// Reads the rotated and the current history file into one list and prints it as text or JSON. Both
// reads add to the same HistoryRead, so the order of the calls is the order of the output. Lines
// that do not parse are counted instead of ending the command, and the count is reported before
// the entries.
struct HistoryRead {
  std::vector<HistoryEntry> entries;
  size_t unreadable = 0;  // lines that are no history lines
};

// The entries of one history file; a missing file has none.
bool ReadHistoryFile(const std::string& directory, std::string_view name, HistoryRead& read,
                     std::string& why) {
  std::string bytes;
  zaru::SharedTrouble trouble;
  if (!zaru::ReadShared({directory, std::string(name)}, bytes, trouble)) {
    why = trouble.Text();
    return false;
  }
  for (const std::string& line : zaru::Lines(bytes)) {
    HistoryEntry e;
    if (ParseHistoryLine(line, e))
      read.entries.push_back(e);
    else
      ++read.unreadable;
  }
  return true;
}

void PrintText(const std::vector<HistoryEntry>& entries) {
  for (const HistoryEntry& e : entries) {
    std::string line = e.When + "  " + e.Where + "  " + e.Action + "  ";
    // Entries without a name, such as those of repair and clear, show their text alone.
    line += e.Name.empty() ? Cp437ToUtf8(e.Text) : Cp437ToUtf8(e.Name) + ": " + Cp437ToUtf8(e.Text);
    // Set for a removed reply, to show which request it belonged to.
    if (!e.Request.empty()) line += "  (on \"" + Cp437ToUtf8(e.Request) + "\")";
    std::cout << line << "\n";
  }
}

void PrintJson(const std::vector<HistoryEntry>& entries, const std::string& directory) {
  std::string out = "{\"directory\": " + JsonString(directory) + ", \"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) {
    const HistoryEntry& e = entries[i];
    out += i > 0 ? ", " : "";
    out += "{\"time\": " + JsonString(e.When) + ", \"by\": " + JsonString(e.Where) +
           ", \"action\": " + JsonString(e.Action) + ", \"name\": " + JsonString(e.Name) +
           ", \"text\": " + JsonString(e.Text) + ", \"request\": " + JsonString(e.Request) + "}";
  }
  std::cout << out << "]}\n";
}

}  // namespace

int HistoryCommand(const Arguments& args) {
  bool json = false;
  std::string given;
  int status = 0;
  if (!JsonAndFileArguments("history", args, json, given, status)) return status;
  // The directory of the board: the history lives beside BELVANO.DAT.
  std::string directory;
  // The result is ignored on purpose: reading needs no lock, so a file of another name will do,
  // and directory is filled either way.
  LockableDirectory(BoardFilePath(given), directory);
  // Only for messages and JSON; the reads below use the directory as it is, even when empty.
  const std::string shown = directory.empty() ? "./" : directory;
  HistoryRead read;
  std::string why;
  // The old file must be read first to keep the oldest entries on top. A failure in either ends
  // the command before any entry is printed.
  if (!ReadHistoryFile(directory, kOldHistoryName, read, why) ||
      !ReadHistoryFile(directory, kHistoryName, read, why))
    return Fail("history: " + why);
  // Reported through Fail, but its result is dropped: the readable entries are still printed and
  // the status stays 0.
  if (read.unreadable > 0)
    Fail("history: " + CountOf(read.unreadable, "line") + " in " + shown +
         std::string(kHistoryName) + " not understood, left out");
  if (json)
    PrintJson(read.entries, shown);
  else if (read.entries.empty())
    std::cout << shown << ": no history yet\n";
  else
    PrintText(read.entries);
  return 0;
}
