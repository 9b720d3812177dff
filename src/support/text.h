// Small text helpers shared by the readers and writers of outside data.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Texts that travel from one peer to another (descriptions, Path and Seenby
// lines) lose their characters below 32.
std::string StripControlChars(std::string_view text);

}  // namespace kv
