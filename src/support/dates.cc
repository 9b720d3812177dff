/*
 * Date, time and text helpers. MBase captures one moment as seconds plus its local broken-down
 * time. DateStr::Text renders that moment in numbered styles. JDate adds a day number from
 * DayNumber. Free functions decode DOS packed timestamps, format the current date or time, and
 * slice text by 1-based positions in the BASIC manner.
 */
#include "support/dates.h"

#include <cctype>
#include <cstdio>

#include "support/bytes.h"

namespace kv {

const char* const kShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kFullDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
// Entry 0 is empty so that months index the table directly as 1 to 12.
const char* const kShortMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kFullMonthNames[13] = {"",        "January",  "February", "March",  "April",
                                         "May",     "June",     "July",     "August", "September",
                                         "October", "November", "December"};

namespace {

const char* ShortMonth(int m) { return (m >= 1 && m <= 12) ? kShortMonthNames[m] : "???"; }
const char* ShortDay(int d) { return (d >= 0 && d <= 6) ? kShortDayNames[d] : "???"; }
// Negative years still give 0 to 99. For example, -5 gives ((-5 % 100) + 100) % 100 = 95.
int TwoDigitYear(int year) { return ((year % 100) + 100) % 100; }

template <typename... Args>
std::string Format(const char* fmt, Args... args) {
  // Formats into a stack buffer first. If snprintf reports 96 or more characters, it formats again
  // into a string of exactly that size. A negative return (an encoding error) gives an empty
  // string.
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  // One extra byte holds the NUL that snprintf writes; resize then removes it.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string MonthDayYear(const LocalTime& t) {
  return Format("%02d-%02d-%02d", t.month, t.day, TwoDigitYear(t.year));
}

// Arithmetic of 32-bit signed products that wrap as the DOS code's did,
// without undefined behaviour.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

MBase::MBase(Env* env) {
  // Splits the microseconds with flooring, so the remainder is never negative. For example,
  // -1500000 gives -1 second and -500000, which the next step adjusts to -2 seconds and 500000.
  // That becomes 50 hundredths.
  int64_t micros = env->NowMicros();
  int64_t secs = micros / 1000000;
  int64_t rest = micros % 1000000;
  if (rest < 0) {
    secs -= 1;
    rest += 1000000;
  }
  seconds_ = secs;
  local_ = ToLocal(secs, static_cast<int>(rest / 10000));
}

MBase::MBase(int64_t seconds, int hundredths)
    : seconds_(seconds), local_(ToLocal(seconds, hundredths)) {}

// Only styles 0, 1, 2, 4, 6, 7, 15, 18 and 19 produce text; every other number gives an empty
// string. Only styles 2, 4, 6 and 7 use sep.
std::string DateStr::Text(int style, char sep) const {
  const LocalTime& t = local();
  switch (style) {
    case 0:
      return Format("%02d %s %02d  %02d:%02d:%02d", t.day, ShortMonth(t.month),
                    TwoDigitYear(t.year), t.hour, t.minute, t.second);
    case 1:
      return Format("%s %s %02d %02d:%02d:%02d %d", ShortDay(t.weekday), ShortMonth(t.month),
                    t.day, t.hour, t.minute, t.second, t.year);
    case 2:
      return Format("%02d%c%02d%c%02d", t.month, sep, t.day, sep, TwoDigitYear(t.year));
    case 4:
      return Format("%02d%c%02d%c%02d", t.hour, sep, t.minute, sep, t.second);
    case 6:
      return Format("%02d%c%02d", t.hour, sep, t.minute);
    case 7:
      return Format("%s%c%s%c%02d", ShortDay(t.weekday), sep, ShortMonth(t.month), sep, t.year);
    case 15:
      // A message serial number is 32 bits wide.
      return Format("%lx", static_cast<unsigned long>(ClampU32(seconds())));
    case 18:
      return Format("%02d-%02d-%02d %02d:%02d:%02d", t.month, t.day, TwoDigitYear(t.year),
                    t.hour, t.minute, t.second);
    case 19:
      return Format("%02d-%s %02d:%02d:%02d", t.day, ShortMonth(t.month), t.hour, t.minute,
                    t.second);
    default:
      return std::string();
  }
}

JDate::JDate(Env* env) : MBase(env), day_number_(DayNumber(year(), month(), day())) {}

JDate::JDate(int64_t seconds)
    : MBase(seconds), day_number_(DayNumber(year(), month(), day())) {}

int32_t DayNumber(int year, int month, int day) {
  // The year -1 becomes 0, and so on for earlier years, so the formula sees no gap where year zero
  // would be.
  int64_t y = year < 0 ? year + 1 : year;
  int64_t m = month;
  // Every division truncates toward zero, as C's integer division does.
  int32_t a = Wrap32(367 * y);
  // The term (m - 9) / 7 is -1 for months 1 and 2 and 0 for months 3 to 12. This moves January and
  // February back one year in the leap-day count.
  int32_t b = Wrap32(7 * Wrap32(y + 5001 + (m - 9) / 7)) / 4;
  int64_t c = (275 * m) / 9;
  // The final sum also wraps to 32 bits, so out-of-range years give a wrapped number instead of
  // overflowing.
  return Wrap32(static_cast<int64_t>(a) - b + c + day + 1729777);
}

std::string DateOfTime(int64_t seconds) { return MonthDayYear(ToLocal(seconds)); }

std::string UpdateDate(Env* env) { return MonthDayYear(MBase(env).local()); }

std::string TimeOfDay(Env* env) {
  MBase now(env);
  return Format("%02d:%02d:%02d", now.hour(), now.minute(), now.second());
}

// Only the first three letters are compared, ignoring case, so "MARCH" and "mar" both give 3. Text
// shorter than three characters, or with no matching month, gives 0.
int MonthNumber(std::string_view text) {
  if (text.size() < 3) return 0;
  for (int m = 1; m <= 12; ++m) {
    const char* name = kShortMonthNames[m];
    bool same = true;
    for (int i = 0; i < 3 && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(text[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return m;
  }
  return 0;
}

// The high 16 bits are the date: the year after 1980 in 7 bits, then the month in 4 and the day in
// 5. The low 16 bits are the time: the hour in 5, the minute in 6 and the seconds halved in 5. The
// fields reach FromLocal as decoded.
int64_t PackedToSeconds(uint32_t packed) {
  uint32_t date = packed >> 16;
  uint32_t time = packed & 0xFFFF;
  int year = static_cast<int>((date >> 9) & 0x7F) + 1980;
  int month = static_cast<int>((date >> 5) & 0x0F);
  int day = static_cast<int>(date & 0x1F);
  int hour = static_cast<int>((time >> 11) & 0x1F);
  int minute = static_cast<int>((time >> 5) & 0x3F);
  int second = static_cast<int>(time & 0x1F) * 2;
  return FromLocal(year, month, day, hour, minute, second);
}

// Words are separated by blanks only, not tabs. An n below 1 counts as 1. Asking past the last
// word gives an empty string. For example, "  a bc d" with n = 2 gives "bc", and a word is cut to
// 80 characters.
std::string WordOf(std::string_view text, int n) {
  if (n < 1) n = 1;
  size_t i = 0;
  for (int word = 1;; ++word) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return std::string();
    size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (word == n) {
      std::string_view w = text.substr(start, i - start);
      return std::string(w.substr(0, 80));
    }
  }
}

// An n beyond the length gives the whole text.
std::string Left(std::string_view text, int n) {
  if (n <= 0) return std::string();
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

// An n of 0 or less counts as 1, giving the last character. An n longer than the text gives an
// empty string, not the whole text.
std::string Right(std::string_view text, int n) {
  if (n <= 0) n = 1;
  size_t count = static_cast<size_t>(n);
  if (count > text.size()) return std::string();
  return std::string(text.substr(text.size() - count));
}

// Positions are 1-based and inclusive, and to is clipped to the length. For example, Mid("ABCDE",
// 2, 4) gives "BCD", and a from past the end gives an empty string.
std::string Mid(std::string_view text, int from, int to) {
  if (from <= 0) from = 1;
  int64_t last = to;
  if (last > static_cast<int64_t>(text.size())) last = static_cast<int64_t>(text.size());
  if (last < from) return std::string();
  return std::string(text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(last - from + 1)));
}

}  // namespace kv
