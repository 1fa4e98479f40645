// Terminal key sequences (xterm, VT220, the Linux console) turned into PC
// keys: ordinary keys as one byte, extended keys as 0 and the scan code.
#include <cstring>

#include "platform/cp437.h"
#include "platform/terminal_keys.h"

namespace {

// PC scan codes of the navigation keys: plain (Shift gives the same), with
// Ctrl, with Alt.
struct NavCodes {
  uint8_t plain, ctrl, alt;
};
constexpr NavCodes kHome{71, 119, 151}, kUp{72, 141, 152}, kPgUp{73, 132, 153}, kLeft{75, 115, 155},
    kRight{77, 116, 157}, kEnd{79, 117, 159}, kDown{80, 145, 160}, kPgDn{81, 118, 161},
    kIns{82, 146, 162}, kDel{83, 147, 163};

// Function keys F1..F12: plain, Shift, Ctrl, Alt.
struct FnCodes {
  uint8_t plain, shift, ctrl, alt;
};
constexpr FnCodes kFunctionKeys[12] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};

// Alt with a letter: the scan code of the letter's key.
constexpr uint8_t kAltLetters[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A..M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N..Z
};

constexpr uint8_t kShiftTab = 15;
constexpr uint8_t kCtrl2 = 3;  // Ctrl-2 (and Ctrl-Space) give NUL
constexpr size_t kLongestSequence = 16;

// The xterm modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
enum class Mod { None, Shift, Alt, Ctrl };
Mod ModifierOf(int param) {
  if (param < 2) return Mod::None;
  const int bits = param - 1;
  if (bits & 2) return Mod::Alt;
  if (bits & 4) return Mod::Ctrl;
  return Mod::Shift;
}

uint8_t NavCode(const NavCodes& k, Mod m) {
  return m == Mod::Ctrl ? k.ctrl : m == Mod::Alt ? k.alt : k.plain;
}

uint8_t FnCode(int index, Mod m) {
  const FnCodes& k = kFunctionKeys[index];
  switch (m) {
    case Mod::Shift:
      return k.shift;
    case Mod::Ctrl:
      return k.ctrl;
    case Mod::Alt:
      return k.alt;
    case Mod::None:
      break;
  }
  return k.plain;
}

void Extended(std::deque<uint8_t>& out, uint8_t scan) {
  out.push_back(0);
  out.push_back(scan);
}

// Final letters shared by CSI and SS3: cursor keys, Home, End, F1..F4.
// Returns 0 for an unknown letter.
uint8_t LetterKey(char final, Mod m) {
  switch (final) {
    case 'A':
      return NavCode(kUp, m);
    case 'B':
      return NavCode(kDown, m);
    case 'C':
      return NavCode(kRight, m);
    case 'D':
      return NavCode(kLeft, m);
    case 'H':
      return NavCode(kHome, m);
    case 'F':
      return NavCode(kEnd, m);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return FnCode(final - 'P', m);
    default:
      return 0;
  }
}

// VT220 "ESC [ n ~" keys.
uint8_t TildeKey(int n, Mod m) {
  switch (n) {
    case 1:
    case 7:
      return NavCode(kHome, m);
    case 2:
      return NavCode(kIns, m);
    case 3:
      return NavCode(kDel, m);
    case 4:
    case 8:
      return NavCode(kEnd, m);
    case 5:
      return NavCode(kPgUp, m);
    case 6:
      return NavCode(kPgDn, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FnCode(n - 11, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FnCode(n - 12, m);
    case 23:
    case 24:
      return FnCode(n - 13, m);
    default:
      return 0;
  }
}

// ESC followed by one character: Alt with a letter or a digit.
bool AltKey(uint8_t c, std::deque<uint8_t>& out) {
  if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') {
    Extended(out, kAltLetters[c - 'A']);
    return true;
  }
  if (c >= '1' && c <= '9') {
    Extended(out, static_cast<uint8_t>(120 + (c - '1')));
    return true;
  }
  if (c == '0' || c == '-' || c == '=') {
    Extended(out, c == '0' ? 129 : c == '-' ? 130 : 131);
    return true;
  }
  return false;
}

// Decodes one CSI sequence at the front of `s` (after "ESC ["). Returns the
// bytes it takes, 0 when it is not complete yet.
size_t DecodeCsi(std::string_view s, std::deque<uint8_t>& out) {
  // The Linux console's F1..F5: ESC [ [ A..E.
  if (s.size() >= 3 && s[2] == '[') {
    if (s.size() < 4) return 0;
    if (s[3] >= 'A' && s[3] <= 'E') Extended(out, FnCode(s[3] - 'A', Mod::None));
    return 4;
  }
  int params[4] = {0, 0, 0, 0};
  int count = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 4 && params[count - 1] < 1000)
        params[count - 1] = params[count - 1] * 10 + (c - '0');
      continue;
    }
    if (c == ';') {
      count = (count == 0 ? 1 : count) + 1;
      continue;
    }
    if (c < 0x40 || c > 0x7E) continue;  // intermediate bytes: skipped
    const Mod m = ModifierOf(params[1]);
    uint8_t key = 0;
    if (c == '~')
      key = TildeKey(params[0], m);
    else if (c == 'Z')
      key = kShiftTab;
    else
      key = LetterKey(c, m);
    // An unknown sequence is dropped: its bytes are no keys.
    if (key) Extended(out, key);
    return i + 1;
  }
  return 0;
}

// Decodes the escape sequence at the front of `s`. Returns the bytes taken,
// 0 when more are needed.
size_t DecodeEscape(std::string_view s, std::deque<uint8_t>& out) {
  if (s.size() < 2) return 0;
  const auto c = static_cast<uint8_t>(s[1]);
  if (c == '[') {
    const size_t n = DecodeCsi(s, out);
    // Garbage that never ends is dropped rather than held for ever.
    if (n == 0 && s.size() > kLongestSequence) return s.size();
    return n;
  }
  if (c == 'O') {
    if (s.size() < 3) return 0;
    if (const uint8_t key = LetterKey(s[2], Mod::None)) Extended(out, key);
    return 3;
  }
  if (AltKey(c, out)) return 2;
  // ESC then something else: the Esc key, and the next byte on its own.
  out.push_back(27);
  return 1;
}

}  // namespace

void DecodeKeys(KeyDecoder& d, std::string_view bytes, std::deque<uint8_t>& out) {
  d.pending.append(bytes);
  size_t pos = 0;
  while (pos < d.pending.size()) {
    const std::string_view rest = std::string_view(d.pending).substr(pos);
    const auto b = static_cast<uint8_t>(rest[0]);
    size_t taken = 1;
    if (b == 27) {
      taken = DecodeEscape(rest, out);
    } else if (b >= 0x80) {
      uint8_t c = 0;
      taken = DecodeUtf8(rest, c);
      if (taken != 0) out.push_back(c);
    } else if (b == 127 || b == 8) {
      out.push_back(8);  // Backspace, whichever byte the terminal sends
    } else if (b == 10 || b == 13) {
      out.push_back(13);  // Enter
    } else if (b == 0) {
      Extended(out, kCtrl2);
    } else {
      out.push_back(b);
    }
    if (taken == 0) break;
    pos += taken;
  }
  d.pending.erase(0, pos);
}

void DecodeKeyTimeout(KeyDecoder& d, std::deque<uint8_t>& out) {
  while (!d.pending.empty()) {
    const auto b = static_cast<uint8_t>(d.pending[0]);
    out.push_back(b == 27 ? 27 : '?');  // a lone Esc, or a cut-off character
    size_t used = 1;
    if (b != 27)
      while (used < d.pending.size() && (static_cast<uint8_t>(d.pending[used]) & 0xC0) == 0x80)
        ++used;
    std::string rest = d.pending.substr(used);
    d.pending.clear();
    DecodeKeys(d, rest, out);
  }
}
