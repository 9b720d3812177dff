// The Env double every subsystem's tests lean on: a fault or hook must hit
// exactly the calls it names, and the child-program double must answer as
// a real child would.
#include "testutil/fault_env.h"

#include <signal.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform_fixture.h"

namespace kv {
namespace {

using Op = FaultEnv::Op;

class FaultEnvTest : public testing::TempDirTest {
 protected:
  // Opens and drops the file; callers need only the status.
  Status OpenAs(const std::string& rel, OpenMode mode) {
    std::unique_ptr<RandomFile> f;
    return env_.Open(P(rel), mode, &f);
  }
  // One FaultEnv per test; each case clears faults itself before arming its own.
  FaultEnv env_;
};

TEST_F(FaultEnvTest, AFaultHitsTheCallsItNamesAndNoOthers) {
  Mkdir("d/sub");
  // dd shares its first letter with d, so it shows a directory fault is not a raw string-prefix
  // match.
  for (const char* f : {"a", "d/x", "d/sub/y", "dd"}) Touch(f);
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<Status()> call;
    // Whether the call must fail, and so whether exactly one injected failure must be counted.
    bool fails;
  } cases[] = {
      {"open of the path", [&] { env_.FailOpen(P("a")); },
       [&] { return OpenAs("a", OpenMode::kRead); }, true},
      {"open of another path", [&] { env_.FailOpen(P("a")); },
       [&] { return OpenAs("dd", OpenMode::kRead); }, false},
      {"below a directory", [&] { env_.FailOpen(P("d") + "/"); },
       [&] { return OpenAs("d/sub/y", OpenMode::kRead); }, true},
      {"a name that only starts like the directory", [&] { env_.FailOpen(P("d") + "/"); },
       [&] { return OpenAs("dd", OpenMode::kRead); }, false},
      {"reading, when writing fails", [&] { env_.FailOpen(P("a"), FaultEnv::kWriteModes); },
       [&] { return OpenAs("a", OpenMode::kRead); }, false},
      {"writing, when writing fails", [&] { env_.FailOpen(P("a"), FaultEnv::kWriteModes); },
       [&] { return OpenAs("a", OpenMode::kReadWrite); }, true},
      {"rename from the path", [&] { env_.FailRename(P("a")); },
       [&] { return env_.Rename(P("a"), P("b")); }, true},
      {"rename onto the path", [&] { env_.FailRename(P("b")); },
       [&] { return env_.RenameReplace(P("a"), P("b")); }, true},
      {"replace when only the plain rename fails",
       [&] { env_.Fail(Op::kRename, P("b")); },
       [&] { return env_.RenameReplace(P("a"), P("b")); }, false},
      {"any path", [&] { env_.Fail(Op::kSetMTime); },
       [&] { return env_.SetMTime(P("dd"), 0); }, true},
      {"another kind of call", [&] { env_.Fail(Op::kSetMTime); },
       [&] { return env_.Chmod(P("dd"), 0644); }, false},
      {"no current directory", [&] { env_.Fail(Op::kGetCurrentDir); },
       [&] {
         std::string d;
         return env_.GetCurrentDir(&d);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared between cases so one case's fault cannot leak into the next.
    env_.ClearFaults();
    // The failure counter keeps rising across cases, so each case checks only its own difference.
    const int before = env_.injected_failures();
    c.set();
    Status s = c.call();
    EXPECT_EQ(!s.ok(), c.fails) << s.ToString();
    EXPECT_EQ(env_.injected_failures() - before, c.fails ? 1 : 0);
    if (!s.ok()) {
      // Injected errors carry ": injected" in their message.
      EXPECT_NE(s.message().find(": injected"), std::string::npos);
    }
    // A rename case that succeeded moved a to b; moving it back keeps a present for later cases.
    if (Env::Default()->Exists(P("b"))) {
      ASSERT_TRUE(Env::Default()->Rename(P("b"), P("a")).ok());
    }
  }
}

TEST_F(FaultEnvTest, AFaultForSomeCallsPassesAfterwardsAndKeepsItsError) {
  Touch("a");
  // Only the next two read-write opens fail. The read-only open between them neither fails nor
  // uses up the count, so the third read-write open passes.
  env_.FailOpen(P("a"), FaultEnv::Mode(OpenMode::kReadWrite), 2);
  EXPECT_FALSE(OpenAs("a", OpenMode::kReadWrite).ok());
  EXPECT_TRUE(OpenAs("a", OpenMode::kRead).ok());  // another mode: not counted
  EXPECT_FALSE(OpenAs("a", OpenMode::kReadWrite).ok());
  EXPECT_TRUE(OpenAs("a", OpenMode::kReadWrite).ok());

  // A fault with an explicit errno returns that errno in the status, and the real rename is not
  // done.
  env_.Fail(Op::kRename, FaultEnv::kAnyPath, EXDEV);
  Status s = env_.Rename(P("a"), P("b"));
  EXPECT_EQ(s.sys_errno(), EXDEV);
  EXPECT_TRUE(Env::Default()->Exists(P("a"))) << "a failed call never reaches the disk";

  // A close fails after closing: the data is there.
  env_.Fail(Op::kClose, P("c"), EIO);
  // The close fault is armed before the file exists. Writing and closing happen for real, and only
  // the returned status reports EIO.
  std::unique_ptr<RandomFile> f;
  ASSERT_TRUE(env_.Open(P("c"), OpenMode::kCreateTruncate, &f).ok());
  ASSERT_TRUE(f->Write(0, "data").ok());
  EXPECT_EQ(f->Close().sys_errno(), EIO);
  EXPECT_EQ(Read("c"), "data");
}

TEST_F(FaultEnvTest, HooksRunAroundTheirCalls) {
  std::vector<std::string> seen;
  // Builds a hook that records when it ran, the last path component, and whether the file existed
  // at that moment.
  auto note = [&](const char* when) {
    return [&seen, when](const FaultEnv::Call& c) {
      seen.push_back(std::string(when) + " " + c.path.substr(c.path.rfind('/') + 1) +
                     (Env::Default()->Exists(c.path) ? " there" : " absent"));
    };
  };
  // The before-hook is limited to one exclusive-create open. The after-hook has no mode or count
  // limit, so it fires for both opens.
  env_.BeforeOpen(P("n"), FaultEnv::Mode(OpenMode::kCreateExclusive), note("before"), 1);
  env_.After(Op::kOpen, P("n"), note("after"));
  std::unique_ptr<RandomFile> f;
  ASSERT_TRUE(env_.Open(P("n"), OpenMode::kCreateExclusive, &f).ok());
  f.reset();
  ASSERT_TRUE(env_.Open(P("n"), OpenMode::kRead, &f).ok());  // not exclusive: no before
  // Before the create the file is absent; after each open it is there.
  EXPECT_EQ(seen, (std::vector<std::string>{"before n absent", "after n there", "after n there"}));

  // Another writer is first: the hook's own call through the Env runs no
  // hook again, and the creation then finds the name taken.
  env_.BeforeOpen(P("m"), FaultEnv::Mode(OpenMode::kCreateExclusive),
                  [&](const FaultEnv::Call& c) { env_.WriteStringToFile(c.path, "theirs"); });
  // The hook writes m first, so the exclusive create fails with IsExists and the other writer's
  // content stays.
  EXPECT_TRUE(env_.Open(P("m"), OpenMode::kCreateExclusive, &f).IsExists());
  EXPECT_EQ(Read("m"), "theirs");

  // A rename hook sees both names.
  std::string from, to;
  // Keyed on the target o, yet the hook receives both the source and the target.
  env_.Before(Op::kRename, P("o"), [&](const FaultEnv::Call& c) { from = c.path, to = c.to; });
  ASSERT_TRUE(env_.Rename(P("m"), P("o")).ok());
  EXPECT_EQ(from, P("m"));
  EXPECT_EQ(to, P("o"));
}

TEST_F(FaultEnvTest, CountsCallsAndReversesListings) {
  for (const char* f : {"a", "b", "c"}) Touch(f);
  std::vector<std::string> names;
  ASSERT_TRUE(env_.ListNames(root_, &names).ok());
  ASSERT_TRUE(env_.ListNamesUnordered(root_, &names).ok());
  // The ordered and the unordered listing both count as kListNames.
  EXPECT_EQ(env_.calls(Op::kListNames), 2);
  // From here the sorted listing comes back in descending order.
  env_.ReverseListings();
  ASSERT_TRUE(env_.ListNames(root_, &names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
  env_.FailOpen(P("a"));
  EXPECT_FALSE(OpenAs("a", OpenMode::kRead).ok());
  EXPECT_EQ(env_.calls(Op::kOpen), 1) << "failed calls count too";
  // ResetCalls zeroes every counter.
  env_.ResetCalls();
  EXPECT_EQ(env_.calls(Op::kListNames), 0);
}

// A stop at the nth write: the writes before it happen, that one and all
// later ones fail and change nothing; reads and uncounted paths go on.
TEST_F(FaultEnvTest, StopAtWriteRefusesThatWriteAndEveryLaterOne) {
  Mkdir("log");
  Touch("keep", "old");
  std::unique_ptr<RandomFile> f;
  ASSERT_TRUE(env_.Open(P("keep"), OpenMode::kReadWrite, &f).ok());  // no write
  // The third counted write and every later one are refused.
  env_.StopAtWrite(3);
  // Writes below log/ are neither counted nor refused.
  env_.UncountedWrites(P("log") + "/");
  EXPECT_TRUE(env_.WriteStringToFile(P("one"), "1").ok());  // open, write: 1 and 2
  // Two writes are used, so the stop is not yet reached.
  EXPECT_FALSE(env_.stopped());
  struct Case {
    const char* what;
    std::function<Status()> call;
  } refused[] = {
      {"write", [&] { return f->Write(0, "new"); }},
      {"append", [&] { return f->Append("new"); }},
      {"truncate", [&] { return f->Truncate(0); }},
      {"sync", [&] { return f->Sync(); }},
      {"create", [&] { return env_.WriteStringToFile(P("two"), "2"); }},
      {"delete", [&] { return env_.Delete(P("one")); }},
      {"rename", [&] { return env_.Rename(P("one"), P("uno")); }},
      {"directory", [&] { return env_.CreateDir(P("dir")); }},
      {"date", [&] { return env_.SetMTime(P("one"), 0); }},
  };
  // Each mutating kind of call, from sync and truncate to mkdir and mtime changes, is refused with
  // EIO.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Status s = c.call();
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.sys_errno(), EIO);
  }
  EXPECT_TRUE(env_.stopped());
  // The two earlier writes plus one for each refused call, so refused calls still count: 2 + 9 =
  // 11.
  EXPECT_EQ(env_.writes(), 2u + std::size(refused));
  std::string data;
  // Reads still pass and show nothing changed after the stop.
  EXPECT_TRUE(env_.ReadFileToString(P("keep"), &data).ok());
  EXPECT_EQ(data, "old");
  EXPECT_TRUE(env_.ReadFileToString(P("one"), &data).ok());
  EXPECT_EQ(data, "1");
  EXPECT_FALSE(env_.Exists(P("two")));
  EXPECT_FALSE(env_.Exists(P("dir")));
  std::string why;
  // Running a child is refused like a write, with EIO as its result.
  EXPECT_EQ(env_.RunChild(ChildCommand{"/bin/true", {"true"}, "", ""}, &why), EIO);
  EXPECT_TRUE(env_.WriteStringToFile(P("log/run.log"), "still written").ok());
}

TEST_F(FaultEnvTest, ChildDoubleAnswersLikeAChild) {
  // The double answers for this path; nothing is created on disk there.
  const std::string fe = P("bin/PKZIP");
  ChildDouble& kids = env_.children();
  // The child exits with 3, and the action runs in place of the program, writing argv[1] into
  // made.
  kids.Exit(fe, 3, [&](const ChildCommand& c) { Touch("made", c.argv[1]); });
  // A bare name: a run of any path ending in scanner is answered as killed by SIGSEGV.
  kids.Kill("scanner", SIGSEGV);

  EXPECT_TRUE(env_.IsExecutable(fe));
  EXPECT_FALSE(env_.IsExecutable(P("elsewhere/PKZIP"))) << "a path names one file";
  EXPECT_TRUE(env_.IsExecutable("/usr/bin/scanner")) << "a bare name is in every directory";
  EXPECT_TRUE(env_.IsExecutable("/bin/sh")) << "others are the real ones";

  std::string why;
  // The result is the exit code, and why stays empty for a normal exit.
  EXPECT_EQ(env_.RunChild({fe, {"PKZIP.EXE", "archive"}, "", ""}, &why), 3);
  EXPECT_EQ(why, "");
  EXPECT_EQ(Read("made"), "archive");
  // A signal gives kSignalBase plus its number, and why names argv[0].
  EXPECT_EQ(env_.RunChild({"/usr/bin/scanner", {"SCAN", "-r"}, "", ""}, &why),
            kSignalBase + SIGSEGV);
  EXPECT_EQ(why, "SCAN ended by signal " + std::to_string(SIGSEGV));
  why.clear();
  EXPECT_EQ(env_.RunChild({"/bin/true", {"true"}, "", ""}, &why), 0);  // a real child

  // After HideOthers, unregistered programs look absent: they are not executable, and running one
  // returns ENOENT.
  kids.HideOthers();
  EXPECT_FALSE(env_.IsExecutable("/bin/sh"));
  EXPECT_EQ(env_.RunChild({"/bin/true", {"true"}, "", ""}, &why), ENOENT);
  // Every run is recorded in order, the real and the refused ones alike.
  EXPECT_EQ(kids.argvs(), (std::vector<std::vector<std::string>>{
                              {"PKZIP.EXE", "archive"}, {"SCAN", "-r"}, {"true"}, {"true"}}));
  EXPECT_EQ(env_.calls(Op::kRunChild), 4);
}

}  // namespace
}  // namespace kv
