// A BinkleyTerm-style outbound end to end: the sample system with its [bso]
// table, a pass-through TIC forwarded to nodes of every TIC mode and
// flavour (a node of our zone, a zone-1 node, a point), the driver run with
// QUI ECH on a stopped clock, and the flow files, packets, KVTICOUT.DAT and
// the pass-through directory read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "filebase/crc.h"
#include "netmail/netmail_header.h"
#include "netmail/packet.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"
#include "tic/outbound_queue.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TestSystem;

// Thursday 5 March 2026, 09:04:07 EST.
constexpr int64_t kNow = 1772719447;
constexpr char kFile[] = "A transit note that every downlink of the echo gets.\r\n";

// Nodes beside the sample's, one for each TIC mode and flavour of our zone.
constexpr char kMoreNodes[] = R"(
[[node]]
NodeAddress = '2:5020/201'
NodePassword = 'PW201'
GroupAccess = [1]
TicMode = 'FILESONLY'
NodeFlavour = 'normal'

[[node]]
NodeAddress = '2:5020/202'
NodePassword = 'PW202'
GroupAccess = [1]
TicMode = 'PACKTICS'
PackArchiver = 'ZIP'
NodeFlavour = 'crash'

[[node]]
NodeAddress = '2:5020/203'
NodePassword = 'PW203'
GroupAccess = [1]
TicMode = 'FILESANDTICS'
NodeFlavour = 'hold'

[[node]]
NodeAddress = '2:5020/204'
NodePassword = 'PW204'
GroupAccess = [1]
TicMode = 'PACKFILESONLY'
PackArchiver = 'ZIP'
NodeFlavour = 'direct'

[[node]]
NodeAddress = '2:5020/205'
NodePassword = 'PW205'
GroupAccess = [1]
TicMode = 'PACKBOTH'
PackArchiver = 'ZIP'
NodeFlavour = 'immediate'
)";

class BsoE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::BinaryPath("bin/PKZIP"))) << "the packing nodes need PKZIP";
    sys.CopySampleFiles();
    ASSERT_EQ(sys.Setup(TestSystem::SampleBsoConfig() + kMoreNodes), "");
    env.SetNowSeconds(kNow);
    // The point takes files and TICs, hold-direct; 1:234/100 stays PACKBOTH
    // and crash.
    std::vector<NodeRecord> nodes = sys.Nodes();
    for (NodeRecord& n : nodes) {
      if (n.NodeAddress() == "2:5020/1042.1") {
        n.SetTicMode(NodeRecord::kFilesAndTics);
        n.SetNodeFlavour(NodeRecord::kHoldDirect);
      }
    }
    sys.WriteRecords(NodeRecord::kFileName, nodes);
    // FIDO-PASS (a pass-through echo) goes to every node.
    std::vector<EchoRecord> echoes = sys.Echoes();
    EchoRecord& pass = echoes[3];
    ASSERT_EQ(pass.EchoTag(), "FIDO-PASS");
    const char* links[] = {"2:5020/1042.1", "1:234/100", "2:5020/201", "2:5020/202",
                           "2:5020/203",    "2:5020/204", "2:5020/205"};
    for (size_t i = 0; i < std::size(links); ++i) pass.SetLink(i + 1, FidoNode(links[i]), 0);
    sys.WriteRecords(EchoRecord::kFileName, echoes);
  }

  void DropTic(const std::string& name = "HUB00001.TIC") {
    std::string tic;
    for (const std::string& l :
         {std::string("Area FIDO-PASS"), std::string("Origin 2:5020/7"),
          std::string("From 2:5020/100"), std::string("To 2:5020/1042"),
          std::string("File PASSNOTE.TXT"), std::string("Desc Transit note"),
          "Crc " + Hex(Crc32(kFile)), std::string("Seenby 2:5020/100"),
          std::string("Pw HUBPASS")}) {
      tic += l + "\r\n";
    }
    sys.WriteDos("C:\\KV\\INBOUND\\" + name, tic);
    sys.WriteDos("C:\\KV\\INBOUND\\PASSNOTE.TXT", kFile);
  }
  static std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
  }

  test::RunResult Run(const std::vector<std::string>& args) {
    test::RunResult r = sys.RunInProcess(args, &env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }
  std::string Out(const std::string& rel) { return sys.ReadFile("outbound" + rel); }
  std::string Pass(const std::string& name) { return *sys.Host("C:\\KV\\PASSTHRU\\" + name); }
  bool InPass(const std::string& name) { return fs::exists(Pass(name)); }
  // Every file below the outbound directories, relative to the system.
  std::vector<std::string> OutboundFiles() {
    std::vector<std::string> out;
    for (const auto& top : fs::directory_iterator(sys.dir())) {
      if (top.path().filename().string().rfind("outbound", 0) != 0) continue;
      for (const auto& e : fs::recursive_directory_iterator(top.path())) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), sys.dir()).string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Archive of a node in the pass-through directory, as the flow line names it.
  std::string Archive(const std::string& node) {
    return "^" + Pass(BTTic::ArchiveBaseName(FidoNode("2:5020/1042"), FidoNode(node)) + ".ZAC");
  }
  // The flow file's lines; a TIC line is checked to name a TIC in `dir` (the
  // pass-through directory when empty) for `password` with the file's name
  // and size (`file_lines`; PASSNOTE.TXT's when empty), and comes back as
  // "^TIC".
  std::vector<std::string> Lines(const std::string& rel, const std::string& password = "",
                                 std::string file_lines = "", std::string dir = "") {
    if (file_lines.empty()) {
      file_lines = "File PASSNOTE.TXT\r\nSize " + std::to_string(sizeof kFile - 1) + "\r\n";
    }
    if (dir.empty()) dir = fs::path(Pass("PASSNOTE.TXT")).parent_path().string();
    std::vector<std::string> out;
    const std::string text = sys.ReadFile(rel);
    EXPECT_FALSE(text.empty()) << rel;
    EXPECT_EQ(text.back(), '\n') << rel;
    static const std::regex kTicLine(R"(\^(.*/KV\d{6}\.TIC))");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      std::smatch m;
      if (std::regex_match(line, m, kTicLine)) {
        const std::string tic = test::ReadFileOrEmpty(m[1]);
        EXPECT_EQ(fs::path(m[1].str()).parent_path().string(), dir);
        EXPECT_NE(tic.find("\r\nPw " + password + "\r\n"), std::string::npos) << tic;
        EXPECT_NE(tic.find(file_lines), std::string::npos) << tic;
        line = "^TIC";
      }
      out.push_back(line);
    }
    return out;
  }

  TestSystem sys;
  FaultEnv env;
};

using Lines_ = std::vector<std::string>;

TEST_F(BsoE2E, EveryModeAndFlavourGetsItsFlowLines) {
  DropTic();
  Run({"QUI", "ECH"});
  const std::string file = Pass("PASSNOTE.TXT");
  EXPECT_EQ(test::ReadFileOrEmpty(file), kFile);

  struct Case {
    const char* flow;
    const char* password;  // of the TIC listed, if any
    Lines_ lines;
  };
  const Case cases[] = {
      {"outbound/139c00c9.flo", "", {file}},                                 // FILESONLY normal
      {"outbound/139c00ca.clo", "", {file, Archive("2:5020/202")}},          // PACKTICS crash
      {"outbound/139c00cb.hlo", "PW203", {file, "^TIC"}},                    // FILESANDTICS hold
      {"outbound/139c00cc.dlo", "", {Archive("2:5020/204")}},                // PACKFILESONLY direct
      {"outbound/139c00cd.ilo", "", {Archive("2:5020/205")}},                // PACKBOTH immediate
      {"outbound.001/00ea0064.clo", "", {Archive("1:234/100")}},             // zone 1, PACKBOTH crash
      {"outbound/139c0412.pnt/00000001.hlo", "POINTPW", {file, "^TIC"}},     // point, hold-direct
  };
  std::vector<std::string> want_files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow);
    EXPECT_EQ(Lines(c.flow, c.password), c.lines);
    want_files.push_back(c.flow);
    for (const std::string& l : c.lines) {
      if (l[0] == '^' && l != "^TIC") {
        EXPECT_TRUE(fs::exists(l.substr(1))) << l;
      }
    }
  }
  // Nothing else: no lock left, no packet, no stored message, nothing waits.
  std::sort(want_files.begin(), want_files.end());
  EXPECT_EQ(OutboundFiles(), want_files);
  EXPECT_TRUE(sys.ListDos("C:\\KV\\NETMAIL").empty());
  EXPECT_FALSE(fs::exists(sys.Path("KVTICOUT.DAT")));
  EXPECT_NE(sys.Log().find("Outbound  : To: 1:234/100 - outbound.001/00ea0064.clo"),
            std::string::npos);

  // A second run appends: the lines of the first stay as they are.
  const std::string before = Out("/139c00c9.flo");
  DropTic("HUB00002.TIC");
  env.AdvanceMicros(3600 * 1000000LL);
  Run({"QUI", "ECH"});
  EXPECT_EQ(Out("/139c00c9.flo"), before + file + "\n");
}

TEST_F(BsoE2E, ANodeTheMailerHoldsWaitsForTheNextRun) {
  sys.WriteFile("outbound/139c00cb.bsy", "31337\n");
  DropTic();
  Run({"QUI", "ECH"});
  // Its entry waits; the others go out; the mailer's lock stays its own.
  EXPECT_FALSE(fs::exists(sys.Path("outbound/139c00cb.hlo")));
  EXPECT_EQ(sys.ReadFile("outbound/139c00cb.bsy"), "31337\n");
  EXPECT_TRUE(fs::exists(sys.Path("outbound/139c00c9.flo")));
  EXPECT_EQ(sys.ReadFile("KVTICOUT.DAT").size(), 72u);
  const std::string log = sys.Log();
  EXPECT_NE(log.find("Busy      : Outbound of 2:5020/203 is held by the mailer"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Saved     : 1 Outbound Entries for 2:5020/203 in KVTICOUT.DAT"),
            std::string::npos);

  // Still held at the next run: nothing is lost, the cleanup keeps its files.
  env.AdvanceMicros(600 * 1000000LL);
  Run({"QUI", "ECH"});
  EXPECT_FALSE(fs::exists(sys.Path("outbound/139c00cb.hlo")));
  EXPECT_EQ(sys.ReadFile("KVTICOUT.DAT").size(), 72u);
  EXPECT_TRUE(InPass("PASSNOTE.TXT"));

  // Free again: the next run writes its lines.
  fs::remove(sys.Path("outbound/139c00cb.bsy"));
  env.AdvanceMicros(600 * 1000000LL);
  Run({"QUI", "ECH"});
  EXPECT_EQ(Lines("outbound/139c00cb.hlo", "PW203"), (Lines_{Pass("PASSNOTE.TXT"), "^TIC"}));
  EXPECT_FALSE(fs::exists(sys.Path("KVTICOUT.DAT")));
  EXPECT_FALSE(fs::exists(sys.Path("outbound/139c00cb.bsy")));
}

// binkd marks a sent line by overwriting its first character with '~'.
void MarkSent(const std::string& path) {
  std::string text = test::ReadFileOrEmpty(path);
  size_t pos = 0;
  while (pos < text.size()) {
    text[pos] = '~';
    pos = text.find('\n', pos) + 1;
    if (pos == 0) break;
  }
  ASSERT_TRUE(test::WriteFileAll(path, text));
}

TEST_F(BsoE2E, TheCleanupKeepsWhatAnUnsentLineNames) {
  DropTic();
  Run({"QUI", "ECH"});
  const std::vector<std::string> held_before = sys.ListDos("C:\\KV\\PASSTHRU");
  ASSERT_EQ(held_before.size(), 7u);  // the file, two TICs, four archives

  // Nothing sent yet: the next run's cleanup deletes nothing.
  auto again = [&] {
    env.AdvanceMicros(600 * 1000000LL);
    Run({"QUI", "ECH"});
  };
  again();
  EXPECT_EQ(sys.ListDos("C:\\KV\\PASSTHRU"), held_before);

  // All sent but the point's: only its lines keep their files.
  for (const std::string& rel : OutboundFiles()) {
    if (rel.find(".pnt/") == std::string::npos) MarkSent(sys.Path(rel));
  }
  again();
  const std::vector<std::string> point_lines = Lines("outbound/139c0412.pnt/00000001.hlo", "POINTPW");
  std::vector<std::string> held = sys.ListDos("C:\\KV\\PASSTHRU");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(Lines_({Pass(held[1]), "^TIC"}), point_lines);
  EXPECT_EQ(held[1], "PASSNOTE.TXT");

  // The point's lines sent too, but the mailer is in a session with it.
  MarkSent(sys.Path("outbound/139c0412.pnt/00000001.hlo"));
  sys.WriteFile("outbound/139c0412.pnt/00000001.bsy", "1\n");
  again();
  EXPECT_EQ(sys.ListDos("C:\\KV\\PASSTHRU"), held);

  // Session over: nothing names the files any more.
  fs::remove(sys.Path("outbound/139c0412.pnt/00000001.bsy"));
  again();
  EXPECT_TRUE(sys.ListDos("C:\\KV\\PASSTHRU").empty());
  EXPECT_NE(sys.Log().find("Removed   : PASSNOTE.TXT from Outbound Que"), std::string::npos);
}

// Area-manager replies go into the requester's netmail packet; our address
// in its zone is the packet's origin.
TEST_F(BsoE2E, AreaManagerRepliesGoIntoTheNodesPacket) {
  struct Ask {
    std::string from, to, user, password, packet;
    int point;
  };
  const Ask asks[] = {
      {"1:234/100", "1:234/56", "Lee Downlink", "zone1pw", "outbound.001/00ea0064.cut", 0},
      {"2:5020/1042", "2:5020/1042", "Pat Point", "POINTPW", "outbound/139c0412.pnt/00000001.dut", 1},
  };
  int number = 1;
  for (const Ask& a : asks) {
    netmail_header h;
    h.SetFromUser(a.user);
    h.SetToUser("FileMgr");
    h.SetSubject(a.password);
    h.SetDateTime("01 Mar 26  10:00:00");
    h.SetOrig(FidoNode(a.from), PointConvention::kRealPoints);
    h.SetDest(FidoNode(a.to), PointConvention::kRealPoints);
    h.SetOrigPoint(static_cast<int16_t>(a.point));
    h.SetAttribute(kMsgPrivate | kMsgLocal);
    std::string m(h.bytes());
    m += "\x01INTL " + a.to + " " + a.from + "\r";
    if (a.point != 0) m += "\x01" "FMPT " + std::to_string(a.point) + "\r";
    m += "-NODELIST\r%LINKED\r---\r";
    sys.WriteDos("C:\\KV\\NETMAIL\\" + std::to_string(number++) + ".MSG", m);
  }
  Run({"QUI", "MGR"});
  // The requests are answered and gone; nothing is stored for the mailer.
  EXPECT_TRUE(sys.ListDos("C:\\KV\\NETMAIL").empty()) << sys.Log();

  for (const Ask& a : asks) {
    SCOPED_TRACE(a.packet);
    const std::string pkt = sys.ReadFile(a.packet);
    PacketHeader h;
    ASSERT_TRUE(h.Decode(pkt));
    const FidoNode ours(a.to), dest(a.from);
    EXPECT_EQ(h.PacketType(), 2);
    EXPECT_EQ(h.OrigZone(), ours.zone());
    EXPECT_EQ(h.OrigNet(), ours.net());
    EXPECT_EQ(h.OrigNode(), ours.node());
    EXPECT_EQ(h.DestZone(), dest.zone());
    EXPECT_EQ(h.DestNet(), dest.net());
    EXPECT_EQ(h.DestNode(), dest.node());
    EXPECT_EQ(h.DestPoint(), a.point);
    ASSERT_GE(pkt.size(), PacketHeader::kSize + 2);
    EXPECT_EQ(pkt.substr(pkt.size() - 2), std::string(2, '\0'));
    // The messages one after the other: the results, the QUERY report that
    // follows a change of links, the LINKED report.
    std::vector<std::string> subjects;
    size_t p = PacketHeader::kSize;
    while (p + 2 < pkt.size()) {
      ASSERT_EQ(pkt[p], 2);
      EXPECT_EQ(static_cast<uint8_t>(pkt[p + 10]) & 0x80, 0) << "kill/sent stays home";
      size_t q = p + PackedMessage::kHeaderSize;
      std::vector<std::string> texts;
      for (int i = 0; i < 5; ++i) {
        size_t z = pkt.find('\0', q);
        ASSERT_NE(z, std::string::npos);
        texts.push_back(pkt.substr(q, z - q));
        q = z + 1;
      }
      EXPECT_EQ(texts[1], a.user);
      EXPECT_EQ(texts[2], "Sam Sysop");
      subjects.push_back(texts[3]);
      EXPECT_NE(texts[4].find("\x01INTL " + FidoNode(dest.zone(), dest.net(), dest.node(),
                                                       static_cast<int16_t>(a.point), true)
                                                  .text() +
                              " " + ours.text() + "\r"),
                std::string::npos)
          << texts[4];
      p = q;
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"Kestova FileMgr Results", "FileMgr Result",
                                                  "FileMgr Result"}));
  }
}

// A resend: the copy and a new TIC go into the node's flow file, file
// first, whether or not both paths fit one attach subject; the results
// reply goes into its packet.
class BsoResendE2E : public BsoE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(BsoResendE2E, TheFileAndItsTicAreListedInOrder) {
  const std::string pass = GetParam();
  ASSERT_TRUE(test::WriteFileAll(*sys.Host(pass + "\\X"), ""));
  fs::remove(*sys.Host(pass + "\\X"));
  SystemRecord s = sys.System();
  s.SetPassThruDir(pass);
  sys.WriteFile("SYSINFO.DAT", std::string(reinterpret_cast<const char*>(s.raw.data()),
                                           SystemRecord::kSize));
  // The demonstration's file arrives in UTIL; what the echo sent is gone.
  for (const char* name : {"HUB00001.TIC", "KVNEWS.TXT"}) {
    sys.WriteDos(std::string("C:\\KV\\INBOUND\\") + name,
                 test::ReadFileOrEmpty(test::SourcePath("examples/demo-inbound/") + name));
  }
  Run({"QUI", "ECH"});
  ASSERT_FALSE(sys.ReadDos("D:\\FILES\\UTIL\\KVNEWS.TXT").empty()) << sys.Log();
  for (const std::string& rel : OutboundFiles()) fs::remove(sys.Path(rel));
  for (const std::string& n : sys.ListDos(pass)) fs::remove(*sys.Host(pass + "\\" + n));

  netmail_header h;
  h.SetFromUser("Lee Downlink");
  h.SetToUser("FileMgr");
  h.SetSubject("ZONE1PW");
  h.SetOrig(FidoNode("1:234/100"), PointConvention::kRealPoints);
  h.SetDest(FidoNode("1:234/56"), PointConvention::kRealPoints);
  sys.WriteDos("C:\\KV\\NETMAIL\\1.MSG",
               std::string(h.bytes()) + "\x01INTL 1:234/56 1:234/100\r%RESEND KVNEWS.TXT\r");
  env.AdvanceMicros(60 * 1000000LL);
  Run({"QUI", "MGR"});
  const std::string copy = *sys.Host(pass + "\\KVNEWS.TXT");
  const std::string news =
      test::ReadFileOrEmpty(test::SourcePath("examples/demo-inbound/KVNEWS.TXT"));
  EXPECT_EQ(test::ReadFileOrEmpty(copy), news);
  EXPECT_EQ(Lines("outbound.001/00ea0064.clo", "ZONE1PW",
                  "File KVNEWS.TXT\r\nSize " + std::to_string(news.size()) + "\r\n",
                  fs::path(copy).parent_path().string()),
            (Lines_{copy, "^TIC"}));
  EXPECT_NE(sys.ReadFile("outbound.001/00ea0064.cut").find("Resending         : KVNEWS.TXT\r"),
            std::string::npos);
  EXPECT_TRUE(sys.ListDos("C:\\KV\\NETMAIL").empty());
}

INSTANTIATE_TEST_SUITE_P(PassThruDirs, BsoResendE2E,
                         ::testing::Values("C:\\KV\\PASSTHRU",
                                           // Too long for both paths in one subject.
                                           "C:\\KV\\PASSTHRU\\OUTBOUND\\RESEND"));

}  // namespace
}  // namespace kv
