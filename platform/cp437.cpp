// Code page 437 glyphs as Unicode, both ways. The control range shows the PC
// glyphs (smileys, arrows, ...) because the PC text screen shows them too.
#include <algorithm>
#include <array>
#include <utility>

#include "platform/cp437.h"

const char32_t kCp437ToUnicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

std::string TeletypeTextAsUtf8(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 7 || c == 8 || c == 10 || c == 13)
      out += ch;
    else
      AppendCp437AsUtf8(out, c);
  }
  return out;
}

void AppendCp437AsUtf8(std::string& out, uint8_t c) {
  const char32_t u = kCp437ToUnicode[c];
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

namespace {

using Reverse = std::array<std::pair<char32_t, uint8_t>, 128>;

// Bytes 128..255 by their Unicode value, for a binary search.
const Reverse& ReverseTable() {
  static const Reverse table = [] {
    Reverse t{};
    for (int c = 128; c < 256; ++c) t[c - 128] = {kCp437ToUnicode[c], static_cast<uint8_t>(c)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

uint8_t UnicodeToCp437(char32_t u) {
  if (u >= 0x20 && u < 0x7F) return static_cast<uint8_t>(u);
  const Reverse& t = ReverseTable();
  const auto it = std::lower_bound(t.begin(), t.end(), std::pair<char32_t, uint8_t>{u, 0});
  if (it != t.end() && it->first == u) return it->second;
  // The glyphs of the control range (and of 127) are not taken back: typed,
  // they would act as control keys.
  return '?';
}

namespace {

// The length of the sequence a lead byte starts; 0 for no lead byte.
size_t Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The smallest character each length may carry: below it the form is
// overlong, which RFC 3629 makes invalid (a decoder that took them would
// let "\xE0\x81\x81" pass as 'A').
constexpr char32_t kShortestOf[5] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

size_t DecodeUtf8(std::string_view s, uint8_t& c) {
  const auto lead = static_cast<uint8_t>(s[0]);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  c = '?';
  const size_t len = Utf8Length(lead);
  if (len == 0) return 1;
  char32_t u = lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return i;
    u = (u << 6) | (b & 0x3F);
  }
  const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
  if (u >= kShortestOf[len] && !surrogate && u <= 0x10FFFF) c = UnicodeToCp437(u);
  return len;
}

bool SentAsGlyphInUtf8(uint8_t c) {
  if (c >= 0x80 || c == 0x7F) return true;
  // ECMA-48 C0 controls that a terminal ignores or that only do harm here
  // (ENQ asks for an answerback, DC1 and DC3 are flow control): NUL, BEL
  // to SI, CAN, SUB and ESC keep their work.
  constexpr uint32_t kGlyphs = 0xF2FF007Eu;  // 01h-06h, 10h-17h, 19h, 1Ch-1Fh
  return c < 32 && ((kGlyphs >> c) & 1) != 0;
}
