// Listings and age deletes through the run driver on the sample system: the
// demonstration's file arrives by the file echo and BAS lists its area with
// the sample templates; a year later AGE takes it out and BAS lists the
// area again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using test::RunResult;
using test::TestSystem;

// Tue Oct 15 13:45:31 2024 EDT.
constexpr int64_t kT1 = 1729014331;
constexpr char kInbound[] = "C:\\KV\\INBOUND\\";

std::string Blanks(size_t n) { return std::string(n, ' '); }

class ListingsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "EST5EDT", 1);
    ::tzset();
    ASSERT_TRUE(std::filesystem::exists(test::BinaryPath("bin/PKZIP")))
        << "the packed node's archive needs the archiver front-ends: build all targets";
    ASSERT_EQ(sys_.SetupSample(), "");
    for (const char* name : {"HUB00001.TIC", "KVNEWS.TXT"}) {
      std::string data = test::ReadFileOrEmpty(test::SourcePath("examples/demo-inbound/") + name);
      ASSERT_FALSE(data.empty()) << name;
      sys_.WriteDos(std::string(kInbound) + name, data);
    }
  }

  RunResult RunAt(int64_t seconds, const std::vector<std::string>& args) {
    FaultEnv env;
    env.SetNowSeconds(seconds);
    RunResult r = sys_.RunInProcess(args, &env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }

  TestSystem sys_;
};

TEST_F(ListingsE2E, TheAreaThatGotTheFileIsListedAndAgedOut) {
  RunResult r = RunAt(kT1, {"QUI", "ECH", "BAS"});

  EXPECT_EQ(sys_.ReadDos("D:\\LISTINGS\\UTIL.DIR"),
            "%C:\\KV\\TEMPLATE\\UTIL.HDR\r\n"
            "KVNEWS.TXT" + Blanks(8) +
                "236  10-15-24  Kestova sample news: what the demonstration \r\n" + Blanks(31) +
                "| system shows \r\n"
                "%C:\\KV\\TEMPLATE\\UTIL.FTR\r\n");
  const std::string rule = " " + std::string(73, '-') + "\n";
  EXPECT_EQ(sys_.ReadDos("C:\\KV\\TEMPLATE\\UTIL.HDR"),
            Blanks(31) + "Kestova Sample BBS\n" +
                " Area UTIL" + Blanks(19) + "DOS and Linux utilities\n" +
                " Sysop Sam Sysop      Location Riga, Latvia\n" +
                " Files 1" + Blanks(13) + "Kilobytes 0" + Blanks(14) + "Updated 10-15-24\n" + rule);
  EXPECT_EQ(sys_.ReadDos("C:\\KV\\TEMPLATE\\UTIL.FTR"),
            rule + " 1" + Blanks(13) + "files,  236" + Blanks(14) + "bytes, newest 10-15-24\n" +
                " Listing written by Kestova for Kestova Sample BBS\n");
  // Only the area that changed; the change list is done.
  EXPECT_EQ(sys_.ListDos("D:\\LISTINGS"), std::vector<std::string>{"UTIL.DIR"});
  EXPECT_FALSE(std::filesystem::exists(sys_.Path("DIRWRITE.$$$")));
  EXPECT_NE(r.out.find("Generating DIR Files\n"), std::string::npos);
  EXPECT_NE(sys_.Log().find("FileBase  : D:\\LISTINGS\\UTIL.DIR"), std::string::npos);

  // A year and a day later UTIL's AgeDays of 365 have passed.
  r = RunAt(kT1 + 366 * 86400, {"QUI", "AGE", "BAS"});
  EXPECT_EQ(sys_.ListDos("D:\\FILES\\UTIL"), std::vector<std::string>{});
  EXPECT_EQ(sys_.ReadDos("D:\\FILEBASE\\IDX\\UTIL.IDX"), "");
  EXPECT_EQ(sys_.ReadDos("D:\\LISTINGS\\UTIL.DIR"),
            "%C:\\KV\\TEMPLATE\\UTIL.HDR\r\n%C:\\KV\\TEMPLATE\\UTIL.FTR\r\n");
  EXPECT_EQ(sys_.ReadDos("C:\\KV\\TEMPLATE\\UTIL.FTR"),
            rule + " 0" + Blanks(13) + "files,  0" + Blanks(16) + "bytes, newest" + Blanks(7) +
                "\n Listing written by Kestova for Kestova Sample BBS\n");
  EXPECT_NE(sys_.Log().find("Deleted   : KVNEWS.TXT from Area UTIL"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(sys_.Path("DIRWRITE.$$$")));
}

}  // namespace
}  // namespace kv
