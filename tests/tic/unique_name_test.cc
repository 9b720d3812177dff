// Unique names within a run: one listing of the directory for the whole
// run, and still no name that exists or was handed out before.
#include "tic/unique_name.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outbound_fixture.h"

namespace kv {
namespace {

class RunUniqueNameTest : public testing::OutboundTest {
 protected:
  void SetUp() override {
    OutboundTest::SetUp();
    // Counts the listings UniqueName makes (the drive map lists through
    // its own Env).
    counting_ = std::make_unique<FaultEnv>(&env_);
    ctx_.env = counting_.get();
  }
  int Listings() const { return counting_->calls(FaultEnv::Op::kListNames); }
  std::unique_ptr<FaultEnv> counting_;
};

// The clock gives KV361832 (TIC form) and KV036183 (extensionless).
TEST_F(RunUniqueNameTest, ARunListsOnceAndSeesNamesMadeSince) {
  Touch("c/HOLD/KV361832.TIC");
  {
    UniqueNameScope run(ctx_.unique_names);
    EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361833.TIC");
    // Handed out but never created: still free, as a fresh listing says.
    EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361833.TIC");
    Touch("c/HOLD/KV361833.TIC");
    EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361834.TIC");
    Touch("c/HOLD/KV361834.TIC");
    // Names another program made after the listing, in both forms.
    Touch("c/HOLD/KV361835.TIC");
    Touch("c/HOLD/KV036183");
    Touch("c/HOLD/KV036184.ZIP");
    EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361836.TIC");
    EXPECT_EQ(UniqueName(ctx_, UniqueForm::kExtensionless, ".ZIP"), "C:\\HOLD\\KV036185");
    EXPECT_EQ(Listings(), 1);

    // Another run context is not part of this run.
    RunContext other;
    other.env = &env_;
    other.paths = &paths_;
    other.sys = ctx_.sys;
    EXPECT_EQ(UniqueName(other, UniqueForm::kTic), "C:\\HOLD\\KV361836.TIC");
  }
  // Without the run's scope: a fresh listing on every call, as before.
  EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361836.TIC");
  EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361836.TIC");
  EXPECT_EQ(Listings(), 3);
}

TEST_F(RunUniqueNameTest, ARunGivesTheNamesFreshListingsWouldGive) {
  // The same calls, each name created as the export creates it: once in a
  // run, once with a listing per call in another directory. Both forms
  // mixed, the clock going on and back.
  Mkdir("c/HOLD2");
  Touch("c/HOLD/KV361833.TIC");
  Touch("c/HOLD2/KV361833.TIC");
  RunContext plain;
  plain.env = &env_;
  plain.paths = &paths_;
  UniqueNameScope run(ctx_.unique_names);
  int64_t now = testing::kOutNow;
  for (int k = 0; k < 60; ++k) {
    if (k % 7 == 6) now += (k % 14 == 6) ? 1 : -2;
    env_.SetNowSeconds(now);
    const bool tic = k % 3 != 0;
    const UniqueForm form = tic ? UniqueForm::kTic : UniqueForm::kExtensionless;
    const std::string ext = tic ? "" : ".ZIP";
    std::string a = UniqueName(ctx_, "C:\\HOLD", form, ext);
    std::string b = UniqueName(plain, "C:\\HOLD2", form, ext);
    ASSERT_EQ(a.substr(8), b.substr(9)) << "call " << k;
    Touch("c/HOLD/" + a.substr(8) + ext);
    Touch("c/HOLD2/" + b.substr(9) + ext);
  }
}

TEST_F(RunUniqueNameTest, ANameMadeInAnotherCaseIsCaughtByTheExclusiveCreation) {
  UniqueNameScope run(ctx_.unique_names);
  EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361832.TIC");
  Touch("c/HOLD/KV361832.TIC");
  // Made after the listing in lower case: the look before handing out a
  // name does not see it; creating the file exclusively does, and the
  // caller asks again, as the export does.
  Touch("c/HOLD/kv361833.tic", "theirs");
  std::string name = UniqueName(ctx_, UniqueForm::kTic);
  std::vector<std::string> tried;
  for (int t = 0; t < 3; ++t) {
    tried.push_back(name);
    std::unique_ptr<RandomFile> f;
    Status s = env_.Open(*paths_.ToHostForCreate(name), OpenMode::kCreateExclusive, &f);
    if (s.ok()) break;
    ASSERT_TRUE(s.IsExists()) << s.ToString();
    name = UniqueName(ctx_, UniqueForm::kTic);
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"C:\\HOLD\\KV361833.TIC", "C:\\HOLD\\KV361834.TIC"}));
  EXPECT_EQ(Read("c/HOLD/kv361833.tic"), "theirs");
  EXPECT_TRUE(Exists("c/HOLD/KV361834.TIC"));
}

}  // namespace
}  // namespace kv
