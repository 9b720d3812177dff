// The netmail writer of a BinkleyTerm-style outbound: attaches become flow
// lines, messages with text go into the node's packet, a node the mailer
// holds makes the mail wait in KVNETOUT.DAT until a later run.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/bso_writer.h"
#include "netmail/netmail_header.h"
#include "netmail_fixture.h"
#include "support/dates.h"

namespace kv {
namespace {

using testing::kNetmailNow;
using testing::NetmailTest;

// Every test here runs a writer for an outbound under outb whose home zone is 2. Mail for zone 2
// lands in outb itself; other zones go into outb plus a hex zone extension, so 1:234/100 goes to
// outb.001. Flow and packet names are the net and node as four hex digits each, so 234/100 gives
// 00ea0064.
class BsoWriterTest : public NetmailTest {
 protected:
  void SetUp() override {
    NetmailTest::SetUp();
    Mkdir("outb");
    ctx_.program_dir = root_;
    // Two tries, three seconds apart, set what a held node costs each send, as traced in the
    // held-node test below.
    ctx_.sys.SetShareRetries(2);
    ctx_.sys.SetShareRetryDelay(3);
    BsoSettings s;
    s.enabled = true;
    s.outbound = P("outb");
    writer_ = std::make_unique<BsoNetmailWriter>(BsoOutbound(s, 2));
    // SendNetmail reaches the writer through the context, so the context must point at it before
    // any send.
    ctx_.netmail = writer_.get();
    // Both files exist before any test sends them; the writer lists only files it finds on disk.
    Touch("c/HOLD/FILE.ZIP", "file");
    Touch("c/HOLD/KV000001.TIC", "tic");
  }

  // A message from our 2:5020/1042 to `dest` with a body and files.
  OutgoingNetmail Msg(const std::string& dest, const std::string& body,
                      std::vector<AttachedFile> files = {}, int flavour = kFlavourNormal) {
    OutgoingNetmail m;
    m.orig = FidoNode("2:5020/1042");
    m.dest = FidoNode(dest);
    m.flavour = flavour;
    m.header.SetFromUser("Sam Sysop");
    m.header.SetToUser("Lee Downlink");
    m.header.SetSubject("Results");
    m.header.SetDateTime("05 Mar 26  09:04:07");
    m.header.SetAttribute(static_cast<uint16_t>(kMsgPrivate | kMsgKillSent | kMsgLocal |
                                                kMsgCrash | kMsgFileAttached));
    m.header.SetOrig(m.orig, PointConvention::kPointMarker);
    m.header.SetDest(m.dest, PointConvention::kPointMarker);
    m.body = body;
    m.files = std::move(files);
    return m;
  }
  bool Exists(const std::string& rel) { return std::filesystem::exists(P(rel)); }

  std::unique_ptr<BsoNetmailWriter> writer_;
};

TEST_F(BsoWriterTest, AnAttachIsItsFlowLinesFileBeforeTic) {
  // The crash flavour picks the .clo extension. The second file's true field becomes the leading ^
  // on its line, and the lines keep the order of the files.
  OutgoingNetmail m = Msg("1:234/100", "\x01INTL 1:234/100 2:5020/1042\r\x01" "FLAGS FIL\r",
                          {{"C:\\HOLD\\FILE.ZIP"}, {"C:\\HOLD\\KV000001.TIC", true}},
                          kFlavourCrash);
  ASSERT_TRUE(SendNetmail(ctx_, m).ok());
  EXPECT_EQ(Read("outb.001/00ea0064.clo"),
            P("c/HOLD/FILE.ZIP") + "\n^" + P("c/HOLD/KV000001.TIC") + "\n");
  EXPECT_EQ(m.written_as, "outb.001/00ea0064.clo");
  // Control lines alone make no netmail; the lock is gone again.
  EXPECT_FALSE(Exists("outb.001/00ea0064.cut"));
  EXPECT_FALSE(Exists("outb.001/00ea0064.bsy"));
  // No stored .MSG is written either: the netmail directory stays empty.
  EXPECT_TRUE(NetmailNames().empty());
}

TEST_F(BsoWriterTest, OnlyFilesThatAreThereWithPlainPathsAreListed) {
  Mkdir("c/MY DIR");
  Touch("c/MY DIR/A.ZIP");
  // Point 1 of 2:5020/1042 goes into the node's .pnt directory as 00000001, the point number in
  // eight hex digits; the normal flavour gives .flo.
  OutgoingNetmail m = Msg("2:5020/1042.1", "\x01TOPT 1\r",
                          {{"C:\\HOLD\\GONE.ZIP"}, {"C:\\MY DIR\\A.ZIP"}, {"Q:\\X.ZIP"},
                           {"C:\\HOLD\\file.zip"}});
  ASSERT_TRUE(SendNetmail(ctx_, m).ok());
  // The name the drive map resolves, in its actual case.
  EXPECT_EQ(Read("outb/139c0412.pnt/00000001.flo"), P("c/HOLD/FILE.ZIP") + "\n");
  const std::string log = LogText();
  EXPECT_NE(log.find("Error     : C:\\HOLD\\GONE.ZIP is missing, not sent to 2:5020/1042.1"),
            std::string::npos);
  EXPECT_NE(log.find("Error     : C:\\MY DIR\\A.ZIP has a blank or control character"),
            std::string::npos);
  // Nothing at all to send: no flow file, a failure for the caller.
  OutgoingNetmail none = Msg("2:5020/1042.2", "\x01TOPT 2\r", {{"C:\\HOLD\\GONE.ZIP"}});
  // With every file rejected and no text, the send fails rather than writing an empty flow file.
  EXPECT_FALSE(SendNetmail(ctx_, none).ok());
  EXPECT_FALSE(Exists("outb/139c0412.pnt/00000002.flo"));
}

TEST_F(BsoWriterTest, RepliesGoIntoTheNodesPacketOneAfterTheOther) {
  // Two hold-flavour replies go to one node. Hold picks .hut, and the second message is appended
  // to the first's packet instead of starting a new one.
  OutgoingNetmail a = Msg("1:234/100", "\x01INTL 1:234/100 2:5020/1042\rLinked.\r", {},
                          kFlavourHold);
  OutgoingNetmail b = Msg("1:234/100", "\x01INTL 1:234/100 2:5020/1042\rList.\r", {},
                          kFlavourHold);
  ASSERT_TRUE(SendNetmail(ctx_, a).ok());
  ASSERT_TRUE(SendNetmail(ctx_, b).ok());
  EXPECT_EQ(a.written_as, "outb.001/00ea0064.hut");
  const std::string pkt = Read("outb.001/00ea0064.hut");
  PacketHeader h;
  ASSERT_TRUE(h.Decode(pkt));
  // The header carries our node as origin, the destination's node, and the year of the stopped
  // clock.
  EXPECT_EQ(h.PacketType(), 2);
  EXPECT_EQ(h.OrigZone(), 2);
  EXPECT_EQ(h.OrigNet(), 5020);
  EXPECT_EQ(h.OrigNode(), 1042);
  EXPECT_EQ(h.DestZone(), 1);
  EXPECT_EQ(h.DestNet(), 234);
  EXPECT_EQ(h.DestNode(), 100);
  EXPECT_EQ(h.Year(), 2026);

  PackedMessage want = PackedNetmail(a);
  // Only the bits that travel: private, crash and file attached here; kill
  // and local belong to this system.
  EXPECT_EQ(want.attribute, kMsgPrivate | kMsgCrash | kMsgFileAttached);
  EXPECT_EQ(want.date, "05 Mar 26  09:04:07");
  EXPECT_EQ(want.from, "Sam Sysop");
  EXPECT_EQ(want.to, "Lee Downlink");
  EXPECT_EQ(want.subject, "Results");
  EXPECT_EQ(want.orig_net, 5020);
  EXPECT_EQ(want.dest_node, 100);
  // The whole packet is the header, then the messages in send order, then the end marker, with no
  // bytes in between.
  EXPECT_EQ(pkt, std::string(h.bytes()) + want.Encode() + PackedNetmail(b).Encode() +
                     std::string(kPacketEnd));
  EXPECT_TRUE(NetmailNames().empty());
}

TEST_F(BsoWriterTest, AnAttachWithTextGoesBothWaysNamingItsFilesByName) {
  // A direct-flavour message with text and a file: the file goes in a .dlo flow list and the text
  // in a .dut packet, and written_as names both, space-separated.
  OutgoingNetmail m = Msg("2:5020/1042.1", "\x01TOPT 1\rThis is your updated list\r",
                          {{"C:\\HOLD\\FILE.ZIP", true}}, kFlavourDirect);
  ASSERT_TRUE(SendNetmail(ctx_, m).ok());
  EXPECT_EQ(m.written_as, "outb/139c0412.pnt/00000001.dlo outb/139c0412.pnt/00000001.dut");
  EXPECT_EQ(Read("outb/139c0412.pnt/00000001.dlo"), "^" + P("c/HOLD/FILE.ZIP") + "\n");
  // In the packed message the subject carries only the file's name, not the path held in the flow
  // line.
  EXPECT_EQ(PackedNetmail(m).subject, "FILE.ZIP");
  EXPECT_NE(Read("outb/139c0412.pnt/00000001.dut").find("This is your updated list\r"),
            std::string::npos);
}

TEST_F(BsoWriterTest, WhileTheMailerHoldsTheNodeTheMailWaitsForALaterRun) {
  Mkdir("outb.001");
  // A .bsy file for 1:234/100 is present before the send, as a mailer holding the node would leave
  // it.
  Touch("outb.001/00ea0064.bsy", "binkd\n");
  OutgoingNetmail attach = Msg("1:234/100", "\x01INTL\r", {{"C:\\HOLD\\FILE.ZIP"}}, kFlavourCrash);
  OutgoingNetmail reply = Msg("1:234/100", "Hello\r", {}, kFlavourCrash);
  const int64_t before = env_.NowMicros();
  ASSERT_TRUE(SendNetmail(ctx_, attach).ok());
  ASSERT_TRUE(SendNetmail(ctx_, reply).ok());
  // ShareRetries waits of ShareRetryDelay seconds each, then it waits on disk.
  EXPECT_EQ(env_.NowMicros() - before, 2 * 2 * 3 * 1000000);
  EXPECT_EQ(attach.written_as, "KVNETOUT.DAT");
  EXPECT_FALSE(Exists("outb.001/00ea0064.clo"));
  // The writer leaves the mailer's lock file untouched, content and all.
  EXPECT_EQ(Read("outb.001/00ea0064.bsy"), "binkd\n");
  EXPECT_NE(LogText().find("Waiting   : outb.001/00ea0064.bsy is held, mail for 1:234/100 "
                           "saved in KVNETOUT.DAT"),
            std::string::npos);
  std::vector<std::string> waiting;
  ASSERT_TRUE(WaitingMailPaths(ctx_, &waiting));
  // Only the attach's file is listed; the reply carries no file.
  EXPECT_EQ(waiting, std::vector<std::string>{P("c/HOLD/FILE.ZIP")});

  // Still held at the next run: it goes on waiting, without a wait.
  const int64_t next = env_.NowMicros();
  // SendWaiting on a still-held node gives up at once, with no retries, and keeps both records in
  // KVNETOUT.DAT.
  writer_->SendWaiting(ctx_);
  EXPECT_EQ(env_.NowMicros(), next);
  EXPECT_EQ(DecodeWaitingMail(Read("KVNETOUT.DAT")).size(), 2u);

  // Free again: both are written, and nothing waits any more.
  std::filesystem::remove(P("outb.001/00ea0064.bsy"));
  writer_->SendWaiting(ctx_);
  EXPECT_EQ(Read("outb.001/00ea0064.clo"), P("c/HOLD/FILE.ZIP") + "\n");
  EXPECT_NE(Read("outb.001/00ea0064.cut").find("Hello\r"), std::string::npos);
  // Once every record is written, KVNETOUT.DAT is deleted and the writer's own lock is gone too.
  EXPECT_FALSE(Exists("KVNETOUT.DAT"));
  EXPECT_FALSE(Exists("outb.001/00ea0064.bsy"));
}

TEST_F(BsoWriterTest, WaitingLinesOfFilesGoneMeanwhileAreDropped) {
  // The lock makes the mail for 2:5020/1042 wait. Removing the lock and the TIC before SendWaiting
  // then leaves a waiting flow line for a file that is gone.
  Touch("outb/139c0412.bsy");
  OutgoingNetmail m = Msg("2:5020/1042", "\x01X\r",
                          {{"C:\\HOLD\\FILE.ZIP"}, {"C:\\HOLD\\KV000001.TIC", true}});
  ASSERT_TRUE(SendNetmail(ctx_, m).ok());
  std::filesystem::remove(P("outb/139c0412.bsy"));
  std::filesystem::remove(P("c/HOLD/KV000001.TIC"));
  writer_->SendWaiting(ctx_);
  // The TIC's ^ line is dropped, and the FILE.ZIP line is written to the normal-flavour .flo.
  EXPECT_EQ(Read("outb/139c0412.flo"), P("c/HOLD/FILE.ZIP") + "\n");
  EXPECT_FALSE(Exists("KVNETOUT.DAT"));
}

TEST_F(BsoWriterTest, AHoldKeepsTheLockForEverythingWrittenUnderIt) {
  {
    std::unique_ptr<NetmailHold> hold;
    // Hold takes the node's .bsy lock at once and hands back an object that owns it.
    ASSERT_TRUE(writer_->Hold(ctx_, FidoNode("2:5020/1042.1"), &hold).ok());
    ASSERT_NE(hold, nullptr);
    EXPECT_TRUE(Exists("outb/139c0412.pnt/00000001.bsy"));
    std::unique_ptr<NetmailHold> inner;
    // A second Hold on the same node succeeds while the first is live. Dropping it does not
    // release the lock; only the end of the outer hold removes it.
    ASSERT_TRUE(writer_->Hold(ctx_, FidoNode("2:5020/1042.1"), &inner).ok());
    OutgoingNetmail a = Msg("2:5020/1042.1", "\x01X\r", {{"C:\\HOLD\\FILE.ZIP"}});
    OutgoingNetmail b = Msg("2:5020/1042.1", "\x01X\r", {{"C:\\HOLD\\KV000001.TIC", true}});
    ASSERT_TRUE(SendNetmail(ctx_, a).ok());
    inner.reset();
    ASSERT_TRUE(SendNetmail(ctx_, b).ok());
    EXPECT_TRUE(Exists("outb/139c0412.pnt/00000001.bsy"));
  }
  EXPECT_FALSE(Exists("outb/139c0412.pnt/00000001.bsy"));
  EXPECT_EQ(Read("outb/139c0412.pnt/00000001.flo"),
            P("c/HOLD/FILE.ZIP") + "\n^" + P("c/HOLD/KV000001.TIC") + "\n");

  // A node the mailer holds cannot be held.
  Touch("outb/00010002.bsy");
  std::unique_ptr<NetmailHold> busy;
  // A .bsy the writer did not make turns Hold into an Exists status and leaves the pointer null.
  EXPECT_TRUE(writer_->Hold(ctx_, FidoNode("2:1/2"), &busy).IsExists());
  EXPECT_EQ(busy, nullptr);
}

TEST_F(BsoWriterTest, WaitingMailSurvivesItsFileAndATornTail) {
  WaitingMail a;
  a.dest = FidoNode("1:234/100.7");
  a.flavour = kFlavourImmediate;
  a.flow_lines = {"/a/FILE.ZIP", "^/a/KV000001.TIC"};
  WaitingMail b;
  b.dest = FidoNode("2:5020/1042");
  b.packet_orig = FidoNode("2:5020/1042");
  // The length is given so the string keeps its NUL bytes; a packed record must come back byte for
  // byte.
  b.packed = std::string("\x02\x00packed\x00with zeros\x00", 20);
  const std::string data = EncodeWaitingMail({a, b});
  // The data is decoded once whole and once one byte short. A torn last record is dropped, and the
  // record before it still decodes.
  for (size_t cut : {data.size(), data.size() - 1}) {
    std::vector<WaitingMail> back = DecodeWaitingMail(data.substr(0, cut));
    ASSERT_EQ(back.size(), cut == data.size() ? 2u : 1u);
    EXPECT_EQ(back[0].dest.text(), "1:234/100.7");
    EXPECT_EQ(back[0].flavour, kFlavourImmediate);
    EXPECT_EQ(back[0].flow_lines, a.flow_lines);
    // A record made only of flow lines comes back with an empty packed part.
    EXPECT_TRUE(back[0].packed.empty());
    if (back.size() == 2) {
      EXPECT_EQ(back[1].packed, b.packed);
      EXPECT_EQ(back[1].packet_orig.text(), "2:5020/1042");
    }
  }
}

TEST(BsoWriterTextTest, TextLinesAreLinesThatAreNotControlLines) {
  EXPECT_FALSE(HasTextLines(""));
  EXPECT_FALSE(HasTextLines("\x01MSGID: 1:2/3 1\r\x01PID: X\r"));
  // Empty lines after control lines are not text.
  EXPECT_FALSE(HasTextLines("\x01MSGID: 1:2/3 1\r\r\r"));
  EXPECT_TRUE(HasTextLines("\x01MSGID: 1:2/3 1\rText\r"));
  // A last line without its CR still counts as text.
  EXPECT_TRUE(HasTextLines("Text without its CR"));
}

}  // namespace
}  // namespace kv
