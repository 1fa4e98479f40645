// The prefix of the kit's environment variables.
#include "platform/environment.h"

#include <cstdlib>

namespace {
// Made on first use: a door may set its prefix from a static initialiser.
std::string& Prefix() {
  static std::string prefix = "ZARU";
  return prefix;
}
}  // namespace

void SetEnvironmentPrefix(std::string_view prefix) { Prefix() = std::string(prefix); }

const std::string& EnvironmentPrefix() { return Prefix(); }

const char* KitVariable(std::string_view name) {
  return std::getenv((Prefix() + "_" + std::string(name)).c_str());
}
