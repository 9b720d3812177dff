/*
 * Tests how a DOS-style command line becomes a host process. SplitCommandLine and ParseShellLine
 * cut the text, FindProgram picks the executable, MapArguments turns drive paths into host paths,
 * and RunProgram and RunShell start the child and report its status. ProcessTest builds executable
 * scripts in the temporary tree from ArchiveTest, and saves PATH in SetUp so TearDown can put it
 * back after a test replaces it. The interpreter tests check that a line runs one command with at
 * most one redirection in each direction, and nothing else.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "run/program_runner.h"

namespace kv {
namespace {

using testing::ArchiveTest;
using Args = std::vector<std::string>;

// Blanks and tabs at either end are dropped, and every single blank between words splits. A run of
// two blanks therefore yields one empty argument, as between the first word and -a in the first
// case. A line of blanks, or an empty line, gives no arguments at all.
TEST(SplitCommandLineTest, SplitsAtEverySingleBlank) {
  struct Case {
    const char* line;
    Args want;
  } cases[] = {
      {"  PKZIP.EXE  -a X.ZIP  ", {"PKZIP.EXE", "", "-a", "X.ZIP"}},
      {"ARJ.EXE x -y A.ARJ C:\\WORK", {"ARJ.EXE", "x", "-y", "A.ARJ", "C:\\WORK"}},
      {"PKZIP.EXE -a %F  C:\\W\\FILE_ID.DIZ", {"PKZIP.EXE", "-a", "%F", "", "C:\\W\\FILE_ID.DIZ"}},
      {"\tONE\t", {"ONE"}},
      {"   ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.want) << c.line;
}

// A redirection operator takes the name after it, skipping blanks, and is cut out of the line,
// while the blanks around it stay in cmd.line: "SORT < IN.TXT > OUT.TXT" leaves SORT plus the
// blank before each operator, two in all. Text with no operator, such as -zCOMMENT.TMP, passes
// through whole.
TEST(ParseShellLineTest, TakesOneCommandAndItsRedirections) {
  struct Case {
    const char* line;
    const char* cmd;
    const char* in;
    const char* out;
  } cases[] = {
      {"PKZIP.EXE -k -z C:\\A.ZIP <COMMENT.TMP", "PKZIP.EXE -k -z C:\\A.ZIP ", "COMMENT.TMP", ""},
      {"PKPAK.EXE -x C:\\A.PAK<COMMENT.TMP", "PKPAK.EXE -x C:\\A.PAK", "COMMENT.TMP", ""},
      {"SORT < IN.TXT > OUT.TXT", "SORT  ", "IN.TXT", "OUT.TXT"},
      {"SORT >OUT.TXT<IN.TXT", "SORT ", "IN.TXT", "OUT.TXT"},
      {"ARJ.EXE c A.ARJ -zCOMMENT.TMP", "ARJ.EXE c A.ARJ -zCOMMENT.TMP", "", ""},
  };
  for (const Case& c : cases) {
    ShellCommand cmd;
    ASSERT_TRUE(ParseShellLine(c.line, &cmd).ok()) << c.line;
    EXPECT_EQ(cmd.line, c.cmd) << c.line;
    EXPECT_EQ(cmd.in_file, c.in) << c.line;
    EXPECT_EQ(cmd.out_file, c.out) << c.line;
  }
  // Separators, substitutions, quotes and append mode are all refused, as are a second redirection
  // in the same direction and an operator with no name after it.
  for (const char* bad : {"A ; B", "A | B", "A & B", "A $(B)", "A `B`", "A \"B C\"", "A 'B'",
                          "A >> B", "A <B <C", "A >B >C", "A <", "A > "}) {
    ShellCommand cmd;
    EXPECT_FALSE(ParseShellLine(bad, &cmd).ok()) << bad;
  }
}

class ProcessTest : public ArchiveTest {
 protected:
  // Besides the fixture's own tree, bin1 and bin2 serve as PATH directories and fe as the
  // front-end directory. PATH is saved here because ChildKilledBySignalIsAFailure replaces it for
  // the child.
  void SetUp() override {
    ArchiveTest::SetUp();
    for (const char* d : {"bin1", "bin2", "fe"}) Mkdir(d);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  // Restores the PATH saved in SetUp before the fixture's own teardown runs.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ArchiveTest::TearDown();
  }
  // Writes a shell script that exits 0 by default and gives it mode 0755, because a file without
  // execute permission is not found, as NOEXEC shows.
  void Exe(const std::string& rel, const std::string& body = "#!/bin/sh\nexit 0\n") {
    Touch(rel, body);
    ::chmod(P(rel).c_str(), 0755);
  }
  std::string saved_path_;
};

// Each name is looked up against the two PATH directories and fe. The exact spelling on PATH is
// tried first, then a front-end with the same upper-case base name in fe, then the lower-case base
// name without its extension. So tool.com finds bin2/tool and CLAMSCAN.EXE finds bin2/clamscan. A
// file in fe under a name that is not a front-end, a non-executable file and an empty name all
// give no result.
TEST_F(ProcessTest, FindProgramLooksOnPathThenFrontEndsThenLowerCase) {
  Exe("bin1/TOOL.EXE");
  Exe("bin2/tool");
  Exe("bin2/arj");
  Exe("bin2/clamscan");
  Exe("fe/ARJ");
  Exe("fe/PKZIP");
  Exe("fe/NOTONE");  // not a front-end name: never taken
  Touch("bin1/NOEXEC", "");
  std::string path = P("bin1") + ":" + P("bin2");
  struct Case {
    const char* name;
    std::string want;  // "" = not found
  } cases[] = {
      {"TOOL.EXE", P("bin1/TOOL.EXE")},  // as spelled first
      {"tool.com", P("bin2/tool")},
      {"ARJ.EXE", P("fe/ARJ")},  // the front-end before Debian's arj
      {"arj", P("bin2/arj")},   // spelled so on PATH
      {"Arj.Exe", P("fe/ARJ")},
      {"pkzip", P("fe/PKZIP")},
      {"CLAMSCAN.EXE", P("bin2/clamscan")},
      {"NOTONE", ""},
      {"NOEXEC", ""},
      {"MISSING.EXE", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = FindProgram(*paths_, c.name, path, P("fe"));
    EXPECT_EQ(got.value_or(""), c.want) << c.name;
  }
  // A DOS path names the program itself.
  Mkdir("c/SCAN");
  // A name with a drive letter is mapped through the DOS paths to that file instead of being
  // searched on PATH.
  Exe("c/SCAN/SCAN.EXE");
  EXPECT_EQ(FindProgram(*paths_, "C:\\SCAN\\SCAN.EXE", path, P("fe")).value_or(""),
            P("c/SCAN/SCAN.EXE"));
}

// Each argument holding a drive path is mapped, with its name matched to the case on disk, so
// add.lst becomes ADD.LST, and any leading @, !, -z or = is kept. A trailing backslash becomes a
// slash. *.* expands to the directory's entries in sorted order, without the symlink LINK. A name
// that does not exist yet keeps its spelling, and arguments without a drive, such as /m and X.ZIP,
// stay as they are.
TEST_F(ProcessTest, MapArgumentsTurnsDosPathsIntoHostPaths) {
  Mkdir("c/LISTS");
  Touch("c/LISTS/ADD.LST");
  Mkdir("c/WORK/SUB");
  Touch("c/WORK/B.TXT");
  Touch("c/WORK/A.TXT");
  std::filesystem::create_symlink("/etc", P("c/WORK/LINK"));
  Args args = {"-a",  "C:\\LISTS\\add.lst", "@C:\\LISTS\\ADD.LST", "!c:\\lists\\ADD.LST",
               "-zC:\\LISTS\\ADD.LST", "C:\\WORK\\", "/m", "C:\\WORK\\*.*", "X.ZIP", "=C:\\NEW.TXT"};
  ASSERT_TRUE(MapArguments(*paths_, &args).ok());
  EXPECT_EQ(args, (Args{"-a", P("c/LISTS/ADD.LST"), "@" + P("c/LISTS/ADD.LST"),
                        "!" + P("c/LISTS/ADD.LST"), "-z" + P("c/LISTS/ADD.LST"), P("c/WORK") + "/",
                        "/m", P("c/WORK/A.TXT"), P("c/WORK/B.TXT"), P("c/WORK/SUB"), "X.ZIP",
                        "=" + P("c/NEW.TXT")}));

  // An empty directory stands for itself.
  Args empty = {"C:\\EMBED\\*.*"};
  ASSERT_TRUE(MapArguments(*paths_, &empty).ok());
  EXPECT_EQ(empty, Args{P("c/EMBED")});

  // A name with a blank never reaches a command line; nor does an unmapped drive.
  Touch("c/WORK/BAD NAME");
  // One bad entry fails the whole call, and the status message names the offending file.
  Args blank = {"C:\\WORK\\*.*"};
  Status s = MapArguments(*paths_, &blank);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("BAD NAME"), std::string::npos);
  Args unmapped = {"Q:\\X"};
  EXPECT_FALSE(MapArguments(*paths_, &unmapped).ok());
}

// The arguments are mapped before the child starts, so cp receives host paths and the copies land
// under c/DST. The result is the child's exit status: 0 for cp, 1 for false. A program that cannot
// be found returns ENOENT. A line with an unmapped drive, or with a tab inside it, is refused with
// kRefusedExit, and the drive refusal is logged.
TEST_F(ProcessTest, RunProgramStartsTheChildWithHostPaths) {
  Mkdir("c/SRC");
  Mkdir("c/DST");
  Touch("c/SRC/ONE.TXT", "1");
  Touch("c/SRC/TWO.TXT", "2");
  EXPECT_EQ(RunProgram(ctx_, "cp C:\\SRC\\*.* C:\\DST\\", "===>> Copy", false), 0);
  EXPECT_EQ(Read("c/DST/ONE.TXT"), "1");
  EXPECT_EQ(Read("c/DST/TWO.TXT"), "2");
  EXPECT_EQ(RunProgram(ctx_, "false", "", false), 1);
  EXPECT_EQ(RunProgram(ctx_, "NO-SUCH-PROGRAM-HERE", "", false), ENOENT);
  EXPECT_EQ(RunProgram(ctx_, "cp C:\\SRC\\ONE.TXT Q:\\X", "", false), kRefusedExit);
  EXPECT_EQ(RunProgram(ctx_, "true\tX", "", false), kRefusedExit);
  EXPECT_NE(LogText().find("Drive not mapped"), std::string::npos);
}

// The script kills its own shell with signal 9. RunProgram reports that as kSignalBase plus the
// signal number rather than as an exit code, and it logs the signal.
TEST_F(ProcessTest, ChildKilledBySignalIsAFailure) {
  Exe("bin1/SELFKILL", "#!/bin/sh\nkill -9 $$\n");
  ::setenv("PATH", (P("bin1") + ":" + saved_path_).c_str(), 1);
  int rc = RunProgram(ctx_, "SELFKILL", "", false);
  EXPECT_EQ(rc, kSignalBase + SIGKILL);
  EXPECT_NE(LogText().find("signal 9"), std::string::npos);
}

// The hook only counts calls. Only the first run, full screen with quiet off, is bracketed by
// BeforeChild and AfterChild. A run that is not full screen, and a quiet full-screen run, leave
// both counts unchanged.
TEST_F(ProcessTest, ScreenHookWrapsOnlyFullScreenChildren) {
  struct Hook : ChildScreenHook {
    int before = 0, after = 0;
    void BeforeChild() override { ++before; }
    void AfterChild() override { ++after; }
  } hook;
  ctx_.screen_hook = &hook;
  ctx_.quiet = false;
  RunProgram(ctx_, "true", "", true);
  RunProgram(ctx_, "true", "msg", false);
  ctx_.quiet = true;
  RunProgram(ctx_, "true", "", true);
  // Cleared before the checks because hook lives only in this test body, while ctx_ belongs to the
  // fixture.
  ctx_.screen_hook = nullptr;
  EXPECT_EQ(hook.before, 1);
  EXPECT_EQ(hook.after, 1);
}

// Relative redirection names resolve in the program directory prog/, and DOS paths in a
// redirection are mapped like arguments. A line reaches the interpreter through RunShell with or
// without the /C prefix, and RunProgram hands a COMMAND /c line over in the same way.
TEST_F(ProcessTest, CommandInterpreterRedirectsAndRunsNothingElse) {
  Touch("prog/IN.TXT", "line\r\n");
  EXPECT_EQ(RunShell(ctx_, "COMMAND.COM /C cat <IN.TXT >OUT.TXT"), 0);
  EXPECT_EQ(Read("prog/OUT.TXT"), "line\r\n");
  Touch("c/IN2.TXT", "line\r\n");
  EXPECT_EQ(RunShell(ctx_, "cat C:\\IN2.TXT >C:\\OUT2.TXT"), 0);
  EXPECT_EQ(Read("c/OUT2.TXT"), "line\r\n");
  EXPECT_EQ(RunProgram(ctx_, "COMMAND /c cat <IN.TXT >OUT3.TXT", "", false), 0);
  EXPECT_EQ(Read("prog/OUT3.TXT"), "line\r\n");

  // No second command, no substitution, whatever the line holds.
  const char* lines[] = {
      "COMMAND.COM /C touch A1 ; touch B1",   "COMMAND.COM /C true | touch B2",
      "COMMAND.COM /C true && touch B3",      "COMMAND.COM /C true $(touch B4)",
      "COMMAND.COM /C true `touch B5`",       "COMMAND.COM /K touch B6",
      "COMMAND.COM /C touch B7 >>B7",
  };
  // Every one of these lines is refused with kRefusedExit, /K as well as the operators, so none of
  // their touch commands runs.
  for (const char* l : lines) EXPECT_EQ(RunShell(ctx_, l), kRefusedExit) << l;
  // Outside the interpreter the same characters are plain argument text.
  EXPECT_EQ(RunProgram(ctx_, "true $(touch B8) `touch B9` ; touch B10 | touch B11", "", false), 0);
  for (const char* f : {"A1", "B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10", "B11"}) {
    EXPECT_FALSE(Exists(std::string("prog/") + f)) << f;
  }
}

// SwapDir returns SWAPDIR exactly as it is set, DOS form included, and "." when the variable is
// unset. The test leaves SWAPDIR unset.
TEST(SwapDirTest, ReadOnly) {
  ::setenv("SWAPDIR", "D:\\SWAP", 1);
  EXPECT_EQ(SwapDir(), "D:\\SWAP");
  ::unsetenv("SWAPDIR");
  EXPECT_EQ(SwapDir(), ".");
}

}  // namespace
}  // namespace kv
