// A request written by a real peer: a netmail packet tossed by crashmail
// (Debian's tosser) into the netmail directory of the sample system, where
// it lands as a lower-case "N.msg", and served by a run with QUI REQ.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/packet.h"
#include "records/fido_node.h"
#include "support/dates.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using test::RunResult;
using test::TestSystem;

constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kTimeout = "/usr/bin/timeout";
// Thursday 5 March 2026, 09:04:07 EST.
constexpr int64_t kNow = 1772719447;

std::string Pad(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, '\0');
  return s;
}
std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

class RequestCrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kCrashmail, X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
    ASSERT_EQ(sys.SetupSample(), "");
    for (const char* d : {"in", "out", "pkt", "tmp", "bad"}) {
      sys.WriteFile(std::string("lab/") + d + "/.keep", "");
    }
    sys.WriteDos("D:\\FILES\\UTIL\\FOO.ZIP", std::string(3000, 'f'));
    IndexRecordBytes("FOO.ZIP");
    env.SetNowSeconds(kNow);
  }

  void IndexRecordBytes(const std::string& name) {
    std::string rec = Pad(name, 13) + std::string(4, '\0') + Le16(0x2000) + std::string(4, '\0');
    sys.WriteDos("D:\\FILEBASE\\IDX\\UTIL.IDX", rec);
  }

  // The tosser's configuration: we are 1:234/56 to it, and its netmail
  // area is the sample's netmail directory.
  std::string Config() {
    const std::string lab = sys.Path("lab");
    return "SYSOP \"Lab Sysop\"\n"
           "LOGFILE \"" + lab + "/crashmail.log\"\n"
           "LOGLEVEL 6\n"
           "DUPEFILE \"" + lab + "/dupes.dat\" 200\n"
           "DUPEMODE BAD\n"
           "DEFAULTZONE 1\n"
           "INBOUND \"" + lab + "/in\"\n"
           "OUTBOUND \"" + lab + "/out\"\n"
           "TEMPDIR \"" + lab + "/tmp\"\n"
           "CREATEPKTDIR \"" + lab + "/tmp\"\n"
           "PACKETDIR \"" + lab + "/pkt\"\n"
           "STATSFILE \"" + lab + "/crashmail.stats\"\n"
           "AKA 1:234/56\n"
           "DOMAIN \"fidonet\"\n"
           "NODE 1:234/100 \"\" \"\"\n"
           "NETMAIL \"NETMAIL\" 1:234/56 MSG \"" + *sys.Host("C:\\KV\\NETMAIL") + "\"\n"
           "AREA \"BAD\" 1:234/56 MSG \"" + lab + "/bad\"\n";
  }

  // A netmail packet from 1:234/100 with one request to the service.
  std::string Packet() {
    const FidoNode from("1:234/100"), to("1:234/56");
    const MBase when(kNow - 3600);
    PacketHeader h = PacketHeader::Make(from, to, when);
    PackedMessage m;
    m.SetAddresses(from, to);
    m.attribute = 0x0001;
    m.date = "05 Mar 26  08:04:07";
    m.to = "RODIRI";
    m.from = "Lee Downlink";
    m.subject = "zone1pw";
    m.text = "\x01INTL 1:234/56 1:234/100\r"
             "\x01MSGID: 1:234/100 5a5a5a5a\r"
             "REQ FOO.ZIP UTIL\r"
             "--- Lee's editor\r";
    return std::string(h.bytes()) + m.Encode() + std::string(kPacketEnd);
  }

  void Toss() {
    sys.WriteFile("lab/in/0000abcd.pkt", Packet());
    const std::string cfg = sys.Path("lab/run.prefs");
    sys.WriteFile("lab/run.prefs", Config());
    ::unlink((cfg + ".busy").c_str());
    RunResult r = test::RunProgram(kTimeout, {"60", kCrashmail, "SETTINGS", cfg, "TOSS"},
                                   sys.Path("lab"));
    ::unlink((cfg + ".busy").c_str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  TestSystem sys;
  FaultEnv env;
};

TEST_F(RequestCrashmailTest, TossedRequestIsServed) {
  Toss();
  const std::string log = sys.ReadFile("lab/crashmail.log");
  // Lower case, as the tosser writes it.
  ASSERT_EQ(sys.ListDos("C:\\KV\\NETMAIL"), std::vector<std::string>{"2.msg"}) << log;

  RunResult r = sys.RunInProcess({"QUI", "REQ"}, &env);
  ASSERT_EQ(r.exit_code, 0) << r.out;

  // The request is gone; the attach goes from our zone-1 address to Lee,
  // crash as Lee's flavour says.
  EXPECT_EQ(sys.ListDos("C:\\KV\\NETMAIL"), std::vector<std::string>{"3.MSG"}) << sys.Log();
  const std::string header =
      Pad("RODIRI V1.0", 36) + Pad("RODIRI File System", 36) + Pad("D:\\FILES\\UTIL\\FOO.ZIP", 72) +
      Pad("05 Mar 26  09:04:07", 20) + Le16(0) + Le16(100) + Le16(56) + Le16(0) + Le16(234) +
      Le16(234) + Le16(1) + Le16(1) + Le16(0) + Le16(0) + Le16(0) + Le16(0x0193) + Le16(0);
  EXPECT_EQ(sys.ReadDos("C:\\KV\\NETMAIL\\3.MSG"),
            header +
                "\x01MSGID: 1:234/56 69a98d57\r"
                "\x01INTL: 1:234/100 1:234/56\r"
                "\x01PID : RoDiri v1.o\r"
                "\x01" "FLAGS K/S\r"
                "\x01" "FLAGS FIL\r"
                "USERNAME Lee Downlink\r"
                "Result of File Request\r");
  EXPECT_NE(sys.Log().find("Request   : FOO.ZIP out to 1:234/100"), std::string::npos);
}

}  // namespace
}  // namespace kv
