#include "filebase/dupebase.h"

#include <gtest/gtest.h>

#include "filebase/crc.h"
#include "filebase_fixture.h"
#include "run/run_context.h"
#include "support/log.h"

namespace kv {
namespace {

std::string RawRecord(uint32_t crc, uint32_t key) { return test::Le32(crc) + test::Le32(key); }

std::string Records(uint32_t first, uint32_t last) {
  std::string out;
  for (uint32_t i = first; i <= last; ++i) out += RawRecord(i, 0x100 + i);
  return out;
}

class DupeBaseTest : public ::testing::Test {
 protected:
  std::string DbPath() { return dir_ / "KVDUPE.DAT"; }

  test::TempDir dir_;
  FaultEnv env_;
};

TEST_F(DupeBaseTest, FindAndAddByAreaOrAnyArea) {
  DupeBase db(&env_, dir_.path(), 0);
  ASSERT_TRUE(db.enabled());
  const uint32_t k1 = AreaKey("UTILS"), k2 = AreaKey("GAMES");

  // The first lookup creates the database.
  EXPECT_FALSE(db.Find(0x1234, k1, false));
  EXPECT_TRUE(test::FileExists(DbPath()));
  EXPECT_EQ(test::ReadRaw(DbPath()), "");

  ASSERT_TRUE(db.Add(0x1234, k1).ok());
  EXPECT_EQ(test::ReadRaw(DbPath()), RawRecord(0x1234, k1));
  EXPECT_TRUE(db.Find(0x1234, k1, false));
  EXPECT_FALSE(db.Find(0x1234, k2, false));
  EXPECT_TRUE(db.Find(0x1234, k2, true));
  EXPECT_FALSE(db.Find(0x1235, k1, true));
  EXPECT_FALSE(db.Find(0x1233, k1, true));
  // CRC and key are not mixed up.
  EXPECT_FALSE(db.Find(k1, 0x1234, true));
}

TEST_F(DupeBaseTest, AddCreatesTheFileAndAppendsAtWholeRecords) {
  DupeBase db(&env_, dir_.path(), 0);
  ASSERT_TRUE(db.Add(1, 2).ok());
  // A torn record left by a writer that failed is replaced, not extended.
  test::AppendRaw(DbPath(), "xyz");
  ASSERT_TRUE(db.Add(3, 4).ok());
  EXPECT_EQ(test::ReadRaw(DbPath()), RawRecord(1, 2) + RawRecord(3, 4));
}

TEST_F(DupeBaseTest, FindSeesRecordsOtherWritersAdd) {
  test::WriteRaw(DbPath(), Records(1, 5000));
  DupeBase db(&env_, dir_.path(), 0);
  ASSERT_TRUE(db.Find(4999, 0x100 + 4999, false));  // the records are now in memory
  EXPECT_FALSE(db.Find(90001, 1, true));

  // Another program appends; no time passes, so only the size tells.
  test::AppendRaw(DbPath(), RawRecord(90001, 1));
  EXPECT_TRUE(db.Find(90001, 1, false));

  // Another instance (another run) adds; and a record half written is not
  // taken until it is whole.
  DupeBase other(&env_, dir_.path(), 0);
  ASSERT_TRUE(other.Add(90002, 2).ok());
  test::AppendRaw(DbPath(), RawRecord(90003, 3).substr(0, 5));
  EXPECT_TRUE(db.Find(90002, 2, false));
  EXPECT_FALSE(db.Find(90003, 3, true));
  test::AppendRaw(DbPath(), RawRecord(90003, 3).substr(5));
  EXPECT_TRUE(db.Find(90003, 3, false));

  // Many more than the in-memory run of new records holds at once.
  std::string many;
  for (uint32_t i = 0; i < 10000; ++i) many += RawRecord(200000 + i, 7);
  test::AppendRaw(DbPath(), many);
  for (uint32_t i = 0; i < 10000; i += 997) EXPECT_TRUE(db.Find(200000 + i, 7, false)) << i;
  EXPECT_TRUE(db.Find(1, 0x101, false));

  // The file replaced by a shorter one: records gone are no longer found.
  test::WriteRaw(DbPath(), RawRecord(5, 0x105));
  EXPECT_FALSE(db.Find(90002, 2, true));
  EXPECT_TRUE(db.Find(5, 0x105, false));

  // Replaced by one of the same length but other records and another time.
  std::string same = RawRecord(6, 6);
  test::WriteRaw(DbPath(), same);
  std::filesystem::last_write_time(DbPath(), std::filesystem::last_write_time(DbPath()) +
                                                 std::chrono::seconds(5));
  EXPECT_TRUE(db.Find(6, 6, false));
  EXPECT_FALSE(db.Find(5, 0x105, true));

  // Rewritten and grown: the old last record is gone, so it is read again.
  test::WriteRaw(DbPath(), RawRecord(8, 8) + RawRecord(9, 9));
  EXPECT_FALSE(db.Find(6, 6, true));
  EXPECT_TRUE(db.Find(8, 8, false));
}

TEST_F(DupeBaseTest, TrimKeepsTheLastRecordsInOrder) {
  struct Case {
    uint32_t records, max;
    std::string expect;
  } cases[] = {
      {5, 3, Records(3, 5)},
      {3, 3, Records(1, 3)},
      {5, 0, Records(1, 5)},  // no limit
      // Far beyond what a 16-bit count holds.
      {70000, 65535, Records(70000 - 65535 + 1, 70000)},
  };
  for (const Case& c : cases) {
    test::WriteRaw(DbPath(), Records(1, c.records));
    DupeBase db(&env_, dir_.path(), c.max);
    ASSERT_TRUE(db.Trim().ok());
    EXPECT_TRUE(test::ReadRaw(DbPath()) == c.expect) << c.records << " max " << c.max;
    EXPECT_EQ(test::DirNames(dir_.path()), std::set<std::string>{"KVDUPE.DAT"});
  }
  // Missing file: nothing to do.
  std::filesystem::remove(DbPath());
  DupeBase db(&env_, dir_.path(), 3);
  EXPECT_TRUE(db.Trim().ok());
  EXPECT_FALSE(test::FileExists(DbPath()));
}

TEST_F(DupeBaseTest, FailedTrimKeepsTheDatabase) {
  test::WriteRaw(DbPath(), Records(1, 5));
  DupeBase db(&env_, dir_.path(), 3);
  EXPECT_TRUE(db.Find(1, 0x101, false));
  env_.Fail(FaultEnv::Op::kRenameReplace, DbPath());
  EXPECT_FALSE(db.Trim().ok());
  EXPECT_EQ(test::ReadRaw(DbPath()), Records(1, 5));
  EXPECT_EQ(test::DirNames(dir_.path()), std::set<std::string>{"KVDUPE.DAT"});
  EXPECT_TRUE(db.Find(1, 0x101, false));
}

class DupeSetUpTest : public DupeBaseTest {
 protected:
  void SetUp() override {
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.log = &log_;
    ctx_.quiet = true;
  }
  std::string LogText() { return test::ReadRaw(log_path_); }

  DosPaths paths_{&env_};
  std::string log_path_ = dir_ / "KESTOVA.LOG";
  TLog log_{&env_, 1, log_path_, "test", "!-+#*"};
  RunContext ctx_;
};

TEST_F(DupeSetUpTest, MissingDirectoryIsLoggedAndTheRunGoesOn) {
  ctx_.program_dir = dir_ / "GONE";
  std::unique_ptr<DupeBase> db = DupeBase::Open(ctx_);
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->enabled());
  EXPECT_NE(LogText().find("!  "), std::string::npos);
  EXPECT_NE(LogText().find("Error Initializing Duplicate Database"), std::string::npos);
  EXPECT_FALSE(db->Find(1, 1, true));
  EXPECT_FALSE(db->Add(1, 1).ok());
  EXPECT_FALSE(test::FileExists(dir_ / "GONE"));
}

TEST_F(DupeSetUpTest, OpenTrimsOnceWhenALimitIsSet) {
  ctx_.program_dir = dir_.path();
  test::WriteRaw(DbPath(), Records(1, 5));
  ctx_.sys.SetDupeMaxEntries(2);
  std::unique_ptr<DupeBase> db = DupeBase::Open(ctx_);
  EXPECT_TRUE(db->enabled());
  EXPECT_EQ(test::ReadRaw(DbPath()), Records(4, 5));
  EXPECT_EQ(LogText(), "");

  // Lower-case name on disk: still the same database.
  std::filesystem::rename(DbPath(), dir_ / "kvdupe.dat");
  ctx_.sys.SetDupeMaxEntries(0);
  db = DupeBase::Open(ctx_);
  EXPECT_TRUE(db->Find(5, 0x105, false));
  EXPECT_FALSE(test::FileExists(DbPath()));
}

}  // namespace
}  // namespace kv
