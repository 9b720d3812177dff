// The BinkleyTerm-style outbound: names of a node's files by zone, point and
// flavour, the node lock, flow lines appended and never rewritten, netmail
// packets made and appended to, and the scan of every flow file.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/bso.h"
#include "netmail/netmail_header.h"
#include "platform/file_lock.h"
#include "platform/platform_fixture.h"
#include "support/dates.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using testing::TempDirTest;

class BsoTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("outb");
    settings_.enabled = true;
    settings_.outbound = P("outb");
  }
  BsoOutbound Outbound() const { return BsoOutbound(settings_, 2); }

  BsoSettings settings_;
  FaultEnv env_;
};

TEST_F(BsoTest, NamesFollowZonePointAndFlavour) {
  settings_.zone_outbounds[3] = P("zone3");
  struct Case {
    const char* address;
    int flavour;
    const char* flow;    // relative to the scratch directory
    const char* packet;
    const char* shown;   // the flow file as log lines show it
  };
  const Case cases[] = {
      // Our zone: the outbound itself; net and node in lower-case hex.
      {"2:5020/1042", kFlavourNormal, "outb/139c0412.flo", "outb/139c0412.out", "outb/139c0412.flo"},
      {"2:5020/1042", kFlavourCrash, "outb/139c0412.clo", "outb/139c0412.cut", "outb/139c0412.clo"},
      {"2:5020/1042", kFlavourHold, "outb/139c0412.hlo", "outb/139c0412.hut", "outb/139c0412.hlo"},
      {"2:5020/1042", kFlavourDirect, "outb/139c0412.dlo", "outb/139c0412.dut", "outb/139c0412.dlo"},
      {"2:5020/1042", kFlavourImmediate, "outb/139c0412.ilo", "outb/139c0412.iut", "outb/139c0412.ilo"},
      // The mixed flavours go as their stronger part; unknown codes as normal.
      {"2:5020/1042", kFlavourCrashDirect, "outb/139c0412.clo", "outb/139c0412.cut", "outb/139c0412.clo"},
      {"2:5020/1042", kFlavourHoldDirect, "outb/139c0412.hlo", "outb/139c0412.hut", "outb/139c0412.hlo"},
      {"2:5020/1042", 0, "outb/139c0412.flo", "outb/139c0412.out", "outb/139c0412.flo"},
      {"2:5020/1042", -1, "outb/139c0412.flo", "outb/139c0412.out", "outb/139c0412.flo"},
      // Another zone: "outb.zzz" in three hex digits, unless configured.
      {"1:234/100", kFlavourCrash, "outb.001/00ea0064.clo", "outb.001/00ea0064.cut", "outb.001/00ea0064.clo"},
      {"21:1/100", kFlavourNormal, "outb.015/00010064.flo", "outb.015/00010064.out", "outb.015/00010064.flo"},
      {"3:10/2", kFlavourNormal, "zone3/000a0002.flo", "zone3/000a0002.out", "zone3/000a0002.flo"},
      // Points: the node's ".pnt" directory, the point in eight digits.
      {"2:5020/1042.1", kFlavourDirect, "outb/139c0412.pnt/00000001.dlo", "outb/139c0412.pnt/00000001.dut", "outb/139c0412.pnt/00000001.dlo"},
      {"1:234/100.300", kFlavourNormal, "outb.001/00ea0064.pnt/0000012c.flo", "outb.001/00ea0064.pnt/0000012c.out", "outb.001/00ea0064.pnt/0000012c.flo"},
  };
  const BsoOutbound out = Outbound();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " flavour " + std::to_string(c.flavour));
    std::optional<BsoPlace> p = out.PlaceOf(FidoNode(c.address));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->File(p->FlowExt(c.flavour)), P(c.flow));
    EXPECT_EQ(p->File(p->PacketExt(c.flavour)), P(c.packet));
    EXPECT_EQ(p->Shown(p->FlowExt(c.flavour)), c.shown);
    const std::string flow(c.flow);
    EXPECT_EQ(p->BusyPath(), P(flow.substr(0, flow.size() - 3) + "bsy"));
  }
  // The default zone set apart from our main address.
  settings_.default_zone = 1;
  EXPECT_EQ(Outbound().PlaceOf(FidoNode("1:234/100"))->dir, P("outb"));
  EXPECT_EQ(Outbound().PlaceOf(FidoNode("2:5020/1042"))->dir, P("outb.002"));
  // An address without a net has no outbound.
  EXPECT_FALSE(Outbound().PlaceOf(FidoNode("2:0/1")));
}

TEST_F(BsoTest, ZoneAndPointDirectoriesAreMadeOnDemand) {
  const BsoOutbound out = Outbound();
  std::optional<BsoPlace> p = out.PlaceOf(FidoNode("1:234/100.7"));
  ASSERT_TRUE(out.MakeDirs(&env_, *p).ok());
  EXPECT_TRUE(std::filesystem::is_directory(P("outb.001/00ea0064.pnt")));
  // Without the outbound itself nothing is made.
  settings_.outbound = P("gone");
  const BsoOutbound none = Outbound();
  EXPECT_TRUE(none.MakeDirs(&env_, *none.PlaceOf(FidoNode("1:5/6"))).IsNotFound());
  EXPECT_FALSE(std::filesystem::exists(P("gone.001")));
}

TEST_F(BsoTest, TheLockIsExclusiveAndGoesWithItsHolder) {
  const std::string busy = P("outb/139c0412.bsy");
  {
    std::unique_ptr<BsoLock> lock;
    ASSERT_TRUE(BsoLock::Take(&env_, busy, &lock).ok());
    EXPECT_EQ(Read("outb/139c0412.bsy"), std::to_string(::getpid()) + " kestova " + HostName() + "\n");
    std::unique_ptr<BsoLock> second;
    EXPECT_TRUE(BsoLock::Take(&env_, busy, &second).IsExists());
    EXPECT_EQ(second, nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(busy));
  // Only a lock of a killed run of ours on this host is taken over; the
  // mailer's own lock, a live process's, another host's are never taken
  // over or removed.
  const std::string dead = std::to_string(test::DeadProcessId());
  const std::string live = std::to_string(::getppid());
  const struct {
    std::string text;
    bool taken;
  } kLocks[] = {
      {dead + " kestova " + HostName() + "\n", true},
      {dead + "\n", false},
      {dead + " kestova " + HostName() + "x\n", false},
      {live + " kestova " + HostName() + "\n", false},
      {"binkd\n", false},
      {"", false},
  };
  for (const auto& c : kLocks) {
    SCOPED_TRACE(c.text);
    Touch("outb/139c0412.bsy", c.text);
    std::unique_ptr<BsoLock> lock;
    Status s = BsoLock::Take(&env_, busy, &lock);
    EXPECT_EQ(s.ok(), c.taken) << s.ToString();
    EXPECT_EQ(Read("outb/139c0412.bsy"),
              c.taken ? std::to_string(::getpid()) + " kestova " + HostName() + "\n" : c.text);
    lock.reset();
    std::filesystem::remove(busy);
  }
}

TEST_F(BsoTest, FlowLinesNameAbsolutePathsWithoutBlanks) {
  const struct {
    const char* path;
    bool del;
    const char* line;
  } cases[] = {
      {"/srv/kv/PASSTHRU/FILE.ZIP", false, "/srv/kv/PASSTHRU/FILE.ZIP"},
      {"/srv/kv/PASSTHRU/KV123456.TIC", true, "^/srv/kv/PASSTHRU/KV123456.TIC"},
      {"/srv/my files/A.ZIP", false, ""},
      {"/srv/kv/A\tB.ZIP", true, ""},
      {"/srv/kv/A\x7F.ZIP", false, ""},
      {"C:\\KV\\PASSTHRU\\FILE.ZIP", false, ""},
      {"relative/FILE.ZIP", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FlowLine(c.path, c.del), c.line) << c.path;
}

TEST_F(BsoTest, FlowLinesAreAppendedNeverRewritten) {
  const std::string flow = P("outb/139c0412.flo");
  ASSERT_TRUE(AppendFlowLines(&env_, flow, {"/a/FILE.ZIP", "^/a/KV000001.TIC"}).ok());
  EXPECT_EQ(Read("outb/139c0412.flo"), "/a/FILE.ZIP\n^/a/KV000001.TIC\n");
  // The mailer marked the first line sent: it stays as it is.
  Touch("outb/139c0412.flo", "~/a/FILE.ZIP\n^/a/KV000001.TIC\n");
  ASSERT_TRUE(AppendFlowLines(&env_, flow, {"/a/NEXT.ZIP"}).ok());
  EXPECT_EQ(Read("outb/139c0412.flo"), "~/a/FILE.ZIP\n^/a/KV000001.TIC\n/a/NEXT.ZIP\n");
  // A last line without its LF (written by hand) gets one first.
  Touch("outb/139c0412.flo", "/a/HAND.ZIP");
  ASSERT_TRUE(AppendFlowLines(&env_, flow, {"/a/NEXT.ZIP"}).ok());
  EXPECT_EQ(Read("outb/139c0412.flo"), "/a/HAND.ZIP\n/a/NEXT.ZIP\n");
}

TEST_F(BsoTest, AFailedAppendLeavesTheFlowFileAsItWas) {
  const std::string flow = P("outb/139c0412.flo");
  Touch("outb/139c0412.flo", "~/a/OLD.ZIP\n");
  env_.SetWriteBudget(5);
  EXPECT_FALSE(AppendFlowLines(&env_, flow, {"/a/FILE.ZIP", "^/a/KV000001.TIC"}).ok());
  EXPECT_EQ(Read("outb/139c0412.flo"), "~/a/OLD.ZIP\n");
  // A flow file made by the failed append is not left behind.
  env_.SetWriteBudget(5);
  EXPECT_FALSE(AppendFlowLines(&env_, P("outb/00010002.clo"), {"/a/FILE.ZIP"}).ok());
  EXPECT_FALSE(std::filesystem::exists(P("outb/00010002.clo")));
}

TEST_F(BsoTest, NetmailPacketsAreMadeAndAppendedTo) {
  const std::string pkt = P("outb/00ea0064.out");
  const FidoNode ours("2:5020/1042"), node("1:234/100");
  const PacketHeader h = PacketHeader::Make(ours, node, MBase(1772719447));
  ASSERT_TRUE(AppendNetmailPacket(&env_, pkt, h, std::string("M1\0", 3)).ok());
  const std::string first = Read("outb/00ea0064.out");
  EXPECT_EQ(first, std::string(h.bytes()) + std::string("M1\0\0\0", 5));
  // The next message goes over the zero word, which follows it again; the
  // header of the waiting packet stays.
  const PacketHeader later = PacketHeader::Make(ours, node, MBase(1772800000));
  ASSERT_TRUE(AppendNetmailPacket(&env_, pkt, later, std::string("M2\0", 3)).ok());
  EXPECT_EQ(Read("outb/00ea0064.out"),
            std::string(h.bytes()) + std::string("M1\0M2\0\0\0", 8));

  // What is not a type-2 packet is not touched.
  std::string other(PacketHeader::kSize, '\0');
  other[18] = 1;
  Touch("outb/00ea0065.out", other);
  EXPECT_TRUE(AppendNetmailPacket(&env_, P("outb/00ea0065.out"), h, "M").IsCorruption());
  EXPECT_EQ(Read("outb/00ea0065.out"), other);
  Touch("outb/00ea0066.out", "short");
  EXPECT_TRUE(AppendNetmailPacket(&env_, P("outb/00ea0066.out"), h, "M").IsCorruption());
  EXPECT_EQ(Read("outb/00ea0066.out"), "short");
}

TEST_F(BsoTest, TheScanFindsEveryFlowFileWithItsNodeAndMarks) {
  settings_.zone_outbounds[3] = P("zone3");
  Mkdir("outb.001/00ea0064.pnt");
  Mkdir("zone3");
  Mkdir("outb.xyz");  // not a zone directory
  Touch("outb/139c0412.flo", "~/a/SENT.ZIP\n^/a/KV000001.TIC\r\n\n#/a/TRUNC.ZIP\n");
  Touch("outb/139c0412.bsy", "1\n");
  Touch("outb/139c0412.out", "packet");
  Touch("outb.001/00ea0064.CLO", "/a/ONE.ZIP\n");
  Touch("outb.001/00ea0064.pnt/00000007.dlo", "/a/POINT.ZIP\n");
  Touch("zone3/000a0002.hlo", "/a/THREE.ZIP");
  Touch("outb.xyz/00010001.flo", "/a/NOT.ZIP\n");
  Touch("outb/readme.flo", "/a/NOT.ZIP\n");

  std::vector<FlowFile> flows;
  ASSERT_TRUE(Outbound().ScanFlowFiles(&env_, &flows).ok());
  struct Want {
    std::string node;
    bool busy;
    std::vector<std::pair<std::string, bool>> lines;
  };
  std::vector<Want> got;
  for (const FlowFile& f : flows) {
    Want w{f.node.text(), f.busy, {}};
    for (const FlowFile::Line& l : f.lines) w.lines.emplace_back(l.path, l.sent);
    got.push_back(w);
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].node, "2:5020/1042");
  EXPECT_TRUE(got[0].busy);
  EXPECT_EQ(got[0].lines, (std::vector<std::pair<std::string, bool>>{
                              {"/a/SENT.ZIP", true}, {"/a/KV000001.TIC", false},
                              {"/a/TRUNC.ZIP", false}}));
  EXPECT_EQ(got[1].node, "3:10/2");
  EXPECT_FALSE(got[1].busy);
  EXPECT_EQ(got[1].lines, (std::vector<std::pair<std::string, bool>>{{"/a/THREE.ZIP", false}}));
  // Zones beside the outbound come after the configured ones.
  EXPECT_EQ(got[2].node, "1:234/100");
  EXPECT_EQ(got[3].node, "1:234/100.7");
  EXPECT_EQ(got[3].lines, (std::vector<std::pair<std::string, bool>>{{"/a/POINT.ZIP", false}}));

  // A flow file that cannot be read fails the scan: what it names is unknown.
  env_.FailOpen(P("outb.001/00ea0064.CLO"));
  EXPECT_FALSE(Outbound().ScanFlowFiles(&env_, &flows).ok());
}

}  // namespace
}  // namespace kv
