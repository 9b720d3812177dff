// An area-manager request that arrives from a real peer: a netmail packet
// tossed by Debian's tosser (crashmail) into the sample system's netmail
// directory, then answered by build/bin/kestova QUI MGR.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/netmail_header.h"
#include "netmail/packet.h"
#include "records/echo_record.h"
#include "support/dates.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kTimeout = "/usr/bin/timeout";

class AreaMgrCrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kCrashmail, X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
    ASSERT_EQ(sys.SetupSample(), "");
    for (const char* d : {"in", "out", "pkt", "tmp", "bad"}) {
      ASSERT_TRUE(test::WriteFileAll(sys.Path(std::string("lab/") + d + "/.keep"), ""));
    }
    // An echo of group 1 that the hub is not linked to yet.
    std::vector<EchoRecord> echoes = sys.Echoes();
    EchoRecord news = echoes[0];
    news.SetEchoTag("KV-NEWS");
    for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) news.ClearLink(i);
    echoes.push_back(news);
    sys.WriteRecords(EchoRecord::kFileName, echoes);
  }

  std::string Config() {
    const std::string lab = sys.Path("lab");
    return "SYSOP \"Sam Sysop\"\n"
           "LOGFILE \"" + lab + "/crashmail.log\"\n"
           "LOGLEVEL 6\n"
           "DUPEFILE \"" + lab + "/dupes.dat\" 200\n"
           "DUPEMODE BAD\n"
           "DEFAULTZONE 2\n"
           "INBOUND \"" + lab + "/in\"\n"
           "OUTBOUND \"" + lab + "/out\"\n"
           "TEMPDIR \"" + lab + "/tmp\"\n"
           "CREATEPKTDIR \"" + lab + "/tmp\"\n"
           "PACKETDIR \"" + lab + "/pkt\"\n"
           "STATSFILE \"" + lab + "/crashmail.stats\"\n"
           "AKA 2:5020/1042\n"
           "DOMAIN \"fidonet\"\n"
           "NODE 2:5020/100 \"\" \"\"\n"
           "NETMAIL \"NETMAIL\" 2:5020/1042 MSG \"" + netmail() + "\"\n"
           "AREA \"BAD\" 2:5020/1042 MSG \"" + lab + "/bad\"\n";
  }
  std::string netmail() { return *sys.Host("C:\\KV\\NETMAIL"); }

  // Tosses the packet on a throw-away copy of the configuration (the tosser
  // rewrites its own) under a timeout.
  void Toss(const std::string& packet) {
    ASSERT_TRUE(test::WriteFileAll(sys.Path("lab/in/0000abcd.pkt"), packet));
    const std::string cfg = sys.Path("lab/run.prefs");
    ASSERT_TRUE(test::WriteFileAll(cfg, Config()));
    ::unlink((cfg + ".busy").c_str());
    test::RunResult r = test::RunProgram(kTimeout, {"60", kCrashmail, "SETTINGS", cfg, "TOSS"},
                                         sys.Path("lab"));
    ::unlink((cfg + ".busy").c_str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // Numbers of the messages in the netmail directory, in order.
  std::vector<int> Numbers() {
    std::vector<int> out;
    for (const std::string& n : sys.ListDos("C:\\KV\\NETMAIL")) out.push_back(std::atoi(n.c_str()));
    std::sort(out.begin(), out.end());
    return out;
  }

  test::TestSystem sys;
};

TEST_F(AreaMgrCrashmailTest, ARequestTossedByThePeerIsAnsweredAfterItsHighestMessage) {
  const FidoNode hub("2:5020/100"), ours("2:5020/1042");
  PackedMessage m;
  m.SetAddresses(hub, ours);
  m.attribute = kMsgPrivate;
  m.date = "05 Mar 26  09:00:00";
  m.to = "FileMgr";
  m.from = "Hub Sysop";
  m.subject = "hubpass";
  m.text = "\x01INTL 2:5020/1042 2:5020/100\r\x01MSGID: 2:5020/100 6a000001\r"
           "+KV-NEWS\r%LIST\r---\r";
  std::string packet(PacketHeader::Make(hub, ours, MBase(1772719200)).bytes());
  packet += m.Encode();
  packet += kPacketEnd;
  Toss(packet);

  // The tosser stores netmail as lower-case N.msg, numbered from 2.
  std::vector<std::string> tossed;
  for (const std::string& n : sys.ListDos("C:\\KV\\NETMAIL")) tossed.push_back(n);
  ASSERT_EQ(tossed.size(), 1u) << test::ReadFileOrEmpty(sys.Path("lab/crashmail.log"));
  const int request = std::atoi(tossed[0].c_str());
  ASSERT_GE(request, 2);
  ASSERT_TRUE(test::ReadFileOrEmpty(netmail() + "/" + std::to_string(request) + ".msg").size() >
              netmail_header::kSize);

  test::RunResult r = sys.Run({"QUI", "MGR"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // The link is made, the request is gone, and the results reply, the
  // QUERY and LIST reports follow the tosser's message.
  EXPECT_EQ(sys.Echoes().back().LinkAddress(0).text(), "2:5020/100");
  EXPECT_EQ(Numbers(), (std::vector<int>{request + 1, request + 2, request + 3}));
  const std::string results = sys.ReadDos("C:\\KV\\NETMAIL\\" + std::to_string(request + 1) + ".MSG");
  EXPECT_NE(results.find("Added              : KV-NEWS\r"), std::string::npos) << results;
  EXPECT_NE(sys.ReadDos("C:\\KV\\NETMAIL\\" + std::to_string(request + 2) + ".MSG")
                .find("*KV-NEWS "),
            std::string::npos);
  EXPECT_NE(sys.ReadDos("C:\\KV\\NETMAIL\\" + std::to_string(request + 3) + ".MSG")
                .find("\rList Report for 2:5020/100\r"),
            std::string::npos);
  netmail_header h;
  h.Decode(results);
  EXPECT_EQ(h.ToUser(), "Hub Sysop");
  EXPECT_EQ(h.DestNode(), 100);
  EXPECT_EQ(h.OrigNode(), 1042);
}

}  // namespace
}  // namespace kv
