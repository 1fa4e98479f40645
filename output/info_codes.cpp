// TODO(display): placeholder bodies until the information codes are built.
#include "output/info_codes.h"

std::string SystemInfo(uint8_t) { return {}; }
std::string UserInfo(uint8_t) { return {}; }
std::string IntToText(int64_t v) { return v < 0 ? "0" : std::to_string(v); }
std::string PadLeft(std::string_view t, size_t w, char c) {
  std::string s(t);
  if (s.size() < w) s.insert(0, w - s.size(), c);
  return s;
}
std::string FlagsText(uint8_t b) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back((b >> i) & 1 ? 'X' : '-');
  return s;
}
std::string OnOff(bool) { return {}; }
std::string FormatDate(std::string_view, int) { return {}; }
