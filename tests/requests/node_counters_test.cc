// The request counters of a node record: the day's counters start again on
// a new day, every counter counts a served file, the 16-bit counters stop
// at their largest value, and the limits compare the day's counters.
#include "requests/node_counters.h"

#include <gtest/gtest.h>

#include "records/node_record.h"

namespace kv {
namespace {

constexpr int32_t kToday = 2461105;

TEST(NodeCountersTest, ServedFileCountsEverywhere) {
  NodeRecord n;
  n.SetRequestResetDay(kToday - 1);
  n.SetKBytesToday(500);
  n.SetFilesToday(9);
  n.SetKBytesSent(1000);
  n.SetFilesSent(10);
  n.SetKBytesSent2(100);
  n.SetFilesSent2(1);
  n.SetRequestsServed(3);
  n.SetKBytesRequested(70);
  const NodeRecord before = n;

  CountRequestedFile(n, kToday, 12);
  EXPECT_EQ(n.RequestResetDay(), kToday);
  EXPECT_EQ(n.KBytesToday(), 12) << "a new day starts from 0";
  EXPECT_EQ(n.FilesToday(), 1);
  EXPECT_EQ(n.KBytesSent(), 1012);
  EXPECT_EQ(n.FilesSent(), 11);
  EXPECT_EQ(n.KBytesSent2(), 112);
  EXPECT_EQ(n.FilesSent2(), 2);
  EXPECT_EQ(n.RequestsServed(), 4);
  EXPECT_EQ(n.KBytesRequested(), 82);

  CountRequestedFile(n, kToday, 0);
  EXPECT_EQ(n.KBytesToday(), 12);
  EXPECT_EQ(n.FilesToday(), 2) << "the same day goes on counting";

  // Every byte no counter names is kept.
  for (size_t i = 0; i < NodeRecord::kSize; ++i) {
    if (i >= 793 && i < 829) continue;
    if (i >= 853 && i < 863) continue;
    EXPECT_EQ(n.raw[i], before.raw[i]) << "byte " << i;
  }
}

TEST(NodeCountersTest, CountersStopAtTheirLargestValue) {
  NodeRecord n;
  n.SetRequestResetDay(kToday);
  n.SetKBytesToday(32000);
  n.SetFilesToday(32767);
  n.SetRequestsServed(32767);
  n.SetKBytesSent(2147483000);
  CountRequestedFile(n, kToday, 5000);
  EXPECT_EQ(n.KBytesToday(), 32767);
  EXPECT_EQ(n.FilesToday(), 32767);
  EXPECT_EQ(n.RequestsServed(), 32767);
  EXPECT_EQ(n.KBytesSent(), 2147483647);
  // Still past a limit: a wrapped counter would have let the node through.
  n.SetMaxFilesDay(100);
  EXPECT_FALSE(WithinDailyLimits(n));

  n.SetListsReturned(32767);
  CountListsReturned(n, 1772719447);
  EXPECT_EQ(n.ListsReturned(), 32767);
  EXPECT_EQ(n.RequestResetDay(), 1772719447);
}

TEST(NodeCountersTest, DailyLimits) {
  struct Case {
    int max_k, max_files, k, files;
    bool within;
  };
  const Case cases[] = {
      {0, 0, 30000, 30000, true},  // no limits
      {100, 0, 100, 5, true},      // at the limit
      {100, 0, 101, 5, false},
      {0, 3, 10, 3, true},
      {0, 3, 10, 4, false},
      {100, 3, 101, 1, false},
      {100, 3, 1, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.max_k << " " << c.max_files << " " << c.k << " "
                                      << c.files);
    NodeRecord n;
    n.SetMaxKBytesDay(static_cast<int16_t>(c.max_k));
    n.SetMaxFilesDay(static_cast<int16_t>(c.max_files));
    n.SetKBytesToday(static_cast<int16_t>(c.k));
    n.SetFilesToday(static_cast<int16_t>(c.files));
    EXPECT_EQ(WithinDailyLimits(n), c.within);
  }
}

}  // namespace
}  // namespace kv
