// history: the board's history as the sysop reads it, oldest first, the
// rotated file before the current one.
#include <filesystem>
#include <iostream>

#include "board/history.h"
#include "tools/sysop.h"

namespace {

struct HistoryRead {
  std::vector<HistoryEntry> entries;
  size_t unreadable = 0;  // lines that are no history lines
};

// The entries of one history file; a missing file has none.
bool ReadHistoryFile(const std::string& path, HistoryRead& read, std::string& why) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return true;
  std::string bytes;
  if (!ReadWholeFile(path, bytes, why)) {
    why = "cannot open " + path + ": " + why;
    return false;
  }
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    HistoryEntry e;
    if (ParseHistoryLine(rest.substr(0, end), e))
      read.entries.push_back(e);
    else
      ++read.unreadable;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
}

void PrintText(const std::vector<HistoryEntry>& entries) {
  for (const HistoryEntry& e : entries) {
    std::string line = e.When + "  " + e.Where + "  " + e.Action + "  ";
    line += e.Name.empty() ? Cp437ToUtf8(e.Text) : Cp437ToUtf8(e.Name) + ": " + Cp437ToUtf8(e.Text);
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
  const std::string directory =
      std::filesystem::path(BoardFilePath(given)).parent_path().string() + "/";
  HistoryRead read;
  std::string why;
  if (!ReadHistoryFile(directory + std::string(kOldHistoryName), read, why) ||
      !ReadHistoryFile(directory + std::string(kHistoryName), read, why))
    return Fail("history: " + why);
  if (read.unreadable > 0)
    Fail("history: " + CountOf(read.unreadable, "line") + " in " + directory +
         std::string(kHistoryName) + " not understood, left out");
  if (json)
    PrintJson(read.entries, directory);
  else if (read.entries.empty())
    std::cout << directory << ": no history yet\n";
  else
    PrintText(read.entries);
  return 0;
}
