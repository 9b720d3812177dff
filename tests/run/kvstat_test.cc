/*
 * Checks KVStat's ten-line summary, in which a heading line for each of four sections is followed
 * by counter lines built from fixed-width fields. A number too wide for its field shifts the rest
 * of its line, and one counter is never shown. WriteToLog must put all ten lines into the log even
 * when the log's mark level drops an ordinary write.
 */
#include "run/kvstat.h"

#include <gtest/gtest.h>

#include "driver/driver_fixture.h"
#include "support/log.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

TEST(KVStatTest, AllZeroSummary) {
  KVStat s;
  auto lines = s.Format();
  EXPECT_EQ(lines[0], "\xDA\xC4 Echo (TICS)");
  EXPECT_EQ(lines[1],
            " Files In:0    Files Out:0    KB's In:0       KB's Out:0       UnFound :0   ");
  // Each counter value is padded to 4 or 7 characters and followed by one blank, except the last,
  // which has no blank; with every value fitting, each line is 76 characters.
  EXPECT_EQ(lines[1].size(), 76u);
  EXPECT_EQ(lines[2], "\xC3\xC4 File (BBS)");
  EXPECT_EQ(lines[3],
            " Files In:0    Files Out:0    KB's In:0       KB's Out:0       Moved   :0   ");
  EXPECT_EQ(lines[4], "\xC3\xC4 Area Manager");
  EXPECT_EQ(lines[5],
            " Net In  :0    Net Out  :0    Adds   :0       Deletes :0       Passwrd :0   ");
  EXPECT_EQ(lines[6],
            " Queries :0    Lists    :0    Resends:0       Linked  :0       Helps   :0   ");
  EXPECT_EQ(lines[7], "\xC3\xC4 Requests");
  EXPECT_EQ(lines[8],
            " Files In:0    Files Out:0    KB's In:0       KB's Out:0       Lists   :0   ");
  EXPECT_EQ(lines[9], "\xC0\xC4");
}

// A wide value is written whole and pushes later fields right by its overflow, and a negative
// value keeps its sign inside the field.
TEST(KVStatTest, CountersLandInTheirFieldsAndLongNumbersShiftTheLine) {
  KVStat s;
  s.counters[KVStat::kEchoFilesIn] = 12345;  // wider than its field of 4
  s.counters[KVStat::kEchoFilesOut] = 2;
  s.counters[KVStat::kEchoKBytesIn] = 1;
  s.counters[KVStat::kEchoKBytesOut] = 3;
  s.counters[KVStat::kUnFound] = 4;
  s.counters[KVStat::kMoved] = 10;
  s.counters[KVStat::kPasswords] = 19;
  s.counters[KVStat::kLinked] = 21;
  s.counters[KVStat::kHelps] = 17;
  s.counters[KVStat::kReqLists] = -26;
  s.counters[KVStat::kUnlinked] = 99;  // raised but never shown
  auto lines = s.Format();
  EXPECT_EQ(lines[1],
            " Files In:12345 Files Out:2    KB's In:1       KB's Out:3       UnFound :4   ");
  EXPECT_EQ(lines[3],
            " Files In:0    Files Out:0    KB's In:0       KB's Out:0       Moved   :10  ");
  EXPECT_EQ(lines[5],
            " Net In  :0    Net Out  :0    Adds   :0       Deletes :0       Passwrd :19  ");
  EXPECT_EQ(lines[6],
            " Queries :0    Lists    :0    Resends:0       Linked  :21      Helps   :17  ");
  EXPECT_EQ(lines[8],
            " Files In:0    Files Out:0    KB's In:0       KB's Out:0       Lists   :-26 ");
  // No line holds kUnlinked's value anywhere.
  for (const auto& l : lines) EXPECT_EQ(l.find("99"), std::string::npos);
}

class KVStatLogTest : public testing::SystemDirTest {};

TEST_F(KVStatLogTest, SummaryReachesLogWhateverTheMarks) {
  FaultEnv env;
  env.SetNowSeconds(1700000000);
  TLog log(&env, 1, P("T.LOG"), "Kestova v1.o", "");  // no mark is logged
  // This write is filtered out, which the line count below bears out.
  log.Write("dropped", '-');
  KVStat s;
  s.WriteToLog(log);
  auto lines = Lines("T.LOG");
  ASSERT_EQ(lines.size(), 2u + 1u + 10u);  // creation line, empty line, then ours
  EXPECT_EQ(lines[0].rfind("* Log File Created on ", 0), 0u);
  EXPECT_EQ(lines[2], "");
  auto f = s.Format();
  // From index 3 on, the log lines equal Format's text with nothing added.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lines[3 + i], f[i]);
}

}  // namespace
}  // namespace kv
