// The real mailer end to end: the sample system with its BinkleyTerm-style
// outbound, our binkd and a downlink's binkd (Debian's package) on
// 127.0.0.1 with a session password. After "kestova QUI ECH" our binkd
// polls the downlink, whose inbound then holds the file and its TIC; the
// area-manager reply of "kestova QUI MGR" arrives there as a packet that the
// downlink's crashmail tosses into its netmail directory. Every process the
// test starts is stopped by its id, also when the test fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "netmail/msg_store.h"
#include "records/node_record.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBinkd = "/usr/sbin/binkd";
constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kTimeout = "/usr/bin/timeout";
constexpr const char* kPassword = "DOWNPW";

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A program running in the background in a process group of its own
// (binkd's server forks a child per session); stopped by its id when the
// object goes.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const std::string& out_path) {
    std::vector<std::string> args = argv;
    std::vector<char*> p;
    for (std::string& a : args) p.push_back(a.data());
    p.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = ::open("/dev/null", O_RDONLY);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      if (in >= 0) ::dup2(in, 0);
      ::execv(p[0], p.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class BinkdE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kBinkd, X_OK) != 0) GTEST_SKIP() << "binkd is not installed";
    if (::access(kCrashmail, X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
    ASSERT_EQ(sys.SetupSampleBso(), "");
    // The zone-1 downlink takes files and TICs; its mail goes crash.
    std::vector<NodeRecord> nodes = sys.Nodes();
    for (NodeRecord& n : nodes) {
      if (n.NodeAddress() == "1:234/100") n.SetTicMode(NodeRecord::kFilesAndTics);
    }
    sys.WriteRecords(NodeRecord::kFileName, nodes);
    for (const char* d : {"ours/in", "ours/tmp", "down/in", "down/tmp", "down/outbound",
                          "down/netmail", "cm/out", "cm/pkt", "cm/tmp", "cm/bad"}) {
      fs::create_directories(Lab(d));
    }
    our_port_ = FreePort();
    down_port_ = FreePort();
    ASSERT_GT(our_port_, 0);
    ASSERT_GT(down_port_, 0);
    ASSERT_NE(our_port_, down_port_);
    // Ours: the system's outbound, our zone 2 and our zone-1 address.
    ASSERT_TRUE(test::WriteFileAll(
        Lab("ours.conf"),
        Common("ours", our_port_) + "domain fidonet " + sys.Path("outbound") + " 2\n" +
            "address 2:5020/1042@fidonet 1:234/56@fidonet\n" + "sysname \"Kestova Sample BBS\"\n" +
            "node 1:234/100@fidonet 127.0.0.1:" + std::to_string(down_port_) + " " + kPassword +
            "\n"));
    ASSERT_TRUE(test::WriteFileAll(
        Lab("down.conf"),
        Common("down", down_port_) + "domain fidonet " + Lab("down/outbound") + " 1\n" +
            "address 1:234/100@fidonet\n" + "sysname \"Downlink\"\n" +
            "node 1:234/56@fidonet 127.0.0.1:" + std::to_string(our_port_) + " " + kPassword +
            "\n"));
  }

  std::string Lab(const std::string& rel) { return sys.Path("lab/" + rel); }
  std::string Common(const std::string& who, int port) {
    return "sysop \"Sysop\"\nlocation \"Test\"\nnodeinfo 115200,TCP,BINKP\n"
           "iport " + std::to_string(port) + "\n" +
           "inbound " + Lab(who + "/in") + "\n" + "temp-inbound " + Lab(who + "/tmp") + "\n" +
           "log " + Lab(who + "/binkd.log") + "\nloglevel 6\nconlog 0\n";
  }

  // The downlink's binkd as a server; ours calls it once and quits.
  void Deliver() {
    Background down({kBinkd, "-s", Lab("down.conf")}, Lab("down/stdout"));
    ASSERT_GT(down.pid(), 0);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      up = Listening(down_port_);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << test::ReadFileOrEmpty(Lab("down/stdout"));
    test::RunResult r = test::RunProgram(
        kTimeout, {"60", kBinkd, "-p", "-P", "1:234/100", Lab("ours.conf")}, sys.dir());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << test::ReadFileOrEmpty(Lab("ours/binkd.log"));
    down.Stop();
  }

  // Files in the downlink's inbound whose names end in ext.
  std::vector<std::string> Received(const std::string& ext) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Lab("down/in"))) {
      const std::string n = e.path().filename().string();
      if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) {
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  test::TestSystem sys;
  int our_port_ = -1, down_port_ = -1;
};

TEST_F(BinkdE2E, TheDownlinkReceivesTheFileItsTicAndTheManagersReply) {
  // The demonstration's TIC from the hub into KV-UTIL.
  for (const char* name : {"HUB00001.TIC", "KVNEWS.TXT"}) {
    sys.WriteDos(std::string("C:\\KV\\INBOUND\\") + name,
                 test::ReadFileOrEmpty(test::SourcePath("examples/demo-inbound/") + name));
  }
  const std::string news =
      test::ReadFileOrEmpty(test::SourcePath("examples/demo-inbound/KVNEWS.TXT"));
  test::RunResult r = sys.Run({"QUI", "ECH"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The file, then its TIC, which binkd is to delete once sent.
  const std::string flow = test::ReadFileOrEmpty(sys.Path("outbound.001/00ea0064.clo"));
  const std::string copy = *sys.Host("C:\\KV\\PASSTHRU\\KVNEWS.TXT");
  ASSERT_EQ(flow.rfind(copy + "\n^" + fs::path(copy).parent_path().string() + "/KV", 0), 0u)
      << flow << sys.Log();
  const std::string sent_tic = flow.substr(copy.size() + 2, flow.size() - copy.size() - 3);
  const std::string tic_bytes = test::ReadFileOrEmpty(sent_tic);

  Deliver();
  EXPECT_EQ(test::ReadFileOrEmpty(Lab("down/in/KVNEWS.TXT")), news);
  const std::vector<std::string> tics = Received(".TIC");
  ASSERT_EQ(tics.size(), 1u) << test::ReadFileOrEmpty(Lab("ours/binkd.log"));
  EXPECT_EQ(fs::path(tics[0]).filename(), fs::path(sent_tic).filename());
  const std::string tic = test::ReadFileOrEmpty(tics[0]);
  EXPECT_EQ(tic, tic_bytes);
  EXPECT_EQ(tic.rfind("Area KV-UTIL\r\nOrigin 2:5020/100\r\nFrom 2:5020/1042\r\nTo 1:234/100\r\n"
                      "File KVNEWS.TXT\r\nSize " + std::to_string(news.size()) + "\r\n",
                      0),
            0u)
      << tic;
  EXPECT_NE(tic.find("\r\nPw ZONE1PW\r\n"), std::string::npos);
  // binkd is done with the flow file and deleted the TIC it was told to;
  // the forward copy stays for the outbound cleanup.
  EXPECT_FALSE(fs::exists(sys.Path("outbound.001/00ea0064.clo")));
  EXPECT_FALSE(fs::exists(sent_tic));
  EXPECT_TRUE(fs::exists(copy));

  // The downlink asks the area manager for its links.
  netmail_header h;
  h.SetFromUser("Lee Downlink");
  h.SetToUser("FileMgr");
  h.SetSubject("ZONE1PW");
  h.SetDateTime("05 Mar 26  09:00:00");
  h.SetOrig(FidoNode("1:234/100"), PointConvention::kRealPoints);
  h.SetDest(FidoNode("1:234/56"), PointConvention::kRealPoints);
  h.SetAttribute(kMsgPrivate | kMsgLocal);
  sys.WriteDos("C:\\KV\\NETMAIL\\1.MSG",
               std::string(h.bytes()) + "\x01INTL 1:234/56 1:234/100\r%LINKED\r---\r");
  r = sys.Run({"QUI", "MGR"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(fs::exists(sys.Path("outbound.001/00ea0064.cut"))) << sys.Log();
  EXPECT_TRUE(sys.ListDos("C:\\KV\\NETMAIL").empty());

  Deliver();
  ASSERT_EQ(Received(".pkt").size(), 1u) << test::ReadFileOrEmpty(Lab("ours/binkd.log"));
  EXPECT_FALSE(fs::exists(sys.Path("outbound.001/00ea0064.cut")));

  // The downlink's tosser takes the packet into its netmail directory.
  const std::string cm = Lab("cm");
  ASSERT_TRUE(test::WriteFileAll(
      Lab("cm.prefs"),
      "SYSOP \"Lee Downlink\"\nLOGFILE \"" + cm + "/crashmail.log\"\nLOGLEVEL 6\n"
      "DUPEFILE \"" + cm + "/dupes.dat\" 200\nDUPEMODE BAD\nDEFAULTZONE 1\n"
      "INBOUND \"" + Lab("down/in") + "\"\nOUTBOUND \"" + cm + "/out\"\n"
      "TEMPDIR \"" + cm + "/tmp\"\nCREATEPKTDIR \"" + cm + "/tmp\"\n"
      "PACKETDIR \"" + cm + "/pkt\"\nSTATSFILE \"" + cm + "/crashmail.stats\"\n"
      "AKA 1:234/100\nDOMAIN \"fidonet\"\nNODE 1:234/56 \"\" \"\"\n"
      "NETMAIL \"NETMAIL\" 1:234/100 MSG \"" + Lab("down/netmail") + "\"\n"
      "AREA \"BAD\" 1:234/100 MSG \"" + cm + "/bad\"\n"));
  r = test::RunProgram(kTimeout, {"60", kCrashmail, "SETTINGS", Lab("cm.prefs"), "TOSS"}, cm);
  ::unlink((Lab("cm.prefs") + ".busy").c_str());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string log = test::ReadFileOrEmpty(cm + "/crashmail.log");
  for (const char* bad : {"\n!", "\n%", "\n?"}) EXPECT_EQ(log.find(bad), std::string::npos) << log;
  EXPECT_TRUE(Received(".pkt").empty()) << "the packet was tossed";
  EXPECT_TRUE(fs::is_empty(cm + "/bad"));

  std::vector<std::string> tossed;
  for (const auto& e : fs::directory_iterator(Lab("down/netmail"))) {
    tossed.push_back(e.path().string());
  }
  ASSERT_EQ(tossed.size(), 1u) << log;
  StoredMessage m;
  ASSERT_TRUE(ReadStoredMessage(Env::Default(), tossed[0], 255, &m).ok());
  EXPECT_EQ(m.header.ToUser(), "Lee Downlink");
  EXPECT_EQ(m.header.FromUser(), "Sam Sysop");
  EXPECT_EQ(m.header.Subject(), "FileMgr Result");
  EXPECT_EQ(m.header.DestZone(), 1);
  EXPECT_EQ(m.header.DestNet(), 234);
  EXPECT_EQ(m.header.DestNode(), 100);
  EXPECT_EQ(m.header.OrigNode(), 56);
  bool report = false;
  for (const std::string& l : m.lines) report |= l == "Linked Areas for 1:234/100";
  EXPECT_TRUE(report);
}

}  // namespace
}  // namespace kv
