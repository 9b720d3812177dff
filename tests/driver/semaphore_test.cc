#include "driver/semaphore.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include "driver/driver_fixture.h"
#include "platform/file_lock.h"

namespace kv {
namespace {

class SemaphoreTest : public testing::SystemDirTest {
 protected:
  // The pid of a process that has ended.
  static pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }
  static std::string Host() {
    std::string owner = SemaphoreOwnerText();
    return owner.substr(0, owner.find(' '));
  }
};

TEST_F(SemaphoreTest, TakeHoldsAndReleaseRemoves) {
  std::unique_ptr<Semaphore> held;
  ASSERT_EQ(Semaphore::Take(Env::Default(), root_, &held, nullptr), Semaphore::Result::kTaken);
  ASSERT_TRUE(held);
  EXPECT_EQ(Read("DONTSCAN.NOW"), Host() + " " + std::to_string(getpid()) + "\n");
  EXPECT_TRUE(SemaphoreActive(Env::Default(), root_));

  // A second run (here: a second take while the first holds it) is refused
  // and leaves the file as it is.
  std::unique_ptr<Semaphore> second;
  EXPECT_EQ(Semaphore::Take(Env::Default(), root_, &second, nullptr), Semaphore::Result::kBusy);
  EXPECT_FALSE(second);
  EXPECT_TRUE(Exists("DONTSCAN.NOW"));

  EXPECT_TRUE(held->Release());
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  EXPECT_FALSE(SemaphoreActive(Env::Default(), root_));
  EXPECT_TRUE(held->Release());  // once released, nothing more to do
  held.reset();
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
}

TEST_F(SemaphoreTest, DestructionReleases) {
  {
    std::unique_ptr<Semaphore> held;
    ASSERT_EQ(Semaphore::Take(Env::Default(), root_, &held, nullptr), Semaphore::Result::kTaken);
  }
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
}

TEST_F(SemaphoreTest, ReleaseReportsFileGoneMeanwhile) {
  std::unique_ptr<Semaphore> held;
  ASSERT_EQ(Semaphore::Take(Env::Default(), root_, &held, nullptr), Semaphore::Result::kTaken);
  Remove("DONTSCAN.NOW");
  EXPECT_FALSE(held->Release());
}

TEST_F(SemaphoreTest, FileOfDeadRunOfThisHostIsTakenOver) {
  std::string old = Host() + " " + std::to_string(DeadPid()) + "\n";
  Write("DONTSCAN.NOW", old);
  EXPECT_FALSE(SemaphoreActive(Env::Default(), root_));
  std::unique_ptr<Semaphore> held;
  std::string detail;
  ASSERT_EQ(Semaphore::Take(Env::Default(), root_, &held, &detail), Semaphore::Result::kTakenOver);
  EXPECT_EQ(detail + "\n", old);
  EXPECT_EQ(Read("DONTSCAN.NOW"), SemaphoreOwnerText());
  held.reset();
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
}

TEST_F(SemaphoreTest, OtherFilesMeanAnotherRunIsActive) {
  const std::string cases[] = {
      "otherhost 1\n",                                     // another host
      Host() + " " + std::to_string(getpid()) + "\n",     // a live process
      "garbage without pid",
      Host() + " 12x\n",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    Write("DONTSCAN.NOW", content);
    std::unique_ptr<Semaphore> held;
    EXPECT_EQ(Semaphore::Take(Env::Default(), root_, &held, nullptr), Semaphore::Result::kBusy);
    EXPECT_TRUE(SemaphoreActive(Env::Default(), root_));
    EXPECT_EQ(Read("DONTSCAN.NOW"), content);
  }
}

// An empty file is judged by its lock alone: held means a run that has
// just made it; unheld means its writer is gone before it wrote (a full
// disk, a kill), and it is taken over.
TEST_F(SemaphoreTest, EmptyFileIsJudgedByItsLock) {
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "not locked");
    Write("DONTSCAN.NOW", "");
    std::unique_ptr<LockedFile> holder;
    if (locked) {
      ASSERT_TRUE(LockedFile::OpenExisting(P("DONTSCAN.NOW"), true, &holder).ok());
      ASSERT_TRUE(holder->TryLock(LockedFile::Lock::kExclusive));
    }
    EXPECT_EQ(SemaphoreActive(Env::Default(), root_), locked);
    std::unique_ptr<Semaphore> held;
    std::string detail;
    EXPECT_EQ(Semaphore::Take(Env::Default(), root_, &held, &detail),
              locked ? Semaphore::Result::kBusy : Semaphore::Result::kTakenOver);
    EXPECT_EQ(Read("DONTSCAN.NOW"), locked ? "" : SemaphoreOwnerText());
    if (!locked) {
      EXPECT_EQ(detail, "an empty file");
    }
    held.reset();
    holder.reset();
    Remove("DONTSCAN.NOW");
  }
}

// A disk that takes no byte: the new file cannot name its run, so it is
// removed and the take fails; the next run is not kept out.
TEST_F(SemaphoreTest, UnwritableSemaphoreIsRemoved) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "taking over" : "creating");
    if (stale) Write("DONTSCAN.NOW", Host() + " " + std::to_string(DeadPid()) + "\n");
    pid_t pid = fork();
    if (pid == 0) {
      // Every write that would grow a file fails (EFBIG), as on a full disk.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {0, 0};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      std::unique_ptr<Semaphore> held;
      std::string detail;
      Semaphore::Result r = Semaphore::Take(Env::Default(), root_, &held, &detail);
      _exit(r == Semaphore::Result::kError && !held && !detail.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Exists("DONTSCAN.NOW"));
    EXPECT_FALSE(SemaphoreActive(Env::Default(), root_));
  }
}

TEST_F(SemaphoreTest, NameIsFoundWithoutRegardToCase) {
  Write("dontscan.now", "x");
  std::unique_ptr<Semaphore> held;
  EXPECT_EQ(Semaphore::Take(Env::Default(), root_, &held, nullptr), Semaphore::Result::kBusy);
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
}

TEST_F(SemaphoreTest, UncreatableFileIsAnError) {
  std::unique_ptr<Semaphore> held;
  std::string detail;
  EXPECT_EQ(Semaphore::Take(Env::Default(), P("missing/dir"), &held, &detail), Semaphore::Result::kError);
  EXPECT_FALSE(detail.empty());
}

}  // namespace
}  // namespace kv
