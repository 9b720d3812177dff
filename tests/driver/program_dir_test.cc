#include "driver/program_dir.h"

#include <gtest/gtest.h>

#include "driver/driver_fixture.h"
#include "platform/env.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

TEST(ProgramDirOfTest, DirectoryPartAsGiven) {
  struct Case {
    const char* argv0;
    const char* dir;
  } cases[] = {
      {"/usr/local/bin/kestova", "/usr/local/bin"},
      {"/kestova", "/"},
      {"kestova", "."},
      {"", "."},
      {"sys/kestova", "sys"},
      {"./kestova", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramDirOf(c.argv0), c.dir) << c.argv0;
}

class ProgramDirTest : public testing::SystemDirTest {};

TEST_F(ProgramDirTest, EnterMakesTheDirectoryCurrentThroughTheEnv) {
  Env* env = Env::Default();
  std::string real_root;
  ASSERT_TRUE(env->RealPath(root_, &real_root).ok());
  EXPECT_EQ(EnterProgramDir(env, root_ + "/c/../c/IN"), real_root + "/c/IN");
  std::string cwd;
  ASSERT_TRUE(env->GetCurrentDir(&cwd).ok());
  EXPECT_EQ(cwd, real_root + "/c/IN");

  // A directory that cannot be entered is returned as given; the current
  // directory stays.
  EXPECT_EQ(EnterProgramDir(env, root_ + "/missing"), root_ + "/missing");
  ASSERT_TRUE(env->GetCurrentDir(&cwd).ok());
  EXPECT_EQ(cwd, real_root + "/c/IN");

  // An Env that cannot tell the current directory: the directory as given.
  FaultEnv no_cwd;
  no_cwd.Fail(FaultEnv::Op::kGetCurrentDir);
  EXPECT_EQ(EnterProgramDir(&no_cwd, root_ + "/c"), root_ + "/c");
  ASSERT_TRUE(env->GetCurrentDir(&cwd).ok());
  EXPECT_EQ(cwd, real_root + "/c");
}

}  // namespace
}  // namespace kv
