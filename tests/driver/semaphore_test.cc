#include "driver/semaphore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/driver_fixture.h"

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
      "",                                                  // empty (old DOS runs, or just made)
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

TEST_F(SemaphoreTest, NameIsFoundWithoutRegardToCase) {
  Write("dontscan.now", "");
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
