/*
 * Checks SplitWords and StripControlChars from support/text with fixed inputs and expected
 * outputs. Each case runs under a SCOPED_TRACE of its input, so a failure names the case.
 */
#include "support/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

using Words = std::vector<std::string>;

TEST(TextTest, SplitWordsAtAnyRunOfBlanks) {
  const struct {
    std::string text;
    std::string blanks;
    Words words;
  } kCases[] = {
      {"", " ", {}},
      {"   ", " ", {}},
      {"ONE", " ", {"ONE"}},
      {"  C:\\A.ZIP   C:\\B.TIC ", " ", {"C:\\A.ZIP", "C:\\B.TIC"}},
      {"+FIDO-PASS\t-KV-UTIL", " ", {"+FIDO-PASS\t-KV-UTIL"}},
      {"+FIDO-PASS\t -KV-UTIL\t", " \t", {"+FIDO-PASS", "-KV-UTIL"}},
  };
  // A tab not listed among the blanks stays inside a word. The tab-joined case stays whole with
  // blanks " " and splits with " \t".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitWords(c.text, c.blanks), c.words);
  }
}

TEST(TextTest, StripControlCharsKeepsEverythingElse) {
  // The literal is split after "\x07" because a hex escape would otherwise take in the following
  // "b" as another digit.
  EXPECT_EQ(StripControlChars(std::string("a\x1b]0;x\x07" "b\r\n\xE9", 11)), "a]0;xb\xE9");
}

}  // namespace
}  // namespace kv
