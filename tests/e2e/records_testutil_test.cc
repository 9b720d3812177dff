// The end-to-end support itself: masks, program runs, the laid-out sample.
#include <gtest/gtest.h>

#include "testutil/test_system.h"

namespace kv {
namespace {

// MaskTimes swaps clock times, dates and weekday and month names for fixed placeholders, so logs
// from different runs compare equal. Other numbers, such as the size 1234 and the version text,
// stay as they are.
TEST(TestUtilTest, MasksTimesAndGeneratedNames) {
  EXPECT_EQ(test::MaskTimes("-  18:31:09  START     : FILE ECHO"), "-  hh:mm:ss  START     : FILE ECHO");
  EXPECT_EQ(test::MaskTimes("* Log File Created on Sat Dec 12 18:31:09 2026 by Kestova v1.o"),
            "* Log File Created on Www Mmm dd hh:mm:ss yyyy by Kestova v1.o");
  EXPECT_EQ(test::MaskTimes("----------  Sat Dec 2026, Kestova v1.o"), "----------  Www Mmm yyyy, Kestova v1.o");
  EXPECT_EQ(test::MaskTimes("> 05-Mar 09:04:07 x"), "> dd-Mmm hh:mm:ss x");
  EXPECT_EQ(test::MaskTimes("03-05-96 09:04:07 x"), "mm-dd-yy hh:mm:ss x");
  EXPECT_EQ(test::MaskTimes("05 Mar 96  09:04:07"), "dd Mmm yy  hh:mm:ss");
  EXPECT_EQ(test::MaskTimes("(12:30) Size 1234"), "(hh:mm) Size 1234");
  // Only generated names are masked. KV plus six digits and eight-digit packet names become #,
  // while KV1234.TIC, with four digits, keeps its name.
  EXPECT_EQ(test::MaskGeneratedNames("C:\\KV\\PASSTHRU\\KV376132.TIC and 012B23AE.PKT, KV1234.TIC"),
            "C:\\KV\\PASSTHRU\\KV######.TIC and ########.PKT, KV1234.TIC");
}

// RunProgram runs in the given directory with TZ set to EST5EDT and returns stdout and stderr
// apart. A death by signal 9 reports 128 + 9, and a program that cannot start reports 127.
TEST(TestUtilTest, RunProgramReportsOutputsAndExitCodes) {
  test::TempDir dir;
  test::RunResult r = test::RunProgram("/bin/sh", {"-c", "echo out; echo err >&2; echo $TZ; pwd; exit 3"},
                                       dir.path());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\nEST5EDT\n" + dir.path() + "\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(test::RunProgram("/bin/sh", {"-c", "kill -9 $$"}, dir.path()).exit_code, 128 + 9);
  EXPECT_EQ(test::RunProgram("/nonexistent/program", {}, dir.path()).exit_code, 127);
}

TEST(TestUtilTest, SampleIsLaidOutWithItsDrives) {
  test::TestSystem sys;
  ASSERT_EQ(sys.SetupSample(), "");
  EXPECT_EQ(sys.Areas().size(), 6u);
  EXPECT_EQ(sys.Echoes().size(), 5u);
  EXPECT_EQ(sys.Nodes().size(), 4u);
  EXPECT_EQ(sys.System().SysopName(), "Sam Sysop");
  // A DOS drive path maps under the system directory to a directory named by the lower-case drive
  // letter: C:\KV\INBOUND becomes c/KV/INBOUND.
  EXPECT_EQ(sys.Host("C:\\KV\\INBOUND"), sys.Path("c/KV/INBOUND"));
  EXPECT_TRUE(Env::Default()->IsDirectory(*sys.Host("D:\\FILEBASE\\IDX")));
  EXPECT_NE(sys.ReadDos("C:\\KV\\TEMPLATE\\STANDARD.HDR").find("^SYSNAME^"), std::string::npos);
  EXPECT_NE(sys.ReadFile("FILEMGR.HLP").find("%QUERY"), std::string::npos);
  // WriteDos stores the name in upper case, as the listing of new.tic shows.
  sys.WriteDos("C:\\KV\\INBOUND\\new.tic", "Area X\r\n");
  EXPECT_EQ(sys.ListDos("C:\\KV\\INBOUND"), std::vector<std::string>{"NEW.TIC"});
  // Setup returns the configuration error with its file and line. The empty string SetupSample
  // returns means success.
  EXPECT_EQ(sys.Setup("[system]\nAddresses = ['bad']\n"),
            "config.toml:2: system: Addresses[0]: 'bad' is not a network address (zone:net/node or "
            "zone:net/node.point)\n");
}

}  // namespace
}  // namespace kv
