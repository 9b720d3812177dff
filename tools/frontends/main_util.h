// Command-line matching for the front-ends: DOS switches and command
// letters compare without regard to case.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frontend.h"

namespace kv::fe {

// True when args begins with exactly these words (case ignored) and at
// least min_rest arguments follow them (exactly when exact).
inline bool Shape(const std::vector<std::string>& args, std::initializer_list<std::string_view> words,
                  size_t min_rest, bool exact = false) {
  if (args.size() < words.size() + min_rest) return false;
  if (exact && args.size() != words.size() + min_rest) return false;
  size_t i = 0;
  for (std::string_view w : words) {
    if (!EqualsNoCase(args[i++], w)) return false;
  }
  return true;
}

inline std::vector<std::string> Rest(const std::vector<std::string>& args, size_t from) {
  return std::vector<std::string>(args.begin() + static_cast<long>(from), args.end());
}

inline int NotUnderstood(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += " " + a;
  return Fail("command line not understood:" + line, 16);
}

}  // namespace kv::fe
