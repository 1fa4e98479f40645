// TODO(display): placeholder bodies until file display is built.
#include "output/display.h"

bool InDisplay = false;
bool DisplayPaging = false;
uint8_t DisplayFile(std::string_view, std::string_view, bool) { return 1; }
void SetStopKeys(std::string_view) {}
bool StopRequested() { return false; }
uint8_t WaitStopKey() { return 0; }

static bool IsBlank(char c) {
  return c == 0 || c == 9 || c == 32 || static_cast<unsigned char>(c) == 255;
}
std::string AddBackslash(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  std::string s(t);
  if (!s.empty() && s.back() != ':' && s.back() != '\\' && s.back() != '/') s.push_back('\\');
  return s;
}
void ResetDisplay() { InDisplay = false; DisplayPaging = false; }
