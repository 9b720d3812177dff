// String: the clamping of positions and lengths that the parsers rely on.
#include "support/kv_string.h"

#include <climits>
#include <functional>

#include <gtest/gtest.h>

namespace kv {
namespace {

struct EditCase {
  const char* name;
  const char* before;
  std::function<void(String&)> edit;
  const char* after;
};

TEST(StringTest, ClampingTable) {
  // Positions past the end are clamped rather than rejected. Part returns a new String, while the
  // member calls edit the String in place. Insert past the end appends. Inserting or appending a
  // String into itself uses its contents as they were before the edit. Upper and Lower change
  // letters only, so the neighbours '@', '[', '`' and '{' stay as they are.
  const EditCase cases[] = {
      {"part past end", "ABC", [](String& s) { s = String::Part(s, 5, 2); }, ""},
      {"part n past end", "ABC", [](String& s) { s = String::Part(s, 1, 10); }, "BC"},
      {"part at end", "ABC", [](String& s) { s = String::Part(s, 3, 1); }, ""},
      {"part middle", "ABCDE", [](String& s) { s = String::Part(s, 1, 3); }, "BCD"},
      {"erase at end", "ABC", [](String& s) { s.Erase(3, 1); }, "ABC"},
      {"erase past end", "ABC", [](String& s) { s.Erase(9, 1); }, "ABC"},
      {"erase n too big", "ABC", [](String& s) { s.Erase(1, 10); }, "A"},
      {"erase none", "ABC", [](String& s) { s.Erase(1, 0); }, "ABC"},
      {"erase middle", "ABCDE", [](String& s) { s.Erase(1, 2); }, "ADE"},
      {"left", "ABCDE", [](String& s) { s.Left(2); }, "AB"},
      {"left too many", "ABC", [](String& s) { s.Left(10); }, "ABC"},
      {"left zero", "ABC", [](String& s) { s.Left(0); }, ""},
      {"right", "ABCDE", [](String& s) { s.Right(2); }, "DE"},
      {"right too many", "ABC", [](String& s) { s.Right(10); }, "ABC"},
      {"right zero", "ABC", [](String& s) { s.Right(0); }, ""},
      {"mid", "ABCDE", [](String& s) { s.Mid(1, 3); }, "BCD"},
      {"mid past end", "ABCDE", [](String& s) { s.Mid(7, 3); }, ""},
      {"mid n too big", "ABCDE", [](String& s) { s.Mid(3, 30); }, "DE"},
      {"insert start", "BC", [](String& s) { s.Insert(0, "A"); }, "ABC"},
      {"insert middle", "AC", [](String& s) { s.Insert(1, String("B")); }, "ABC"},
      {"insert past end", "AB", [](String& s) { s.Insert(9, "C"); }, "ABC"},
      {"insert self", "AB", [](String& s) { s.Insert(1, s); }, "AABB"},
      {"append self", "AB", [](String& s) { s.Append(s); }, "ABAB"},
      {"assign self part", "ABCD", [](String& s) { s.Assign(std::string_view(s).substr(1, 2)); },
       "BC"},
      {"upper", "abz-AZ{`", [](String& s) { s.Upper(); }, "ABZ-AZ{`"},
      {"lower", "ABZ-az@[", [](String& s) { s.Lower(); }, "abz-az@["},
      {"trim start", " \t x \r\n", [](String& s) { s.Trim(String::kStart); }, "x \r\n"},
      {"trim both", " \t x \r\n\v\f", [](String& s) { s.Trim(String::kBoth); }, "x"},
      {"trim end", " \t x \r\n", [](String& s) { s.Trim(String::kEnd); }, " \t x"},
      {"trim char", "--a-b--", [](String& s) { s.Trim(String::kBoth, '-'); }, "a-b"},
      {"trim char start", "--a-b--", [](String& s) { s.Trim(String::kStart, '-'); }, "a-b--"},
      {"trim char keeps blanks", " -a- ", [](String& s) { s.Trim(String::kBoth, '-'); }, " -a- "},
      {"trim only blanks", "    ", [](String& s) { s.Trim(String::kBoth); }, ""},
      {"trim empty", "", [](String& s) { s.Trim(String::kEnd); }, ""},
      {"justify center", " AB ", [](String& s) { s.Justify(String::kCenter, 8, false); },
       "   AB   "},
      {"justify center odd", "AB", [](String& s) { s.Justify(String::kCenter, 5, false); },
       " AB  "},
      {"justify left", " AB", [](String& s) { s.Justify(String::kLeft, 5, false); }, "AB   "},
      {"justify right", "AB ", [](String& s) { s.Justify(String::kRight, 5, true); }, "   AB"},
      {"justify cut left", "ABCD", [](String& s) { s.Justify(String::kLeft, 2, true); }, "AB"},
      {"justify no cut", "ABCD", [](String& s) { s.Justify(String::kLeft, 2, false); }, "ABCD"},
      {"justify cut right", "ABCD", [](String& s) { s.Justify(String::kRight, 2, true); }, "CD"},
      {"justify cut center", "ABCDE", [](String& s) { s.Justify(String::kCenter, 2, true); },
       "BC"},
      {"justify trims first", "  ABCD  ", [](String& s) { s.Justify(String::kLeft, 4, true); },
       "ABCD"},
      {"justify exact width", "ABC", [](String& s) { s.Justify(String::kCenter, 3, true); },
       "ABC"},
  };
  for (const EditCase& c : cases) {
    // Each case edits its own fresh String, so no case sees the result of an earlier one.
    String s(c.before);
    c.edit(s);
    EXPECT_EQ(s.str(), c.after) << c.name;
  }
}

TEST(StringTest, ConstructionAndNumbers) {
  EXPECT_EQ(String().str(), "");
  EXPECT_EQ(String::Fill('*', 4).str(), "****");
  EXPECT_EQ(String::Fill('*', 0).str(), "");
  EXPECT_EQ(String::Number(-123).str(), "-123");
  // INT32_MIN is formatted in full, with no overflow when it is negated.
  EXPECT_EQ(String::Number(INT32_MIN).str(), "-2147483648");

  String s;
  // Each AssignNumber overload returns the String itself, so .str() can follow directly.
  EXPECT_EQ(s.AssignNumber(int16_t{-32768}).str(), "-32768");
  EXPECT_EQ(s.AssignNumber(int32_t{-5}).str(), "-5");
  EXPECT_EQ(s.AssignNumber(uint32_t{4294967295u}).str(), "4294967295");
}

TEST(StringTest, CharAt) {
  String s("ABC");
  EXPECT_EQ(s.CharAt(0), 'A');
  EXPECT_EQ(s.CharAt(2), 'C');
  // Any index at or past the end gives the last character.
  EXPECT_EQ(s.CharAt(3), 'C');   // at the end: the last character
  EXPECT_EQ(s.CharAt(99), 'C');
  EXPECT_EQ(String().CharAt(0), '\0');  // empty text: no character
}

TEST(StringTest, FindAndNumberValue) {
  String s("FILE A.ZIP A.ZIP");
  // Find returns the first index of the match, or -1 when there is none. An empty needle matches
  // at 0.
  EXPECT_EQ(s.Find("A.ZIP"), 5);
  EXPECT_EQ(s.Find("B.ZIP"), -1);
  EXPECT_EQ(s.Find(""), 0);

  // NumberValue skips leading blanks, reads an optional sign and then digits up to the first
  // non-digit. It gives 0 when there are no digits and saturates at the int32_t limits instead of
  // wrapping.
  const std::pair<const char*, int32_t> numbers[] = {
      {"123", 123},          {"  42abc", 42},       {"-17", -17},          {"+8", 8},
      {"abc", 0},            {"", 0},               {" \t 7 8", 7},        {"2147483647", INT32_MAX},
      {"99999999999", INT32_MAX}, {"-2147483648", INT32_MIN}, {"-99999999999", INT32_MIN},
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(String(text).NumberValue(), value) << text;
}

TEST(StringTest, Split) {
  auto pieces = [](const char* text, const char* sep) {
    std::vector<std::string> out;
    for (const String& p : String(text).Split(sep)) out.push_back(p.str());
    return out;
  };
  using V = std::vector<std::string>;
  // Empty pieces are kept, so n separators always give n + 1 pieces, and empty text gives a single
  // empty piece.
  EXPECT_EQ(pieces("A,,B", ","), (V{"A", "", "B"}));
  EXPECT_EQ(pieces("A,B,", ","), (V{"A", "B", ""}));
  EXPECT_EQ(pieces(",", ","), (V{"", ""}));
  EXPECT_EQ(pieces("", ","), (V{""}));
  EXPECT_EQ(pieces("ABC", ","), (V{"ABC"}));
  // Non-overlapping from the start: "aaa" at "aa" is one separator.
  EXPECT_EQ(pieces("xaaay", "aa"), (V{"x", "ay"}));
  EXPECT_EQ(pieces("A::B::C", "::"), (V{"A", "B", "C"}));
  EXPECT_EQ(pieces("A,B", ""), (V{"A,B"}));  // empty separator: no split
}

TEST(StringTest, Concatenation) {
  String a("AB");
  String b("CD");
  // Each + builds a new String from a String and a C string on either side, or from a String and a
  // std::string. += changes its left side, and a String compares equal to a C string.
  EXPECT_EQ((a + b).str(), "ABCD");
  EXPECT_EQ((a + "x").str(), "ABx");
  EXPECT_EQ(("x" + a).str(), "xAB");
  EXPECT_EQ((a + std::string("y")).str(), "ABy");
  EXPECT_EQ(a.str(), "AB");  // operands unchanged
  a += b;
  EXPECT_EQ(a, "ABCD");
}

}  // namespace
}  // namespace kv
