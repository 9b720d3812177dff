// FileCopy and Drives: result codes, space checks, keep date, moves within
// and across drives, and what a failed copy leaves behind.
#include "support/file_copy.h"

#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/platform_fixture.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

constexpr int64_t k1996Jan15_134530 = 821731530;

// Letters step by 7 modulo 26, so neighbouring bytes differ and a shifted or cut copy fails to
// compare; at i=1 the byte is 'H'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7) % 26);
  return s;
}

class FileCopyTest : public testing::TempDirTest {
 protected:
  // Drives C and D map to directories inside the temp directory, each holding FILES, and the
  // source holds 10000 pattern bytes.
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("c/IN");
    Mkdir("c/FILES");
    Mkdir("d/FILES");
    paths_.MapDrive('C', P("c"));
    paths_.MapDrive('D', P("d"));
    data_ = Pattern(10000);
    Touch("c/IN/A.ZIP", data_);
  }
  // The destination's modification time in seconds, read through env_.
  int64_t MTime(const std::string& rel) {
    FileInfo info;
    EXPECT_TRUE(env_.Stat(P(rel), &info).ok()) << rel;
    return info.mtime;
  }
  bool Exists(const std::string& rel) { return env_.Exists(P(rel)); }

  // Declared first: paths_ and copier_ are given its address and are built in declaration order,
  // so every fault set on env_ reaches their file operations.
  FaultEnv env_;
  DosPaths paths_{&env_};
  FileCopy copier_{&env_, &paths_};
  std::string data_;
};

TEST_F(FileCopyTest, SpaceCheckAgainstSourceSize) {
  ASSERT_TRUE(copier_.ready());
  // Free space is keyed by the drive's directory plus a slash. 9999 bytes is one short of the
  // 10000-byte source, so nothing is written, while exactly 10000 is enough.
  env_.SetFreeSpace(P("d") + "/", 9999);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoSpace);
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));

  env_.SetFreeSpace(P("d") + "/", 10000);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyOk);
  EXPECT_EQ(Read("d/FILES/A.ZIP"), data_);
  EXPECT_EQ(Read("c/IN/A.ZIP"), data_);
}

TEST_F(FileCopyTest, MissingSourceDoesNothing) {
  // A missing source, even for Move, and a source on an unmapped drive count as kCopyOk and create
  // nothing.
  EXPECT_EQ(copier_.Copy("C:\\IN\\NONE.ZIP", "D:\\FILES\\NONE.ZIP", true), kCopyOk);
  EXPECT_EQ(copier_.Move("C:\\IN\\NONE.ZIP", "D:\\FILES\\NONE.ZIP", true), kCopyOk);
  EXPECT_EQ(copier_.Copy("Q:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyOk);  // unmapped
  EXPECT_FALSE(Exists("d/FILES/NONE.ZIP"));
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));
}

TEST_F(FileCopyTest, CaseOfDosNamesDoesNotMatter) {
  // Lower-case DOS paths still find the upper-case directories.
  EXPECT_EQ(copier_.Copy("c:\\in\\a.zip", "d:\\files\\b.zip", false), kCopyOk);
  EXPECT_EQ(Read("d/FILES/B.ZIP"), data_);  // a new file gets an upper-case name
}

TEST_F(FileCopyTest, KeepDate) {
  ASSERT_TRUE(env_.SetMTime(P("c/IN/A.ZIP"), k1996Jan15_134530).ok());
  // With the keep flag set the destination takes the source's time, and without it the copy keeps
  // a time of its own. Move keeps the time as well, and if setting the time fails the result is
  // kCopyDateFailed.
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", true), kCopyOk);
  EXPECT_EQ(MTime("d/FILES/A.ZIP"), k1996Jan15_134530);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\B.ZIP", false), kCopyOk);
  EXPECT_NE(MTime("d/FILES/B.ZIP"), k1996Jan15_134530);

  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\C.ZIP", true), kCopyOk);
  EXPECT_EQ(MTime("d/FILES/C.ZIP"), k1996Jan15_134530);

  Touch("c/IN/E.ZIP", "e");
  env_.Fail(FaultEnv::Op::kSetMTime, FaultEnv::kAnyPath, EPERM);
  EXPECT_EQ(copier_.Copy("C:\\IN\\E.ZIP", "D:\\FILES\\E.ZIP", true), kCopyDateFailed);
}

TEST_F(FileCopyTest, CopyOntoItselfDoesNothing) {
  env_.SetWriteBudget(0);  // any write would fail and remove the file
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "C:\\IN\\A.ZIP", false), kCopyOk);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "c:\\in\\a.zip", false), kCopyOk);
  // Host paths with . and .. segments and doubled slashes are still recognized as the same file.
  EXPECT_EQ(copier_.Copy(P("c/IN/A.ZIP"), P("c/IN/./../IN//A.ZIP"), false), kCopyOk);
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "C:\\IN\\A.ZIP", false), kCopyOk);
  EXPECT_EQ(Read("c/IN/A.ZIP"), data_);
}

TEST_F(FileCopyTest, CopyThroughASecondNameKeepsTheBytes) {
  // Drive E is the same directory as C through a link: the copy cannot
  // tell, and must not destroy the file by truncating it first.
  ASSERT_EQ(::symlink(P("c").c_str(), P("e").c_str()), 0);
  paths_.MapDrive('E', P("e"));
  // The bytes must survive even though source and destination are one file.
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "E:\\IN\\A.ZIP", false), kCopyOk);
  EXPECT_EQ(Read("c/IN/A.ZIP"), data_);
}

TEST_F(FileCopyTest, ReplacesALongerDestinationExactly) {
  // A destination three times as long must end up exactly the 10000 new bytes, with no old tail
  // left behind.
  Touch("d/FILES/A.ZIP", Pattern(30000));
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyOk);
  EXPECT_EQ(Read("d/FILES/A.ZIP"), data_);
}

TEST_F(FileCopyTest, DiskFullMidCopyRemovesThePartialDestination) {
  // Only 5000 of the 10000 bytes can be written, so the copy fails as kCopyNoDest and removes what
  // it had written.
  env_.SetWriteBudget(5000);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoDest);
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));

  // A move that cannot copy keeps its source.
  env_.SetWriteBudget(5000);
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoDest);
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));
  EXPECT_EQ(Read("c/IN/A.ZIP"), data_);

  // An existing destination that the copy began to overwrite goes too.
  env_.ClearWriteBudget();
  Touch("d/FILES/A.ZIP", "old");
  env_.SetWriteBudget(5000);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoDest);
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));
}

TEST_F(FileCopyTest, CloseErrorIsAFailedCopy) {
  // Only the destination's close fails, yet Move treats this as no destination, removes the copy
  // and keeps the source.
  env_.Fail(FaultEnv::Op::kClose, P("d/FILES/A.ZIP"), EIO);
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoDest);
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));
  EXPECT_EQ(Read("c/IN/A.ZIP"), data_);
}

TEST_F(FileCopyTest, OpenFailures) {
  env_.FailOpen(P("c/IN/A.ZIP"));
  // An unopenable source gives kCopyNoSource, while an unopenable destination gives kCopyNoDest.
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoSource);
  EXPECT_FALSE(Exists("d/FILES/A.ZIP"));
  env_.ClearFaults();

  env_.FailOpen(P("d/FILES/A.ZIP"));
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoDest);
  env_.ClearFaults();

  // A directory is no file to copy; a link is not followed.
  EXPECT_EQ(copier_.Copy("C:\\FILES", "D:\\FILES\\X", false), kCopyNoSource);
  ASSERT_EQ(::symlink(P("c/IN/A.ZIP").c_str(), P("c/IN/L.ZIP").c_str()), 0);
  EXPECT_EQ(copier_.Copy("C:\\IN\\L.ZIP", "D:\\FILES\\L.ZIP", false), kCopyNoSource);
  EXPECT_FALSE(Exists("d/FILES/L.ZIP"));

  // A destination in a missing directory or on an unmapped drive.
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "D:\\NODIR\\A.ZIP", false), kCopyNoDest);
  EXPECT_EQ(copier_.Copy("C:\\IN\\A.ZIP", "Q:\\FILES\\A.ZIP", false), kCopyNoDest);
}

TEST_F(FileCopyTest, MoveOnOneDriveRenamesWithoutSpaceCheck) {
  // With no free space and no write budget only a rename can succeed, so success shows that a move
  // within one letter renames, whatever the letter's case.
  env_.SetFreeSpace("/", 0);
  env_.SetWriteBudget(0);  // a copy would fail
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "c:\\FILES\\A.ZIP", false), kCopyOk);
  EXPECT_FALSE(Exists("c/IN/A.ZIP"));
  EXPECT_EQ(Read("c/FILES/A.ZIP"), data_);
}

TEST_F(FileCopyTest, MoveAcrossDrivesCopiesAndDeletes) {
  env_.SetFreeSpace(P("d") + "/", 9999);
  // The space check comes before any copy, so a refused move keeps its source.
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyNoSpace);
  EXPECT_TRUE(Exists("c/IN/A.ZIP"));

  env_.SetFreeSpace(P("d") + "/", 1u << 20);
  env_.FailRename(P("c/IN/A.ZIP"));  // proves no rename is tried
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyOk);
  EXPECT_FALSE(Exists("c/IN/A.ZIP"));
  EXPECT_EQ(Read("d/FILES/A.ZIP"), data_);
}

TEST_F(FileCopyTest, MoveNeverReplacesTheDestination) {
  Touch("c/FILES/A.ZIP", "keep");
  Touch("d/FILES/A.ZIP", "keep");
  // Move refuses an existing destination with kCopyRenameFailed whether it would rename or copy:
  // on the same drive, across drives, with lower-case letters, and for host paths whose rename
  // fails with EXDEV.
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "C:\\FILES\\A.ZIP", false), kCopyRenameFailed);
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyRenameFailed);
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "d:\\files\\a.zip", false), kCopyRenameFailed);
  env_.Fail(FaultEnv::Op::kRename, FaultEnv::kAnyPath, EXDEV);  // another file system
  EXPECT_EQ(copier_.Move(P("c/IN/A.ZIP"), P("d/FILES/A.ZIP"), false), kCopyRenameFailed);
  EXPECT_EQ(Read("c/FILES/A.ZIP"), "keep");
  EXPECT_EQ(Read("d/FILES/A.ZIP"), "keep");
  EXPECT_EQ(Read("c/IN/A.ZIP"), data_);
}

TEST_F(FileCopyTest, MoveWithoutLettersAcrossFileSystemsCopies) {
  ASSERT_TRUE(env_.SetMTime(P("c/IN/A.ZIP"), k1996Jan15_134530).ok());
  env_.Fail(FaultEnv::Op::kRename, FaultEnv::kAnyPath, EXDEV);  // another file system
  // Host paths carry no letter, so Move tries a rename first and, on EXDEV, copies and deletes
  // instead, keeping the date when asked.
  EXPECT_EQ(copier_.Move(P("c/IN/A.ZIP"), P("d/FILES/A.ZIP"), true), kCopyOk);
  EXPECT_FALSE(Exists("c/IN/A.ZIP"));
  EXPECT_EQ(Read("d/FILES/A.ZIP"), data_);
  EXPECT_EQ(MTime("d/FILES/A.ZIP"), k1996Jan15_134530);

  // On one file system a path without letters is renamed.
  env_.ClearFaults();
  EXPECT_EQ(copier_.Move(P("d/FILES/A.ZIP"), P("d/A.ZIP"), false), kCopyOk);
  EXPECT_EQ(Read("d/A.ZIP"), data_);
}

TEST_F(FileCopyTest, MoveFailures) {
  env_.FailRename(P("c/IN/A.ZIP"));
  // A failed rename leaves the source in place.
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "C:\\FILES\\A.ZIP", false), kCopyRenameFailed);
  EXPECT_TRUE(Exists("c/IN/A.ZIP"));
  env_.ClearFaults();

  env_.FailDelete(P("c/IN/A.ZIP"));
  // When deleting the source fails after a cross-drive copy, the result is kCopyDeleteFailed and
  // the copy stays.
  EXPECT_EQ(copier_.Move("C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false), kCopyDeleteFailed);
  EXPECT_EQ(Read("d/FILES/A.ZIP"), data_);
}

TEST_F(FileCopyTest, CopyFileWithoutACopier) {
  // The first call leaves its source and the second removes it, while both destinations hold the
  // source bytes.
  EXPECT_EQ(CopyFile(&env_, paths_, "C:\\IN\\A.ZIP", "D:\\FILES\\A.ZIP", false, false, false),
            kCopyOk);
  EXPECT_TRUE(Exists("c/IN/A.ZIP"));
  EXPECT_EQ(CopyFile(&env_, paths_, "C:\\IN\\A.ZIP", "C:\\FILES\\A.ZIP", true, false, true),
            kCopyOk);
  EXPECT_FALSE(Exists("c/IN/A.ZIP"));
  EXPECT_EQ(Read("c/FILES/A.ZIP"), data_);
  EXPECT_EQ(Read("d/FILES/A.ZIP"), data_);
}

// ------------------------------------------------------------------ Drives

class DrivesTest : public FileCopyTest {};

TEST_F(DrivesTest, HasRoomIsMoreThanTheMinimum) {
  env_.SetFreeSpace(P("c"), 1000000);
  // 1000000 free bytes give free_k 1000, equal to the minimum of 1000, and HasRoom needs strictly
  // more. Raising the space flips the answer without a new Drives. Letters match in any case, and
  // a DOS path counts by its letter.
  Drives drives(&env_, &paths_, "", 1000);
  EXPECT_EQ(drives.entry('C').free_k(), 1000u);
  EXPECT_GT(drives.entry('C').total_k(), 0u);  // the host's own figure
  EXPECT_FALSE(drives.HasRoom('C'));
  env_.SetFreeSpace(P("c"), 1001000);  // re-read on every call
  EXPECT_TRUE(drives.HasRoom('C'));
  EXPECT_TRUE(drives.HasRoom('c'));
  EXPECT_TRUE(drives.HasRoom("c:\\FILES"));
  EXPECT_EQ(drives.entry('c').free_k(), 1001u);
}

TEST_F(DrivesTest, CdromDrivesAreNeverQueried) {
  env_.SetFreeSpace(P("c"), 5000000);
  env_.SetFreeSpace(P("d"), 5000000);
  env_.ResetCalls();
  // D is named as a CD-ROM, so only C is queried when the Drives is built and count() is 1. D
  // reports zero sizes and never has room, and asking about it makes no further query.
  Drives drives(&env_, &paths_, "D", 0);
  // C is the only mapped drive queried.
  EXPECT_EQ(env_.calls(FaultEnv::Op::kFreeSpace), 1);
  EXPECT_EQ(drives.count(), 1);
  EXPECT_TRUE(drives.IsCdrom('D'));
  EXPECT_TRUE(drives.IsCdrom('d'));
  EXPECT_TRUE(drives.IsCdrom("D:\\FILES"));
  EXPECT_EQ(drives.entry('D').free_k(), 0u);
  EXPECT_EQ(drives.entry('D').total_k(), 0u);
  EXPECT_FALSE(drives.HasRoom('D'));
  EXPECT_EQ(env_.calls(FaultEnv::Op::kFreeSpace), 1);
  EXPECT_FALSE(drives.IsCdrom('C'));
}

TEST_F(DrivesTest, CdromLettersAreComparedExactly) {
  // The CD-ROM letters are compared with case, so d does not mark D.
  Drives drives(&env_, &paths_, "d", 0);
  EXPECT_FALSE(drives.IsCdrom('D'));
}

TEST_F(DrivesTest, ReadOnlyMountIsACdrom) {
  // A read-only mount counts as a CD-ROM without being listed, and it has no room despite its free
  // space.
  env_.SetReadOnlyMount(P("d"));
  env_.SetFreeSpace(P("d"), 5000000);
  Drives drives(&env_, &paths_, "", 0);
  EXPECT_TRUE(drives.IsCdrom('D'));
  EXPECT_FALSE(drives.HasRoom('D'));
  EXPECT_EQ(drives.entry('D').free_k(), 0u);
}

TEST_F(DrivesTest, UnmappedDriveHasNothing) {
  Drives drives(&env_, &paths_, "", 0);
  // Unmapped letters and a character that is not a letter report no room and zero space, and they
  // are not CD-ROMs.
  EXPECT_FALSE(drives.HasRoom('Q'));
  EXPECT_FALSE(drives.HasRoom("Q:\\FILES"));
  EXPECT_FALSE(drives.HasRoom('1'));
  EXPECT_EQ(drives.entry('Q').free_k(), 0u);
  EXPECT_FALSE(drives.IsCdrom('Q'));
}

TEST_F(DrivesTest, SpaceBeyond32Bits) {
  const uint64_t five_tb = 5000000000000ull;
  env_.SetFreeSpace(P("c"), five_tb);
  // 5000000000000 bytes is 5000000000 K, which is past 32 bits; the result is true only if sizes
  // and the minimum stay 64-bit all the way through.
  Drives drives(&env_, &paths_, "", 4294967295LL);
  EXPECT_EQ(drives.entry('C').free_k(), 5000000000ull);
  EXPECT_TRUE(drives.HasRoom('C'));
}

TEST_F(DrivesTest, PathWithoutLetterIsItsHostFileSystem) {
  // Free space keyed by x/ answers for paths below it. 2000000 bytes is 2000 K against a minimum
  // of 1999, which is room, while 1999000 is exactly the minimum and is not.
  env_.SetFreeSpace(P("x") + "/", 2000000);
  Drives drives(&env_, &paths_, "", 1999);
  // The directory need not exist yet: the file system above it answers.
  Mkdir("x");
  EXPECT_TRUE(drives.HasRoom(P("x/NEW/DIR")));
  env_.SetFreeSpace(P("x") + "/", 1999000);
  EXPECT_FALSE(drives.HasRoom(P("x/NEW/DIR")));

  EXPECT_FALSE(drives.IsCdrom(P("x")));
  // A read-only mount over x/ makes paths below it CD-ROMs and takes away their room.
  env_.SetReadOnlyMount(P("x") + "/");
  EXPECT_TRUE(drives.IsCdrom(P("x")));
  EXPECT_FALSE(drives.HasRoom(P("x")));
}

}  // namespace
}  // namespace kv
