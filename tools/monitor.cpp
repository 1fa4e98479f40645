// monitor [NODE]: attaches the sysop's terminal to a door that has none.
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/monitor.h"
#include "tools/sysop.h"

namespace {

struct Offer {
  int node;
  std::string path;
};

// The sockets of the doors that offer their screens now, in every
// directory this user may watch.
std::vector<Offer> Offers() {
  std::vector<Offer> offers;
  for (const std::string& dir : MonitorDirectories()) {
    std::string why;
    if (!MonitorDirectoryTrusted(dir, why)) continue;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("node", 0) != 0 || name.size() <= 9 || name.substr(name.size() - 5) != ".sock")
        continue;
      const std::string digits = name.substr(4, name.size() - 9);
      if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 3)
        offers.push_back({std::stoi(digits), entry.path().string()});
    }
  }
  return offers;
}

std::string NodeList(const std::vector<Offer>& offers) {
  std::string list;
  for (const Offer& o : offers)
    list += (list.empty() ? "" : ", ") + ("node " + std::to_string(o.node)) + " in " + o.path;
  return list;
}

}  // namespace

int MonitorCommand(const Arguments& args) {
  int node = 0;
  for (const std::string& a : args) {
    if (node != 0 || a.empty() || a.size() > 3 ||
        a.find_first_not_of("0123456789") != std::string::npos || std::stoi(a) < 1)
      return Fail("monitor: expected a node number from 1 to 999, got " + a);
    node = std::stoi(a);
  }
  std::vector<Offer> offers = Offers();
  if (node != 0) std::erase_if(offers, [node](const Offer& o) { return o.node != node; });
  if (offers.empty() && node == 0) {
    std::string where;
    for (const std::string& dir : MonitorDirectories()) where += (where.empty() ? "" : ", ") + dir;
    return Fail("monitor: no door offers its screen in " + where);
  }
  if (offers.size() > 1)
    return Fail("monitor: several doors offer their screens (" + NodeList(offers) + "); say which" +
                (node != 0 ? " with BELVANO_MONITOR_DIR" : ""));
  // Without an offer the attach says why there is none.
  if (node == 0) node = offers.front().node;
  const std::string path = offers.empty() ? MonitorSocketPath(node) : offers.front().path;
  std::string message;
  const int status = AttachMonitor(path, node, message);
  if (status != 0) return Fail("monitor: " + message);
  std::cout << message << "\n";
  return 0;
}
