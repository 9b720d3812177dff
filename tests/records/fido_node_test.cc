/*
 * Tests FidoNode, which parses zone:net/node.point text, keeps both the numbers and the text it
 * was given, and formats a canonical form that drops a zero point. SameAddress and
 * CanonicalAddress compare and format through that lenient parse, while ParseStrictAddress accepts
 * only well-formed addresses. The parameterized cases pin down how the lenient parse treats
 * blanks, signs, overflow, domains and missing digits.
 */
#include "records/fido_node.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

struct ParseCase {
  std::string text;
  int zone, net, node, point;
  std::string canonical;
};

class FidoNodeParseTest : public ::testing::TestWithParam<ParseCase> {};

// source() keeps the text as given, while text() is the canonical form rebuilt from the numbers.
TEST_P(FidoNodeParseTest, ParsesAndFormats) {
  const ParseCase& c = GetParam();
  FidoNode a(c.text);
  EXPECT_FALSE(a.refused());
  EXPECT_EQ(a.zone(), c.zone);
  EXPECT_EQ(a.net(), c.net);
  EXPECT_EQ(a.node(), c.node);
  EXPECT_EQ(a.point(), c.point);
  EXPECT_EQ(a.text(), c.canonical);
  EXPECT_EQ(a.source(), c.text);
}

// Each number is kept as a signed 16-bit value. So 65536 becomes 0, 65537 becomes 1, and 40000
// becomes 40000 - 65536 = -25536.
INSTANTIATE_TEST_SUITE_P(
    Texts, FidoNodeParseTest,
    ::testing::Values(
        ParseCase{"2:345/6.7", 2, 345, 6, 7, "2:345/6.7"},
        ParseCase{"2:345/6.0", 2, 345, 6, 0, "2:345/6"},
        ParseCase{"2:345/6", 2, 345, 6, 0, "2:345/6"},
        // No colon: the first number is the zone, no default zone applies.
        ParseCase{"345/6", 345, 0, 6, 0, "345:0/6"},
        // Trailing text after the node number is ignored...
        ParseCase{"2:345/6@fidonet", 2, 345, 6, 0, "2:345/6"},
        // ...even when a domain holds the first full stop.
        ParseCase{"2:345/6@fidonet.org", 2, 345, 6, 0, "2:345/6"},
        ParseCase{"1:234/5.6@fsxnet", 1, 234, 5, 6, "1:234/5.6"},
        // Blanks before a number are skipped; a sign is accepted.
        ParseCase{" 2: 345/ 6", 2, 345, 6, 0, "2:345/6"},
        ParseCase{"2:-1/6", 2, -1, 6, 0, "2:-1/6"},
        // Only the low 16 bits of a number are kept.
        ParseCase{"2:65536/65537", 2, 0, 1, 0, "2:0/1"},
        ParseCase{"2:40000/1", 2, -25536, 1, 0, "2:-25536/1"},
        // No digits read as 0.
        ParseCase{"abc", 0, 0, 0, 0, "0:0/0"},
        ParseCase{"", 0, 0, 0, 0, "0:0/0"},
        ParseCase{":/.", 0, 0, 0, 0, "0:0/0"}));

// The expected value comes from the same fold, truncating to 16 bits after each digit. net() is
// cast back to unsigned because the stored value can read as negative.
TEST(FidoNodeTest, HugeNumberKeepsLowSixteenBits) {
  // 99999999999999999999 mod 65536, as the digits are folded in one by one.
  uint16_t v = 0;
  for (char c : std::string("99999999999999999999")) v = static_cast<uint16_t>(v * 10 + (c - '0'));
  FidoNode a("2:99999999999999999999/1");
  EXPECT_EQ(static_cast<uint16_t>(a.net()), v);
}

TEST(FidoNodeTest, ShowPointChoosesTheForm) {
  // The last constructor argument chooses whether text() shows the point, so point 7 stays hidden
  // until Set passes true.
  FidoNode a(2, 345, 6, 7, false);
  EXPECT_EQ(a.text(), "2:345/6");
  a.Set(2, 345, 6, 7, true);
  EXPECT_EQ(a.text(), "2:345/6.7");
  EXPECT_EQ(FidoNode(false).text(), "0:0/0");
}

// Checked and SetChecked turn a negative point into 0, which then drops out of the text. The plain
// constructor keeps -1 and prints it as .-1.
TEST(FidoNodeTest, CheckedVariantMakesNegativePointZero) {
  EXPECT_EQ(FidoNode::Checked(2, 345, 6, -1).text(), "2:345/6");
  EXPECT_EQ(FidoNode(2, 345, 6, -1).text(), "2:345/6.-1");
  FidoNode a;
  a.SetChecked(1, 2, 3, -5, true);
  EXPECT_EQ(a.point(), 0);
}

// An empty text is accepted and changes no numbers, but it does become the source.
TEST(FidoNodeTest, EmptySetTextKeepsNumbers) {
  FidoNode a("2:345/6.7");
  EXPECT_TRUE(a.SetText(""));
  EXPECT_EQ(a.text(), "2:345/6.7");
  EXPECT_EQ(a.source(), "");
}

// Text is limited to 34 characters: the 8 of "2:345/6." plus 26 ones. One character more is
// refused by FromText, and by SetText, which then leaves text and source untouched and sets
// refused(). The constructor refuses it too, and leaves the 0:0/0 of no address.
TEST(FidoNodeTest, OverlongTextIsRefusedNeverCut) {
  const std::string ok34 = "2:345/6." + std::string(26, '1');  // 34 characters
  ASSERT_EQ(ok34.size(), 34u);
  EXPECT_TRUE(FidoNode::FromText(ok34).has_value());
  const std::string long35 = ok34 + "1";
  EXPECT_FALSE(FidoNode::FromText(long35).has_value());

  FidoNode a("1:2/3");
  EXPECT_FALSE(a.SetText(long35));
  EXPECT_TRUE(a.refused());
  EXPECT_EQ(a.text(), "1:2/3");  // unchanged
  EXPECT_EQ(a.source(), "1:2/3");

  FidoNode b(long35);
  EXPECT_TRUE(b.refused());
  EXPECT_EQ(b.text(), "0:0/0");
}

// Both texts go through the lenient parse and their canonical forms are compared. Leading blanks,
// a zero point and a domain make no difference, while a longer node or a nonzero point does. An
// empty text matches nothing, not even another empty text, and each case is checked in both
// orders.
TEST(SameAddressTest, ComparesCanonicalTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"2:345/6", "2:345/6.0", true},
      {"2:345/6", "2:345/6@fidonet", true},
      {"2:345/6", " 2:345/6", true},
      {"2:345/6", "2:345/60", false},    // a prefix is not the same system
      {"2:345/60", "2:345/6", false},
      {"2:345/6", "2:345/6.1", false},   // a point is another system
      {"2:345/6.1", "2:345/6.10", false},
      {"1:345/6", "2:345/6", false},
      {"", "", false},                   // an empty text names no system
      {"", "0:0/0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameAddress(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(SameAddress(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
  // A text refused for its length matches nothing, not even itself.
  const std::string long35 = "2:345/6." + std::string(27, '1');
  EXPECT_FALSE(SameAddress(long35, long35));
  EXPECT_TRUE(SameAddress(FidoNode(2, 345, 6, 0), "2:345/6.0"));
  EXPECT_FALSE(SameAddress(FidoNode(2, 345, 6, 0), ""));
  EXPECT_EQ(CanonicalAddress("2:345/6.0@x"), "2:345/6");
  EXPECT_EQ(CanonicalAddress(""), "");
}

// The strict parse needs a zone, colon, net, slash and node, then an optional point and an
// optional non-empty domain without blanks. No surrounding blanks or signs are allowed. Zone and
// net run from 1 to 32767, while node and point may be 0.
TEST(StrictAddressTest, AcceptsOnlyWellFormedAddresses) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2:345/6", true},       {"2:345/6.7", true},      {"2:345/0", true},
      {"2:345/6@fidonet", true}, {"21:1/100.0", true},    {"32767:32767/32767.32767", true},
      {"345/6", false},        {"2:345", false},         {"2/345:6", false},
      {"2:345/6.", false},     {"2:345/6@", false},      {"2:345/6 ", false},
      {" 2:345/6", false},     {"0:345/6", false},       {"2:0/6", false},
      {"2:32768/6", false},    {"2:-1/6", false},        {"2:+3/6", false},
      {"2:345/6.7.8", false},  {"2:34a/6", false},       {"", false},
      {"2:345/6@fido net", false},
  };
  for (const Case& c : cases) {
    FidoNode a;
    EXPECT_EQ(ParseStrictAddress(c.text, &a), c.ok) << c.text;
  }
  // A domain is accepted and then left out of text().
  FidoNode a;
  ASSERT_TRUE(ParseStrictAddress("2:345/6.7@fidonet", &a));
  EXPECT_EQ(a.text(), "2:345/6.7");
}

}  // namespace
}  // namespace kv
