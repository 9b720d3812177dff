// Local time by the TZ rule. The clock itself is Env::NowMicros, so tests can
// inject a fixed time through an Env double.
#pragma once

#include <cstdint>

namespace kv {

struct LocalTime {
  int year = 1970;    // four digits
  int month = 1;      // 1..12
  int day = 1;        // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int weekday = 4;    // 0 = Sunday
  int yearday = 0;    // 0..365
};

// Makes sure a zone rule is in force: TZ when set, else the system zone,
// else EST5EDT. Call once at program start.
void InitTimeZone();
// The same rule with another system zone file (tests).
void InitTimeZoneFrom(const char* system_zone_file);

LocalTime ToLocal(int64_t seconds, int hundredths = 0);
// Seconds since 1970 of a local date and time (mktime with DST guessed).
int64_t FromLocal(int year, int month, int day, int hour, int minute, int second);

}  // namespace kv
