/*
 * Removes control characters from a text and splits a text into words at any of a set of blank
 * characters; runs of blanks yield no empty words and the input is never changed.
 */
#include "support/text.h"

namespace kv {

std::string StripControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The unsigned cast keeps bytes 128 and up, which a signed char would see as negative and
    // drop.
    if (static_cast<unsigned char>(c) >= 32) out += c;
  }
  return out;
}

std::vector<std::string> SplitWords(std::string_view text, std::string_view blanks) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(blanks, i);
    if (i == std::string_view::npos) break;
    size_t end = text.find_first_of(blanks, i);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace kv
