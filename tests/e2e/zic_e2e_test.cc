// Compressed TIC bundles end to end: a bundle made by the ZIP front-end in
// the sample system's inbound, the driver run with QUI ZIC ECH, and the
// inbound, the file area and the log read back.
#include <string>
#include <vector>

#include "e2e/operations_fixture.h"
#include "testutil/crc_hex.h"
#include "filebase/crc.h"

namespace kv {
namespace {

constexpr char kInbound[] = "C:\\KV\\INBOUND";
constexpr char kBundle[] = "C:\\KV\\INBOUND\\00000FFF.ZAC";

using test::CrcHex;

class ZicE2E : public test::OperationsE2E {
 protected:
  // A TIC of the hub for KV-UTIL.
  static std::string Tic(const std::string& name, const std::string& data) {
    return "Area KV-UTIL\r\nFile " + name + "\r\nOrigin 2:5020/100\r\nFrom 2:5020/100\r\n" +
           "To 2:5020/1042\r\nDesc " + name + " from a bundle\r\nCRC " + CrcHex(data) +
           "\r\nPath 2:5020/100 1736860000\r\nSeenby 2:5020/100\r\nPw HUBPASS\r\n";
  }
  // A bundle made by the ZIP front-end of the given files.
  void Bundle(const std::vector<std::pair<std::string, std::string>>& files) {
    test::TempDir work("kvzic");
    std::vector<std::string> args = {"-a", work.Path("BUNDLE.ZIP")};
    for (const auto& [name, data] : files) {
      ASSERT_TRUE(test::WriteFileAll(work.Path(name), data));
      args.push_back(name);
    }
    test::RunResult r = test::RunProgram(test::BinaryPath("bin/PKZIP"), args, work.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string zip = test::ReadFileOrEmpty(work.Path("BUNDLE.ZIP"));
    ASSERT_EQ(zip.substr(0, 2), "PK");
    sys.WriteDos(kBundle, zip);
  }
  std::string In(const std::string& name) { return std::string(kInbound) + "\\" + name; }
};

TEST_F(ZicE2E, BundleIsUnpackedAroundAWaitingFileAndTheFileEchoTakesItsTics) {
  const std::string first = "The first file of the bundle.\r\n";
  const std::string second = "The second file, already delivered by the mailer.\r\n";
  Bundle({{"FIRST.TIC", Tic("FIRST.TXT", first)},
          {"FIRST.TXT", first},
          {"SECOND.TIC", Tic("SECOND.TXT", second)},
          {"SECOND.TXT", "A stale copy that must not replace the waiting one."}});
  sys.WriteDos(In("SECOND.TXT"), second);

  test::RunResult r = Run({"QUI", "ZIC", "ECH"});

  // Both TICs went through the file echo in the same run, each with the
  // file that waited for it.
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\UTIL\\FIRST.TXT"), first);
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\UTIL\\SECOND.TXT"), second);
  EXPECT_TRUE(Logged("Echo      : FIRST.TXT to KV-UTIL"));
  EXPECT_TRUE(Logged("Echo      : SECOND.TXT to KV-UTIL"));
  // Not every name found its place: the bundle stays for the sysop.
  EXPECT_EQ(sys.ListDos(kInbound), std::vector<std::string>{"00000FFF.ZAC"});
  EXPECT_TRUE(LoggedWith('-', "Extracted : C:\\KV\\INBOUND\\00000FFF.ZAC into C:\\KV\\INBOUND"));
  EXPECT_TRUE(
      LoggedWith('!', "SECOND.TXT of C:\\KV\\INBOUND\\00000FFF.ZAC already in the inbound"));
  EXPECT_TRUE(LoggedWith('!', "Kept      : C:\\KV\\INBOUND\\00000FFF.ZAC"));
  EXPECT_NE(r.out.find("Checking for Compressed TIC Files, please wait..."), std::string::npos);
  EXPECT_EQ(LogLines("START     :"),
            (std::vector<std::string>{"START     : COMPRESSED TICS", "START     : FILE ECHO"}));
}

TEST_F(ZicE2E, FileOfABundleThatIsInTheWayWaitsInTheScratchDirectory) {
  Bundle({{"A.TIC", "Area KV-UTIL\r\nFile A.TXT\r\n"}, {"A.TXT", "from the bundle"}});
  sys.WriteDos(In("a.txt"), "waiting");
  Run({"QUI", "ZIC"});
  EXPECT_EQ(sys.ReadDos(In("A.TXT")), "waiting");
  EXPECT_TRUE(Exists(In("A.TIC")));
  EXPECT_TRUE(Exists(kBundle));
  EXPECT_EQ(sys.ListDos("C:\\KV\\WORK\\KVZIC\\00000FFF.ZAC"), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(sys.ReadDos("C:\\KV\\WORK\\KVZIC\\00000FFF.ZAC\\A.TXT"), "from the bundle");
}

TEST_F(ZicE2E, BundleWhoseFilesAllFindTheirPlaceIsDeleted) {
  const std::string file = "One file.\r\n";
  Bundle({{"ONE.TIC", Tic("ONE.TXT", file)}, {"ONE.TXT", file}});
  Run({"QUI", "ZIC"});
  EXPECT_EQ(sys.ListDos(kInbound), (std::vector<std::string>{"ONE.TIC", "ONE.TXT"}));
  EXPECT_EQ(sys.ReadDos(In("ONE.TXT")), file);
  EXPECT_EQ(sys.ReadDos(In("ONE.TIC")), Tic("ONE.TXT", file));
  EXPECT_TRUE(LoggedWith('-', "Extracted : C:\\KV\\INBOUND\\00000FFF.ZAC into C:\\KV\\INBOUND"));
  EXPECT_FALSE(Logged("Kept"));
}

TEST_F(ZicE2E, BundlesThatCannotBeUnpackedStayAndMoveNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    bool logged;  // a failed extraction is said; an unknown type is not
  };
  const std::vector<Case> cases = {
      {"not an archive of any known type", "Just some text that happens to be named .ZAC\r\n",
       false},
      {"a ZIP that the archiver cannot read",
       std::string("PK\x03\x04", 4) + std::string(60, '\x7F'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys.WriteDos(kBundle, c.bytes);
    sys.WriteDos(In("WAITING.TIC"), "Area KV-UTIL\r\n");
    Run({"QUI", "ZIC"});
    EXPECT_EQ(sys.ReadDos(kBundle), c.bytes);
    EXPECT_EQ(sys.ListDos(kInbound), (std::vector<std::string>{"00000FFF.ZAC", "WAITING.TIC"}));
    EXPECT_EQ(sys.ReadDos(In("WAITING.TIC")), "Area KV-UTIL\r\n");
    EXPECT_EQ(LoggedWith('!', "Error     : Extracting C:\\KV\\INBOUND\\00000FFF.ZAC failed"),
              c.logged);
    EXPECT_FALSE(Logged("Extracted :"));
    sys.WriteFile("c/KV/KESTOVA.LOG", "");
  }
}

}  // namespace
}  // namespace kv
