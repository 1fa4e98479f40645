#include "poll.h"

#include <zaru/door.h>

#include <cstdlib>

namespace {

constexpr int kBarWidth = 40;

}  // namespace

std::vector<int> Count(const Poll& poll, const std::string& stored) {
  std::vector<int> counts(poll.answers.size(), 0);
  for (const std::string& line : zaru::Lines(stored)) {
    const int choice = std::atoi(line.c_str());
    if (choice >= 0 && choice < static_cast<int>(counts.size())) ++counts[choice];
  }
  return counts;
}

std::string WithVote(const std::string& stored, const std::string& name, int choice) {
  std::string bytes;
  for (const std::string& line : zaru::Lines(stored))
    if (line.substr(line.find('\t') + 1) != name) bytes += line + "\n";
  return bytes + std::to_string(choice) + "\t" + name + "\n";
}

int AskVote(const Poll& poll) {
  zaru::ClearScreen();
  zaru::PrintLine("`f14:{}", poll.question);
  zaru::Lightbar menu;
  menu.column = 3;
  menu.row = 3;
  menu.items = poll.answers;
  return zaru::LightbarMenu(menu);
}

void ShowResults(const Poll& poll, const std::vector<int>& counts) {
  int total = 0;
  for (int n : counts) total += n;
  zaru::MoveTo(1, static_cast<int>(poll.answers.size()) + 4);
  for (size_t i = 0; i < counts.size(); ++i) {
    const int width = total == 0 ? 0 : counts[i] * kBarWidth / total;
    // "`d219,N:" repeats the block character N times.
    zaru::PrintLine("`f7:{:<20} `f10:{}`f15: {:3}", poll.answers[i],
                    zaru::Codes{width > 0 ? "`d219," + std::to_string(width) + ":" : ""},
                    counts[i]);
  }
}
