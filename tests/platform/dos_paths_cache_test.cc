// The case-insensitive lookup keeps a directory's listing while the
// directory is unchanged; these check it never answers from a stale one.
// They cover directories whose changes no watcher reports (the listings
// kept exact by a watcher are tested in dos_paths_watch_test.cc).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/dos_paths.h"
#include "platform_fixture.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

using testing::TempDirTest;

class DosPathsCacheTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("c/Area");
    env_.NoDirWatcher();
    paths_.MapDrive('C', P("c"));
  }
  // Another writer's change leaves the directory recently modified; an old
  // time stamp lets the next listing be kept again.
  void Settle() {
    for (const char* d : {"c", "c/Area"}) ASSERT_TRUE(Env::Default()->SetMTime(P(d), Old()).ok());
  }
  int64_t Old() const { return Env::Default()->NowSeconds() - 100; }
  std::string Host(const std::string& dos) { return *paths_.ToHost(dos); }
  std::string Create(const std::string& dos) { return *paths_.ToHostForCreate(dos); }

  FaultEnv env_;  // counts the listings; the clock is the real one unless set
  DosPaths paths_{&env_};
};

TEST_F(DosPathsCacheTest, SeesAnotherWritersChangesBetweenLookups) {
  Touch("c/Area/keep.txt");
  Settle();
  EXPECT_EQ(Create("C:\\AREA\\NEW.ZIP"), P("c/Area/NEW.ZIP"));
  EXPECT_EQ(Host("C:\\AREA\\KEEP.TXT"), P("c/Area/keep.txt"));

  // Created in lower case by someone else.
  Touch("c/Area/new.zip");
  EXPECT_EQ(Create("C:\\AREA\\NEW.ZIP"), P("c/Area/new.zip"));
  Settle();
  EXPECT_EQ(Create("C:\\AREA\\NEW.ZIP"), P("c/Area/new.zip"));

  // Renamed in another case.
  ASSERT_EQ(::rename(P("c/Area/new.zip").c_str(), P("c/Area/New.Zip").c_str()), 0);
  EXPECT_EQ(Host("C:\\AREA\\NEW.ZIP"), P("c/Area/New.Zip"));
  Settle();
  EXPECT_EQ(Host("c:\\area\\new.zip"), P("c/Area/New.Zip"));

  // Removed: a new name is upper-cased again.
  ASSERT_EQ(::unlink(P("c/Area/New.Zip").c_str()), 0);
  EXPECT_EQ(Create("C:\\AREA\\new.zip"), P("c/Area/NEW.ZIP"));
  Settle();
  EXPECT_EQ(Create("C:\\AREA\\new.zip"), P("c/Area/NEW.ZIP"));
}

TEST_F(DosPathsCacheTest, ChangeRestoringTheTimeStampIsSeenByInode) {
  Touch("c/Area/old.txt");
  Settle();
  EXPECT_EQ(Host("C:\\AREA\\OLD.TXT"), P("c/Area/old.txt"));
  // The directory is replaced by another with the same time stamp.
  ASSERT_EQ(::rename(P("c/Area").c_str(), P("c/Gone").c_str()), 0);
  Mkdir("c/Area");
  Touch("c/Area/Old.Txt");
  Settle();
  EXPECT_EQ(Host("C:\\AREA\\OLD.TXT"), P("c/Area/Old.Txt"));
}

TEST_F(DosPathsCacheTest, CaseTwinsResolveToTheSmallestByteOrderName) {
  for (const char* n : {"aBc.txt", "Abc.txt", "ABc.txt", "abC.txt"}) Touch(std::string("c/Area/") + n);
  env_.ReverseListings();  // the answer must not hang on the listing's order
  // Recently written (listing not kept), then settled (listing kept), the
  // same answer both times, twice each.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Host("C:\\AREA\\ABC.TXT"), P("c/Area/ABc.txt")) << round;
      EXPECT_EQ(Host("C:\\area\\abc.TXT"), P("c/Area/ABc.txt")) << round;
      EXPECT_EQ(Host("C:\\AREA\\abC.txt"), P("c/Area/abC.txt")) << round;  // as spelled
    }
    Settle();
  }
}

TEST_F(DosPathsCacheTest, RecentlyChangedDirectoryIsListedEachTime) {
  Touch("c/Area/a.txt");
  Settle();
  int64_t mtime = Old();
  struct Case {
    int64_t now_seconds;
    int listings;  // for three lookups of a missing name
  } cases[] = {
      {mtime + 1, 3},     // within two seconds: coarse time stamps are not trusted
      {mtime - 50, 3},    // in the future (clock skew)
      {mtime + 3, 1},
  };
  for (const Case& c : cases) {
    DosPaths paths(&env_);
    paths.MapDrive('C', P("c"));
    env_.SetNowSeconds(c.now_seconds);
    env_.ResetCalls();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(*paths.ToHostForCreate("C:\\Area\\MISSING.TIC"), P("c/Area/MISSING.TIC"));
    }
    EXPECT_EQ(env_.calls(FaultEnv::Op::kListNames), c.listings) << c.now_seconds - mtime;
  }
}

TEST_F(DosPathsCacheTest, BigUnchangedDirectoryIsListedOnce) {
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "f%05d.zip", i);
    int fd = ::open(P(std::string("c/Area/") + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  Settle();
  env_.ResetCalls();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Create("C:\\Area\\NEW" + std::to_string(i) + ".ZIP"),
              P("c/Area/NEW" + std::to_string(i) + ".ZIP"));
  }
  EXPECT_EQ(Host("C:\\Area\\F12345.ZIP"), P("c/Area/f12345.zip"));
  EXPECT_EQ(env_.calls(FaultEnv::Op::kListNames), 1);

  // A change is seen at once.
  Touch("c/Area/new7.zip");
  EXPECT_EQ(Create("C:\\Area\\NEW7.ZIP"), P("c/Area/new7.zip"));
  EXPECT_EQ(env_.calls(FaultEnv::Op::kListNames), 2);
}

TEST_F(DosPathsCacheTest, ManyDirectoriesStayCorrectPastTheBound) {
  for (int i = 0; i < 100; ++i) {
    std::string d = "c/D" + std::to_string(i);
    Mkdir(d);
    Touch(d + "/x" + std::to_string(i) + ".txt");
    ASSERT_TRUE(Env::Default()->SetMTime(P(d), Old()).ok());
  }
  Settle();
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      std::string n = std::to_string(i);
      EXPECT_EQ(Host("C:\\d" + n + "\\X" + n + ".TXT"), P("c/D" + n + "/x" + n + ".txt"));
    }
  }
}

TEST_F(DosPathsCacheTest, UnorderedListingHoldsTheSameNames) {
  for (const char* n : {"b.txt", "A.TXT", "a.txt", "Sub"}) Touch(std::string("c/Area/") + n);
  std::vector<std::string> sorted, unordered;
  ASSERT_TRUE(Env::Default()->ListNames(P("c/Area"), &sorted).ok());
  ASSERT_TRUE(Env::Default()->ListNamesUnordered(P("c/Area"), &unordered).ok());
  std::sort(unordered.begin(), unordered.end());
  EXPECT_EQ(unordered, sorted);
  EXPECT_EQ(sorted, (std::vector<std::string>{"A.TXT", "Sub", "a.txt", "b.txt"}));
  EXPECT_TRUE(Env::Default()->ListNamesUnordered(P("c/Missing"), &unordered).IsNotFound());
}

}  // namespace
}  // namespace kv
