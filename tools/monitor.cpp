// monitor [NODE] [DIR]: attaches the sysop's terminal to a door of the
// system in DIR that has no terminal of its own.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/monitor.h"
#include "tools/sysop.h"

namespace {

// A node number as the door takes it from its host (1-65535), or 0.
int NodeOf(const std::string& digits) {
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return 0;
  const int node = std::stoi(digits);
  return node <= 65535 ? node : 0;
}

struct Offer {
  int node;
  std::string path;
};

// The sockets of the doors that offer their screens now, in every
// directory this user may watch: those of `system`, and how many other
// systems' there are.
std::vector<Offer> Offers(const std::string& system, size_t& others) {
  const std::string tail = "-" + MonitorSystemTag(system) + ".sock";
  std::vector<Offer> offers;
  others = 0;
  for (const std::string& dir : MonitorDirectories()) {
    std::string why;
    if (!MonitorDirectoryTrusted(dir, why)) continue;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("node", 0) != 0 || name.size() <= 9 || name.substr(name.size() - 5) != ".sock")
        continue;
      const size_t dash = name.find('-');
      const std::string digits = name.substr(4, dash == std::string::npos ? 0 : dash - 4);
      if (NodeOf(digits) == 0) continue;
      if (name.substr(dash) == tail)
        offers.push_back({NodeOf(digits), entry.path().string()});
      else
        ++others;
    }
  }
  std::sort(offers.begin(), offers.end(),
            [](const Offer& a, const Offer& b) { return a.node < b.node; });
  return offers;
}

std::string NodeList(const std::vector<Offer>& offers, bool withPaths) {
  std::string list;
  for (const Offer& o : offers)
    list += (list.empty() ? "" : ", ") + ("node " + std::to_string(o.node)) +
            (withPaths ? " in " + o.path : "");
  return list;
}

}  // namespace

int MonitorCommand(const Arguments& args) {
  int node = 0;
  std::string given;
  bool givenSet = false;
  for (const std::string& a : args) {
    // Digits are a node (a directory of digits is named as ./123).
    const bool digits = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
    if (digits && node == 0 && NodeOf(a) != 0) {
      node = NodeOf(a);
    } else if (!digits && !givenSet && !a.empty()) {
      given = a;
      givenSet = true;
    } else {
      return Fail("monitor: expected a node number from 1 to 65535 and a directory, got " + a);
    }
  }
  // The system as the other commands find its board: DIR (or its
  // BELVANO.DAT), $BELVANO_DIR, or the tool's own directory. A name that is
  // neither a directory nor a BELVANO.DAT in one is a typo, not a system.
  std::string directory;
  std::error_code ec;
  if (!LockableDirectory(BoardFilePath(given), directory) ||
      (givenSet && !std::filesystem::is_directory(directory.empty() ? "." : directory, ec)))
    return Fail("monitor: " + given + ": no such directory");
  const std::string system = MonitorSystemName(directory);
  size_t others = 0;
  std::vector<Offer> offers = Offers(system, others);
  if (node != 0) std::erase_if(offers, [node](const Offer& o) { return o.node != node; });
  if (offers.empty() && node == 0) {
    std::string where;
    for (const std::string& dir : MonitorDirectories()) where += (where.empty() ? "" : ", ") + dir;
    return Fail("monitor: no door of " + system + " offers its screen in " + where +
                (others != 0 ? " (doors of other systems do: name the system's directory)" : ""));
  }
  if (offers.size() > 1)
    return Fail("monitor: several doors of " + system +
                " offer their screens: " + NodeList(offers, node != 0) + "; name the node" +
                (node != 0 ? " and set BELVANO_MONITOR_DIR" : ""));
  // Without an offer the attach says why there is none.
  if (node == 0) node = offers.front().node;
  const std::string path = offers.empty() ? MonitorSocketPath(node, system) : offers.front().path;
  std::string message;
  const int status = AttachMonitor(path, node, system, message);
  if (status != 0) return Fail("monitor: " + message);
  std::cout << message << "\n";
  return 0;
}
