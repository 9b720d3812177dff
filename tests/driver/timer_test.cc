/*
 * Checks how a count of seconds is split into days, hours, minutes and seconds and printed as the
 * "Active" line. Also checks how the timer adds up time over start/stop pairs read from a fake
 * clock.
 */
#include "driver/timer.h"

#include <gtest/gtest.h>

#include "driver/run.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

TEST(TimerTest, ElapsedSplit) {
  struct Case {
    int64_t e;
    int d, h, m, s;
    const char* active;
  } cases[] = {
      {0, 0, 0, 0, 0, "Active    : 00:00:00"},
      {59, 0, 0, 0, 59, "Active    : 00:00:59"},
      {60, 0, 0, 1, 0, "Active    : 00:01:00"},
      {3600, 0, 1, 0, 0, "Active    : 01:00:00"},
      {3661, 0, 1, 1, 1, "Active    : 01:01:01"},
      {86399, 0, 23, 59, 59, "Active    : 23:59:59"},
      {86400 + 3723, 1, 1, 2, 3, "Active    : 01:02:03"},  // whole days are left out
      {-5, 0, 0, 0, 0, "Active    : 00:00:00"},           // clock set back
  };
  // 86400 + 3723 splits as 1 day, 1 h 2 min 3 s, and the line shows only 01:02:03. A negative
  // count from a clock set back splits and prints as all zeros.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e);
    ElapsedSplit s = SplitElapsed(c.e);
    EXPECT_EQ(s.days, c.d);
    EXPECT_EQ(s.hours, c.h);
    EXPECT_EQ(s.minutes, c.m);
    EXPECT_EQ(s.seconds, c.s);
    EXPECT_EQ(ActiveLine(c.e), c.active);
  }
}

TEST(TimerTest, AccumulatesOverStartStopPairs) {
  FaultEnv env;
  env.SetNowSeconds(1000);
  TTimer t(&env);
  EXPECT_EQ(t.start(), 1000);
  EXPECT_EQ(t.stop(), 1000);
  EXPECT_FALSE(t.running());
  // Stop without Start changes nothing: elapsed stays 0.
  t.Stop();  // not running: nothing happens
  EXPECT_EQ(t.elapsed(), 0);

  t.Start();
  env.AdvanceMicros(90 * 1000000LL);
  t.Stop();
  EXPECT_EQ(t.elapsed(), 90);
  // Time between Stop and the next Start is not counted: 90 + 3600 gives 3690.
  env.AdvanceMicros(1000 * 1000000LL);  // not running: not counted
  t.Start();
  env.AdvanceMicros(3600 * 1000000LL);
  t.Stop();
  EXPECT_EQ(t.elapsed(), 3690);
  // 3690 s splits as 1 h 1 min 30 s. last_split then returns that same split, with hours 1.
  EXPECT_EQ(t.Split().minutes, 1);
  EXPECT_EQ(t.last_split().hours, 1);
  t.Reset();
  EXPECT_EQ(t.elapsed(), 0);
}

}  // namespace
}  // namespace kv
