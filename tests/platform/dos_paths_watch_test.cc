// Listings kept exact by the directory watcher: every change, this
// process's or another's, is seen at once, and a directory is listed once
// however much it changes.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_paths.h"
#include "platform_fixture.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

using testing::TempDirTest;

class DosPathsWatchTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("c/Area");
    paths_.MapDrive('C', P("c"));
  }
  std::string Host(const std::string& dos) { return *paths_.ToHost(dos); }
  std::string Create(const std::string& dos) { return *paths_.ToHostForCreate(dos); }
  int Listings() const { return env_.calls(FaultEnv::Op::kListNames); }

  FaultEnv env_;
  DosPaths paths_{&env_};
};

TEST_F(DosPathsWatchTest, AnotherWritersChangesAreSeenWithoutListingAgain) {
  Touch("c/Area/keep.txt");
  EXPECT_EQ(Create("C:\\AREA\\NEW.ZIP"), P("c/Area/NEW.ZIP"));
  EXPECT_EQ(Host("C:\\AREA\\KEEP.TXT"), P("c/Area/keep.txt"));
  const int listed = Listings();  // the drive root and the area

  Touch("c/Area/new.zip");
  EXPECT_EQ(Create("C:\\AREA\\NEW.ZIP"), P("c/Area/new.zip"));
  ASSERT_EQ(::rename(P("c/Area/new.zip").c_str(), P("c/Area/New.Zip").c_str()), 0);
  EXPECT_EQ(Host("c:\\area\\new.zip"), P("c/Area/New.Zip"));
  ASSERT_EQ(::unlink(P("c/Area/New.Zip").c_str()), 0);
  EXPECT_EQ(Create("C:\\AREA\\new.zip"), P("c/Area/NEW.ZIP"));
  // Moved in from another directory.
  Touch("c/moved.txt");
  ASSERT_EQ(::rename(P("c/moved.txt").c_str(), P("c/Area/Moved.Txt").c_str()), 0);
  EXPECT_EQ(Host("C:\\AREA\\MOVED.TXT"), P("c/Area/Moved.Txt"));
  EXPECT_EQ(Host("C:\\MOVED.TXT"), P("c/MOVED.TXT"));

  EXPECT_EQ(Listings(), listed);
}

TEST_F(DosPathsWatchTest, CaseTwinsAlwaysResolveToTheSmallestByteOrderName) {
  // Twins come and go in any order; the answer is always the smallest
  // spelling left, and an exact spelling is taken as it is.
  struct Step {
    const char* touch;   // created (null: none)
    const char* remove;  // removed (null: none)
    const char* upper;   // what "ABC.TXT" finds
  } steps[] = {
      {"abc.txt", nullptr, "abc.txt"},
      {"Abc.txt", nullptr, "Abc.txt"},
      {"aBC.txt", nullptr, "Abc.txt"},
      {nullptr, "Abc.txt", "aBC.txt"},
      {"ABc.txt", nullptr, "ABc.txt"},
      {nullptr, "aBC.txt", "ABc.txt"},
      {nullptr, "ABc.txt", "abc.txt"},
      {nullptr, "abc.txt", "ABC.TXT"},
  };
  EXPECT_EQ(Create("C:\\AREA\\ABC.TXT"), P("c/Area/ABC.TXT"));
  const int listed = Listings();
  for (const Step& s : steps) {
    if (s.touch) Touch(std::string("c/Area/") + s.touch);
    if (s.remove) {
      ASSERT_EQ(::unlink(P(std::string("c/Area/") + s.remove).c_str()), 0);
    }
    EXPECT_EQ(Create("C:\\AREA\\ABC.TXT"), P(std::string("c/Area/") + s.upper))
        << (s.touch ? s.touch : s.remove);
    if (s.touch) {
      EXPECT_EQ(Host(std::string("C:\\AREA\\") + s.touch), P(std::string("c/Area/") + s.touch));
    }
  }
  EXPECT_EQ(Listings(), listed);
}

TEST_F(DosPathsWatchTest, DirectoriesReplacedOrMovedAreListedAgain) {
  Mkdir("c/Area/Sub");
  Touch("c/Area/Sub/old.txt");
  EXPECT_EQ(Host("C:\\AREA\\SUB\\OLD.TXT"), P("c/Area/Sub/old.txt"));

  // The directory itself replaced by another of the same name.
  ASSERT_EQ(::rename(P("c/Area/Sub").c_str(), P("c/Gone1").c_str()), 0);
  Mkdir("c/Area/Sub");
  Touch("c/Area/Sub/Old.Txt");
  EXPECT_EQ(Host("C:\\AREA\\SUB\\OLD.TXT"), P("c/Area/Sub/Old.Txt"));

  // A directory above it replaced: what lay below is listed again.
  ASSERT_EQ(::rename(P("c/Area").c_str(), P("c/Gone2").c_str()), 0);
  Mkdir("c/AREA/sub");
  Touch("c/AREA/sub/OLD.txt");
  EXPECT_EQ(Host("C:\\Area\\Sub\\Old.Txt"), P("c/AREA/sub/OLD.txt"));

  // Removed: the names are spelled as given again.
  std::filesystem::remove_all(P("c/AREA"));
  EXPECT_EQ(Create("C:\\Area\\Sub\\Old.Txt"), P("c/Area/Sub/OLD.TXT"));
}

TEST_F(DosPathsWatchTest, LostChangesMakeEveryListingAgain) {
  Touch("c/Area/a.txt");
  EXPECT_EQ(Host("C:\\AREA\\A.TXT"), P("c/Area/a.txt"));
  const int listed = Listings();
  env_.LoseDirChanges();
  Touch("c/Area/B.Txt");
  EXPECT_EQ(Host("C:\\AREA\\B.TXT"), P("c/Area/B.Txt"));
  EXPECT_EQ(Host("C:\\AREA\\A.TXT"), P("c/Area/a.txt"));
  EXPECT_EQ(Listings(), 2 * listed);
}

TEST_F(DosPathsWatchTest, GrowingDirectoryIsListedOnce) {
  // Names made one after another in the directory, each looked up before
  // it is made (as a run makes its outbound files): one listing in all.
  const std::string dir = P("c/Area");
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "KV%06d.TIC", i);
    std::string host = Create(std::string("C:\\AREA\\") + name);
    ASSERT_EQ(host, dir + "/" + name);
    int fd = ::open(host.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    if (i % 500 == 0) Touch("c/Area/other" + std::to_string(i) + ".zip");
  }
  EXPECT_EQ(Host("C:\\AREA\\OTHER2500.ZIP"), dir + "/other2500.zip");
  bool known = false;
  EXPECT_EQ(paths_.FindNoCaseWatched(dir, "kv000007.tic", &known), "KV000007.TIC");
  EXPECT_TRUE(known);
  EXPECT_EQ(Listings(), 2);  // the drive root and the area
}

TEST_F(DosPathsWatchTest, WithoutAWatcherNothingIsKnownAndLookupsStillAnswer) {
  env_.NoDirWatcher();
  DosPaths paths(&env_);
  paths.MapDrive('C', P("c"));
  Touch("c/Area/x.txt");
  bool known = true;
  EXPECT_EQ(paths.FindNoCaseWatched(P("c/Area"), "X.TXT", &known), std::nullopt);
  EXPECT_FALSE(known);
  EXPECT_EQ(*paths.ToHost("C:\\AREA\\X.TXT"), P("c/Area/x.txt"));
  EXPECT_EQ(paths.InDir(P("c/Area"), "X.TXT"), P("c/Area/x.txt"));
  EXPECT_EQ(paths.InDir(P("c/Area"), "Y.TXT"), P("c/Area/Y.TXT"));
}

}  // namespace
}  // namespace kv
