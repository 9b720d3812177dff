/*
 * Checks free-space and CD-ROM answers for DOS drive letters mapped to host directories. A
 * FaultEnv supplies fixed free-space figures and a read-only mount, so results do not depend on
 * the real disk. SetUp maps C and E, and both tests query through paths_, which asks env_.
 */
#include "platform/drives_host.h"

#include "platform_fixture.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

class DrivesHostTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("c/files");
    Mkdir("e");
    // Only C and E are mapped, so D is the unmapped drive behind the not-found cases below.
    paths_.MapDrive('C', P("c"));
    paths_.MapDrive('E', P("e"));
    env_.SetFreeSpace(P("c/"), uint64_t{5} << 40);  // beyond 32 bits
    env_.SetFreeSpace(P("e/"), 1001000);
    env_.SetReadOnlyMount(P("e/"));
  }
  FaultEnv env_;
  DosPaths paths_{&env_};
};

TEST_F(DrivesHostTest, SpaceOfPathsAndDrives) {
  DriveSpace s;
  ASSERT_TRUE(SpaceOfDosPath(paths_, "C:\\FILES", &s).ok());
  EXPECT_EQ(s.free_bytes, uint64_t{5} << 40);
  EXPECT_GT(s.total_bytes, 0u);
  // A destination that does not exist yet is answered by its directory.
  ASSERT_TRUE(SpaceOfDosPath(paths_, "c:\\files\\new\\A.ZIP", &s).ok());
  EXPECT_EQ(s.free_bytes, uint64_t{5} << 40);
  // A lower-case letter finds the drive mapped as upper-case E.
  ASSERT_TRUE(SpaceOfDrive(paths_, 'e', &s).ok());
  EXPECT_EQ(s.free_bytes, 1001000u);
  EXPECT_TRUE(SpaceOfDrive(paths_, 'D', &s).IsNotFound());
  EXPECT_TRUE(SpaceOfDosPath(paths_, "D:\\X", &s).IsNotFound());
  // Without a letter: the host file system holding the path.
  ASSERT_TRUE(SpaceOfDosPath(paths_, P("c/files/none/X"), &s).ok());
  EXPECT_EQ(s.free_bytes, uint64_t{5} << 40);
}

TEST_F(DrivesHostTest, CdromByListOrReadOnlyMount) {
  // Drives listed in the last argument count as CD-ROM; otherwise only a read-only mount makes
  // one.
  EXPECT_TRUE(IsCdromDrive(paths_, 'F', "FG"));  // listed, even unmapped
  EXPECT_TRUE(IsCdromDrive(paths_, 'g', "FG"));
  EXPECT_TRUE(IsCdromDrive(paths_, 'E', ""));     // read-only mount
  EXPECT_FALSE(IsCdromDrive(paths_, 'C', "FG"));
  EXPECT_FALSE(IsCdromDrive(paths_, 'D', ""));    // unmapped, not listed
  EXPECT_TRUE(IsCdromPath(paths_, "e:\\DISC\\A.ZIP", ""));
  EXPECT_TRUE(IsCdromPath(paths_, "C:\\FILES", "C"));
  EXPECT_FALSE(IsCdromPath(paths_, "C:\\FILES", ""));
  EXPECT_TRUE(IsCdromPath(paths_, P("e/sub"), ""));
  EXPECT_FALSE(IsCdromPath(paths_, P("c/files"), ""));
}

}  // namespace
}  // namespace kv
