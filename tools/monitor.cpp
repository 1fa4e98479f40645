// monitor [NODE]: attaches the sysop's terminal to a door that has none.
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/monitor.h"
#include "tools/sysop.h"

namespace {

// The nodes whose doors offer their screens now.
std::vector<int> OfferedNodes() {
  std::vector<int> nodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(MonitorDirectory(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("node", 0) != 0 || name.size() <= 9 || name.substr(name.size() - 5) != ".sock") continue;
    const std::string digits = name.substr(4, name.size() - 9);
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 3)
      nodes.push_back(std::stoi(digits));
  }
  return nodes;
}

}  // namespace

int MonitorCommand(const Arguments& args) {
  int node = 0;
  for (const std::string& a : args) {
    if (node != 0 || a.empty() || a.size() > 3 || a.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(a) < 1)
      return Fail("monitor: expected a node number from 1 to 999, got " + a);
    node = std::stoi(a);
  }
  if (node == 0) {
    // Without a node: the only door there is.
    const std::vector<int> nodes = OfferedNodes();
    if (nodes.empty()) return Fail("monitor: no door offers its screen in " + MonitorDirectory());
    if (nodes.size() > 1) {
      std::string list;
      for (int n : nodes) list += " " + std::to_string(n);
      return Fail("monitor: several nodes offer their screens (" + list.substr(1) + "); say which");
    }
    node = nodes.front();
  }
  std::string message;
  const int status = AttachMonitor(MonitorSocketPath(node), node, message);
  if (status != 0) return Fail("monitor: " + message);
  std::cout << message << "\n";
  return 0;
}
