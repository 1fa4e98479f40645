// The public output calls: write statements of colour-coded text, and the
// formatter that fills a format text with arguments, escaping what came
// from a caller so that it shows as text and never acts as a code.
#include <algorithm>

#include "door/kit.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/device.h"
#include "output/display.h"
#include "output/terminal.h"
#include "platform/os.h"
#include "zaru/door.h"

namespace zaru {

namespace {

// Wider than the screen is surely a slip; the cap also bounds the padding.
constexpr size_t kWidestField = 80;

struct PieceLayout {
  char align = 0;  // '<', '>', '^' or 0 (numbers right, text left)
  bool zero = false;
  size_t width = 0;
};

PieceLayout ReadLayout(std::string_view layout) {
  PieceLayout s;
  if (!layout.empty() && (layout[0] == '<' || layout[0] == '>' || layout[0] == '^')) {
    s.align = layout[0];
    layout.remove_prefix(1);
  }
  if (!layout.empty() && layout[0] == '0') {
    s.zero = true;
    layout.remove_prefix(1);
  }
  for (char c : layout) {
    if (c < '0' || c > '9') break;
    s.width = std::min(s.width * 10 + static_cast<size_t>(c - '0'), kWidestField);
  }
  return s;
}

// The piece padded to its width (counted in characters shown), then
// escaped unless it is the door's own codes.
std::string Filled(const FormatPiece& piece, const PieceLayout& layout) {
  std::string t = piece.text;
  if (t.size() < layout.width) {
    const size_t pad = layout.width - t.size();
    const char align = layout.align != 0 ? layout.align : (piece.number ? '>' : '<');
    if (layout.zero && piece.number) {
      const size_t at = (!t.empty() && t[0] == '-') ? 1 : 0;
      t.insert(at, pad, '0');
    } else if (align == '>') {
      t.insert(0, pad, ' ');
    } else if (align == '^') {
      t = std::string(pad / 2, ' ') + t + std::string(pad - pad / 2, ' ');
    } else {
      t.append(pad, ' ');
    }
  }
  return piece.raw ? t : SafeText(t);
}

}  // namespace

std::string FormatPieces(std::string_view format, const FormatPiece* pieces, size_t count) {
  std::string out;
  out.reserve(format.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    // The format text was checked where it was written: this brace opens
    // a placeholder that closes.
    const size_t close = format.find('}', i);
    std::string_view layout = format.substr(i + 1, close - i - 1);
    if (!layout.empty() && layout[0] == ':') layout.remove_prefix(1);
    if (next < count) out += Filled(pieces[next++], ReadLayout(layout));
    i = close;
  }
  return out;
}

std::string Escape(std::string_view callerText) { return SafeText(callerText); }

void Put(std::string_view text) { OutPut(text); }

void Put(char c) { OutPut(c); }

void Flush() { OutFlush(); }

void ClearScreen() { ::ClearScreen(); }

// As codes, so that they take their place among the text written before.
void MoveTo(int column, int row) { ::Write("`x", column, ":`y", row, ":"); }

void SetColour(int foreground, int background) {
  ::Write("`f", foreground, ":`b", background, ":");
}

int ShowFile(std::string_view name, std::string_view stopKeys, bool paging) {
  // The display's variant search covers bare names in the BBS's text
  // directories; a door's own files are named by their path, so the
  // caller's variant is picked here the same way, in that file's directory.
  const size_t base = name.find_last_of("/\\");
  if (base != std::string_view::npos && name.find('.', base) == std::string_view::npos) {
    const Caller caller = TheCaller();
    for (const char* ext : {".AVT", ".ANS", ".ASC"}) {
      if ((ext[2] == 'V' && !caller.avatar) || (ext[2] == 'N' && !caller.ansi)) continue;
      const std::string path = std::string(name) + ext;
      if (FileExists(path)) return DisplayFile(path, stopKeys, paging);
    }
  }
  return DisplayFile(name, stopKeys, paging);
}

void Pause(int ms) { DoorDelay(static_cast<uint16_t>(std::clamp(ms, 0, 65535))); }

void WaitSent() { LinkDrain(); }

void StatusLine(int page) { ::StatusLine(page); }

}  // namespace zaru
