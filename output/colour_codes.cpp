// TODO(output): placeholder bodies until the colour codes are built.
#include "output/colour_codes.h"

uint8_t UpCaseChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
  switch (c) {
    case 129: return 154;
    case 130: return 144;
    case 132: return 142;
    case 134: return 143;
    case 135: return 128;
    case 145: return 146;
    case 148: return 153;
    case 164: return 165;
    default: return c;
  }
}
std::string UpCaseText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(UpCaseChar(static_cast<uint8_t>(c)));
  return s;
}
std::string InterpretChar(uint8_t c) { return std::string(1, static_cast<char>(c)); }
void ResetColourCodes() {}
