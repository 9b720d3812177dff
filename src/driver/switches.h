// Command-line switches of a run and the usage screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct Switches {
  uint16_t operations = 0;  // OperationSwitches bits (kSwMgr...)
  bool zic = false;         // ZicSwitch
  bool help = false;        // "?" or "HELP" was met: show the usage screen
};

// Each argument is upper-cased and searched for the keywords in table order;
// the first keyword it contains decides. An argument holding "ALL" selects
// every operation and ends the scan. No arguments at all behave as "ALL".
Switches ParseSwitches(const std::vector<std::string>& args);

// The usage screen exactly as written to standard output (the last line has
// no line end).
std::string_view UsageText();

}  // namespace kv
