// Announcement packets tossed by a real echomail tosser (crashmail, from
// Debian): the messages land in the tosser's message area with their text
// intact, two announcements of one sender travel in one packet, and a later
// packet from the same sender is not taken for a duplicate.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filebase/kvtxt.h"
#include "netmail/announce.h"
#include "netmail/netmail_fixture.h"
#include "records/echo_record.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using testing::NetmailTest;

// The whole suite is skipped when the tosser is not executable; timeout stops a toss after 60
// seconds.
constexpr const char* kCrashmail = "/usr/bin/crashmail";
constexpr const char* kTimeout = "/usr/bin/timeout";

class AnnounceCrashmailTest : public NetmailTest {
 protected:
  void SetUp() override {
    NetmailTest::SetUp();
    if (::access(kCrashmail, X_OK) != 0) GTEST_SKIP() << "crashmail is not installed";
    // Our side: C:\PKT for announcement packets and C:\IN for the announced files. The lab tree
    // belongs to the tosser.
    Mkdir("c/PKT");
    Mkdir("c/IN");
    for (const char* d : {"in", "out", "pkt", "tmp", "netmail", "announce", "bad"}) {
      Mkdir(std::string("lab/") + d);
    }
    ctx_.program_dir = root_;
    ctx_.sys.SetAddresses(0, "1:234/10");
    ctx_.sys.SetOriginLines(0, "Lab BBS, Testville");
    ctx_.sys.SetSystemName("Lab BBS");
    ctx_.sys.SetLocation("Testville");
    ctx_.sys.SetAnnouncePktDir("C:\\PKT");
    echo_.SetAkaUse(0, 1);
    echo_.SetOriginIndex(0);
    job_.area_tag = "NEWFILES";
    job_.from_addr = "1:234/5";
    job_.template_path = "C:\\ANNOUNCE.TPL";
    job_.area = "ANNOUNCE";
    job_.echo = &echo_;
    job_.desc = &desc_;
    // The expected body in the first test shows what each placeholder becomes.
    Touch("c/ANNOUNCE.TPL",
          "New file in %A% from %O%\r\n"
          "File: %F%, %S% bytes\r\n"
          "%Z1%\r\n"
          "%C%\r\n");
    Touch("lab/crashmail.prefs", Config());
  }

  std::string Config() {
    const std::string lab = P("lab");
    // Configures the tosser: all paths under lab, announcements stored as MSG files in
    // lab/announce, and duplicates sent to the BAD area. The sending node is declared with an
    // empty password.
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
           "AKA 1:234/10\n"
           "DOMAIN \"fidonet\"\n"
           "NODE 1:234/5 \"\" \"\"\n"
           "NETMAIL \"NETMAIL\" 1:234/10 MSG \"" + lab + "/netmail\"\n"
           "AREA \"BAD\" 1:234/10 MSG \"" + lab + "/bad\"\n"
           "AREA \"ANNOUNCE\" 1:234/10 MSG \"" + lab + "/announce\"\n"
           "EXPORT 1:234/5\n";
  }

  void AnnounceFile(const std::string& name, size_t size, const std::vector<std::string>& desc) {
    job_.file_name = name;
    job_.source_path = "C:\\IN\\" + name;
    Touch("c/IN/" + name, std::string(size, 'z'));
    // Cleared first, so each announcement carries only its own description lines.
    desc_.Clear();
    for (const std::string& d : desc) desc_.AddLine(d);
    // Announce returns 1 for each announcement written.
    ASSERT_EQ(Announce(ctx_, job_), 1);
  }

  std::vector<std::string> Names(const std::string& rel) {
    std::vector<FileInfo> entries;
    Env::Default()->ListDir(P(rel), &entries);
    std::vector<std::string> names;
    for (const FileInfo& e : entries) names.push_back(e.name);
    return names;
  }

  // Moves our packets into the tosser's inbound and tosses them, on a copy
  // of the configuration (the tosser rewrites its own) under a timeout.
  void Toss() {
    // Moving the packets empties c/PKT, so announcements after a toss go into a new packet.
    for (const std::string& name : Names("c/PKT")) {
      ASSERT_EQ(::rename(P("c/PKT/" + name).c_str(), P("lab/in/" + name).c_str()), 0);
    }
    const std::string cfg = P("lab/run.prefs");
    // A fresh copy for every run, with the .busy lock removed before and after, so a leftover lock
    // from an earlier run cannot block the next.
    Touch("lab/run.prefs", Config());
    ::unlink((cfg + ".busy").c_str());
    test::RunResult r =
        test::RunProgram(kTimeout, {"60", kCrashmail, "SETTINGS", cfg, "TOSS"}, P("lab"));
    ::unlink((cfg + ".busy").c_str());
    // A toss cut off by timeout also fails here, since the exit code is then nonzero.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // Tossing errors in the tosser's log: lines marked '!', '%' or '?'.
  std::string LogErrors() {
    std::string errors, log = Read("lab/crashmail.log");
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(pos, end - pos);
      if (!line.empty() && (line[0] == '!' || line[0] == '%' || line[0] == '?')) {
        errors += line + "\n";
      }
      pos = end + 1;
    }
    return errors;
  }

  struct Stored {
    std::string from, to, subject, body;
  };
  Stored ReadStored(const std::string& rel) {
    std::string data = Read(rel);
    Stored s;
    // A stored message shorter than its 190-byte header reads as all empty.
    if (data.size() < 190) return s;
    // The tosser leaves garbage after each field's NUL.
    auto field = [&](size_t off, size_t width) {
      std::string f = data.substr(off, width);
      return f.substr(0, f.find('\0'));
    };
    s.from = field(0, 36);
    s.to = field(36, 36);
    s.subject = field(72, 72);
    s.body = data.substr(190);
    return s;
  }

  EchoRecord echo_;
  KvTxt desc_{&paths_, "C:\\FBASE"};
  AnnounceJob job_;
};

TEST_F(AnnounceCrashmailTest, TwoAnnouncementsOfOneSenderShareAPacketAndAreTossed) {
  // Two announcements two seconds apart go into one packet.
  AnnounceFile("FIRST.ZIP", 1234, {"The first file", "of two"});
  env_.AdvanceMicros(2 * 1000000);
  AnnounceFile("SECOND.ARJ", 99, {"The second one"});
  ASSERT_EQ(Names("c/PKT").size(), 1u);

  Toss();
  EXPECT_EQ(LogErrors(), "");
  EXPECT_TRUE(Names("lab/in").empty()) << "a packet was left or renamed to .bad";
  EXPECT_TRUE(Names("lab/bad").empty());
  ASSERT_EQ(Names("lab/announce"), (std::vector<std::string>{"2.msg", "3.msg"}));

  Stored first = ReadStored("lab/announce/2.msg");
  EXPECT_EQ(first.from, "Kestova v1.o");
  EXPECT_EQ(first.to, "ALL");
  EXPECT_EQ(first.subject, "New File Announcement");
  // The body lines are separated by CR, and each description line is indented by four spaces.
  EXPECT_NE(first.body.find("\rNew file in NEWFILES from 1:234/5 \r"
                            "File: FIRST.ZIP  1234 bytes\r\r"
                            "    The first file\r    of two\r\r"
                            "--- Via Kestova  v1.o BETA\r"
                            " * Origin: Lab BBS, Testville (1:234/10)\r"),
            std::string::npos)
      << first.body;
  Stored second = ReadStored("lab/announce/3.msg");
  EXPECT_NE(second.body.find("File: SECOND.ARJ  99 bytes\r\r    The second one\r"),
            std::string::npos)
      << second.body;
}

// A second toss an hour later, with two more announcements, sends nothing to BAD, stores all three
// messages, and writes no line mentioning dupes.
TEST_F(AnnounceCrashmailTest, LaterPacketsOfTheSenderAreNoDuplicates) {
  AnnounceFile("ONE.ZIP", 10, {"One"});
  Toss();
  env_.AdvanceMicros(3600LL * 1000000);
  AnnounceFile("TWO.ZIP", 20, {"Two"});
  env_.AdvanceMicros(1000000);
  AnnounceFile("THREE.ZIP", 30, {"Three"});
  Toss();
  EXPECT_EQ(LogErrors(), "");
  EXPECT_TRUE(Names("lab/bad").empty());
  EXPECT_EQ(Names("lab/announce").size(), 3u);
  EXPECT_EQ(Read("lab/crashmail.log").find("dupes)"), std::string::npos);
}

}  // namespace
}  // namespace kv
