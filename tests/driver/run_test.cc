#include "driver/run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/driver_fixture.h"
#include "driver/semaphore.h"
#include "driver/switches.h"
#include "run/kvstat.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

class FakeDevice : public ScreenDevice {
 public:
  explicit FakeDevice(std::string* sink) : sink_(sink) {}
  bool colour() const override { return true; }
  void Write(std::string_view bytes) override { sink_->append(bytes); }

 private:
  std::string* sink_;
};

std::string Summary() {
  std::string s;
  for (const std::string& l : KVStat().Format()) s += l + "\n";
  return s;
}

// What a quiet run shows of the node statistics update (no NODES.DAT here).
const std::string kNodesLine = "Updating Nodes Statistics, Please Wait...\n";

class RunTest : public testing::SystemDirTest {
 protected:
  // Runs in this process with a clock that stands still.
  int RunHere(const std::vector<std::string>& switches, std::string* device_out = nullptr,
              std::function<void(const Console&)> inspect = nullptr) {
    env_.SetNowSeconds(1700000000);  // Tue 14 Nov 2023 17:13:20 EST
    DriverOptions o;
    o.env = &env_;
    o.out = &out_;
    o.open_terminal = false;
    if (device_out) o.device = std::make_unique<FakeDevice>(device_out);
    o.inspect_screen = std::move(inspect);
    std::vector<std::string> args = {P("kestova")};
    args.insert(args.end(), switches.begin(), switches.end());
    return RunKestova(args, std::move(o));
  }

  FaultEnv env_;
  StringOut out_;
};

TEST_F(RunTest, QuietRunWithUnknownSwitchOnly) {
  WriteSysinfo();
  Write("c/WORK/LEFT.TMP", "x");
  Mkdir("c/WORK/SUB/DEEP");
  ASSERT_EQ(RunHere({"QUI", "-FOO"}), 0);
  EXPECT_EQ(out_.text, kNodesLine + Summary());
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  // The work directory is emptied at the start of every run.
  EXPECT_TRUE(Exists("c/WORK"));
  EXPECT_FALSE(Exists("c/WORK/LEFT.TMP"));
  EXPECT_FALSE(Exists("c/WORK/SUB"));

  auto log = Lines("c/KESTOVA.LOG");
  auto sum = KVStat().Format();
  std::vector<std::string> want = {
      "* Log File Created on Tue Nov 14 17:13:20 2023 by Kestova v1.o",
      "",
      "",
      "----------  Tue Nov 2023, Kestova v1.o",
      "",
  };
  want.insert(want.end(), sum.begin(), sum.end());
  want.push_back("-  17:13:20  Active    : 00:00:00");
  EXPECT_EQ(log, want);
}

TEST_F(RunTest, RunHeaderFollowsLogStyleAndMarks) {
  sys_.SetLogStyle(4);
  sys_.SetLogAllMarks('N');
  sys_.SetLogMarks("!");  // neither header nor Active line; the summary always
  WriteSysinfo();
  ASSERT_EQ(RunHere({"QUI", "-FOO"}), 0);
  auto log = Lines("c/KESTOVA.LOG");
  ASSERT_EQ(log.size(), 2u + 1u + 10u);
  EXPECT_EQ(log[3], KVStat().Format()[0]);
}

TEST_F(RunTest, WarningsAreLoggedAndAnnouncementsDisabled) {
  Remove("c/PASS");
  Remove("c/PKT");
  WriteSysinfo();
  ASSERT_EQ(RunHere({"QUI", "-FOO"}), 0);
  EXPECT_EQ(out_.text,
            "Invalid PassThru Directory, Big Trouble for Routing!\n"
            "Invalid Announce Packet Directory, Disabling Announcements!\n" +
                kNodesLine + Summary());
  auto log = Lines("c/KESTOVA.LOG");
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[4], "*  17:13:20  Invalid PassThru Directory, Big Trouble for Routing!");
  EXPECT_EQ(log[5], "*  17:13:20  Invalid Announce Packet Directory, Disabling Announcements!");
}

TEST_F(RunTest, BadDriveMapLineIsShownAndTheRestStillMaps) {
  Write("DRIVES.CFG", "C: " + root_ + "/c\r\njunk\r\n");
  WriteSysinfo();
  ASSERT_EQ(RunHere({"QUI", "-FOO"}), 0);
  EXPECT_EQ(out_.text, "Error : " + P("DRIVES.CFG") +
                           " line 2: \"junk\" is not \"X: /host/dir\"\n" + kNodesLine +
                           Summary());
}

TEST_F(RunTest, FullScreenOnTerminalAndRestoredAtEnd) {
  WriteSysinfo();  // ScreenMode 2
  std::string drawn;
  std::vector<std::string> rows;
  int cursor_y = 0;
  ASSERT_EQ(RunHere({"-FOO"}, &drawn,
                    [&](const Console& c) {
                      for (int y = 1; y <= 4; ++y) rows.push_back(c.RowText(y));
                      cursor_y = c.cursor_y();
                    }),
            0);
  // Standard output carries the summary only.
  EXPECT_EQ(out_.text, Summary());
  // The screen was drawn in the alternate screen and left again.
  size_t enter = drawn.find("\x1b[?1049h");
  size_t leave = drawn.find("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(enter, leave);
  size_t wait = drawn.find("Please wait while Kestova Updates your File Areas...");
  EXPECT_GT(wait, enter);
  EXPECT_LT(wait, leave);
  EXPECT_NE(drawn.find("Kestova  v1.o BETA"), std::string::npos);
  // After the run the terminal shows the closing lines as ordinary lines.
  std::string tail = drawn.substr(leave);
  size_t b = tail.find("Kestova  v1.o BETA"), n = tail.find(std::string(kNoticeLine)),
         a = tail.find("Active    : 00:00:00");
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(b, n);
  EXPECT_LT(n, a);
  EXPECT_EQ(tail.find("\x1b[?1049h"), std::string::npos);
  // The screen buffer: cleared, then the closing lines from row 1.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].substr(0, 18), "Kestova  v1.o BETA");
  EXPECT_EQ(rows[1].substr(0, kNoticeLine.size()), kNoticeLine);
  EXPECT_EQ(rows[2].substr(0, 20), "Active    : 00:00:00");
  EXPECT_EQ(rows[3], std::string(80, ' '));
  EXPECT_EQ(cursor_y, 5);  // two lines down after the Active line
}

TEST_F(RunTest, MainWindowAndStatusWindowOnScreen) {
  WriteSysinfo();
  // Look at the screen while the operations run: the status window opens
  // for any switch, so inspect right before the end through a full-screen
  // device and the buffer the console keeps.
  std::string drawn;
  ASSERT_EQ(RunHere({"-EGA"}, &drawn), 0);  // EGA counts as a switch
  EXPECT_NE(drawn.find("Operation:"), std::string::npos);
  EXPECT_NE(drawn.find("Status   :"), std::string::npos);
  // Blanks over blanks of the same colour are not redrawn, so look for the
  // words.
  EXPECT_NE(drawn.find("processor"), std::string::npos);
  EXPECT_NE(drawn.find("FidoNet-technology"), std::string::npos);

  // Without any switch the status window stays shut.
  drawn.clear();
  ASSERT_EQ(RunHere({"-FOO"}, &drawn), 0);
  EXPECT_EQ(drawn.find("Operation:"), std::string::npos);
}

TEST_F(RunTest, ScreenModeChoice) {
  struct Case {
    int screen_mode;
    std::vector<std::string> args;
    bool full_screen;
  } cases[] = {
      {1, {"-FOO"}, false},        // configured quiet
      {1, {"EGA"}, true},          // EGA overrides a configured quiet mode
      {2, {"QUI", "EGA"}, false},  // QUI wins
      {2, {"-FOO"}, true},
      {3, {"-FOO"}, true},
      {7, {"-FOO"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen_mode);
    sys_.SetScreenMode(static_cast<int16_t>(c.screen_mode));
    WriteSysinfo();
    out_.text.clear();
    std::string drawn;
    ASSERT_EQ(RunHere(c.args, &drawn), 0);
    EXPECT_EQ(drawn.find("\x1b[?1049h") != std::string::npos, c.full_screen);
    // Progress goes to standard output only when quiet.
    EXPECT_EQ(out_.text, (c.full_screen ? "" : kNodesLine) + Summary());
  }
}

TEST_F(RunTest, StaleSemaphoreIsTakenOverWithLogLine) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  std::string owner = SemaphoreOwnerText();
  std::string host = owner.substr(0, owner.find(' '));
  Write("DONTSCAN.NOW", host + " " + std::to_string(pid) + "\n");
  WriteSysinfo();
  ASSERT_EQ(RunHere({"QUI", "-FOO"}), 0);
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  auto log = Lines("c/KESTOVA.LOG");
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[4], "!  17:13:20  Semaphore : DONTSCAN.NOW of a run that ended (" + host + " " +
                        std::to_string(pid) + ") taken over");
}

// Temporaries that a killed run left beside the files it was replacing go;
// those of live processes and other names stay.
TEST_F(RunTest, TemporariesOfEndedRunsAreRemoved) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  const std::string dead = std::to_string(pid), live = std::to_string(getppid());
  const std::vector<std::string> gone = {"KVDUPE.DAT.tmp" + dead + "_0",
                                         "c/FILES/IDX/AREA1.IDX.tmp" + dead + "_12"};
  const std::vector<std::string> kept = {"KVTICOUT.DAT.tmp" + live + "_0", "NOTES.tmp",
                                         "c/FILES/IDX/A.IDX.tmp" + dead, "A.tmpx_1"};
  for (const auto& f : gone) Write(f, "x");
  for (const auto& f : kept) Write(f, "x");
  WriteSysinfo();
  ASSERT_EQ(RunHere({"QUI", "-FOO"}), 0);
  for (const auto& f : gone) EXPECT_FALSE(Exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(Exists(f)) << f;
  std::string log = Read("c/KESTOVA.LOG");
  EXPECT_NE(log.find("Removed   : " + P("KVDUPE.DAT.tmp" + dead + "_0") +
                     ", left by a run that ended"),
            std::string::npos)
      << log;
}

// --- The program itself.

TEST_F(RunTest, BinaryHelpNeverReadsSystemAndLeavesNoSemaphore) {
  // No SYSINFO.DAT at all: any attempt to load it would end with code 1.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-?"}, {"help"}, {"-MGR", "/HELP", "-ALL"}, {"?", "QUI"}}) {
    SCOPED_TRACE(args[0]);
    Result r = RunBinary(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(UsageText()));
    EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  }
  // After ALL, help is never seen.
  Result r = RunBinary({"-ALL", "-?"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Error: SYSINFO.DAT Not Found!\n");
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
}

TEST_F(RunTest, BinarySecondRunExits11AndLeavesFile) {
  WriteSysinfo();
  std::unique_ptr<Semaphore> held;
  ASSERT_EQ(Semaphore::Take(Env::Default(), root_, &held, nullptr), Semaphore::Result::kTaken);
  std::string before = Read("DONTSCAN.NOW");
  Result r = RunBinary({"QUI"});
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(r.out, "Error : Kestova is Already Active on Another Node!\n");
  EXPECT_EQ(Read("DONTSCAN.NOW"), before);
  EXPECT_FALSE(Exists("c/KESTOVA.LOG"));
}

TEST_F(RunTest, BinaryConfigurationErrorsReleaseSemaphore) {
  Remove("c/WORK");
  Remove("c/IN");
  WriteSysinfo();
  Result r = RunBinary({"QUI", "ALL"});
  EXPECT_EQ(r.code, 8);
  EXPECT_EQ(r.out,
            "Invalid Work Directory, Exiting...\n"
            "Invalid Inbound Directory, Exiting...\n");
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  EXPECT_FALSE(Exists("c/KESTOVA.LOG"));  // no log before the record is valid
  // So the next run is not locked out.
  Mkdir("c/WORK");
  Mkdir("c/IN");
  r = RunBinary({"QUI", "-FOO"});
  EXPECT_EQ(r.code, 0);
}

TEST_F(RunTest, BinaryAllOperationsOnEmptySystem) {
  WriteSysinfo();
  Result r = RunBinary({"QUI", "ALL"});
  EXPECT_EQ(r.code, 0);
  std::string sum = Summary();
  ASSERT_GE(r.out.size(), sum.size());
  EXPECT_EQ(r.out.substr(r.out.size() - sum.size()), sum);
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  auto log = Lines("c/KESTOVA.LOG");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(13, 19), "Active    : 00:00:0");
}

TEST_F(RunTest, BinaryQuietAndScreenRunsKeepStandardOutputClean) {
  WriteSysinfo();  // ScreenMode 2, but there is no terminal
  Result r = RunBinary({"-FOO"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Summary());  // box characters as code page 437 bytes
  r = RunBinary({"QUI", "-FOO"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kNodesLine + Summary());
  EXPECT_FALSE(Exists("DONTSCAN.NOW"));
  auto log = Lines("c/KESTOVA.LOG");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("* Log File Created on ", 0), 0u);
  EXPECT_EQ(log.back().substr(13, 19), "Active    : 00:00:0");
}

}  // namespace
}  // namespace kv
