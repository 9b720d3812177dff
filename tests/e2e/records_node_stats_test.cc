// The daily node counters at the start of every run, on the sample system.
#include <gtest/gtest.h>

#include "support/dates.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

class NodeStatsRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sys_.SetupSample(), "");
    nodes_ = sys_.Nodes();
    ASSERT_EQ(nodes_.size(), 4u);
    // Bytes no field names, which the update must keep.
    for (NodeRecord& n : nodes_) {
      for (size_t i : {830, 840, 850, 890, 901}) n.raw[i] = static_cast<uint8_t>(i);
      n.SetKBytesToday(300);
      n.SetFilesToday(12);
      n.SetKBytesSent(5000);
    }
  }

  std::vector<NodeRecord> Reset(std::vector<NodeRecord> nodes, std::initializer_list<size_t> which,
                                int32_t today) {
    for (size_t i : which) {
      nodes[i].SetKBytesToday(0);
      nodes[i].SetFilesToday(0);
      nodes[i].SetStatsResetDay(today);
    }
    return nodes;
  }

  static void ExpectSame(const std::vector<NodeRecord>& got, const std::vector<NodeRecord>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].raw, want[i].raw) << "node " << i;
  }

  test::TestSystem sys_;
  std::vector<NodeRecord> nodes_;
};

TEST_F(NodeStatsRunTest, UnknownSwitchOnlyRunResetsEarlierDaysAndKeepsEveryOtherByte) {
  FaultEnv env;
  env.SetNowSeconds(1700000000);  // 14 Nov 2023, EST
  const int32_t today = DayNumber(2023, 11, 14);
  nodes_[0].SetStatsResetDay(today - 1);
  nodes_[1].SetStatsResetDay(today);
  nodes_[2].SetStatsResetDay(today + 400);  // in the future: left alone
  nodes_[3].SetStatsResetDay(0);            // a record added automatically
  sys_.WriteRecords(NodeRecord::kFileName, nodes_);
  const std::vector<NodeRecord> expected = Reset(nodes_, {0, 3}, today);

  test::RunResult r = sys_.RunInProcess({"QUI", "-FOO"}, &env);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ExpectSame(sys_.Nodes(), expected);
  EXPECT_NE(r.out.find("Updating Nodes Statistics, Please Wait...\n"
                       "Finished Updating Nodes Statistics\n"),
            std::string::npos)
      << r.out;

  // A second run the same day leaves the counters as the first left them.
  std::vector<NodeRecord> after_first = sys_.Nodes();
  after_first[0].SetKBytesToday(40);
  sys_.WriteRecords(NodeRecord::kFileName, after_first);
  ASSERT_EQ(sys_.RunInProcess({"QUI", "-FOO"}, &env).exit_code, 0);
  ExpectSame(sys_.Nodes(), after_first);
}

TEST_F(NodeStatsRunTest, TheProgramItselfUpdatesTheNodes) {
  // Against the real clock: one record long past, one far in the future.
  nodes_[0].SetStatsResetDay(DayNumber(1999, 1, 1));
  nodes_[1].SetStatsResetDay(DayNumber(2090, 1, 1));
  nodes_[2].SetStatsResetDay(DayNumber(2090, 1, 1));
  nodes_[3].SetStatsResetDay(0);
  sys_.WriteRecords(NodeRecord::kFileName, nodes_);
  const int32_t before_run = JDate(Env::Default()).day_number();

  test::RunResult r = sys_.Run({"QUI", "-FOO"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const int32_t today = JDate(Env::Default()).day_number();

  std::vector<NodeRecord> got = sys_.Nodes();
  ASSERT_EQ(got.size(), 4u);
  // Midnight may pass during the run: the reset day is one of the two days.
  for (size_t i : {0, 3}) {
    EXPECT_TRUE(got[i].StatsResetDay() == before_run || got[i].StatsResetDay() == today) << i;
  }
  ExpectSame(got, Reset(nodes_, {0, 3}, got[0].StatsResetDay()));
  EXPECT_NE(r.out.find("Finished Updating Nodes Statistics"), std::string::npos) << r.out;
}

TEST_F(NodeStatsRunTest, MissingNodesFileIsNoError) {
  ASSERT_EQ(::unlink(sys_.Path("NODES.DAT").c_str()), 0);
  test::RunResult r = sys_.Run({"QUI", "-FOO"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Updating Nodes Statistics, Please Wait..."), std::string::npos);
  EXPECT_EQ(r.out.find("Finished Updating Nodes Statistics"), std::string::npos);
  EXPECT_FALSE(Env::Default()->Exists(sys_.Path("NODES.DAT")));
}

}  // namespace
}  // namespace kv
