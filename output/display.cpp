// File display. Where we differ from the classic door on purpose: a name
// that a displayed text gives with Ctrl-K "!" opens only files inside the
// directories the variant search uses, symlinks included (a link that leads
// out of the directory it lies in is refused, even into another search
// directory); displays nest at most kDisplayNestingMax deep, so a file that
// shows itself cannot exhaust the stack; a display whose output is being
// discarded after a stop key does not page, so it cannot stop at an unseen
// prompt; and the wait for the caller's output to leave keeps the key poll
// running.
#include "output/display.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "input/keys.h"
#include "input/link.h"
#include "input/watchdogs.h"
#include "output/colour_codes.h"
#include "output/device.h"
#include "output/info_codes.h"
#include "output/local_terminal.h"
#include "output/terminal.h"
#include "platform/serial.h"
#include "session/hooks.h"
#include "session/session.h"

bool InDisplay = false;
bool DisplayPaging = false;

namespace {

constexpr uint8_t kEnter = 13;

// One directory of the variant search and the extensions tried there.
struct SearchRow {
  std::string directory;  // a prefix to put before the name; empty: the current directory
  std::vector<const char*> extensions;
};

bool IsBlank(char c) { return c == 0 || c == 9 || c == 32 || static_cast<unsigned char>(c) == 255; }

// The directories and extensions in search order, for this caller. An
// empty directory (AddBackslash of an empty path) is the current one, tried
// at its own place in the order.
std::vector<SearchRow> SearchRows() {
  const bool avatar = DoorSession.AvatarCaller, ansi = DoorSession.AnsiCaller;
  const bool rip = DoorSession.ExitInfo.RipCaller() != 0;
  auto graphics = [&](bool withRip) {
    std::vector<const char*> e{".RDU"};
    if (withRip && rip) e.push_back(".RIP");
    if (avatar) e.push_back(".AVT");
    if (ansi) e.push_back(".ANS");
    e.push_back(".ASC");
    return e;
  };
  // In every directory the first form that opens wins, the language
  // directory included: the .RDU form is the sysop's preferred one there as
  // everywhere else.
  return {
      {AddBackslash(DoorHooks.LanguageTextPath()), graphics(true)},
      {DoorSession.ProgramDirectory, graphics(false)},
      {"", graphics(false)},
      {AddBackslash(DoorSession.ConfigString(ConfigRa::kTextPath, 60)), graphics(false)},
  };
}

// An absolute Linux path with "." and empty names dropped and each ".."
// taking away the name before it (never above the root): lexically normal,
// without a trailing separator.
std::string LexicallyNormal(std::string_view p) {
  std::vector<std::string_view> names;
  for (size_t at = 0; at <= p.size();) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view name = p.substr(at, end - at);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  std::string out;
  for (std::string_view name : names) (out += '/') += name;
  return out.empty() ? "/" : out;
}

// A DOS or Linux path as an absolute, lexically normal Linux path with its
// names matched ignoring case; no trailing separator.
std::string AbsoluteHostPath(std::string_view path) {
  std::string p = HostForm(path);
  if (p.empty() || p[0] != '/') p = CurrentDirectory() + "/" + p;
  std::string normal = HostPath(LexicallyNormal(p));
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// True when `path` lies below `directory`. The root confines nothing, so a
// door started in "/" does not open the whole machine to its display files.
bool IsBelow(const std::string& path, const std::string& directory) {
  if (directory == "/") return false;
  return path.size() > directory.size() + 1 && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

// Opens a name that a display file gave: only when it lies below one of the
// search directories, and then only beneath that directory, so that no
// symlink on the way leads out of it.
bool OpenConfined(std::string_view name, DosFile& file) {
  const std::string path = AbsoluteHostPath(name);
  for (const SearchRow& row : SearchRows()) {
    const std::string root =
        AbsoluteHostPath(row.directory.empty() ? CurrentDirectory() : row.directory);
    if (IsBelow(path, root))
      return file.OpenReadBeneath(root, std::string_view(path).substr(root.size() + 1));
  }
  return false;
}

bool OpenForDisplay(const std::string& path, bool fromCode, DosFile& file) {
  if (fromCode) return OpenConfined(path, file);
  // The sysop's links are followed; anything but a regular file (a FIFO
  // would hang the open) counts as missing.
  return file.OpenRegular(path, FileAccess::Read, FileShare::DenyWrite, true);
}

// Step 5 of the display loop: goes through `block` while the page is not
// full; returns the count of bytes gone through.
size_t CountPage(std::string_view block, int screenLength, int& line, int& column) {
  size_t pos = 0;
  while (pos < block.size() && line < screenLength) {
    const auto b = static_cast<uint8_t>(block[pos]);
    if (column == 80) {
      // The 80th column passes one byte uncounted.
      ++line;
      column = 0;
    } else {
      switch (b) {
        case 7:
          break;
        case 8:
          if (column > 1) --column;
          break;
        case 10:
          ++line;
          break;
        case 12:
          line = column = 0;
          break;
        case 13:
          column = 1;
          break;
        default:
          ++column;
          break;
      }
    }
    ++pos;
  }
  return pos;
}

// Step 8: shows the more prompt, takes the answer, erases the prompt again.
// Returns the upper-cased key; sets `line` and `paging` as the key asks.
// Kept out of the display's code (noinline), which every start runs; it
// waits for a key anyway.
[[gnu::noinline]] uint8_t MorePrompt(const std::string& prompt, int& line, bool& paging) {
  LocalScreenCatchUp();
  const uint8_t saved = TextAttribute;
  Write("`A7:", std::string_view(prompt).substr(4));
  const std::string keys = UpCaseText(std::string_view(prompt).substr(0, 3));
  const auto continueKey = static_cast<uint8_t>(keys[0]);
  const auto nonStopKey = static_cast<uint8_t>(keys[2]);
  uint8_t k = 0;
  do {
    k = UpCaseChar(DoorReadKey());
    if (k == 0) DoorReadKey();  // an extended key: its code is dropped
    if (k == kEnter) k = continueKey;
    if (k == continueKey) line = 1;
    if (k == nonStopKey) paging = false;
  } while (k == 0 || keys.find(static_cast<char>(k)) == std::string::npos);
  std::string erase;
  for (size_t i = 4; i < prompt.size(); ++i) erase += "\b \b";
  Write("`A", IntToText(saved), ":", erase);
  return k;
}

// The more prompt text: language text 68 cut to 80 characters. A text too
// short to hold its three keys and the separator cannot work as a prompt;
// the built-in one is used then, as when the language has none.
std::string MorePromptText() {
  std::string prompt = CutTo(DoorHooks.LangText(kMorePromptText), kMorePromptMax);
  if (prompt.size() < 4) prompt = kBuiltInMorePrompt;
  return prompt;
}

// True while the output device discards output after a stop key.
bool OutputStopped() { return !StopKeys.empty() && StopKeys[0] == 0; }

// Step 11.
void EndOuterDisplay() {
  LocalScreenCatchUp();  // what was held back for an unseen screen
  SetStopKeys("");
  DoorFlushKeys();
  InDisplay = false;
}

// Step 6.2's test. StopRequested's key poll is made only when it could find
// something: the output device polls after every block it writes, so with
// nothing written since and no key in the buffers the answer is no.
bool StopBeforeBlock() {
  if (!StopKeys.empty() && StopKeys[0] == '\0') return true;
  return KeyPollDue() && StopRequested();
}

// Step 9: waits until the caller's output has left (or the carrier is gone),
// early when a stop key is pressed. The key poll runs meanwhile, so that the
// session checks still end a call whose output never drains.
void WaitForOutput(std::string_view stopKeys) {
  if (DoorSession.LocalMode) return;
  // Nothing wakes the door when the output has left: it looks again after
  // 1 ms, then after twice as long each time up to a few ms, so that the
  // caller does not wait a tick after the last byte of a fast link.
  for (int pauseMs = kOutputLookFirstMs;; pauseMs = std::min(2 * pauseMs, kOutputLookLongestMs)) {
    const uint16_t status = LinkStatus();
    if (!(status & kStatusCarrier) || (status & kStatusOutputEmpty)) return;
    if (!stopKeys.empty()) {
      if (StopRequested()) return;
    } else {
      DoorKeyReady();
    }
    LinkFlush();
    MultitaskerPauseMs(pauseMs);
  }
}

// The file read ahead in large pieces, one read each (no seek or size
// call per block), and handed out in blocks of kDisplayBlockSize: the
// blocks, and so the chunks the output device gets, are those of 128-byte
// reads.
class BlockReader {
 public:
  explicit BlockReader(DosFile& file) : file_(file), buffer_(new char[kDisplayReadSize]) {}
  // True when every byte has been handed out; reads ahead when needed.
  bool AtEnd() {
    if (next_ < filled_ || endSeen_) return next_ >= filled_;
    const long n = file_.Read(buffer_.get(), kDisplayReadSize);
    if (n < 0) CallRunTimeFault(kErrDiskRead);
    filled_ = static_cast<size_t>(n);
    next_ = 0;
    endSeen_ = n < kDisplayReadSize;  // a short read ends at the file's end
    return n == 0;
  }
  // The next block; only when not AtEnd.
  std::string_view Block() {
    const size_t k = std::min(filled_ - next_, static_cast<size_t>(kDisplayBlockSize));
    const std::string_view block(buffer_.get() + next_, k);
    next_ += k;
    return block;
  }
  // The blocks read ahead, and taking the first `n` bytes of them as
  // handed out; false when `n` is 0.
  std::string_view Ahead() const { return {buffer_.get() + next_, filled_ - next_}; }
  bool Skip(size_t n) {
    next_ += n;
    return n > 0;
  }

 private:
  DosFile& file_;
  std::unique_ptr<char[]> buffer_;
  size_t filled_ = 0, next_ = 0;
  bool endSeen_ = false;
};

// Displays running now, the outer one included; and whether the outer one
// has logged a display refused for nesting too deep.
int DisplayDepth = 0;
bool NestingLogged = false;

struct DepthGuard {
  DepthGuard() { ++DisplayDepth; }
  ~DepthGuard() { --DisplayDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

uint8_t Display(std::string_view name, std::string_view stopKeys, bool paging, bool fromCode) {
  // 1.
  const bool nested = InDisplay;
  InDisplay = true;
  DisplayPaging = paging;
  // 2.
  DosFile file;
  if (OpenDisplayFile(name, fromCode, file).empty()) {
    InDisplay = nested;
    return kDisplayNotFound;
  }
  // 3.
  const std::string prompt = MorePromptText();
  // 4.
  if (!nested) SetStopKeys(stopKeys);
  // A page of fewer than two lines cannot make progress: such a caller gets
  // the file without pauses.
  const int screenLength = DoorSession.ExitInfo.ScreenLength();
  if (screenLength < 2) paging = false;
  // 5.
  BlockReader reader(file);
  std::string_view block;  // the block buffer: the bytes not yet written
  int line = 1, column = 1;
  // 6.
  for (;;) {
    if (block.empty() && reader.AtEnd()) break;
    if (!stopKeys.empty() && StopBeforeBlock()) break;
    // Output discarded after a stop key (a nested display's) is not paged.
    const bool unpaged = !paging || OutputStopped();
    // Blocks with nothing to do between them go together.
    if (block.empty() && unpaged &&
        reader.Skip(WriteSteadyBlocks(reader.Ahead(), kDisplayBlockSize)))
      continue;
    if (block.empty()) block = reader.Block();
    if (unpaged) {
      WriteSteadyText(block);
      block = {};
      continue;
    }
    const size_t end = CountPage(block, screenLength, line, column);
    if (end > 0) WriteSteadyText(block.substr(0, end));
    block.remove_prefix(end);
    // A stop key pressed while the page was written: the prompt would be
    // discarded and would wait for an answer nobody sees.
    if (line != screenLength || OutputStopped()) continue;
    const uint8_t k = MorePrompt(prompt, line, paging);
    if (k == UpCaseChar(static_cast<uint8_t>(prompt[1]))) {
      file.Close();
      if (!nested) EndOuterDisplay();
      return kDisplayStoppedAtPrompt;
    }
  }
  // 7.
  file.Close();
  // 8.
  uint8_t result = kDisplayShown;
  if (!stopKeys.empty() && StopRequested() && !nested) result = WaitStopKey();
  // 9.
  if (!nested) WaitForOutput(stopKeys);
  // 10.
  if (StopRequested() && !nested) result = WaitStopKey();
  // 11.
  if (!nested) EndOuterDisplay();
  // 12.
  return result;
}

// A display nested deeper than kDisplayNestingMax shows nothing (as if its
// file were missing); the first one refused in an outer display is logged.
uint8_t DisplayWithinDepth(std::string_view name, std::string_view stopKeys, bool paging,
                           bool fromCode) {
  if (DisplayDepth == 0) NestingLogged = false;
  if (DisplayDepth >= kDisplayNestingMax) {
    if (!NestingLogged)
      DoorHooks.WriteLog("Display files nested more than " + IntToText(kDisplayNestingMax) +
                         " deep: " + SafeText(name) + " not shown.");
    NestingLogged = true;
    return kDisplayNotFound;
  }
  const DepthGuard depth;
  return Display(name, stopKeys, paging, fromCode);
}

}  // namespace

std::string OpenDisplayFile(std::string_view name, bool fromCode, DosFile& file) {
  // A NUL would cut the name short of what was checked.
  if (name.find('\0') != std::string_view::npos) return {};
  if (name.find_first_of("\\/.") != std::string_view::npos) {
    const std::string path(name);
    return OpenForDisplay(path, fromCode, file) ? path : std::string();
  }
  for (const SearchRow& row : SearchRows()) {
    for (const char* ext : row.extensions) {
      const std::string path = row.directory + std::string(name) + ext;
      if (OpenForDisplay(path, fromCode, file)) return path;
    }
  }
  const std::string path(name);
  if (OpenForDisplay(path, fromCode, file)) return path;
  return {};
}

uint8_t DisplayFile(std::string_view name, std::string_view stopKeys, bool paging) {
  return DisplayWithinDepth(name, stopKeys, paging, false);
}

uint8_t DisplayFileFromCode(std::string_view name, std::string_view stopKeys, bool paging) {
  return DisplayWithinDepth(name, stopKeys, paging, true);
}

void SetStopKeys(std::string_view s) {
  StopKeys = std::string(s);
  if (!DoorSession.LocalMode) LinkDrain();
}

bool StopRequested() {
  // 1.
  if (StopKeys.empty()) return DoorKeyReady();
  // 2.
  if (StopKeys[0] == 0) return true;
  // 3.
  if (DoorKeyReady()) {
    const uint8_t k = DoorReadKey();
    if (k == 0) {
      DoorReadKey();
      return false;
    }
    if (StopKeys.find(static_cast<char>(k)) != std::string::npos) {
      DoorUnreadKey(k);
      return true;
    }
    return false;
  }
  // 4.
  return false;
}

uint8_t WaitStopKey() {
  while (!StopRequested()) MultitaskerPause();
  const uint8_t k = DoorReadKey();
  if (!DoorSession.LocalMode) LinkPurgeOutput();
  StopKeys.clear();
  return k;
}

std::string AddBackslash(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  std::string s(t);
  // A Linux directory ending in "/" is complete as it stands.
  if (!s.empty() && s.back() != ':' && s.back() != '\\' && s.back() != '/') s.push_back('\\');
  return s;
}

void ResetDisplay() {
  InDisplay = false;
  DisplayDepth = 0;
  NestingLogged = false;
  DisplayPaging = false;
}
