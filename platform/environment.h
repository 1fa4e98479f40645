// The kit's own environment variables, named with the prefix the door
// gives itself (its identity): PREFIX_UTF8, PREFIX_MONITOR_DIR.
#pragma once

#include <string>
#include <string_view>

// The prefix ("ZARU" until the door sets its own).
void SetEnvironmentPrefix(std::string_view prefix);
const std::string& EnvironmentPrefix();
// The value of PREFIX_<name> in the process's environment; nullptr when unset.
const char* KitVariable(std::string_view name);
