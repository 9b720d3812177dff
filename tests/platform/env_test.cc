/*
 * Exercises the default Env against real files in a scratch directory. It covers renames that
 * refuse to overwrite, atomic replacement, sorted listings that do not follow links, the append
 * position, space and time queries, current directory and canonical paths, and the time-zone
 * helpers. Several cases repeat a real operation through a FaultEnv to show what a failing write,
 * rename or clock leaves behind. The current directory and TZ are process-wide, so the tests that
 * change them set them back before ending.
 */
#include "platform/env.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform_fixture.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

using testing::TempDirTest;

class EnvTest : public TempDirTest {
 protected:
  Env* env_ = Env::Default();
};

TEST_F(EnvTest, RenameNeverReplaces) {
  Touch("a", "first");
  Touch("b", "second");
  // Rename refuses an existing target with IsExists and both files keep their contents; only
  // RenameReplace overwrites.
  Status s = env_->Rename(P("a"), P("b"));
  EXPECT_TRUE(s.IsExists()) << s.ToString();
  EXPECT_EQ(Read("a"), "first");
  EXPECT_EQ(Read("b"), "second");

  EXPECT_TRUE(env_->Rename(P("a"), P("c")).ok());
  EXPECT_FALSE(env_->Exists(P("a")));
  EXPECT_EQ(Read("c"), "first");
  EXPECT_TRUE(env_->Rename(P("missing"), P("d")).IsNotFound());

  EXPECT_TRUE(env_->RenameReplace(P("c"), P("b")).ok());
  EXPECT_EQ(Read("b"), "first");
}

TEST_F(EnvTest, ReplaceFileAtomicallyKeepsModeAndLeavesNoTemporary) {
  Touch("LIST.TXT", "old");
  // The mode is narrowed first so the check below shows the replacement carries the old permission
  // bits over.
  ASSERT_EQ(::chmod(P("LIST.TXT").c_str(), 0640), 0);
  ASSERT_TRUE(env_->ReplaceFileAtomically(P("LIST.TXT"), "new contents").ok());
  EXPECT_EQ(Read("LIST.TXT"), "new contents");
  FileInfo info;
  ASSERT_TRUE(env_->Stat(P("LIST.TXT"), &info).ok());
  EXPECT_EQ(info.mode, 0640u);
  std::vector<std::string> names;
  // A single name in the directory shows that no temporary file is left beside the replaced one.
  ASSERT_TRUE(env_->ListNames(root_, &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"LIST.TXT"});

  // A failed write or rename keeps the old file whole.
  for (int fault = 0; fault < 2; ++fault) {
    // A fresh FaultEnv each round, so one round's fault does not carry into the next.
    FaultEnv fenv;
    if (fault == 0) fenv.SetWriteBudget(3);
    if (fault == 1) fenv.FailRename(P("LIST.TXT"));
    EXPECT_FALSE(fenv.ReplaceFileAtomically(P("LIST.TXT"), "much longer text").ok());
    EXPECT_EQ(Read("LIST.TXT"), "new contents");
    ASSERT_TRUE(env_->ListNames(root_, &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"LIST.TXT"}) << fault;
  }
}

TEST_F(EnvTest, ListingsAreSortedAndLinksAreNotFollowed) {
  Mkdir("dir");
  Touch("b");
  Touch("B");
  Touch("a");
  ASSERT_EQ(::symlink(P("dir").c_str(), P("dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(P("a").c_str(), P("filelink").c_str()), 0);

  std::vector<std::string> names;
  ASSERT_TRUE(env_->ListNames(root_, &names).ok());
  // Byte order puts upper-case B before a and b; links are listed under their own names.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "dir", "dirlink", "filelink"}));
  std::vector<FileInfo> entries;
  ASSERT_TRUE(env_->ListDir(root_, &entries).ok());
  ASSERT_EQ(entries.size(), 6u);
  // Index 4 is dirlink in that order: it is reported as a link, not as the directory it points to.
  EXPECT_TRUE(entries[4].is_symlink);
  EXPECT_FALSE(entries[4].is_dir);

  // IsDirectory follows the link here, while IsRegularFile does not: a link to a regular file is
  // not regular.
  EXPECT_TRUE(env_->IsDirectory(P("dirlink")));
  EXPECT_FALSE(env_->IsRegularFile(P("filelink")));
  EXPECT_TRUE(env_->IsRegularFile(P("a")));
  FileInfo info;
  ASSERT_TRUE(env_->StatTarget(P("filelink"), &info).ok());
  EXPECT_TRUE(info.is_regular);
  EXPECT_FALSE(info.is_symlink);
}

TEST_F(EnvTest, AppendGoesToTheEndWhateverWasReadOrWritten) {
  Touch("REC.DAT", "0123456789");
  // Round one opens read-write, reads bytes 2 to 4, overwrites offset 0 with AB, then appends;
  // round two opens append-only. Both appends go to the current end, giving 10 + 2 + 2 = 14 bytes.
  for (OpenMode mode : {OpenMode::kReadWrite, OpenMode::kAppend}) {
    std::unique_ptr<RandomFile> f;
    ASSERT_TRUE(env_->Open(P("REC.DAT"), mode, &f).ok());
    if (mode == OpenMode::kReadWrite) {
      std::string got;
      ASSERT_TRUE(f->Read(2, 3, &got).ok());
      EXPECT_EQ(got, "234");
      ASSERT_TRUE(f->Write(0, "AB").ok());
    }
    ASSERT_TRUE(f->Append("xy").ok());
    ASSERT_TRUE(f->Close().ok());
  }
  EXPECT_EQ(Read("REC.DAT"), "AB23456789xyxy");
}

TEST_F(EnvTest, WriteStringToFileRemovesAPartialFile) {
  FaultEnv fenv;
  // The budget lets 4 of the 10 bytes through; the rest fail with no-space.
  fenv.SetWriteBudget(4);
  Status s = fenv.WriteStringToFile(P("OUT.DAT"), "0123456789");
  EXPECT_TRUE(s.IsNoSpace()) << s.ToString();
  // The partial 4-byte file is removed, not left behind.
  EXPECT_FALSE(env_->Exists(P("OUT.DAT")));
}

TEST_F(EnvTest, SpaceAndTimes) {
  uint64_t free_bytes = 0, total = 0;
  ASSERT_TRUE(env_->FreeSpace(root_, &free_bytes).ok());
  ASSERT_TRUE(env_->TotalSpace(root_, &total).ok());
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_bytes, total);
  // A path that does not exist yields an error rather than a zero figure.
  EXPECT_FALSE(env_->FreeSpace(P("missing/dir"), &free_bytes).ok());

  Touch("f");
  ASSERT_TRUE(env_->SetMTime(P("f"), 821731530).ok());
  FileInfo info;
  ASSERT_TRUE(env_->Stat(P("f"), &info).ok());
  EXPECT_EQ(info.mtime, 821731530);
}

TEST_F(EnvTest, FaultEnvClock) {
  FaultEnv fenv;
  // The fake clock starts at a set second. Advancing by 1.5 s gives 821731531500000 microseconds,
  // and a 500 ms sleep reaches 821731532 exactly.
  fenv.SetNowSeconds(821731530);
  EXPECT_EQ(fenv.NowSeconds(), 821731530);
  fenv.AdvanceMicros(1500000);
  EXPECT_EQ(fenv.NowMicros(), 821731531500000);
  fenv.SleepMillis(500);  // returns at once, moves the clock
  EXPECT_EQ(fenv.NowSeconds(), 821731532);
  // After switching to the host clock, only a lower bound is checked.
  fenv.UseRealClock();
  EXPECT_GT(fenv.NowSeconds(), 1600000000);
}

TEST_F(EnvTest, FaultEnvWriteBudgetStoresWhatFits) {
  FaultEnv fenv;
  std::unique_ptr<RandomFile> f;
  ASSERT_TRUE(fenv.Open(P("x"), OpenMode::kCreateTruncate, &f).ok());
  // Budget 6: the first Append of 4 fits, the second stores 2 of its 4 bytes and fails, and the
  // third finds nothing left. That makes two failures and six bytes on disk.
  fenv.SetWriteBudget(6);
  EXPECT_TRUE(f->Append("abcd").ok());
  EXPECT_TRUE(f->Append("efgh").IsNoSpace());
  EXPECT_TRUE(f->Append("i").IsNoSpace());
  EXPECT_TRUE(f->Close().ok());
  EXPECT_EQ(Read("x"), "abcdef");
  EXPECT_EQ(fenv.bytes_written(), 6u);
  EXPECT_EQ(fenv.injected_failures(), 2);
  // ClearWriteBudget lifts the limit entirely.
  fenv.ClearWriteBudget();
  EXPECT_TRUE(fenv.WriteStringToFile(P("y"), "unlimited").ok());
}

TEST_F(EnvTest, FaultEnvPathFaults) {
  Mkdir("in");
  Touch("in/A.ZIP", "zip");
  Touch("other");
  FaultEnv fenv;
  // A path ending in '/' makes a fault cover everything below that directory; the exact A.ZIP path
  // fails both read and create opens.
  fenv.FailOpen(P("in/A.ZIP"));
  fenv.FailRename(P("in/"));
  fenv.FailDelete(P("other"));
  fenv.SetFreeSpace(P("in/"), 9999);
  fenv.SetFreeSpace("/", 5);
  fenv.SetReadOnlyMount(P("in/"));

  std::string data;
  std::unique_ptr<RandomFile> f;
  EXPECT_FALSE(fenv.ReadFileToString(P("in/A.ZIP"), &data).ok());
  EXPECT_FALSE(fenv.Open(P("in/A.ZIP"), OpenMode::kCreateTruncate, &f).ok());
  EXPECT_TRUE(fenv.ReadFileToString(P("other"), &data).ok());
  // The rename fault on in/ catches the call whether in/ holds the source or the target, and for
  // RenameReplace too.
  EXPECT_FALSE(fenv.Rename(P("in/A.ZIP"), P("B.ZIP")).ok());
  EXPECT_FALSE(fenv.Rename(P("other"), P("in/OTHER")).ok());
  EXPECT_FALSE(fenv.RenameReplace(P("other"), P("in/A.ZIP")).ok());
  EXPECT_FALSE(fenv.Delete(P("other")).ok());
  // Failed calls leave both files where they were.
  EXPECT_TRUE(env_->Exists(P("other")));
  EXPECT_TRUE(env_->Exists(P("in/A.ZIP")));

  uint64_t bytes = 0;
  // The in/ setting wins over the / setting for anything below it, and the directory named without
  // its trailing slash still matches; root_ falls back to 5.
  ASSERT_TRUE(fenv.FreeSpace(P("in"), &bytes).ok());
  EXPECT_EQ(bytes, 9999u);
  ASSERT_TRUE(fenv.FreeSpace(P("in/A.ZIP"), &bytes).ok());
  EXPECT_EQ(bytes, 9999u);
  ASSERT_TRUE(fenv.FreeSpace(root_, &bytes).ok());
  EXPECT_EQ(bytes, 5u);
  EXPECT_TRUE(fenv.IsReadOnlyMount(P("in")));
  EXPECT_FALSE(fenv.IsReadOnlyMount(root_));

  // ClearFaults drops the injected failures, so the same calls now succeed for real.
  fenv.ClearFaults();
  EXPECT_TRUE(fenv.Rename(P("in/A.ZIP"), P("B.ZIP")).ok());
  EXPECT_TRUE(fenv.Delete(P("other")).ok());
}

// The current directory is process state: each case puts it back.
TEST_F(EnvTest, CurrentDirectoryAndCanonicalPaths) {
  // Saved so the last step can restore the process-wide directory.
  std::string before;
  ASSERT_TRUE(env_->GetCurrentDir(&before).ok());
  Mkdir("real/sub");
  std::filesystem::create_directory_symlink(P("real"), P("link"));
  std::string real_root;
  ASSERT_TRUE(env_->RealPath(root_, &real_root).ok());  // /tmp may itself be a link

  ASSERT_TRUE(env_->SetCurrentDir(P("link")).ok());
  std::string cwd;
  ASSERT_TRUE(env_->GetCurrentDir(&cwd).ok());
  // GetCurrentDir gives the resolved directory, not the link used to enter it.
  EXPECT_EQ(cwd, real_root + "/real");
  EXPECT_TRUE(env_->SetCurrentDir(P("missing")).IsNotFound());
  ASSERT_TRUE(env_->GetCurrentDir(&cwd).ok());
  EXPECT_EQ(cwd, real_root + "/real");  // a failed change keeps the directory

  struct Case {
    std::string in, want;
  } cases[] = {
      {P("link/sub"), real_root + "/real/sub"},
      {P("link/./sub/../sub/NEW/x"), real_root + "/real/sub/NEW/x"},  // missing tail folded
      {"sub", real_root + "/real/sub"},                              // relative to the cwd
      {"../link/../real", real_root + "/real"},
  };
  // CanonicalPath resolves links, . and .. through the existing part of a path and appends the
  // missing tail as written. Relative input starts from the current directory, which is now real/.
  for (const Case& c : cases) EXPECT_EQ(env_->CanonicalPath(c.in), c.want) << c.in;

  std::string resolved;
  EXPECT_TRUE(env_->RealPath(P("missing"), &resolved).IsNotFound());
  ASSERT_TRUE(env_->SetCurrentDir(before).ok());
}

// CanonicalPath asks the Env it is called on, so a double answers.
TEST_F(EnvTest, CanonicalPathAsksItsEnv) {
  FaultEnv env;
  env.Fail(FaultEnv::Op::kGetCurrentDir);
  EXPECT_EQ(env.CanonicalPath("rel/x"), "rel/x");  // no cwd: as given
  EXPECT_EQ(env.calls(FaultEnv::Op::kRealPath), 0);
  std::string real_root;
  ASSERT_TRUE(env_->RealPath(root_, &real_root).ok());
  // The missing A/B is appended back after the resolved root.
  EXPECT_EQ(env.CanonicalPath(P("A/B")), real_root + "/A/B");
  // root_/A/B and root_/A are missing, root_ is found.
  EXPECT_EQ(env.calls(FaultEnv::Op::kRealPath), 3);
}

// The zone rule: TZ when set, else the system zone, else EST5EDT.
TEST(TimeZone, RuleFallsBackToEst5Edt) {
  struct Case {
    const char* tz;        // nullptr: unset
    bool system_zone;      // a system zone file exists
    const char* expected;  // TZ afterwards, nullptr: unset
  } cases[] = {
      {"UTC0", false, "UTC0"},
      {"UTC0", true, "UTC0"},
      {nullptr, true, nullptr},
      {nullptr, false, "EST5EDT"},
      {"", false, "EST5EDT"},
  };
  // An empty temporary file is enough to count as a present system zone file.
  char zone_file[] = "/tmp/kvzoneXXXXXX";
  int fd = ::mkstemp(zone_file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A non-empty TZ is kept. An unset TZ stays unset when the zone file exists and becomes EST5EDT
  // when it does not. An empty TZ without a zone file also becomes EST5EDT.
  for (const Case& c : cases) {
    if (c.tz != nullptr) {
      ::setenv("TZ", c.tz, 1);
    } else {
      ::unsetenv("TZ");
    }
    // A path under a nonexistent directory gives the no-system-zone case.
    InitTimeZoneFrom(c.system_zone ? zone_file : "/nonexistent/localtime");
    const char* tz = ::getenv("TZ");
    if (c.expected == nullptr) {
      EXPECT_EQ(tz, nullptr);
    } else {
      ASSERT_NE(tz, nullptr);
      EXPECT_STREQ(tz, c.expected);
    }
  }
  ::unlink(zone_file);
  ::setenv("TZ", "EST5EDT", 1);
  ::tzset();
}

TEST(TimeZone, LocalTimeFollowsEst5Edt) {
  ::setenv("TZ", "EST5EDT", 1);
  ::tzset();
  // The second argument is hundredths, carried through unchanged into the result.
  LocalTime t = ToLocal(315550800, 42);
  EXPECT_EQ(t.year, 1980);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.hundredths, 42);
  EXPECT_EQ(t.weekday, 2);  // a Tuesday
  LocalTime summer = ToLocal(836496000);  // 4 July 1996 16:00 UTC
  // 16:00 UTC in July is 12:00 under daylight time, four hours behind.
  EXPECT_EQ(summer.hour, 12);
  // 31 + 29 + 31 + 30 + 31 + 30 = 182 days of 1996 precede July; with 1 January counted as day 0,
  // 4 July is 182 + 3 = 185.
  EXPECT_EQ(summer.yearday, 185);
  // FromLocal is the inverse of ToLocal, mapping local fields back to the same seconds.
  EXPECT_EQ(FromLocal(1996, 7, 4, 12, 0, 0), 836496000);
  EXPECT_EQ(FromLocal(1980, 1, 1, 0, 0, 0), 315550800);
  // 946702800 - 315550800 = 631152000 s = 7305 days, which is 20 years with 5 leap days, both at
  // winter local midnight.
  EXPECT_EQ(FromLocal(2000, 1, 1, 0, 0, 0), 946702800);
}

}  // namespace
}  // namespace kv
