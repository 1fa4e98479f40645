// A one-liner wall: the last lines callers wrote on it, and one more line.
// WALL.DAT, shared by every node, holds one "name: text" line a line.
#include <zaru/door.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kLinesKept = 15;

// The stored lines with one more, the oldest dropped beyond kLinesKept.
std::string Added(const std::string& stored, const std::string& line) {
  std::vector<std::string> lines = zaru::Lines(stored);
  lines.push_back(line);
  std::string bytes;
  for (size_t i = lines.size() > kLinesKept ? lines.size() - kLinesKept : 0; i < lines.size(); ++i)
    bytes += lines[i] + "\n";
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  zaru::SetIdentity({"Wall", "1.0", "WALL.LOG", "WALL"});
  zaru::Start(argc, argv);
  const zaru::SharedFile wall{zaru::DoorDirectory(), "WALL.DAT"};
  zaru::SharedTrouble trouble;
  std::string stored;
  if (!zaru::ReadShared(wall, stored, trouble)) zaru::Log(trouble.Text());
  zaru::ClearScreen();
  zaru::PrintLine("`c:`f14:`b1: The Wall ");
  zaru::WriteLine("`b0:");
  for (const std::string& line : zaru::Lines(stored)) zaru::PrintLine("`f11:{}", line);
  if (zaru::AskYesNo("\r\n`f15:Write on the wall? `f7:[Y/n] ")) {
    zaru::WriteLine();
    std::string text;
    if (zaru::InputLine({}, text) && !text.empty()) {
      const std::string line = zaru::TheCaller().name + ": " + text;
      auto add = [&](const std::string& now, bool) { return Added(now, line); };
      if (!zaru::SaveShared(wall, add, trouble)) zaru::Log(trouble.Text());
    }
  }
  zaru::End(0);
}
