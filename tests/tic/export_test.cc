// Export of a received file to the downlinks of its echo: outbound TIC
// files byte for byte, queue entries, node, echo and run counters, unique
// TIC names, and the links that get nothing.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filebase/history.h"
#include "filebase/kvtxt.h"
#include "outbound_fixture.h"
#include "records/echo_record.h"
#include "support/dates.h"
#include "tic/export.h"
#include "tic/outbound_queue.h"
#include "tic/tic_record.h"
#include "tic/unique_name.h"

namespace kv {
namespace {

using testing::kOutNow;
using testing::OutboundTest;

// The inbound TIC the file came with. Only lines whose first word is
// exactly "Path" or "Seenby" travel on; the last line has no line end.
const char kInboundTic[] =
    "Area TESTECHO\r\n"
    "Origin 2:100/1\r\n"
    "From 2:200/1\r\n"
    "File NEWFILE.ZIP\r\n"
    "Path 2:100/1 1772700000 Wed Mar 04 20:20:00 2026 UTC\r\n"
    "Path 2:200/1 1772710000 Thu Mar 05\x07 06:26:40 2026 UTC\r\n"
    "PATH 9:9/9 1 upper case is not copied\r\n"
    "Seenby 2:100/1\r\n"
    "Seenby 2:200/40\r\n"
    "seenby 9:9/9\r\n"
    "Pw UPLINKPW\r\n"
    "Seenby 2:200/1";

class ExportTest : public OutboundTest {
 protected:
  void SetUp() override {
    OutboundTest::SetUp();
    ctx_.sys.SetAddresses(1, "1:100/10");
    ctx_.sys.SetAddresses(2, "3:300/10");
    queue_ = std::make_unique<BTTic>(ctx_, &stamper_);
    ctx_.outbound = queue_.get();

    echo_.SetEchoTag("TESTECHO");
    echo_.SetAkaUse(0, 1);
    echo_.SetAkaUse(1, 2);  // a further Seenby address; 3:300/10 is not used
    echo_.SetLink(0, FidoNode("2:200/1"), EchoRecord::kLinkUplink);  // the sender
    echo_.SetLink(1, FidoNode("2:200/20"), EchoRecord::kLinkMaySend);
    echo_.SetLink(2, FidoNode("2:200/30"), EchoRecord::kLinkMaySend);
    echo_.SetLink(3, FidoNode("2:200/40"), EchoRecord::kLinkManager | EchoRecord::kLinkMaySend);
    // Slot 4: a point stored as -1.
    echo_.SetLinkZone(4, 2);
    echo_.SetLinkNet(4, 200);
    echo_.SetLinkNode(4, 50);
    echo_.SetLinkPoint(4, -1);
    echo_.SetLinkFlags(4, EchoRecord::kLinkMaySend);

    tic_.SetTicPath("C:\\IN\\IN1.TIC");
    tic_.SetHoldDir("C:\\HOLD");
    tic_.SetAreaTag("TESTECHO");
    tic_.SetOriginAddr("2:100/1");
    tic_.SetFromAddr("2:200/1");
    tic_.SetFileName("NEWFILE.ZIP");
    tic_.SetReplacesName("OLDFILE.ZIP");
    tic_.SetCrcText("1A2B3C4D");
    tic_.seenby_excluded.set(3);  // "Seenby 2:200/40" names the manager link
    Touch("c/IN/IN1.TIC", kInboundTic);
    Touch("c/HOLD/NEWFILE.ZIP", std::string(5000, 'z'));  // 4 kilobytes

    desc_.AddLine("Line one");
    desc_.AddLine("Line two");
    desc_.AddLine("Line three");
    desc_.AddLine("Suffix line");

    NodeRecord n20 = Node("2:200/20", NodeRecord::kFilesAndTics);
    n20.SetNodeFlags2(NodeRecord::kTicToLdesc);
    n20.SetNodePassword("PW20");
    NodeRecord n30 = Node("2:200/30", NodeRecord::kPackBoth);
    n30.SetNodePassword("PW30");
    NodeRecord n40 = Node("2:200/40", NodeRecord::kFilesAndTics);
    NodeRecord n50 = Node("2:200/50", NodeRecord::kFilesOnly);
    NodeRecord n1 = Node("2:200/1", NodeRecord::kFilesAndTics);
    for (NodeRecord* n : {&n20, &n30, &n40, &n50, &n1}) n->SetStatsResetDay(Today());
    WriteNodes({n20, n30, n40, n50, n1});

    job_.tic = &tic_;
    job_.echo = &echo_;
    job_.desc = &desc_;
    job_.history = &history_;
    job_.from_tic = true;
    job_.suffix_appended = true;
  }

  static int32_t Today() { return JDate(kOutNow).day_number(); }
  const std::vector<TType>& Entries() { return queue_->entries(); }

  MsgIdStamper stamper_;
  std::unique_ptr<BTTic> queue_;
  EchoRecord echo_;
  TicRecord tic_;
  KvTxt desc_{&paths_, "C:\\FILEBASE"};
  HistoryRecord history_;
  ExportJob job_;
};

// Written by hand from the line table: To and Ldesc for a node that asks for
// them, the size of the forward copy, the inbound Path lines, our Path
// line, the inbound Seenby lines, the echo's links and our further address.
const char kTicFor20[] =
    "Area TESTECHO\r\n"
    "Origin 2:100/1\r\n"
    "From 2:200/10\r\n"
    "To 2:200/20\r\n"
    "File NEWFILE.ZIP\r\n"
    "Size 5000\r\n"
    "Replaces OLDFILE.ZIP\r\n"
    "Desc Line one\r\n"
    "Ldesc Line one\r\n"
    "Ldesc Line two\r\n"
    "Ldesc Line three\r\n"
    "CRC 1A2B3C4D\r\n"
    "Created by Kestova v1.0 file echo processor\r\n"
    "Path 2:100/1 1772700000 Wed Mar 04 20:20:00 2026 UTC\r\n"
    "Path 2:200/1 1772710000 Thu Mar 05 06:26:40 2026 UTC\r\n"
    "Path 2:200/10 1772719447 Thu Mar 05 09:04:07 2026 EST\r\n"
    "Seenby 2:100/1\r\n"
    "Seenby 2:200/40\r\n"
    "Seenby 2:200/1\r\n"
    "Seenby 2:200/20\r\n"
    "Seenby 2:200/30\r\n"
    "Seenby 2:200/50\r\n"
    "Seenby 1:100/10\r\n"
    "Pw PW20\r\n";

// A node without NodeFlags2 0x01: no To line, only the first description
// line.
const char kTicFor30[] =
    "Area TESTECHO\r\n"
    "Origin 2:100/1\r\n"
    "From 2:200/10\r\n"
    "File NEWFILE.ZIP\r\n"
    "Size 5000\r\n"
    "Replaces OLDFILE.ZIP\r\n"
    "Desc Line one\r\n"
    "CRC 1A2B3C4D\r\n"
    "Created by Kestova v1.0 file echo processor\r\n"
    "Path 2:100/1 1772700000 Wed Mar 04 20:20:00 2026 UTC\r\n"
    "Path 2:200/1 1772710000 Thu Mar 05 06:26:40 2026 UTC\r\n"
    "Path 2:200/10 1772719447 Thu Mar 05 09:04:07 2026 EST\r\n"
    "Seenby 2:100/1\r\n"
    "Seenby 2:200/40\r\n"
    "Seenby 2:200/1\r\n"
    "Seenby 2:200/20\r\n"
    "Seenby 2:200/30\r\n"
    "Seenby 2:200/50\r\n"
    "Seenby 1:100/10\r\n"
    "Pw PW30\r\n";

TEST_F(ExportTest, WritesGoldenTicsAndOneEntryPerDownlink) {
  ASSERT_TRUE(Export(ctx_, job_));

  EXPECT_EQ(Read("c/HOLD/KV361832.TIC"), kTicFor20);
  EXPECT_EQ(Read("c/HOLD/KV361833.TIC"), kTicFor30);
  // FILESONLY gets an entry but no TIC; the uplink sender and the link a
  // Seenby line names get nothing.
  EXPECT_FALSE(Exists("c/HOLD/KV361834.TIC"));

  const std::vector<TType>& e = Entries();
  ASSERT_EQ(e.size(), 3u);
  const char* dests[] = {"2:200/20", "2:200/30", "2:200/50"};
  const char* tics[] = {"KV361832.TIC", "KV361833.TIC", "KV361834.TIC"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(e[i].file_name, "NEWFILE.ZIP");
    EXPECT_EQ(e[i].our_address, "2:200/10");
    EXPECT_EQ(e[i].tic_name, tics[i]);
    EXPECT_EQ(e[i].dest_address, dests[i]);
    EXPECT_EQ(e[i].kill_sent, 1);
  }
  EXPECT_TRUE(Logged('-', "Sending to: 2:200/20"));
  EXPECT_TRUE(Logged('-', "Generating: C:\\HOLD\\KV361833.TIC for 2:200/30"));
  EXPECT_FALSE(Logged("Sending to: 2:200/50"));
  EXPECT_EQ(echo_.StoredLinkPoint(4), 0);  // -1 is written back as 0
}

TEST_F(ExportTest, DescriptionLinesByNodeFlagAndSuffix) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool suffix_appended;
    const char* block;  // from the Desc line to the CRC line
  } cases[] = {
      {"suffix appended", {"A", "B", "S"}, true, "Desc A\r\nLdesc A\r\nLdesc B\r\nCRC"},
      // A pass-through echo with a DescSuffix: import added nothing.
      {"no suffix appended", {"A", "B", "C"}, false,
       "Desc A\r\nLdesc A\r\nLdesc B\r\nLdesc C\r\nCRC"},
      {"two lines", {"A", "B"}, false, "Desc A\r\nCRC"},
      {"empty", {}, false, "Desc \r\nCRC"},
      {"control characters", {"A\x01", "B", "C\x1b"}, false,
       "Desc A\r\nLdesc A\r\nLdesc B\r\nLdesc C\r\nCRC"},
  };
  // Only 2:200/20 asks for Ldesc lines.
  echo_.ClearLink(2);
  echo_.ClearLink(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(P("c/HOLD/KV361832.TIC"));
    desc_.Clear();
    for (const std::string& l : c.lines) desc_.AddLine(l);
    job_.suffix_appended = c.suffix_appended;
    ASSERT_TRUE(Export(ctx_, job_));
    std::string tic = Read("c/HOLD/KV361832.TIC");
    size_t from = tic.find("Desc ");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(tic.substr(from, tic.find("CRC") + 3 - from), c.block);
  }
}

TEST_F(ExportTest, HatchedFileCarriesItsSenderAsSeenby) {
  job_.from_tic = false;
  tic_.SetTicPath("");
  tic_.SetFromAddr("2:200/10");
  ASSERT_TRUE(Export(ctx_, job_));
  std::string tic = Read("c/HOLD/KV361833.TIC");
  EXPECT_EQ(tic.find("Path 2:100/1"), std::string::npos);
  EXPECT_NE(tic.find("Path 2:200/10 1772719447 Thu Mar 05 09:04:07 2026 EST\r\n"
                     "Seenby 2:200/10\r\n"
                     "Seenby 2:200/1\r\n"
                     "Seenby 2:200/20\r\n"),
            std::string::npos)
      << tic;
  EXPECT_EQ(Entries().size(), 3u);
}

TEST_F(ExportTest, CountersOfNodesEchoRunAndHistory) {
  echo_.ClearLink(4);
  std::vector<NodeRecord> nodes = ReadNodes();
  // 2:200/20 was last counted yesterday: today's counters start again.
  nodes[0].SetStatsResetDay(Today() - 1);
  nodes[0].SetKBytesToday(50);
  nodes[0].SetFilesToday(3);
  nodes[0].SetKBytesSent(100);
  nodes[0].SetFilesSent(10);
  nodes[0].SetKBytesSent2(7);
  nodes[0].SetFilesSent2(1);
  // 2:200/30 already sent today, close to the limit of its 16-bit counter.
  nodes[1].SetKBytesToday(32766);
  nodes[1].SetFilesToday(5);
  WriteNodes(nodes);
  echo_.SetEchoFilesOut(2);
  echo_.SetEchoKBytesOut(20);
  history_.SetHisSentCount(7);

  ASSERT_TRUE(Export(ctx_, job_));
  nodes = ReadNodes();
  EXPECT_EQ(nodes[0].StatsResetDay(), Today());
  EXPECT_EQ(nodes[0].KBytesToday(), 4);
  EXPECT_EQ(nodes[0].FilesToday(), 1);
  EXPECT_EQ(nodes[0].KBytesSent(), 104);
  EXPECT_EQ(nodes[0].FilesSent(), 11);
  EXPECT_EQ(nodes[0].KBytesSent2(), 11);
  EXPECT_EQ(nodes[0].FilesSent2(), 2);
  EXPECT_EQ(nodes[1].KBytesToday(), 32767);  // saturates, never wraps
  EXPECT_EQ(nodes[1].FilesToday(), 6);
  EXPECT_EQ(nodes[2].FilesSent(), 0);  // the link a Seenby line names
  EXPECT_EQ(nodes[4].FilesSent(), 0);  // the sender
  EXPECT_EQ(echo_.EchoFilesOut(), 4);
  EXPECT_EQ(echo_.EchoKBytesOut(), 28);
  EXPECT_EQ(stats_.counters[KVStat::kEchoFilesOut], 2);
  EXPECT_EQ(stats_.counters[KVStat::kEchoKBytesOut], 8);
  EXPECT_EQ(history_.HisSentCount(), 9);

  // A file under 1024 bytes: no node kilobytes, one for the echo and the run.
  Touch("c/HOLD/NEWFILE.ZIP", std::string(500, 'z'));
  history_.SetHisSentCount(65535);
  ASSERT_TRUE(Export(ctx_, job_));
  nodes = ReadNodes();
  EXPECT_EQ(nodes[0].KBytesSent(), 104);
  EXPECT_EQ(nodes[0].FilesSent(), 12);
  EXPECT_EQ(echo_.EchoKBytesOut(), 30);
  EXPECT_EQ(stats_.counters[KVStat::kEchoKBytesOut], 10);
  EXPECT_EQ(history_.HisSentCount(), 65535);
}

TEST_F(ExportTest, MissingForwardCopyChangesNoCounter) {
  std::filesystem::remove(P("c/HOLD/NEWFILE.ZIP"));
  const std::string before = Read("NODES.DAT");
  ASSERT_TRUE(Export(ctx_, job_));
  EXPECT_EQ(Read("NODES.DAT"), before);
  EXPECT_EQ(echo_.EchoFilesOut(), 0);
  EXPECT_EQ(echo_.EchoKBytesOut(), 0);
  EXPECT_EQ(stats_.counters[KVStat::kEchoFilesOut], 0);
  EXPECT_EQ(history_.HisSentCount(), 0);
  // The entries and TICs are made all the same, without a size.
  EXPECT_EQ(Entries().size(), 3u);
  std::string without_size = kTicFor20;
  without_size.erase(without_size.find("Size 5000\r\n"), 11);
  EXPECT_EQ(Read("c/HOLD/KV361832.TIC"), without_size);
}

TEST_F(ExportTest, SenderNeverGetsItsOwnFile) {
  // The sender is a downlink of the echo, and spells its address its own way.
  for (const char* from : {"2:200/20", "2:200/20.0", "2:200/20@fidonet"}) {
    SCOPED_TRACE(from);
    tic_.SetFromAddr(from);
    BTTic q(ctx_, &stamper_);
    job_.outbound = &q;
    ASSERT_TRUE(Export(ctx_, job_));
    for (const TType& e : q.entries()) EXPECT_NE(e.dest_address, "2:200/20");
    // The uplink is listed now; the sender is not.
    std::string tic = Read("c/HOLD/KV361832.TIC");
    EXPECT_NE(tic.find("Seenby 2:200/1\r\nSeenby 2:200/30\r\n"), std::string::npos) << tic;
    std::filesystem::remove(P("c/HOLD/KV361832.TIC"));
    std::filesystem::remove(P("c/HOLD/KV361833.TIC"));
  }
  EXPECT_EQ(ReadNodes()[0].FilesSent(), 0);
}

TEST_F(ExportTest, LinkWithoutNodeRecordIsSkipped) {
  echo_.SetLink(5, FidoNode("2:200/60"), EchoRecord::kLinkMaySend);
  ASSERT_TRUE(Export(ctx_, job_));
  EXPECT_TRUE(Logged('!', "Skipped   : No node record for 2:200/60, NEWFILE.ZIP not sent"));
  ASSERT_EQ(Entries().size(), 3u);
  EXPECT_EQ(Entries().back().dest_address, "2:200/50");
}

TEST_F(ExportTest, AltAddressIsTheDestination) {
  std::vector<NodeRecord> nodes = ReadNodes();
  nodes[0].SetAltAddress("2:200/21");
  WriteNodes(nodes);
  ASSERT_TRUE(Export(ctx_, job_));
  EXPECT_EQ(Entries()[0].dest_address, "2:200/21");
  EXPECT_NE(Read("c/HOLD/KV361832.TIC").find("To 2:200/21\r\n"), std::string::npos);
}

TEST_F(ExportTest, OurAddressFallsBackWithAWarning) {
  struct Case {
    std::vector<uint8_t> aka_use;  // bytes 0, 1, 2
    const char* from;
    bool warned;
  } cases[] = {
      {{2, 1, 0}, "2:200/10", false},  // the later 1 wins; 2:200/10 is a Seenby
      {{0, 2, 0}, "1:100/10", true},
      {{0, 0, 0}, "2:200/10", true},
  };
  echo_.ClearLink(2);
  echo_.ClearLink(4);
  for (const Case& c : cases) {
    std::filesystem::remove(P("KV.LOG"));
    std::filesystem::remove(P("c/HOLD/KV361832.TIC"));
    for (size_t i = 0; i < 3; ++i) echo_.SetAkaUse(i, c.aka_use[i]);
    EchoAddress ours = OurEchoAddress(ctx_.sys, echo_);
    ASSERT_TRUE(Export(ctx_, job_));
    std::string tic = Read("c/HOLD/KV361832.TIC");
    if (c.aka_use[1] == 1) {
      EXPECT_EQ(ours.text, "1:100/10");
      EXPECT_NE(tic.find("From 1:100/10\r\n"), std::string::npos);
      EXPECT_NE(tic.find("Seenby 2:200/10\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(ours.text, c.from);
      EXPECT_NE(tic.find(std::string("From ") + c.from + "\r\n"), std::string::npos);
    }
    EXPECT_EQ(Logged('*', std::string("Warning   : No AKA for TESTECHO, using ") + c.from),
              c.warned)
        << LogText();
  }
}

TEST_F(ExportTest, TicThatCannotBeCreatedStopsTheExport) {
  env_.FailOpen(P("c/HOLD/KV361833.TIC"));
  EXPECT_FALSE(Export(ctx_, job_));
  EXPECT_TRUE(Logged('#', "Error!    : Could not open C:\\HOLD\\KV361833.TIC, Exiting"));
  // The first link's entry stays; the rest get nothing.
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_EQ(Entries()[0].dest_address, "2:200/20");
}

TEST_F(ExportTest, UnreadableInboundTicSendsNothing) {
  std::filesystem::remove(P("c/IN/IN1.TIC"));
  const std::string before = Read("NODES.DAT");
  EXPECT_FALSE(Export(ctx_, job_));
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Read("NODES.DAT"), before);
  EXPECT_EQ(echo_.EchoFilesOut(), 0);
}

TEST_F(ExportTest, EchoThatKeepsItsFilesQueuesWithoutKillSent) {
  echo_.SetEchoFlags(EchoRecord::kNoKillSent);
  ASSERT_TRUE(Export(ctx_, job_));
  for (const TType& e : Entries()) EXPECT_EQ(e.kill_sent, 0);
}

TEST(UniqueNameTest, NamesFromTheTime) {
  struct Case {
    int64_t t;
    const char* tic;
    const char* plain;
  } cases[] = {
      {kOutNow, "KV361832.TIC", "KV036183"},          // low 36183, high 27049
      {0x69A90005, "KV000527.TIC", "KV000005"},       // low 5: four digits at least
      {0x69A9FFFF, "KV655352.TIC", "KV065535"},
      {0x0001000A, "KV001001.TIC", "KV000010"},       // high 1: "01"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniqueNameFromTime(c.t, UniqueForm::kTic), c.tic);
    EXPECT_EQ(UniqueNameFromTime(c.t, UniqueForm::kExtensionless), c.plain);
  }
}

TEST_F(ExportTest, UniqueNamesTakeTheNextFreeNumberWithoutWaiting) {
  Touch("c/HOLD/KV361832.TIC");
  Touch("c/HOLD/kv361833.tic");  // case does not matter
  EXPECT_EQ(UniqueName(ctx_, UniqueForm::kTic), "C:\\HOLD\\KV361834.TIC");
  EXPECT_EQ(UniqueName(ctx_, UniqueForm::kExtensionless), "C:\\HOLD\\KV036183");
  Touch("c/HOLD/KV036183.ZIP");
  EXPECT_EQ(UniqueName(ctx_, UniqueForm::kExtensionless, ".ZIP"), "C:\\HOLD\\KV036184");
  EXPECT_EQ(env_.NowSeconds(), kOutNow);  // the clock was never waited for

  // Many files to two downlinks within one second.
  echo_.ClearLink(4);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Export(ctx_, job_));
  std::set<std::string> names;
  for (const TType& e : Entries()) names.insert(e.tic_name);
  EXPECT_EQ(names.size(), 100u);
}

}  // namespace
}  // namespace kv
