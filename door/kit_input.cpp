// The public input calls: keys, the line input field, the questions and the
// two kinds of menu. Everything a caller types is echoed through SafeText,
// so that a backtick or an ESC shows as a harmless character.
#include <algorithm>

#include "input/keys.h"
#include "output/colour_codes.h"
#include "output/device.h"
#include "output/display.h"
#include "output/terminal.h"
#include "zaru/door.h"

namespace zaru {

namespace {

// Builds text codes for Write, so Colours(7, 1) gives `f7:`b1:. These must reach Write as they
// are, whereas typed text goes through SafeText first.
std::string Colours(int foreground, int background) {
  return "`f" + std::to_string(foreground) + ":`b" + std::to_string(background) + ":";
}

std::string At(int column, int row) {
  return "`x" + std::to_string(column) + ":`y" + std::to_string(row) + ":";
}

// Extended codes are ruled out first, because the cast keeps only the low byte and could make one
// look like a letter.
bool SameKey(int key, char wanted) {
  return key < Key::Extended &&
         UpCaseChar(static_cast<uint8_t>(key)) == UpCaseChar(static_cast<uint8_t>(wanted));
}

// Where `key` stands in `keys` (letters either case), or npos.
size_t KeyIndex(int key, std::string_view keys) {
  for (size_t i = 0; i < keys.size(); ++i)
    if (SameKey(key, keys[i])) return i;
  return std::string_view::npos;
}

// Control codes and 127 are refused even when `accept` lists them. An empty `accept` takes every
// other byte, those above 127 included.
bool Takes(const Field& field, uint8_t c) {
  if (c < 32 || c == 127) return false;
  return field.accept.empty() || field.accept.find(static_cast<char>(c)) != std::string_view::npos;
}

// The field's text from `from` on, the rest filled, the cursor at `cursor`.
void DrawFieldTail(const Field& field, int column, const std::string& text, size_t from,
                   size_t cursor) {
  // With length 10, text "JOHN" and `from` 2, this writes "HN" and six fill characters. The text
  // must not be longer than the field, or the unsigned subtraction wraps. Only the column is set,
  // so the cursor must already be on the field's row.
  std::string tail = SafeText(std::string_view(text).substr(from));
  tail += SafeText(std::string(field.length - text.size(), field.fill));
  ::Write("`x", column + static_cast<int>(from), ":", tail, "`x", column + static_cast<int>(cursor),
          ":");
}

}  // namespace

// A zero byte announces an extended key and its scan code follows. Both are read here, so the code
// can't turn up later as an ordinary key.
int ReadKey() {
  const uint8_t k = DoorReadKey();
  if (k != 0) return k;
  return Key::Extended + DoorReadKey();
}

bool KeyWaiting() { return DoorKeyReady(); }

void FlushKeys() { DoorFlushKeys(); }

// Takes a key as ReadKey returns it and undoes the Key::Extended offset to get the table slot.
// Ordinary keys give a negative slot and are ignored; a later call for the same key replaces the
// earlier action.
void OnSysopKey(int key, void (*action)()) {
  const int scan = key - Key::Extended;
  if (scan >= 0 && scan < kHotkeySlots) HotkeyTable[static_cast<size_t>(scan)] = action;
}

// Edits a copy, so `text` changes only on Enter. Esc returns false and leaves it alone.
bool InputLine(const Field& field, std::string& text) {
  const int column = field.column > 0 ? field.column : CursorColumn();
  const int row = field.row > 0 ? field.row : CursorRow();
  std::string t;
  // The starting text passes the same filter as typed keys and is cut to the field's length, which
  // DrawFieldTail relies on.
  for (char c : text)
    if (t.size() < field.length && Takes(field, static_cast<uint8_t>(c))) t.push_back(c);
  size_t pos = t.size();
  ::Write(At(column, row), Colours(field.foreground, field.background));
  DrawFieldTail(field, column, t, 0, pos);
  for (;;) {
    const int k = ReadKey();
    const size_t was = pos;
    if (k == Key::Enter) {
      text = t;
      return true;
    }
    if (k == Key::Esc) {
      // Back as it was before the caller typed.
      std::string shown;
      // Only the length is enforced here, so the caller's own text shows again even where the
      // filter dropped characters from the copy.
      for (char c : text)
        if (shown.size() < field.length) shown.push_back(c);
      DrawFieldTail(field, column, shown, 0, shown.size());
      return false;
    }
    if ((k == Key::Backspace || k == Key::Del127) && pos > 0) {
      t.erase(--pos, 1);
      DrawFieldTail(field, column, t, pos, pos);
    } else if (k == Key::Del && pos < t.size()) {
      t.erase(pos, 1);
      DrawFieldTail(field, column, t, pos, pos);
    } else if (k == Key::Left && pos > 0) {
      --pos;
    } else if (k == Key::Right && pos < t.size()) {
      ++pos;
    } else if (k == Key::Home) {
      pos = 0;
    } else if (k == Key::End) {
      pos = t.size();
    } else if (k < Key::Extended && t.size() < field.length &&
               Takes(field, static_cast<uint8_t>(k))) {
      uint8_t c = static_cast<uint8_t>(k);
      // Folding comes after Takes, so `accept` is matched against the character as typed.
      if (field.upperCase) c = UpCaseChar(c);
      t.insert(pos, 1, static_cast<char>(c));
      DrawFieldTail(field, column, t, pos, pos + 1);
      ++pos;
    }
    // Edits have already placed the cursor through DrawFieldTail; only plain cursor moves still
    // need it.
    if (pos != was && (k == Key::Left || k == Key::Right || k == Key::Home || k == Key::End))
      ::Write("`x", column + static_cast<int>(pos), ":");
  }
}

bool AskYesNo(std::string_view prompt, bool yesByDefault) {
  if (!prompt.empty()) ::Write(prompt);
  for (;;) {
    const int k = ReadKey();
    if (k == Key::Enter) return yesByDefault;
    if (SameKey(k, 'Y')) return true;
    if (SameKey(k, 'N')) return false;
  }
}

// The answer is spelled as in `keys`: typing q against "YQ" returns Q. With no `keys`, the first
// key ends the wait, and an extended one gives a zero character.
char AskKey(std::string_view prompt, std::string_view keys) {
  if (!prompt.empty()) ::Write(prompt);
  if (keys.empty()) {
    const int k = ReadKey();
    return k < Key::Extended ? static_cast<char>(k) : '\0';
  }
  for (;;) {
    const size_t i = KeyIndex(ReadKey(), keys);
    if (i != std::string_view::npos) return keys[i];
  }
}

namespace {

// The item whose hot key `key` is: its place in `hotKeys`, else (without
// hot keys) its first character; -1 when none.
int HotItem(const Lightbar& menu, int key) {
  for (size_t i = 0; i < menu.items.size(); ++i) {
    // A space means no hot key, as do items beyond the end of a short `hotKeys`. When two items
    // share a key, the first wins.
    const char hot = !menu.hotKeys.empty() ? (i < menu.hotKeys.size() ? menu.hotKeys[i] : ' ')
                                           : (menu.items[i].empty() ? ' ' : menu.items[i][0]);
    if (hot != ' ' && SameKey(key, hot)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Returns the chosen item's index, or -1 on Esc or for an empty menu.
int LightbarMenu(const Lightbar& menu) {
  const int count = static_cast<int>(menu.items.size());
  if (count == 0) return -1;
  std::vector<int> columns(menu.items.size(), menu.column);
  // Side by side, items "Yes" and "No" from column 10 with gap 2 start at columns 10 and 15.
  for (int i = 1; i < count && menu.sideBySide; ++i)
    columns[i] = columns[i - 1] + static_cast<int>(menu.items[i - 1].size()) + menu.gap;
  auto draw = [&](int i, bool bar) {
    const int row = menu.sideBySide ? menu.row : menu.row + i;
    ::Write(At(columns[i], row),
            bar ? Colours(menu.barForeground, menu.barBackground)
                : Colours(menu.foreground, menu.background),
            SafeText(menu.items[i]));
  };
  int at = std::clamp(menu.start, 0, count - 1);
  for (int i = 0; i < count; ++i) draw(i, i == at);
  const int back = menu.sideBySide ? Key::Left : Key::Up;
  const int forward = menu.sideBySide ? Key::Right : Key::Down;
  for (;;) {
    const int k = ReadKey();
    int to = at;
    // The bar wraps at both ends.
    if (k == back) to = at > 0 ? at - 1 : count - 1;
    if (k == forward) to = at < count - 1 ? at + 1 : 0;
    if (k == Key::Home) to = 0;
    if (k == Key::End) to = count - 1;
    if (k == Key::Esc) {
      ::Write(Colours(menu.foreground, menu.background));
      return -1;
    }
    // Enter always takes the item under the bar, so it is never looked up as a hot key.
    const int hot = k == Key::Enter ? -1 : HotItem(menu, k);
    if (hot >= 0) to = hot;
    // Just the two items that change are redrawn, and before returning, so a hot key's choice is
    // seen under the bar.
    if (to != at) {
      draw(at, false);
      draw(to, true);
      at = to;
    }
    if (k == Key::Enter || hot >= 0) {
      ::Write(Colours(menu.foreground, menu.background));
      return at;
    }
  }
}

char HotkeyMenu(std::string_view screenFile, std::string_view prompt, std::string_view keys) {
  // The display stops at any of the keys, in either case.
  std::string stopKeys;
  for (char c : keys) {
    stopKeys.push_back(c);
    const char upper = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
    // Both cases go in: q adds Q, Q adds q, and a digit stands once.
    if (upper != c) stopKeys.push_back(upper);
    if (c >= 'A' && c <= 'Z') stopKeys.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  if (!screenFile.empty() && !keys.empty()) {
    const int r = ShowFile(screenFile, stopKeys, true);
    // Results above kDisplayStoppedAtPrompt are treated as the key that stopped the display. A
    // match answers the menu at once, without the prompt; anything else falls through to AskKey.
    const size_t i = r > kDisplayStoppedAtPrompt ? KeyIndex(r, keys) : std::string_view::npos;
    if (i != std::string_view::npos) return keys[i];
  }
  return AskKey(prompt, keys);
}

}  // namespace zaru
