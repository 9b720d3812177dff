// Small text helpers shared by the readers and writers of outside data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Texts that travel from one peer to another (descriptions, Path and Seenby
// lines) lose their characters below 32.
std::string StripControlChars(std::string_view text);

// The words of a text: the runs of characters between any of `blanks`
// (subjects of attach messages, lines of lists and journals).
std::vector<std::string> SplitWords(std::string_view text, std::string_view blanks = " ");

}  // namespace kv
