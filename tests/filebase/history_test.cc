/*
 * Tests the history file's fixed 129-byte record layout and the code that appends to it and trims
 * it. HistoryTest fixes a local clock on a FaultEnv (10:00 on 15 March 2024) and sets a 30-day
 * retention in the RunContext. Tests write whole records straight into KESTOVA.HIS and compare the
 * raw bytes afterwards. TrimHistoryFile is checked for its kept and dropped counts and for the
 * bytes that survive. TrimHistory, the call made with the run context, is checked for the log
 * lines it writes and for leaving a missing, read-only or unreplaceable file as it was.
 */
#include "filebase/history.h"

#include <gtest/gtest.h>

#include "filebase_fixture.h"
#include "platform/clock.h"
#include "run/run_context.h"
#include "support/log.h"

namespace kv {
namespace {

// Sets only the name, the processed time and the kind; the EXPECT fails the calling test if the
// name is refused, and the time is cut to the record's 32-bit field.
HistoryRecord Made(const std::string& name, int64_t processed) {
  HistoryRecord r;
  EXPECT_TRUE(r.SetHisFileName(name));
  r.SetHisProcessed(static_cast<int32_t>(processed));
  r.SetHisKind(HistoryRecord::kKindFileEcho);
  return r;
}

// The record's bytes as a string, so a file on disk can be compared with whole records byte for
// byte.
std::string Raw(const HistoryRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
}

TEST(HistoryRecordTest, FieldsLieAtTheirOffsets) {
  HistoryRecord r;
  ASSERT_TRUE(r.SetHisFileName("FILE.ZIP"));
  ASSERT_TRUE(r.SetHisEchoTag("UTIL-ECHO"));
  ASSERT_TRUE(r.SetHisSender("2:280/10.1"));
  r.SetHisProcessed(0x11223344);
  r.SetHisFileDate(-2);
  r.SetHisKBytes(1);
  r.SetHisFlags(HistoryRecord::kAddedToBase | HistoryRecord::kAnnounced);
  r.SetHisSentCount(3);
  r.SetHisKind(HistoryRecord::kKindRequest);
  // The expected 129 bytes are: name 13, echo tag 31, sender 21, then little-endian processed
  // time, file date (-2 stored as 0xFFFFFFFE), kilobytes, flags (the two set flags give 0x0005), a
  // zero word, sent count, kind (kKindRequest as 5), and 44 zero bytes.
  std::string expect = test::Padded("FILE.ZIP", 13) + test::Padded("UTIL-ECHO", 31) +
                       test::Padded("2:280/10.1", 21) + test::Le32(0x11223344) +
                       test::Le32(0xFFFFFFFE) + test::Le32(1) + test::Le16(0x0005) +
                       test::Le16(0) + test::Le16(3) + test::Le16(5) + std::string(44, '\0');
  ASSERT_EQ(expect.size(), 129u);
  EXPECT_EQ(Raw(r), expect);
  // THIRTEENCHARS has 13 characters, the whole width of the name field.
  EXPECT_FALSE(r.SetHisFileName("THIRTEENCHARS"));  // refused, never cut
}

class HistoryTest : public ::testing::Test {
 protected:
  // The 30 days set here are the span TrimHistory trims back to.
  void SetUp() override {
    now_ = FromLocal(2024, 3, 15, 10, 0, 0);
    env_.SetNowMicros(now_ * 1000000);
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.log = &log_;
    ctx_.quiet = true;
    ctx_.program_dir = dir_.path();
    ctx_.sys.SetHistoryDays(30);
  }
  std::string HisPath() { return dir_ / "KESTOVA.HIS"; }
  std::string LogText() { return test::ReadRaw(log_path_); }
  void Write(const std::vector<HistoryRecord>& recs) {
    std::string raw;
    for (const HistoryRecord& r : recs) raw += Raw(r);
    test::WriteRaw(HisPath(), raw);
  }

  int64_t now_ = 0;
  // Members are built in declaration order: dir_ and env_ come before paths_, log_path_ and log_,
  // whose initializers use them.
  test::TempDir dir_;
  FaultEnv env_;
  DosPaths paths_{&env_};
  std::string log_path_ = dir_ / "KESTOVA.LOG";
  TLog log_{&env_, 1, log_path_, "test", "!-+#*"};
  RunContext ctx_;
};

TEST_F(HistoryTest, AppendAddsWholeRecords) {
  ASSERT_TRUE(AppendHistory(ctx_, Made("A.ZIP", 1)).ok());
  // Four stray bytes make less than a record; the next append still lands on a record boundary, so
  // the file holds exactly the two records.
  test::AppendRaw(HisPath(), "torn");
  ASSERT_TRUE(AppendHistory(ctx_, Made("B.ZIP", 2)).ok());
  EXPECT_EQ(test::ReadRaw(HisPath()), Raw(Made("A.ZIP", 1)) + Raw(Made("B.ZIP", 2)));
}

TEST_F(HistoryTest, KeepsByLocalDateNotByTimeOfDay) {
  // Today is 15 March 2024; 30 days back is 14 February.
  const HistoryRecord keep_late = Made("KEEP1", FromLocal(2024, 2, 14, 23, 59, 59));
  const HistoryRecord keep_early = Made("KEEP2", FromLocal(2024, 2, 14, 0, 0, 1));
  const HistoryRecord drop = Made("DROP", FromLocal(2024, 2, 13, 23, 59, 59));
  const HistoryRecord today = Made("TODAY", now_);
  const HistoryRecord zero = Made("ZERO", 0);  // no time: counts as now
  Write({drop, keep_late, zero, keep_early, today});
  // A trailing piece shorter than 129 bytes is counted as neither kept nor dropped, and it is gone
  // from the rewritten file, which keeps the survivors in their order.
  test::AppendRaw(HisPath(), std::string(100, 'x'));  // torn last record

  HistoryTrim result;
  ASSERT_TRUE(TrimHistoryFile(&env_, HisPath(), 30, &result).ok());
  EXPECT_EQ(result.kept, 4u);
  EXPECT_EQ(result.dropped, 1u);
  EXPECT_EQ(test::ReadRaw(HisPath()), Raw(keep_late) + Raw(zero) + Raw(keep_early) + Raw(today));
}

TEST_F(HistoryTest, DaysCountAcrossADaylightSavingChange) {
  // Clocks went forward on 10 March 2024: that day had 23 hours.
  env_.SetNowMicros(FromLocal(2024, 3, 11, 0, 30, 0) * 1000000);
  const HistoryRecord keep = Made("KEEP", FromLocal(2024, 3, 10, 0, 10, 0));
  // Both records are under 24 real hours old at 00:30 on 11 March (23h20m and 23h40m, since the
  // day lost an hour), yet only the 10 March one stays: one day back means from the start of 10
  // March.
  const HistoryRecord drop = Made("DROP", FromLocal(2024, 3, 9, 23, 50, 0));
  Write({keep, drop});
  HistoryTrim result;
  ASSERT_TRUE(TrimHistoryFile(&env_, HisPath(), 1, &result).ok());
  EXPECT_EQ(test::ReadRaw(HisPath()), Raw(keep));
}

TEST_F(HistoryTest, TimesBefore1980CountAsItsFirstDay) {
  const int32_t back_to_1980 = 16145;  // 1 January 1980 to 15 March 2024
  const HistoryRecord early = Made("EARLY", 1000);
  const HistoryRecord negative = Made("NEG", -86400 * 365);
  // Both times count as 1 January 1980. With 16145 days the cutoff is exactly that day and both
  // are kept; with one day fewer the cutoff is 2 January and both are dropped.
  for (int32_t days : {back_to_1980, back_to_1980 - 1}) {
    Write({early, negative});
    HistoryTrim result;
    ASSERT_TRUE(TrimHistoryFile(&env_, HisPath(), days, &result).ok());
    EXPECT_EQ(result.kept, days == back_to_1980 ? 2u : 0u) << days;
  }
}

TEST_F(HistoryTest, TheOperationLogsTheTrimLine) {
  Write({Made("OLD", FromLocal(2023, 1, 1, 12, 0, 0)), Made("NEW", now_)});
  TrimHistory(ctx_);
  EXPECT_EQ(test::ReadRaw(HisPath()), Raw(Made("NEW", now_)));
  std::string log = LogText();
  EXPECT_NE(log.find("!  10:00:00  History   : Trimmed back 30 days\r\n"), std::string::npos)
      << log;

  // An empty history stays empty, and the line is logged all the same.
  std::filesystem::remove(log_path_);
  test::WriteRaw(HisPath(), "");
  TrimHistory(ctx_);
  EXPECT_EQ(test::ReadRaw(HisPath()), "");
  EXPECT_NE(LogText().find("History   : Trimmed back 30 days"), std::string::npos);
}

TEST_F(HistoryTest, MissingOrReadOnlyHistoryIsLeftAloneSilently) {
  // There is no history file, so nothing is created and no log line is written; the log file never
  // appears.
  TrimHistory(ctx_);
  EXPECT_FALSE(test::FileExists(HisPath()));
  EXPECT_FALSE(test::FileExists(log_path_));

  Write({Made("OLD", FromLocal(2023, 1, 1, 12, 0, 0))});
  std::string before = test::ReadRaw(HisPath());
  // Owner and group may only read, so the trimmed file cannot replace this one.
  std::filesystem::permissions(HisPath(), std::filesystem::perms::owner_read |
                                              std::filesystem::perms::group_read);
  TrimHistory(ctx_);
  EXPECT_EQ(test::ReadRaw(HisPath()), before);
  EXPECT_FALSE(test::FileExists(log_path_));
}

TEST_F(HistoryTest, FailedReplacementKeepsTheFileAndLogsAnError) {
  Write({Made("OLD", FromLocal(2023, 1, 1, 12, 0, 0)), Made("NEW", now_)});
  std::string before = test::ReadRaw(HisPath());
  // Makes the rename that would put the trimmed file in place fail.
  env_.Fail(FaultEnv::Op::kRenameReplace, HisPath());
  TrimHistory(ctx_);
  EXPECT_EQ(test::ReadRaw(HisPath()), before);
  // No other file is left in the directory after the failed replacement.
  EXPECT_EQ(test::DirNames(dir_.path()), (std::set<std::string>{"KESTOVA.HIS", "KESTOVA.LOG"}));
  std::string log = LogText();
  EXPECT_EQ(log.find("Trimmed back"), std::string::npos) << log;
  EXPECT_NE(log.find("!  10:00:00  Error     : History not trimmed, KESTOVA.HIS kept"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kv
