// Outbound cleanup: which attach messages keep their files in PassThruDir,
// expiry by the destination node's CleanupDays, locked netmail, and what is
// deleted.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/cleanup.h"
#include "netmail/netmail_header.h"
#include "netmail_fixture.h"
#include "records/node_record.h"
#include "support/dates.h"

namespace kv {
namespace {

using testing::kNetmailNow;
using testing::NetmailTest;

// Seconds in a day, for file dates counted back from the stopped clock.
constexpr int64_t kDay = 24 * 3600;

class CleanupTest : public NetmailTest {
 protected:
  void SetUp() override {
    NetmailTest::SetUp();
    Mkdir("c/REPLY");
    ctx_.program_dir = root_;
    ctx_.sys.SetPassThruDir("C:\\HOLD");
    ctx_.sys.SetShareRetries(3);
    // A locked message gets three tries. A delay of 0 is raised to one second, so a lock left in
    // place costs three seconds.
    ctx_.sys.SetShareRetryDelay(0);
  }

  // A stored message: sender, subject, attribute, destination, file date.
  void Msg(const std::string& rel, const std::string& from, const std::string& subject,
           uint16_t attr, const std::string& dest = "1:234/5", int64_t mtime = kNetmailNow) {
    netmail_header h;
    h.SetFromUser(from);
    h.SetToUser("Sysop");
    h.SetSubject(subject);
    h.SetAttribute(attr);
    h.SetDest(FidoNode(dest), PointConvention::kRealPoints);
    Touch(rel, std::string(h.bytes()) + "\x01MSGID: 1:234/10 1\r");
    // Expiry goes by this file date; the header gets no date at all.
    Env::Default()->SetMTime(P(rel), mtime);
  }
  void Node(const std::string& address, uint16_t cleanup_days, const std::string& alt = "") {
    NodeRecord n;
    n.SetNodeAddress(address);
    n.SetAltAddress(alt);
    n.SetCleanupDays(cleanup_days);
    // Each call appends the raw record and rewrites NODES.DAT, so the file holds every node added
    // so far, in order.
    nodes_ += std::string(reinterpret_cast<const char*>(n.raw.data()), n.raw.size());
    Touch("NODES.DAT", nodes_);
  }
  void Hold(const std::vector<std::string>& names) {
    for (const std::string& n : names) Touch("c/HOLD/" + n);
  }
  std::vector<std::string> Held() {
    std::vector<FileInfo> entries;
    Env::Default()->ListDir(P("c/HOLD"), &entries);
    std::vector<std::string> names;
    for (const FileInfo& e : entries) names.push_back(e.name);
    return names;
  }

  std::string nodes_;
};

using Names = std::vector<std::string>;

TEST_F(CleanupTest, EmptyNetmailKeepsNothing) {
  Hold({"A.ZIP", "KV123401.TIC"});
  Mkdir("c/HOLD/SUBDIR");
  CleanOutbound(ctx_);
  // Each file is deleted and logged; the subdirectory stays.
  EXPECT_EQ(Held(), Names{"SUBDIR"});
  EXPECT_NE(LogText().find("Removed   : A.ZIP from Outbound Que"), std::string::npos);
  EXPECT_NE(LogText().find("Removed   : KV123401.TIC from Outbound Que"), std::string::npos);
}

TEST_F(CleanupTest, OurPendingAttachKeepsEveryFileOfItsSubject) {
  Hold({"FOO.ZIP", "KV123401.TIC", "XFOO.ZIP", "BAR.ZIP", "KV123402.TIC"});
  Msg("c/NETMAIL/1.MSG", "Kestova v1.0", "C:\\HOLD\\FOO.ZIP C:\\HOLD\\KV123401.TIC", 0x0191);
  CleanOutbound(ctx_);
  // The keep test finds the name inside a longer one.
  EXPECT_EQ(Held(), (Names{"FOO.ZIP", "KV123401.TIC", "XFOO.ZIP"}));
  EXPECT_EQ(LogText().find("FOO.ZIP from"), std::string::npos);
}

// Which messages keep the file their subject names.
TEST_F(CleanupTest, WhichMessagesProtect) {
  // In these attributes, 0x0010 is the bit the cases mark as file attached, and 0x0008 is the sent
  // bit.
  struct Case {
    const char* from;
    uint16_t attr;
    bool kept;
  } cases[] = {
      {"Kestova v1.0", 0x0111, true},
      {"KESTOVA V1.0", 0x0119, true},  // our own: the sent bit does not matter
      {"Kestova v1.0", 0x0101, false},  // no file attached
      {"Ann Sysop", 0x0111, true},      // anyone's pending attach (a resend)
      {"Ann Sysop", 0x0119, false},     // sent
      {"Ann Sysop", 0x0101, false},
      {"RODIRI V1.0", 0x0000, true},    // request service: whatever the attribute
      {"RoDiri File System", 0x0008, true},
      {"KvUtil 2.0", 0x0000, true},
  };
  for (const Case& c : cases) {
    // Each case restores FILE.ZIP and overwrites 1.MSG, so only the current case's message is
    // read.
    Hold({"FILE.ZIP"});
    Msg("c/NETMAIL/1.MSG", c.from, "C:\\HOLD\\FILE.ZIP", c.attr);
    CleanOutbound(ctx_);
    EXPECT_EQ(Held().size(), c.kept ? 1u : 0u) << c.from << " " << c.attr;
  }
}

TEST_F(CleanupTest, RequestServiceSubjectsKeepEveryWord) {
  Hold({"LISTS.ZIP", "AREAS.CTL", "OTHER.ZIP"});
  // Every word of the subject counts, the path outside PassThruDir and the bare name alike;
  // OTHER.ZIP goes.
  Msg("c/NETMAIL/3.MSG", "RODIRI FILE SYSTEM", "C:\\OUT\\LISTS.ZIP  AREAS.CTL", 0x0191);
  CleanOutbound(ctx_);
  EXPECT_EQ(Held(), (Names{"AREAS.CTL", "LISTS.ZIP"}));
}

TEST_F(CleanupTest, ReplyNetmailDirIsReadToo) {
  ctx_.sys.SetReplyNetmailDir("C:\\REPLY");
  Hold({"REQ.ZIP", "GONE.ZIP"});
  Msg("c/REPLY/2.MSG", "RODIRI V1.0", "C:\\FILES\\REQ.ZIP", 0x0191);
  CleanOutbound(ctx_);
  // The message in the reply directory keeps REQ.ZIP; GONE.ZIP, named by nothing, goes.
  EXPECT_EQ(Held(), Names{"REQ.ZIP"});
}

TEST_F(CleanupTest, OurAttachesExpireAfterTheNodesCleanupDays) {
  // If 1:234/5 matched this record, its one day would expire SEVEN.ZIP.
  Node("1:234/50", 1);  // not the same node as 1:234/5
  Node("1:234/5", 7);
  Node("2:250/9", 2, "1:234/6");  // found by its AltAddress
  Hold({"SEVEN.ZIP", "EIGHT.ZIP", "ALT.ZIP", "SYSOP.ZIP"});
  Msg("c/NETMAIL/1.MSG", "Kestova v1.0", "C:\\HOLD\\SEVEN.ZIP", 0x0111, "1:234/5",
      kNetmailNow - 7 * kDay);
  Msg("c/NETMAIL/2.MSG", "Kestova v1.0", "C:\\HOLD\\EIGHT.ZIP", 0x0111, "1:234/5",
      kNetmailNow - 8 * kDay);
  Msg("c/NETMAIL/3.MSG", "Kestova v1.0", "C:\\HOLD\\ALT.ZIP", 0x0111, "1:234/6",
      kNetmailNow - 3 * kDay);
  // Only our own messages expire.
  Msg("c/NETMAIL/4.MSG", "Ann Sysop", "C:\\HOLD\\SYSOP.ZIP", 0x0111, "1:234/5",
      kNetmailNow - 30 * kDay);
  CleanOutbound(ctx_);
  // SEVEN.ZIP, at 7 days, is within the 7 days of 1:234/5 and stays; EIGHT.ZIP, at 8 days, goes.
  // ALT.ZIP, at 3 days, passes the 2 days of the node found through its AltAddress and goes.
  // SYSOP.ZIP stays even at 30 days.
  EXPECT_EQ(Held(), (Names{"SEVEN.ZIP", "SYSOP.ZIP"}));
}

TEST_F(CleanupTest, WithoutNodeOrCleanupDaysNothingExpires) {
  // A CleanupDays of 0 and a destination with no node record both mean no expiry, even at 400
  // days.
  Node("1:234/5", 0);
  Hold({"OLD.ZIP", "ORPHAN.ZIP"});
  Msg("c/NETMAIL/1.MSG", "Kestova v1.0", "C:\\HOLD\\OLD.ZIP", 0x0111, "1:234/5",
      kNetmailNow - 400 * kDay);
  Msg("c/NETMAIL/2.MSG", "Kestova v1.0", "C:\\HOLD\\ORPHAN.ZIP", 0x0111, "3:1/1",
      kNetmailNow - 400 * kDay);
  CleanOutbound(ctx_);
  EXPECT_EQ(Held(), (Names{"OLD.ZIP", "ORPHAN.ZIP"}));
}

TEST_F(CleanupTest, OutboundListAndSavedEntriesAreKept) {
  Hold({"QUEUED.ZIP", "KV000001.TIC", "LOOSE.ZIP"});
  // Entries of the kept list match by file name or by full path; LOOSE.ZIP, in neither, goes.
  CleanOutbound(ctx_, {"QUEUED.ZIP", "C:\\HOLD\\KV000001.TIC"});
  EXPECT_EQ(Held(), (Names{"KV000001.TIC", "QUEUED.ZIP"}));
}

// A TIC that still waits in the outbound keeps the file it names; one
// that nothing keeps goes, and keeps nothing.
TEST_F(CleanupTest, WaitingTicsKeepTheFilesTheyName) {
  Hold({"KEPT.ZIP", "ORPHAN.ZIP", "LOOSE.ZIP", "KV000001.TIC", "KV000002.TIC"});
  // The TIC names its file in lowercase after a lowercase keyword, and it still keeps KEPT.ZIP.
  Touch("c/HOLD/KV000001.TIC", "Area TEST\r\nfile kept.zip\r\nDesc x\r\n");
  Touch("c/HOLD/KV000002.TIC", "Area TEST\r\nFile ORPHAN.ZIP\r\n");
  CleanOutbound(ctx_, {"KV000001.TIC"});
  // KV000002.TIC is not in the list, so it goes, and ORPHAN.ZIP goes with it; LOOSE.ZIP goes too.
  EXPECT_EQ(Held(), (Names{"KEPT.ZIP", "KV000001.TIC"}));
}

TEST_F(CleanupTest, ShortMessageFilesAreSkipped) {
  Hold({"A.ZIP"});
  // The message is shorter than the header, so it is skipped and protects nothing: A.ZIP goes.
  Touch("c/NETMAIL/1.MSG", "Kestova v1.0");
  CleanOutbound(ctx_);
  EXPECT_TRUE(Held().empty());
}

TEST_F(CleanupTest, LockedNetmailStopsTheCleanupBeforeAnyDelete) {
  // Only 2.MSG fails to open and 1.MSG reads, yet neither A.ZIP nor B.ZIP is deleted.
  env_.FailOpen(P("c/NETMAIL/2.MSG"), FaultEnv::Mode(OpenMode::kReadWrite));  // locked
  Hold({"A.ZIP", "B.ZIP"});
  Msg("c/NETMAIL/1.MSG", "Kestova v1.0", "C:\\HOLD\\A.ZIP", 0x0111);
  Msg("c/NETMAIL/2.MSG", "Kestova v1.0", "C:\\HOLD\\A.ZIP", 0x0111);
  ::testing::internal::CaptureStdout();
  CleanOutbound(ctx_);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Held(), (Names{"A.ZIP", "B.ZIP"}));
  EXPECT_NE(out.find("Sharing Violation, Please Wait..."), std::string::npos);
  EXPECT_NE(LogText().find("ERROR    : Reading Netmail, Sharing violation: 2.MSG"),
            std::string::npos);
  // ShareRetries tests, each after ShareRetryDelay raised from 0 to 1 second.
  EXPECT_EQ(env_.NowSeconds() - kNetmailNow, 3);
}

TEST_F(CleanupTest, NetmailUnlockedWithinTheRetriesIsRead) {
  // The open fails twice and succeeds on the third try, after two five-second waits, so the clock
  // moves 10 seconds. B.ZIP, named by nothing, then goes.
  env_.FailOpen(P("c/NETMAIL/1.MSG"), FaultEnv::Mode(OpenMode::kReadWrite), 2);
  ctx_.sys.SetShareRetryDelay(5);
  Hold({"A.ZIP", "B.ZIP"});
  Msg("c/NETMAIL/1.MSG", "Kestova v1.0", "C:\\HOLD\\A.ZIP", 0x0111);
  ::testing::internal::CaptureStdout();
  CleanOutbound(ctx_);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Held(), Names{"A.ZIP"});
  EXPECT_EQ(env_.NowSeconds() - kNetmailNow, 10);
}

TEST_F(CleanupTest, UnreadableNetmailDirectoryDeletesNothing) {
  // A NetmailDir that does not resolve must not make every held file look unprotected.
  ctx_.sys.SetNetmailDir("C:\\NOSUCH");
  Hold({"A.ZIP"});
  CleanOutbound(ctx_);
  EXPECT_EQ(Held(), Names{"A.ZIP"});
  EXPECT_NE(LogText().find("ERROR    : Reading Netmail, cannot read C:\\NOSUCH"),
            std::string::npos);
}

TEST_F(CleanupTest, NoPassThruDirDeletesNothing) {
  // Should the empty setting ever reach a directory, no delete may pass.
  env_.FailDelete("/");
  ctx_.sys.SetPassThruDir("");
  CleanOutbound(ctx_);
  EXPECT_EQ(env_.injected_failures(), 0);
}

TEST(KeepNameTest, NameAndExtensionOfAPath) {
  // KeepName upper-cases the part after the last backslash, colon or slash.
  EXPECT_EQ(KeepName("C:\\HOLD\\foo.zip"), "FOO.ZIP");
  EXPECT_EQ(KeepName("D:BAR.TIC"), "BAR.TIC");
  EXPECT_EQ(KeepName("/srv/out/x.pkt"), "X.PKT");
  EXPECT_EQ(KeepName("PLAIN"), "PLAIN");
}

}  // namespace
}  // namespace kv
