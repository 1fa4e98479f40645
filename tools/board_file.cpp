// list and remove: the stored board as the sysop sees it.
#include <cstdio>
#include <iostream>

#include "board/store.h"
#include "platform/os.h"
#include "tools/sysop.h"

namespace {

void PrintText(const RequestTableRecord& t) {
  std::printf("%-4s %-26s  %-43s  %s\n", "ROW", "NAME", "REQUEST", "REPLIES");
  for (int k = 1; k <= t.Count; ++k) {
    // Pads by characters, not by UTF-8 bytes.
    auto padded = [](const std::string& s, size_t w) {
      return Cp437ToUtf8(s) + std::string(s.size() < w ? w - s.size() : 0, ' ');
    };
    std::printf("%-4d %s  %s  %d\n", k, padded(t.Name[k], 26).c_str(),
                padded(t.Request[k], 43).c_str(), t.ReplyCount[k]);
    for (int i = 1; i <= t.ReplyCount[k]; ++i)
      std::printf("     %2d. %s\n", i, Cp437ToUtf8(t.Replies[k][i]).c_str());
  }
}

void PrintJson(const RequestTableRecord& t, const std::string& path) {
  std::string out = "{\"file\": " + JsonString(path) + ", \"requests\": [";
  for (int k = 1; k <= t.Count; ++k) {
    out += k > 1 ? ", " : "";
    out += "{\"row\": " + std::to_string(k) + ", \"name\": " + JsonString(t.Name[k]) +
           ", \"request\": " + JsonString(t.Request[k]) + ", \"replies\": [";
    for (int i = 1; i <= t.ReplyCount[k]; ++i) {
      if (i > 1) out += ", ";
      out += JsonString(t.Replies[k][i]);
    }
    out += "]}";
  }
  std::cout << out << "]}\n";
}

bool ParseNumber(const std::string& text, int& n) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  n = std::stoi(text);
  return true;
}

struct Removal {
  int row = 0, reply = 0;
  bool done = false;
  // What went, as the sysop reads it and as the history keeps it.
  std::string name, request, replyText;
  int replies = 0;
  std::vector<HistoryEntry> history;
};

// What `remove` says it removed, in the sysop's terminal's characters.
std::string RemovalText(const Removal& r) {
  const std::string request = "request " + std::to_string(r.row) + " (by " + Cp437ToUtf8(r.name) +
                              ": " + Cp437ToUtf8(r.request) + ")";
  if (r.reply != 0)
    return "removed reply " + std::to_string(r.reply) + " of " + request + ": " +
           Cp437ToUtf8(r.replyText);
  if (r.replies == 0) return "removed " + request;
  return "removed " + request + " and its " +
         (r.replies == 1 ? "reply" : std::to_string(r.replies) + " replies");
}

// Takes the row or the reply out, keeping the others in order.
void RemoveFromTable(RequestTableRecord& t, const std::string&, void* context) {
  auto& r = *static_cast<Removal*>(context);
  if (r.row < 1 || r.row > t.Count) return;
  RequestTableRecord out;
  for (int k = 1; k <= t.Count; ++k) {
    if (k == r.row && r.reply == 0) continue;
    out.Count = static_cast<int16_t>(out.Count + 1);
    out.Name[out.Count] = t.Name[k];
    out.Request[out.Count] = t.Request[k];
    for (int i = 1; i <= t.ReplyCount[k]; ++i) {
      if (k == r.row && i == r.reply) continue;
      out.Replies[out.Count][++out.ReplyCount[out.Count]] = t.Replies[k][i];
    }
  }
  r.done = r.reply == 0 || r.reply <= t.ReplyCount[r.row];
  if (!r.done) return;
  r.name = t.Name[r.row];
  r.request = t.Request[r.row];
  r.replies = t.ReplyCount[r.row];
  if (r.reply != 0) r.replyText = t.Replies[r.row][r.reply];
  if (r.reply == 0)
    r.history.push_back({HistoryTime(), ToolWho(), "remove", r.name, r.request, {}});
  else
    r.history.push_back({HistoryTime(), ToolWho(), "remove-reply", r.name, r.replyText, r.request});
  t = out;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why) {
  // Never through a link nor from a FIFO, which would hang the tool.
  DosFile file;
  bytes.clear();
  if (!file.OpenRegular(path, FileAccess::Read, FileShare::DenyNone)) {
    why = file.Reason();
    return false;
  }
  char block[4096];
  for (long r; (r = file.Read(block, sizeof block)) != 0;) {
    if (r < 0) {
      why = file.Reason();
      return false;
    }
    bytes.append(block, static_cast<size_t>(r));
  }
  return true;
}

// A change takes the door's lock, BELVANO.LCK beside the file: only a file
// of the door's own name has it.
bool LockableDirectory(const std::string& path, std::string& directory) {
  const size_t slash = path.find_last_of('/');
  directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(directory.size());
  return name == kRequestFileName || name == "belvano.dat";
}

bool JsonAndFileArguments(const std::string& command, const Arguments& args, bool& json,
                          std::string& given, int& status) {
  json = false;
  given.clear();
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (!a.empty() && a[0] == '-') {
      status = Fail(command + ": unknown option " + a);
      return false;
    } else if (given.empty()) {
      given = a;
    } else {
      status = Fail(command + ": more than one file given");
      return false;
    }
  }
  return true;
}

int ListCommand(const Arguments& args) {
  bool json = false;
  std::string given;
  int status = 0;
  if (!JsonAndFileArguments("list", args, json, given, status)) return status;
  const std::string path = BoardFilePath(given);
  std::string bytes, why;
  if (!ReadWholeFile(path, bytes, why)) return Fail("list: cannot open " + path + ": " + why);
  bool complete = true;
  const RequestTableRecord table = TableFromBytes(bytes, &complete);
  if (!complete)
    std::cerr << "belvano-sysop: list: " << path << " ends in a short record ("
              << bytes.size() % kRequestRecordSize << " bytes); the door will refuse it\n";
  if (json)
    PrintJson(table, path);
  else
    PrintText(table);
  return 0;
}

int RemoveCommand(const Arguments& args) {
  Removal removal;
  std::string given;
  std::vector<int> numbers;
  // ROW, then perhaps REPLY, then perhaps FILE: in that order.
  const std::string usage = " (usage: remove ROW [REPLY] [FILE])";
  for (const std::string& a : args) {
    int n = 0;
    if (given.empty() && numbers.size() < 2 && ParseNumber(a, n))
      numbers.push_back(n);
    else if (numbers.empty())
      return Fail("remove: expected a row number first, got " + a + usage);
    else if (given.empty())
      given = a;
    else
      return Fail("remove: expected nothing after the file " + given + ", got " + a + usage);
  }
  if (numbers.empty()) return Fail("remove: which row?" + usage);
  removal.row = numbers[0];
  if (numbers.size() > 1) removal.reply = numbers[1];
  if (removal.row < 1 || (numbers.size() > 1 && removal.reply < 1))
    return Fail("remove: rows and replies count from 1");
  std::string directory;
  if (!LockableDirectory(BoardFilePath(given), directory))
    return Fail("remove: the file must be named BELVANO.DAT (its lock lives beside it)");
  std::string error;
  if (!ChangeStoredBoard(directory, RemoveFromTable, &removal, error, kRequestBackupName,
                         &removal.history))
    return Fail("remove: " + error);
  if (!removal.done) return Fail("remove: no such row or reply");
  std::cout << RemovalText(removal) << "; the board as it was is kept as " << directory
            << kRequestBackupName << "\n";
  if (!error.empty()) Fail("remove: " + error);
  return 0;
}
