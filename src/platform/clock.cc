/*
 * Sets the process's time zone rule and converts between seconds since 1970 and local calendar
 * fields with localtime_r and mktime. Both conversions follow whatever rule tzset last loaded, so
 * InitTimeZone runs before them.
 */
#include "platform/clock.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace kv {

void InitTimeZoneFrom(const char* system_zone_file) {
  const char* tz = ::getenv("TZ");
  if (tz != nullptr && *tz == '\0') {
    // An empty TZ names no zone; treat it as not set.
    ::unsetenv("TZ");
    tz = nullptr;
  }
  // EST5EDT is set only when TZ is unset and the system zone file cannot be read.
  if (tz == nullptr && ::access(system_zone_file, R_OK) != 0) {
    ::setenv("TZ", "EST5EDT", 1);
  }
  ::tzset();
}

void InitTimeZone() { InitTimeZoneFrom("/etc/localtime"); }

LocalTime ToLocal(int64_t seconds, int hundredths) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  LocalTime r;
  // tm counts years from 1900 and months from 0, so tm_year 126 and tm_mon 2 become 2026 and 3.
  r.year = tm.tm_year + 1900;
  r.month = tm.tm_mon + 1;
  r.day = tm.tm_mday;
  r.hour = tm.tm_hour;
  r.minute = tm.tm_min;
  r.second = tm.tm_sec;
  r.hundredths = hundredths;
  r.weekday = tm.tm_wday;
  r.yearday = tm.tm_yday;
  return r;
}

int64_t FromLocal(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight time applies on that date.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(::mktime(&tm));
}

}  // namespace kv
