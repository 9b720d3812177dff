/*
 * Checks LockedFile on lock files. It covers exclusive creation that never goes through links,
 * shared and exclusive locks between two open handles, whole-content rewrite with bounded reading,
 * and telling when a name now refers to another file. The last test covers the host name, the
 * process id and whether a process has ended.
 */
#include "platform/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform_fixture.h"

namespace kv {
namespace {

using testing::TempDirTest;
using Lock = LockedFile::Lock;

class FileLockTest : public TempDirTest {};

TEST_F(FileLockTest, CreateNewIsExclusiveAndNeverFollowsALink) {
  std::unique_ptr<LockedFile> f;
  // The file is asked for 0644; the mask check below allows a umask to narrow it but not to widen
  // it.
  ASSERT_TRUE(LockedFile::CreateNew(P("SEM"), 0644, &f).ok());
  ASSERT_TRUE(f->Rewrite("host 12\n"));
  EXPECT_EQ(Read("SEM"), "host 12\n");
  struct stat st;
  ASSERT_EQ(::stat(P("SEM").c_str(), &st), 0);
  // 0133 holds the bits of 0777 outside 0644, and none of them may be set.
  EXPECT_EQ(st.st_mode & 0133, 0u);  // never more than the bits asked for

  std::unique_ptr<LockedFile> g;
  EXPECT_TRUE(LockedFile::CreateNew(P("SEM"), 0644, &g).IsExists());
  // A dangling link is a name that exists: nothing is created through it.
  std::filesystem::create_symlink(P("TARGET"), P("LINK"));
  // Exclusive creation at a dangling link fails as existing, and the link target is not made.
  EXPECT_TRUE(LockedFile::CreateNew(P("LINK"), 0644, &g).IsExists());
  EXPECT_FALSE(std::filesystem::exists(P("TARGET")));

  EXPECT_TRUE(LockedFile::OpenExisting(P("NONE"), true, &g).IsNotFound());
  // A link to a file is refused, but not as "nothing there".
  std::filesystem::create_symlink(P("SEM"), P("LINK2"));
  // Opening through a link is refused, and the error is not reported as not-found.
  Status s = LockedFile::OpenExisting(P("LINK2"), false, &g);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.IsNotFound());
  // A missing parent directory is reported as not found.
  EXPECT_TRUE(LockedFile::CreateNew(P("NODIR/SEM"), 0644, &g).IsNotFound());
}

TEST_F(FileLockTest, LocksConflictBetweenOpenFilesAndEndWithTheObject) {
  Touch("SEM");
  struct Case {
    Lock first, second;
    bool second_gets_it;
  } cases[] = {
      {Lock::kExclusive, Lock::kExclusive, false},
      {Lock::kExclusive, Lock::kShared, false},
      {Lock::kShared, Lock::kExclusive, false},
      {Lock::kShared, Lock::kShared, true},
  };
  // Each round opens two handles on SEM, and only shared with shared coexists. Dropping the first
  // handle releases its lock, so the second then gets it.
  for (const Case& c : cases) {
    std::unique_ptr<LockedFile> first, second;
    ASSERT_TRUE(LockedFile::OpenExisting(P("SEM"), true, &first).ok());
    ASSERT_TRUE(LockedFile::OpenExisting(P("SEM"), false, &second).ok());
    ASSERT_TRUE(first->TryLock(c.first));
    EXPECT_EQ(second->TryLock(c.second), c.second_gets_it);
    first.reset();  // closing drops the lock
    EXPECT_TRUE(second->TryLock(c.second));
  }
}

TEST_F(FileLockTest, RewriteReplacesTheWholeContent) {
  std::unique_ptr<LockedFile> f;
  ASSERT_TRUE(LockedFile::CreateNew(P("SEM"), 0644, &f).ok());
  EXPECT_EQ(f->ReadHead(4096), "");
  ASSERT_TRUE(f->Rewrite("a much longer first text\n"));
  // The shorter rewrite leaves no tail of the longer text.
  ASSERT_TRUE(f->Rewrite("short\n"));
  EXPECT_EQ(f->ReadHead(4096), "short\n");
  // A large file is read only a little past the limit.
  ASSERT_TRUE(f->Rewrite(std::string(10000, 'x')));
  std::string head = f->ReadHead(4096);
  // The head may exceed the limit, but it stops well short of the 10000-byte file.
  EXPECT_GT(head.size(), 4096u);
  EXPECT_LT(head.size(), 10000u);
}

TEST_F(FileLockTest, IsStillAtTellsAReplacedFile) {
  std::unique_ptr<LockedFile> f;
  ASSERT_TRUE(LockedFile::CreateNew(P("SEM"), 0644, &f).ok());
  EXPECT_TRUE(f->IsStillAt(P("SEM")));
  EXPECT_FALSE(f->IsStillAt(P("OTHER")));
  std::filesystem::create_symlink(P("SEM"), P("LINK"));
  // The name is compared as it stands, without following the link.
  EXPECT_FALSE(f->IsStillAt(P("LINK")));  // the link itself is another file
  ::unlink(P("SEM").c_str());
  EXPECT_FALSE(f->IsStillAt(P("SEM")));
  Touch("SEM", "new");
  // A new file at the same name is a different file, so the answer stays false.
  EXPECT_FALSE(f->IsStillAt(P("SEM")));
}

TEST(HostFactsTest, HostNameAndProcesses) {
  char host[256] = {};
  // The last byte is reserved so the name stays terminated.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(HostName(), host);
  EXPECT_EQ(CurrentProcessId(), static_cast<int64_t>(::getpid()));

  EXPECT_FALSE(ProcessIsGone(CurrentProcessId()));
  // Pid 1 need not belong to this user, yet it must still count as not gone.
  EXPECT_FALSE(ProcessIsGone(1));  // init exists, whoever owns it
  pid_t child = ::fork();
  // The child exits at once; once waitpid has reaped it, its pid counts as gone.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(ProcessIsGone(child));
}

}  // namespace
}  // namespace kv
