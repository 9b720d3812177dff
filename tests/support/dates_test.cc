// Time stamps, date texts, day numbers and the text helpers. Tests run with
// TZ=EST5EDT and a fixed clock.
#include "support/dates.h"

#include <gtest/gtest.h>

#include "testutil/fault_env.h"

namespace kv {
namespace {

// Local times (EST5EDT) used below.
constexpr int64_t k2026Mar05_090407 = 1772719447;
constexpr int64_t k1999Dec31_235959 = 946702799;
// One second after k1999Dec31_235959, so the pair spans a change of year in local time.
constexpr int64_t k2000Jan01_000000 = 946702800;
constexpr int64_t k1996Jan15_134530 = 821731530;
constexpr int64_t k1996Mar05_090407 = 826034647;
constexpr int64_t k2026Jul04_183005 = 1783204205;  // daylight time

TEST(DayNumberTest, KnownValuesAndDifferences) {
  // This value anchors the scale. The differences show that February of 2000 has 29 days and that
  // 2000 has 366 days.
  EXPECT_EQ(DayNumber(2000, 1, 1), 2451558);
  EXPECT_EQ(DayNumber(2000, 3, 1) - DayNumber(2000, 2, 28), 2);  // leap year
  EXPECT_EQ(DayNumber(1999, 3, 1) - DayNumber(1999, 2, 28), 1);
  EXPECT_EQ(DayNumber(2000, 1, 1) - DayNumber(1999, 12, 31), 1);
  EXPECT_EQ(DayNumber(2001, 1, 1) - DayNumber(2000, 1, 1), 366);
  EXPECT_EQ(DayNumber(1901, 1, 1) - DayNumber(1900, 12, 31), 1);
}

// Every fourth year is a leap year throughout this range. The loop stops at the first day whose
// number is not exactly one more than the day before.
TEST(DayNumberTest, EveryDayFrom1901To2099IsOneMore) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t prev = DayNumber(1900, 12, 31);
  for (int y = 1901; y <= 2099; ++y) {
    for (int m = 1; m <= 12; ++m) {
      int days = kDays[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
      for (int d = 1; d <= days; ++d) {
        int32_t n = DayNumber(y, m, d);
        ASSERT_EQ(n - prev, 1) << y << "-" << m << "-" << d;
        prev = n;
      }
    }
  }
}

TEST(DayNumberTest, TruncatingDivisionAndNegativeYear) {
  // (m - 9) / 7 truncates toward zero: January gives -1, not -2.
  EXPECT_EQ(DayNumber(0, 1, 1), 367 * 0 - (7 * (0 + 5001 - 1)) / 4 + 275 / 9 + 1 + 1729777);
  // A negative year is increased by 1 first: -1 reads as year 0.
  EXPECT_EQ(DayNumber(-1, 6, 15), DayNumber(0, 6, 15));
  // The year -5 is first made -4, and in March (m-9)/7 is 0, so 5001 is added unchanged.
  EXPECT_EQ(DayNumber(-5, 3, 1), 367 * -4 - (7 * (-4 + 5001 - 0)) / 4 + 275 * 3 / 9 + 1 + 1729777);
}

TEST(JDateTest, DayNumberOfItsLocalDate) {
  // 23:59:59 local on 31 December is still 1999 although UTC is in 2000.
  EXPECT_EQ(JDate(k1999Dec31_235959).day_number(), DayNumber(1999, 12, 31));
  // The same anchor value as DayNumber(2000, 1, 1).
  EXPECT_EQ(JDate(k2000Jan01_000000).day_number(), 2451558);
  FaultEnv env;
  env.SetNowSeconds(k2026Mar05_090407);
  // JDate built from an env reads that env's clock, so FaultEnv's fixed time decides the day.
  EXPECT_EQ(JDate(&env).day_number(), DayNumber(2026, 3, 5));
}

struct StyleCase {
  int64_t seconds;
  int style;
  char sep;
  const char* text;
};

TEST(DateStrTest, EveryStyle) {
  // sep joins the parts of styles 2, 4 and 7, so style 2 with ':' gives 03:05:26. Style 15 gives
  // an eight-digit serial, and style 3 gives empty.
  const StyleCase cases[] = {
      {k2026Mar05_090407, 0, ' ', "05 Mar 26  09:04:07"},
      {k2026Mar05_090407, 1, ' ', "Thu Mar 05 09:04:07 2026"},
      {k2026Mar05_090407, 2, '-', "03-05-26"},
      {k1999Dec31_235959, 2, '-', "12-31-99"},
      {k2000Jan01_000000, 2, '-', "01-01-00"},
      {k2026Mar05_090407, 2, ':', "03:05:26"},
      {k2026Mar05_090407, 4, ':', "09:04:07"},
      {k2026Mar05_090407, 4, '.', "09.04.07"},
      {k2026Mar05_090407, 6, ':', "09:04"},
      {k2026Mar05_090407, 7, ' ', "Thu Mar 2026"},
      {k2000Jan01_000000, 7, '/', "Sat/Jan/2000"},
      {k1996Mar05_090407, 15, ' ', "313c49d7"},
      {k2026Mar05_090407, 18, ' ', "03-05-26 09:04:07"},
      {k2026Mar05_090407, 19, ' ', "05-Mar 09:04:07"},
      {k2026Jul04_183005, 1, ' ', "Sat Jul 04 18:30:05 2026"},
      {k2026Jul04_183005, 18, ' ', "07-04-26 18:30:05"},
      {k2026Mar05_090407, 3, ' ', ""},  // no such style
  };
  for (const StyleCase& c : cases) {
    EXPECT_EQ(DateStr(c.seconds).Text(c.style, c.sep), c.text)
        << "style " << c.style << " of " << c.seconds;
  }
}

TEST(DateStrTest, SerialNumberIs32BitsWide) {
  // Past 2106 the seconds no longer fit: the serial keeps 8 digits.
  EXPECT_EQ(DateStr(int64_t{5000000000}).Text(15), "ffffffff");
}

TEST(MBaseTest, NowFromTheEnvClockWithHundredths) {
  FaultEnv env;
  // 456789 microseconds become 45 hundredths, so the fraction is cut off, not rounded.
  env.SetNowMicros(k2026Mar05_090407 * 1000000 + 456789);
  MBase now(&env);
  EXPECT_EQ(now.seconds(), k2026Mar05_090407);
  EXPECT_EQ(now.hundredths(), 45);
  EXPECT_EQ(now.year(), 2026);
  EXPECT_EQ(now.month(), 3);
  EXPECT_EQ(now.day(), 5);
  EXPECT_EQ(now.hour(), 9);
  EXPECT_EQ(now.minute(), 4);
  EXPECT_EQ(now.second(), 7);
  EXPECT_EQ(now.weekday(), 4);  // Thursday

  // Both read the same env clock, in the forms of styles 2 and 4.
  EXPECT_EQ(UpdateDate(&env), "03-05-26");
  EXPECT_EQ(TimeOfDay(&env), "09:04:07");
}

TEST(DateTextTest, DateOfTimeValue) {
  EXPECT_EQ(DateOfTime(k1999Dec31_235959), "12-31-99");
  EXPECT_EQ(DateOfTime(k2000Jan01_000000), "01-01-00");
  EXPECT_EQ(DateOfTime(k2026Jul04_183005), "07-04-26");
}

TEST(DateTextTest, MonthNumber) {
  // Only the first three letters count, in any case; a shorter text, a leading blank or an unknown
  // name gives 0.
  const std::pair<const char*, int> cases[] = {
      {"dec", 12}, {"Jan", 1}, {"FEB", 2}, {"September", 9}, {"Foo", 0},
      {"De", 0},   {"", 0},    {" Jan", 0},
  };
  for (const auto& [text, month] : cases) EXPECT_EQ(MonthNumber(text), month) << text;
}

TEST(DateTextTest, PackedDateAndTimeToSeconds) {
  // 15 January 1996, 13:45:30: year 16, month 1, day 15; 13 h, 45 min, 15 two-seconds.
  uint32_t date = (16u << 9) | (1u << 5) | 15u;
  uint32_t time = (13u << 11) | (45u << 5) | 15u;
  EXPECT_EQ(PackedToSeconds((date << 16) | time), k1996Jan15_134530);
  // 4 July 2026 18:30:04, in daylight time.
  date = (46u << 9) | (7u << 5) | 4u;
  time = (18u << 11) | (30u << 5) | 2u;
  // 2 units give 4 seconds, one short of the constant's 5, because only even seconds can be
  // packed.
  EXPECT_EQ(PackedToSeconds((date << 16) | time), k2026Jul04_183005 - 1);
}

TEST(TextHelperTest, WordOf) {
  // Words are split on runs of blanks. An index below 1 gives the first word, an index past the
  // end gives empty, and a word is cut to 80 characters.
  const std::string text = "  a  b c";
  EXPECT_EQ(WordOf(text, 2), "b");
  EXPECT_EQ(WordOf(text, 4), "");
  EXPECT_EQ(WordOf(text, 1), "a");
  EXPECT_EQ(WordOf(text, 0), "a");
  EXPECT_EQ(WordOf(text, -3), "a");
  EXPECT_EQ(WordOf(text, 3), "c");
  EXPECT_EQ(WordOf("", 1), "");
  EXPECT_EQ(WordOf("   ", 1), "");
  EXPECT_EQ(WordOf("x " + std::string(100, 'w'), 2), std::string(80, 'w'));
}

TEST(TextHelperTest, LeftRightMid) {
  // Left keeps at most n characters from the start.
  EXPECT_EQ(Left("ABCDE", 2), "AB");
  EXPECT_EQ(Left("ABC", 10), "ABC");
  EXPECT_EQ(Left("ABC", 0), "");

  // Right keeps the last n characters, treats n below 1 as 1, and gives empty when n is longer
  // than the text.
  EXPECT_EQ(Right("ABCDE", 2), "DE");
  EXPECT_EQ(Right("ABCDE", 0), "E");
  EXPECT_EQ(Right("ABCDE", -4), "E");
  EXPECT_EQ(Right("ABCDE", 5), "ABCDE");
  EXPECT_EQ(Right("ABCDE", 6), "");

  // Mid takes positions start to end, counting from 1 with both ends included. A start below 1
  // becomes 1 and an end past the text is cut. An end before start, or a start past the text,
  // gives empty.
  EXPECT_EQ(Mid("ABCDE", 2, 4), "BCD");
  EXPECT_EQ(Mid("ABCDE", 0, 2), "AB");
  EXPECT_EQ(Mid("ABCDE", -7, 1), "A");
  EXPECT_EQ(Mid("ABCDE", 4, 99), "DE");
  EXPECT_EQ(Mid("ABCDE", 4, 3), "");
  EXPECT_EQ(Mid("ABCDE", 9, 12), "");
}

}  // namespace
}  // namespace kv
