// The board's history file: lines of six tab-separated fields, CP437 bytes,
// appended by the doors and the sysop tool while they hold the save lock.
#include "board/history.h"

#include <cerrno>
#include <cstdio>

#include "platform/os.h"
#include "platform/platform.h"

namespace {

constexpr size_t kHistoryFields = 6;

// A field with the backslash and every control byte escaped.
std::string EscapeField(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The field's text again; false for an escape that EscapeField never writes.
bool UnescapeField(std::string_view field, std::string& out) {
  out.clear();
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) return false;
    switch (field[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        if (i + 2 >= field.size()) return false;
        const int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string Digits(int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return text;
}

// The history opened for appending, rotated first when it is full;
// `size` its size then. The lines are built before the caller takes the
// board's lock: what happens under it is the open, one look at the file,
// the write and the close.
bool OpenHistory(const std::string& directory, DosFile& file, bool strict, long& size,
                 std::string& why) {
  const std::string path = directory + std::string(kHistoryName);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!file.OpenAppend(path, size)) {
      why = "cannot open " + path + ": " + file.Reason();
      return false;
    }
    // A file this open made (or an empty one) belongs like the directory:
    // the tool, run as root, must not take it from the doors' user.
    if (size == 0 && !file.TakeOwnerOf(directory.empty() ? "." : directory) && strict) {
      why = "cannot give " + path + " the owner of its directory: " + file.Reason();
      return false;
    }
    if (size < kHistoryRotateBytes) return true;
    file.Close();
    // Only the name moves: one old file is kept, an older one goes.
    if (!RenameFile(path, directory + std::string(kOldHistoryName))) {
      why = "cannot rename " + path + " to " + std::string(kOldHistoryName) + ": " +
            SystemErrorText(errno);
      return false;
    }
  }
  why = "cannot rotate " + path;
  return false;
}

}  // namespace

std::string HistoryTime() {
  const DateTime t = Sys().clock->Now();
  return Digits(t.year, 4) + "-" + Digits(t.month, 2) + "-" + Digits(t.day, 2) + "T" +
         Digits(t.hour, 2) + ":" + Digits(t.minute, 2) + ":" + Digits(t.second, 2);
}

std::string HistoryLine(const HistoryEntry& e) {
  return EscapeField(e.When) + "\t" + EscapeField(e.Where) + "\t" + EscapeField(e.Action) + "\t" +
         EscapeField(e.Name) + "\t" + EscapeField(e.Text) + "\t" + EscapeField(e.Request) + "\n";
}

bool ParseHistoryLine(std::string_view line, HistoryEntry& e) {
  std::string* fields[kHistoryFields] = {&e.When, &e.Where, &e.Action,
                                         &e.Name, &e.Text,  &e.Request};
  for (size_t i = 0; i < kHistoryFields; ++i) {
    const size_t tab = line.find('\t');
    if ((tab == std::string_view::npos) != (i == kHistoryFields - 1)) return false;
    if (!UnescapeField(line.substr(0, tab), *fields[i])) return false;
    if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
  }
  return true;
}

bool AppendHistory(const std::string& directory, const std::vector<HistoryEntry>& entries,
                   bool strict, std::string& why) {
  std::string lines;
  for (const HistoryEntry& e : entries) lines += HistoryLine(e);
  return AppendHistoryLines(directory, lines, strict, why);
}

bool AppendHistoryLines(const std::string& directory, const std::string& lines, bool strict,
                        std::string& why) {
  if (lines.empty()) return true;
  DosFile file;
  long size = 0;
  if (!OpenHistory(directory, file, strict, size, why)) return false;
  // One write: with O_APPEND the lines land whole, after everything before.
  if (!file.Write(lines.data(), static_cast<long>(lines.size())) || !file.Close()) {
    why = "cannot write " + directory + std::string(kHistoryName) + ": " + file.Reason();
    return false;
  }
  return true;
}
