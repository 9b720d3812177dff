// Time stamps, the fixed date and time texts that the log, messages, TIC
// files and listings print, the day count used for every age and interval,
// and a few text helpers the date code shares with the parsers.
//
// Times are 64-bit seconds since 1970 UTC in memory; they are shown in local
// time by the TZ rule (platform/clock.h). The clock is always an Env, so a
// test fixes "now" with an Env double.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"

namespace kv {

// Name tables. Months are indexed 1 to 12 (index 0 is empty); weekdays 0 to
// 6 from Sunday.
extern const char* const kShortDayNames[7];
extern const char* const kFullDayNames[7];
extern const char* const kShortMonthNames[13];
extern const char* const kFullMonthNames[13];

// A time stamp: the seconds and their local date and time of day.
class MBase {
 public:
  // "Now" from the Env clock, with hundredths.
  explicit MBase(Env* env);
  // A given moment (seconds since 1970 UTC).
  explicit MBase(int64_t seconds, int hundredths = 0);
  virtual ~MBase() = default;

  int64_t seconds() const { return seconds_; }
  const LocalTime& local() const { return local_; }
  int year() const { return local_.year; }
  int month() const { return local_.month; }
  int day() const { return local_.day; }
  int hour() const { return local_.hour; }
  int minute() const { return local_.minute; }
  int second() const { return local_.second; }
  int hundredths() const { return local_.hundredths; }
  int weekday() const { return local_.weekday; }  // 0 = Sunday

 private:
  int64_t seconds_;
  LocalTime local_;
};

// A time stamp with its texts.
class DateStr : public MBase {
 public:
  using MBase::MBase;

  // The text of the time stamp in one of the styles below; the separator
  // is used only by the styles that name it. An unknown style gives "".
  //   0  "05 Mar 96  09:04:07"        stored-message date
  //   1  "Thu Mar 05 09:04:07 1996"   weekday, month, day, time, year
  //   2  "03-05-96"                   month sep day sep two-digit year
  //   4  "09:04:07"                   hour sep minute sep second
  //   6  "09:04"                      hour sep minute
  //   7  "Thu Mar 1996"               weekday sep month sep year
  //   15 "313c49d7"                   seconds in lower-case hex (serial number)
  //   18 "03-05-96 09:04:07"
  //   19 "05-Mar 09:04:07"
  std::string Text(int style, char separator = ' ') const;
};

// A time stamp with the day count of its date.
class JDate : public MBase {
 public:
  explicit JDate(Env* env);
  explicit JDate(int64_t seconds);

  int32_t day_number() const { return day_number_; }

 private:
  int32_t day_number_;
};

// Day count of a date (Julian calendar reading). Differences of two counts
// are exact numbers of days for dates from 1901 to 2099; 1 January 2000
// gives 2451558. A negative year is first increased by 1.
int32_t DayNumber(int year, int month, int day);

// "MM-DD-YY" of a moment (listing macros FIRST and LAST, announcements).
std::string DateOfTime(int64_t seconds);
// Today as "MM-DD-YY" (listing macro UPDATE).
std::string UpdateDate(Env* env);
// Now as "HH:MM:SS".
std::string TimeOfDay(Env* env);

// 1 to 12 for a text whose first three characters are a month's short name
// (case ignored); 0 otherwise.
int MonthNumber(std::string_view text);

// A directory entry's packed date (high half) and time (low half) to the
// seconds of that local time.
int64_t PackedToSeconds(uint32_t packed);

// Text helpers; each returns a new text.
// The n-th blank-separated word (from 1; n of 1 or less is the first word),
// "" beyond the last word, at most 80 characters.
std::string WordOf(std::string_view text, int n);
// The first n characters (all when the text is shorter; none for n <= 0).
std::string Left(std::string_view text, int n);
// The last n characters; n of 0 or less counts as 1; n larger than the
// length gives "" (callers rely on this to spot a short text).
std::string Right(std::string_view text, int n);
// Characters from position `from` to `to`, counted from 1 and inclusive;
// from of 0 or less counts as 1; to is cut to the length.
std::string Mid(std::string_view text, int from, int to);

}  // namespace kv
