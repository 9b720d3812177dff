// The file echo end to end: the sample system laid out by the set-up code,
// TICs and files dropped into its inbound directory, build/bin/kestova run
// with QUI ECH, and everything the run leaves behind read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testutil/crc_hex.h"
#include "filebase/crc.h"
#include "filebase/filebase_records.h"
#include "filebase/history.h"
#include "records/system_record.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using test::TestSystem;

constexpr char kInbound[] = "C:\\KV\\INBOUND";
// The one file the echo carries; the default TIC's CRC line is computed from it, so any test that
// changes the file must also reset the CRC with Set.
constexpr char kFile[] = "Kestova test file: one line of text that travels the echo.\r\n";

using test::CrcHex;

// Backdates both the access and the modification time of path by the given seconds from now, so
// the run sees a TIC that has waited that long without the test having to wait.
void Age(const std::string& path, int64_t seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = ::time(nullptr) - seconds;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// Counts the names ending in ext, matched case-sensitively; the comparison's bool adds 0 or 1, so
// {"A.TIC", "B.TIC", "X.MSG"} with ".TIC" gives 2.
size_t Count(const std::vector<std::string>& names, std::string_view ext) {
  size_t n = 0;
  for (const std::string& s : names) {
    n += s.size() >= ext.size() && s.compare(s.size() - ext.size(), ext.size(), ext) == 0;
  }
  return n;
}

class FileEchoE2E : public ::testing::Test {
 public:
  // The default TIC comes from the uplink 2:5020/100, is addressed to 2:5020/1042 with its
  // password, and carries the CRC of kFile, so dropped unchanged it is accepted into KV-UTIL.
  void SetUp() override {
    ASSERT_EQ(sys.SetupSample(), "");
    tic = {"Area KV-UTIL", "File TESTFILE.ZIP", "Origin 2:5020/100", "From 2:5020/100",
           "To 2:5020/1042", "Desc A file for the test", "CRC " + CrcHex(kFile),
           "Path 2:5020/100 1709650000", "Seenby 2:5020/100", "Pw hubpass"};
  }

  // Replaces the first line that starts with key and a space, else appends one; matching on the
  // trailing space keeps "File" from hitting a longer keyword that starts the same way.
  void Set(const std::string& key, const std::string& value) {
    for (std::string& l : tic) {
      if (l.rfind(key + " ", 0) == 0) {
        l = key + " " + value;
        return;
      }
    }
    tic.push_back(key + " " + value);
  }
  // Writes the TIC lines joined with CRLF, and the file always under the name TESTFILE.ZIP
  // whatever the File line says; with_file false leaves only the TIC behind.
  void Drop(const std::string& tic_name = "TESTFILE.TIC", bool with_file = true) {
    std::string text;
    for (const std::string& l : tic) text += l + "\r\n";
    sys.WriteDos(std::string(kInbound) + "\\" + tic_name, text);
    if (with_file) sys.WriteDos(std::string(kInbound) + "\\TESTFILE.ZIP", file);
  }
  // Runs the real program; even refused TICs must leave an exit code of 0.
  test::RunResult Ech() {
    test::RunResult r = sys.Run({"QUI", "ECH"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r;
  }
  bool Logged(const std::string& line) { return sys.Log().find(line) != std::string::npos; }
  // Host path of an inbound entry; the optional is dereferenced unchecked, so name must map to a
  // host path.
  std::string In(const std::string& name) {
    return *sys.Host(std::string(kInbound) + "\\" + name);
  }
  bool InInbound(const std::string& name) {
    for (const std::string& n : sys.ListDos(kInbound)) {
      if (n == name) return true;
    }
    return false;
  }
  bool InBadFiles(const std::string& name) {
    for (const std::string& n : sys.ListDos("D:\\FILES\\BAD")) {
      if (n == name) return true;
    }
    return false;
  }
  // Reads the system record, lets change edit it, and writes exactly SystemRecord::kSize bytes
  // back to SYSINFO.DAT for the next run to read.
  void SetSystem(const std::function<void(SystemRecord&)>& change) {
    SystemRecord s = sys.System();
    change(s);
    sys.WriteFile("SYSINFO.DAT",
                  std::string(reinterpret_cast<const char*>(s.raw.data()), SystemRecord::kSize));
  }
  std::vector<HistoryRecord> History() {
    return sys.Records<HistoryRecord>(std::string(kHistoryFileName));
  }

  TestSystem sys;
  std::vector<std::string> tic;
  // Content written for TESTFILE.ZIP by Drop; a test may change it between drops.
  std::string file = kFile;
};

// With every node set to files and TICs, each downlink's attach message must name both the file
// and a .TIC, which the loop below checks.
TEST_F(FileEchoE2E, GoodTicFromTheUplinkReachesTheAreaAndBothDownlinks) {
  // Both downlinks get files and TICs attached, so the TICs stay in view.
  std::vector<NodeRecord> nodes = sys.Nodes();
  for (NodeRecord& n : nodes) n.SetTicMode(NodeRecord::kFilesAndTics);
  sys.WriteRecords(NodeRecord::kFileName, nodes);
  Drop();
  test::RunResult r = Ech();

  // In the area with its file-base entry.
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\UTIL\\TESTFILE.ZIP"), kFile);
  // Exactly one index and one header record: the file was catalogued once.
  EXPECT_EQ(sys.ReadDos("D:\\FILEBASE\\IDX\\UTIL.IDX").size(), IndexRecord::kSize);
  EXPECT_EQ(sys.ReadDos("D:\\FILEBASE\\HDR\\UTIL.HDR").size(), HeaderRecord::kSize);
  EXPECT_NE(sys.ReadDos("D:\\FILEBASE\\TXT\\UTIL.TXT").find("A file for the test"),
            std::string::npos);
  EXPECT_NE(sys.ReadFile("DIRWRITE.$$$").find("UTIL"), std::string::npos);
  EXPECT_EQ(sys.ReadFile("KVDUPE.DAT").size(), 8u);
  std::vector<HistoryRecord> his = History();
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0].HisFileName(), "TESTFILE.ZIP");
  EXPECT_EQ(his[0].HisEchoTag(), "KV-UTIL");
  EXPECT_EQ(his[0].HisSender(), "2:5020/100");
  // One sent count per downlink: the point and the zone-1 node.
  EXPECT_EQ(his[0].HisSentCount(), 2);

  // The forward copy, two outbound TICs and an attach per downlink.
  std::vector<std::string> pass = sys.ListDos("C:\\KV\\PASSTHRU");
  EXPECT_EQ(sys.ReadDos("C:\\KV\\PASSTHRU\\TESTFILE.ZIP"), kFile);
  EXPECT_EQ(Count(pass, ".TIC"), 2u);
  std::vector<std::string> msgs = sys.ListDos("C:\\KV\\NETMAIL");
  ASSERT_EQ(Count(msgs, ".MSG"), 2u);
  for (const std::string& m : msgs) {
    std::string text = sys.ReadDos("C:\\KV\\NETMAIL\\" + m);
    EXPECT_NE(text.find("TESTFILE.ZIP"), std::string::npos) << m;
    EXPECT_NE(text.find(".TIC"), std::string::npos) << m;
  }

  // Counters saved; TIC and file gone as the echo's flags say.
  std::vector<EchoRecord> echoes = sys.Echoes();
  EXPECT_EQ(echoes[0].EchoFilesIn(), 1);
  EXPECT_EQ(echoes[0].EchoFilesOut(), 2);
  nodes = sys.Nodes();
  // The uplink is counted as the sender, each of the other two nodes as a receiver.
  EXPECT_EQ(nodes[0].FilesReceived(), 1);
  EXPECT_EQ(nodes[1].FilesSent(), 1);
  EXPECT_EQ(nodes[2].FilesSent(), 1);
  EXPECT_TRUE(sys.ListDos(kInbound).empty());
  EXPECT_TRUE(Logged("Echo      : TESTFILE.ZIP to KV-UTIL"));
  EXPECT_TRUE(Logged("START     : FILE ECHO"));
  EXPECT_TRUE(Logged("END       : FILE ECHO"));
  // The TIC's password must never reach the log.
  EXPECT_EQ(sys.Log().find("hubpass"), std::string::npos);

  // The summary counts the file in and the two copies out.
  EXPECT_NE(r.out.find(" Files In:1    Files Out:2   "), std::string::npos) << r.out;
}

// An echo unknown to the system, from a node allowed to add areas, gets a new echo record and a
// new file area, each appended last, whose directory and file-base name drop the hyphen: NEW-TOOLS
// becomes NEWTOOLS.
TEST_F(FileEchoE2E, UnknownEchoFromAnAutoAreaNodeGetsEchoAreaAndFile) {
  Set("Area", "NEW-TOOLS");
  Drop();
  Ech();
  std::vector<EchoRecord> echoes = sys.Echoes();
  std::vector<AreaRecord> areas = sys.Areas();
  ASSERT_EQ(echoes.size(), 6u);
  ASSERT_EQ(areas.size(), 7u);
  const EchoRecord& e = echoes.back();
  const AreaRecord& a = areas.back();
  EXPECT_EQ(e.EchoTag(), "NEW-TOOLS");
  EXPECT_EQ(e.EchoArea(), "NEW-TOOLS");
  EXPECT_EQ(e.EchoFilesIn(), 1);
  EXPECT_EQ(a.AreaName(), "NEW-TOOLS");
  EXPECT_EQ(a.AreaDir(), "D:\\FILES\\NEWTOOLS");
  EXPECT_EQ(a.FileBaseName(), "NEWTOOLS");
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\NEWTOOLS\\TESTFILE.ZIP"), kFile);
  EXPECT_FALSE(sys.ReadDos("D:\\FILEBASE\\IDX\\NEWTOOLS.IDX").empty());
  EXPECT_FALSE(sys.ReadDos("D:\\FILEBASE\\HDR\\NEWTOOLS.HDR").empty());
  EXPECT_TRUE(Logged("New Farea : NEW-TOOLS "));
  EXPECT_TRUE(sys.ListDos(kInbound).empty());
  ASSERT_EQ(History().size(), 1u);
  EXPECT_EQ(History()[0].HisEchoTag(), "NEW-TOOLS");
}

// Drop names the file TESTFILE.ZIP, so the second file and its TIC are written by hand under
// SECOND.ZIP; both come from the same sender, and the ANN step must put both into a single packet.
TEST_F(FileEchoE2E, TwoFilesOfOneSenderAreAnnouncedInOnePacket) {
  Drop("FIRST.TIC");
  file = "A second file, announced with the first.\r\n";
  Set("File", "SECOND.ZIP");
  Set("CRC", CrcHex(file));
  std::string text;
  for (const std::string& l : tic) text += l + "\r\n";
  sys.WriteDos(std::string(kInbound) + "\\SECOND.TIC", text);
  sys.WriteDos(std::string(kInbound) + "\\SECOND.ZIP", file);
  test::RunResult r = sys.Run({"QUI", "ECH", "ANN"});
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> packets = sys.ListDos("C:\\KV\\ANNOUNCE");
  ASSERT_EQ(packets.size(), 1u);
  std::string pkt = sys.ReadDos("C:\\KV\\ANNOUNCE\\" + packets[0]);
  EXPECT_NE(pkt.find("TESTFILE.ZIP"), std::string::npos);
  EXPECT_NE(pkt.find("SECOND.ZIP"), std::string::npos);
  std::vector<HistoryRecord> his = History();
  ASSERT_EQ(his.size(), 2u);
  for (const HistoryRecord& h : his) EXPECT_NE(h.HisFlags() & HistoryRecord::kAnnounced, 0);
  // The announce work file is left empty or absent once the packet is out.
  EXPECT_FALSE(sys.ReadFile("P_ANNOU.$$$").size());
}

// A TIC whose file has not come stays in the inbound; the next run, with the file there, imports
// it as if both had arrived together.
TEST_F(FileEchoE2E, TicWaitsForItsFileAndGoesOnWhenItArrives) {
  Drop("TESTFILE.TIC", false);
  Ech();
  EXPECT_TRUE(Logged("Not Found : TESTFILE.ZIP"));
  EXPECT_TRUE(InInbound("TESTFILE.TIC"));
  sys.WriteDos(std::string(kInbound) + "\\TESTFILE.ZIP", file);
  Ech();
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\UTIL\\TESTFILE.ZIP"), kFile);
  EXPECT_TRUE(sys.ListDos(kInbound).empty());
}

// The second drop repeats the same file and CRC; it is refused as a duplicate, both it and its TIC
// go to the bad-files area, and the history keeps only the first import.
TEST_F(FileEchoE2E, SecondCopyIsADuplicateWhoseTicFollowsItToBadFiles) {
  Drop("FIRST.TIC");
  Ech();
  Drop("SECOND.TIC");
  Ech();
  EXPECT_TRUE(Logged("Duplicate : TESTFILE.ZIP , strike three!"));
  EXPECT_TRUE(Logged("Held      : TESTFILE.ZIP not imported, not forwarded"));
  EXPECT_TRUE(InBadFiles("TESTFILE.ZIP"));
  EXPECT_TRUE(InBadFiles("SECOND.TIC"));
  EXPECT_TRUE(sys.ListDos(kInbound).empty());
  EXPECT_EQ(History().size(), 1u);
}

// Where a refused TIC and its file are after the run.
enum class Where { kInbound, kBadFiles, kGone };

// One refused-TIC case: setup changes the TIC or the system before the drop, log lists lines that
// must all appear, tic and file say where each must end up, with_file false drops the TIC alone,
// and a non-zero age backdates the TIC by that many seconds.
struct Row {
  const char* name;
  std::function<void(FileEchoE2E&)> setup;
  std::vector<std::string> log;
  Where tic;
  Where file;
  bool with_file = true;
  int64_t age = 0;
};

class FailureRows : public FileEchoE2E {
 public:
  // Setup runs before Drop so its Set calls reach the written TIC; FECHO.DAT is read before the
  // run so that any change to the echo records, counters included, shows up as a failure.
  void Check(const Row& row) {
    row.setup(*this);
    Drop("TESTFILE.TIC", row.with_file);
    if (row.age) Age(In("TESTFILE.TIC"), row.age);
    const std::string echoes = sys.ReadFile("FECHO.DAT");
    Ech();
    for (const std::string& l : row.log) EXPECT_TRUE(Logged(l)) << l << "\n" << sys.Log();
    // kGone means in neither the inbound nor the bad-files area.
    auto where = [&](const std::string& name, Where w) {
      EXPECT_EQ(InInbound(name), w == Where::kInbound) << name;
      EXPECT_EQ(InBadFiles(name), w == Where::kBadFiles) << name;
    };
    where("TESTFILE.TIC", row.tic);
    // Without a dropped file there is nothing to look for.
    if (row.with_file) where("TESTFILE.ZIP", row.file);
    // Nothing imported, forwarded, attached or recorded.
    EXPECT_TRUE(sys.ListDos("C:\\KV\\PASSTHRU").empty());
    EXPECT_TRUE(sys.ListDos("C:\\KV\\NETMAIL").empty());
    EXPECT_TRUE(sys.ListDos("D:\\FILES\\UTIL").empty());
    EXPECT_TRUE(History().empty());
    EXPECT_EQ(sys.ReadFile("FECHO.DAT"), echoes);
  }
};

// A fresh TIC without its file waits in the inbound.
TEST_F(FailureRows, FileNotArrived) {
  Check({"fresh", [](FileEchoE2E&) {}, {"Not Found : TESTFILE.ZIP"}, Where::kInbound,
         Where::kGone, false});
}

// 49 hours is just past two days, so the waiting TIC is given up and moved.
TEST_F(FailureRows, FileNotArrivedAfterTwoDays) {
  // The sample moves refused files to BAD_FILES.
  Check({"old", [](FileEchoE2E&) {},
         {"Not Found : TESTFILE.ZIP", "Moved     : C:\\KV\\INBOUND\\TESTFILE.TIC to BAD_FILES Area"},
         Where::kBadFiles, Where::kGone, false, 49 * 3600});
}

// With the bad-files area turned off the given-up TIC is deleted instead.
TEST_F(FailureRows, FileNotArrivedAfterTwoDaysWithoutBadFiles) {
  // The echo deletes processed TICs.
  Check({"old, no bad files", [](FileEchoE2E& t) {
           t.SetSystem([](SystemRecord& s) { s.SetUseBadFilesArea('N'); });
         },
         {"Not Found : TESTFILE.ZIP"}, Where::kGone, Where::kGone, false, 49 * 3600});
}

TEST_F(FailureRows, DriveLowOnSpace) {
  Check({"space", [](FileEchoE2E& t) {
           // A minimum free space far above any real disk makes the space check fail, so both TIC
           // and file stay for a later run.
           t.SetSystem([](SystemRecord& s) { s.SetMinFreeSpaceK(2000000000); });
         },
         {"Error     : D Drive is low on space, skipping!", "Skipped   : TESTFILE.ZIP"},
         Where::kInbound, Where::kInbound});
}

TEST_F(FailureRows, NotAddressedToUs) {
  // A TIC for another node of the same net is left where it is.
  Check({"to", [](FileEchoE2E& t) { t.Set("To", "2:5020/1043"); },
         {"Error     : C:\\KV\\INBOUND\\TESTFILE.TIC is not to us, continuing"}, Where::kInbound,
         Where::kInbound});
}

TEST_F(FailureRows, WrongPasswordGoesToBadFiles) {
  Check({"pw", [](FileEchoE2E& t) { t.Set("Pw", "GUESSED"); },
         {"Violation!: Bad Password - 2:5020/100 - ********",
          "Moved     : C:\\KV\\INBOUND\\TESTFILE.ZIP to BAD_FILES Area",
          "Moved     : C:\\KV\\INBOUND\\TESTFILE.TIC to BAD_FILES Area"},
         Where::kBadFiles, Where::kBadFiles});
  // The wrong password is masked in the log, not written out.
  EXPECT_EQ(sys.Log().find("GUESSED"), std::string::npos);
}

// With no bad-files area a TIC with a wrong password and its file stay in the inbound.
TEST_F(FailureRows, WrongPasswordWithoutBadFilesStays) {
  Check({"pw, no bad files", [](FileEchoE2E& t) {
           t.Set("Pw", "GUESSED");
           t.SetSystem([](SystemRecord& s) { s.SetUseBadFilesArea('N'); });
         },
         {"Violation!: Bad Password - 2:5020/100 - ********"}, Where::kInbound,
         Where::kInbound});
}

TEST_F(FailureRows, UnknownSenderWithNodeAddOff) {
  Check({"sneak", [](FileEchoE2E& t) {
           t.Set("From", "2:5020/777");
           // All system flags cleared; the expected log line shows that node adding is off, so an
           // unknown sender is refused.
           t.SetSystem([](SystemRecord& s) { s.SetSystemFlags(0); });
         },
         {"Player trying to sneak into game(Node Add Off) :2:5020/777"}, Where::kBadFiles,
         Where::kBadFiles});
}

// The point is a known node with its own password but may not add areas, so the unknown echo
// cannot be created and both files wait.
TEST_F(FailureRows, UnknownEchoThatCannotBeCreated) {
  Check({"create", [](FileEchoE2E& t) {
           t.Set("Area", "NO-SUCH-ECHO");
           t.Set("From", "2:5020/1042.1");
           t.Set("Pw", "POINTPW");
         },
         {"This Node is not Set Up for Auto Area Add : 2:5020/1042.1",
          "Error     : Failed to Create Area for TESTFILE.ZIP : NO-SUCH-ECHO"},
         Where::kInbound, Where::kInbound});
}

// The zone-1 node is known and its password is right, yet it may not send into NODELIST.
TEST_F(FailureRows, SenderNotAuthorizedForTheEcho) {
  Check({"auth", [](FileEchoE2E& t) {
           t.Set("Area", "NODELIST");
           t.Set("From", "1:234/100");
           t.Set("Pw", "ZONE1PW");
         },
         {"Violation : 1:234/100 is not authorized to echo into this area!",
          "Area,File : NODELIST, TESTFILE.ZIP"},
         Where::kBadFiles, Where::kBadFiles});
}

// A CRC that does not match the file keeps both for a later run, when a correct copy may have
// come.
TEST_F(FailureRows, CrcMismatchWaits) {
  Check({"crc", [](FileEchoE2E& t) { t.Set("CRC", "0BADC0DE"); },
         {"Error     : No match - CRC - TESTFILE.ZIP"}, Where::kInbound, Where::kInbound});
}

TEST_F(FailureRows, FileInTheTrashCan) {
  // The trash list names the file without its extension and still matches TESTFILE.ZIP.
  Check({"trash", [](FileEchoE2E& t) { t.sys.WriteDos("C:\\KV\\TRASHCAN.LST", "TESTFILE\r\n"); },
         {"Trash     : C:\\KV\\INBOUND\\TESTFILE.ZIP found in TrashCan File, No Import!",
          "Held      : TESTFILE.ZIP not imported, not forwarded"},
         Where::kInbound, Where::kInbound});
}

TEST_F(FailureRows, ImportRefusedByAnInactiveArea) {
  Check({"inactive", [](FileEchoE2E& t) {
           // The second area record is marked read-only; the expected log names it UTIL, the area
           // KV-UTIL imports into.
           std::vector<AreaRecord> areas = t.sys.Areas();
           areas[1].SetAreaFlags(areas[1].AreaFlags() | AreaRecord::kReadOnly);
           t.sys.WriteRecords(AreaRecord::kFileName, areas);
         },
         {"Error!    : Cannot import into inactive area: UTIL",
          "Held      : TESTFILE.ZIP not imported, not forwarded"},
         Where::kInbound, Where::kInbound});
}

}  // namespace
}  // namespace kv
