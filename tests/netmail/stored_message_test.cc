// Stored netmail messages: the 190-byte header, file-attach messages byte
// for byte, numbering, exclusive creation and reading messages back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/control_lines.h"
#include "netmail/fido_net_msg.h"
#include "netmail/msg_store.h"
#include "netmail/netmail_header.h"
#include "netmail_fixture.h"

namespace kv {
namespace {

using testing::kNetmailNow;
using testing::NetmailTest;

// A header laid out by hand from the documented offsets, independent of
// the codec under test.
struct Golden {
  // The four texts are written at their offsets, with the rest of each field left NUL.
  std::string from, to, subject, date;
  // Thirteen 16-bit fields follow the texts, from offset 164 up to 189.
  int16_t times_read = 0, dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0,
          dest_zone = 0, orig_zone = 0, dest_point = 0, orig_point = 0, reply_to = 0;
  uint16_t attribute = 0;
  int16_t next_reply = 0;

  std::string Bytes() const {
    std::string h(190, '\0');
    // The lambda copies s over the zeros without a NUL of its own. The zero fill ends the text, so
    // a text must be shorter than its field to stay terminated.
    auto text = [&](size_t off, const std::string& s) { h.replace(off, s.size(), s); };
    // Values are stored little-endian: 0x8193 at offset 186 puts 0x93 there and 0x81 at 187.
    // Negative values keep their low 16 bits.
    auto word = [&](size_t off, int v) {
      h[off] = static_cast<char>(v & 0xFF);
      h[off + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    text(0, from);
    text(36, to);
    text(72, subject);
    text(144, date);
    word(164, times_read);
    word(166, dest_node);
    word(168, orig_node);
    word(170, cost);
    word(172, orig_net);
    word(174, dest_net);
    word(176, dest_zone);
    word(178, orig_zone);
    word(180, dest_point);
    word(182, orig_point);
    word(184, reply_to);
    word(186, attribute);
    word(188, next_reply);
    return h;
  }
};

TEST(NetmailHeaderTest, FieldsLieAtTheirOffsets) {
  // Aggregate initialisation fills the four texts in declaration order: from, to, subject, date.
  Golden g{"From Me", "To You", "Subject text", "05 Mar 26  09:04:07"};
  g.times_read = 3, g.dest_node = 20, g.orig_node = 10, g.cost = 7, g.orig_net = 200;
  g.dest_net = 201, g.dest_zone = 2, g.orig_zone = 1, g.dest_point = 4, g.orig_point = 5;
  g.reply_to = 9, g.attribute = 0x8193, g.next_reply = 11;

  netmail_header h;
  h.SetFromUser("From Me");
  h.SetToUser("To You");
  h.SetSubject("Subject text");
  h.SetDateTime("05 Mar 26  09:04:07");
  h.SetTimesRead(3);
  h.SetCost(7);
  h.SetReplyTo(9);
  h.SetNextReply(11);
  h.SetAttribute(0x8193);
  // Both addresses are given as zone, net, node and point, so the origin is 1:200/10.5 and the
  // destination 2:201/20.4.
  h.SetOrig(1, 200, 10, 5, PointConvention::kRealPoints);
  h.SetDest(2, 201, 20, 4, PointConvention::kRealPoints);
  EXPECT_EQ(std::string(h.bytes()), g.Bytes());

  netmail_header back;
  ASSERT_TRUE(back.Decode(g.Bytes()));
  EXPECT_EQ(back.Subject(), "Subject text");
  EXPECT_EQ(back.OrigNet(), 200);
  EXPECT_EQ(back.Attribute(), 0x8193);
  // One byte short of the 190-byte header, Decode refuses.
  EXPECT_FALSE(back.Decode(g.Bytes().substr(0, 189)));
}

TEST(NetmailHeaderTest, TextsAreReadUpToTheirWidthAndNeverWrittenPast) {
  std::string raw(190, '\0');
  // A From text filling all 36 bytes reads back whole, since the reader stops at the field width.
  raw.replace(0, 36, std::string(36, 'F'));  // no NUL: the text ends at the width
  raw.replace(36, 3, "Bob");
  netmail_header h;
  ASSERT_TRUE(h.Decode(raw));
  EXPECT_EQ(h.FromUser(), std::string(36, 'F'));
  EXPECT_EQ(h.ToUser(), "Bob");

  // A 72-character subject leaves no room for its NUL in the 72-byte field, so the setter refuses;
  // 71 characters fit, and byte 143 gets the NUL.
  EXPECT_FALSE(h.SetSubject(std::string(72, 'x')));  // needs its NUL
  EXPECT_TRUE(h.SetSubject(std::string(71, 'x')));
  EXPECT_EQ(h.raw[72 + 71], 0);
}

TEST(NetmailHeaderTest, PointConventions) {
  netmail_header h;
  h.SetOrig(FidoNode(std::string_view("2:200/10.3")), PointConvention::kPointMarker);
  h.SetDest(FidoNode(std::string_view("2:200/20")), PointConvention::kPointMarker);
  EXPECT_EQ(h.OrigNode(), 10);
  EXPECT_EQ(h.DestNode(), 20);
  // Under the point-marker convention, the origin point field at offset 182 holds 0xFFFF rather
  // than 3. A destination without a point keeps 0 at 180.
  EXPECT_EQ(GetU16(h.raw, 182), 0xFFFF);
  EXPECT_EQ(GetU16(h.raw, 180), 0);
  // Real points store the point number itself.
  h.SetOrig(2, 200, 10, 3, PointConvention::kRealPoints);
  EXPECT_EQ(h.OrigPoint(), 3);
}

TEST(NetmailHeaderTest, FlavourTable) {
  struct Case {
    int flavour;
    uint16_t attribute;
    bool direct;
  } cases[] = {{0, 0, false},      {1, 0, false},      {2, 0x0002, false}, {3, 0x0200, false},
               {4, 0, true},       {5, 0x0002, true},  {6, 0x0200, true},  {7, 0, false},
               {-1, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(FlavourAttribute(c.flavour), c.attribute) << c.flavour;
    EXPECT_EQ(FlavourIsDirect(c.flavour), c.direct) << c.flavour;
  }
}

TEST(ControlLinesTest, Forms) {
  // The stamp text goes in as given; the line ends in CR with no LF.
  EXPECT_EQ(MsgIdLine("2:200/10", "69a98d57"), "\x01MSGID: 2:200/10 69a98d57\r");
  EXPECT_EQ(IntlLine("1:2/3", "2:200/10"), "\x01INTL 1:2/3 2:200/10\r");
  // The forms differ only in a colon after INTL and one or two blanks between the addresses.
  EXPECT_EQ(IntlLine("1:2/3", "2:200/10", IntlForm::kColon), "\x01INTL: 1:2/3 2:200/10\r");
  EXPECT_EQ(IntlLine("1:2/3", "2:200/10", IntlForm::kColonTwoBlanks),
            "\x01INTL: 1:2/3  2:200/10\r");
  EXPECT_EQ(FromPtLine(3), "\x01" "FROMPT 3\r");
  // Point 0 gives no line at all.
  EXPECT_EQ(FromPtLine(0), "");
  EXPECT_EQ(ToPtLine(12), "\x01TOPT 12\r");
  EXPECT_EQ(ToPtLine(0), "");
  EXPECT_EQ(PidLine("Kestova v1.0"), "\x01PID: Kestova v1.0\r");
  EXPECT_EQ(PidLine("RoDiri v1.o", PidForm::kBlankBeforeColon), "\x01PID : RoDiri v1.o\r");
  EXPECT_EQ(FlagsLine("K/S"), "\x01" "FLAGS K/S\r");
  EXPECT_EQ(BodyLine("text"), "text\r");
}

TEST(ControlLinesTest, StampsAreUniqueWithinARun) {
  MsgIdStamper s;
  EXPECT_EQ(s.Next(0x69a98d57), 0x69a98d57u);
  // Next returns the time it is given, or one past the last stamp when the time is not higher. So
  // d57 twice gives d57 then d58, and an earlier d50 gives d59.
  EXPECT_EQ(s.Next(0x69a98d57), 0x69a98d58u);  // same second: last + 1
  EXPECT_EQ(s.Next(0x69a98d50), 0x69a98d59u);  // clock stepped back
  EXPECT_EQ(s.Next(0x69a98e00), 0x69a98e00u);
  // Text is lowercase hex without padding.
  EXPECT_EQ(MsgIdStamper::Text(0x69A98D57), "69a98d57");
  EXPECT_EQ(MsgIdStamper::Text(0x0000ABCD), "abcd");  // no leading zeros
}

TEST(ControlLinesTest, ParsesWhatTheServicesRead) {
  ControlInfo info = ParseControlLines({
      "\x01MSGID: 2:200/30.1@fidonet 1234abcd",
      "\x01intl 2:200/10 2:200/30",
      "\x01" "FROMPT 1",
      "\x01TOPT 0",
      "not a control line",
  });
  // The MSGID origin keeps its @domain.
  EXPECT_EQ(info.msgid_orig, "2:200/30.1@fidonet");
  // INTL lists the destination first, then the origin; the keyword matches in any case.
  EXPECT_EQ(info.intl_dest, "2:200/10");
  EXPECT_EQ(info.intl_orig, "2:200/30");
  EXPECT_EQ(info.from_point, 1);
  EXPECT_EQ(info.to_point, 0);

  // Runs of blanks between the fields are passed over, and lines that are absent leave their
  // fields empty.
  ControlInfo colon = ParseControlLines({"\x01INTL:  1:2/3   2:200/10"});
  EXPECT_EQ(colon.intl_dest, "1:2/3");
  EXPECT_EQ(colon.intl_orig, "2:200/10");
  EXPECT_FALSE(colon.msgid_orig.has_value());
  EXPECT_FALSE(colon.from_point.has_value());

  // Most mail programs write the origin's point as FMPT.
  EXPECT_EQ(ParseControlLines({"\x01" "FMPT 7"}).from_point, 7);
}

// ---------------------------------------------------------------------------
// File-attach messages.

class AttachTest : public NetmailTest {
 protected:
  std::string Hold(const std::string& name) { return "C:\\HOLD\\" + name; }
};

TEST_F(AttachTest, GoldenMessagePerFlavour) {
  Touch("c/HOLD/FOO.ZIP", "zip");
  const std::string subject = "C:\\HOLD\\FOO.ZIP C:\\HOLD\\KV123401.TIC";
  const std::string date = "05 Mar 26  09:04:07";
  struct Case {
    int flavour;
    int kill_sent;
    const char* dest;
    uint16_t attribute;
    bool dir;
  } cases[] = {
      {1, 0, "2:200/20", 0x0111, false},   {2, 1, "2:200/20", 0x0193, false},
      {3, 0, "2:200/20.7", 0x0311, false}, {4, 0, "2:200/20", 0x0111, true},
      {5, 0, "2:200/20", 0x0113, true},    {5, 1, "2:200/20.7", 0x0193, true},
      {6, 1, "2:200/20", 0x0391, true},    {0, 0, "1:1/1", 0x0111, false},
      {9, 0, "2:200/20", 0x0111, false},
  };
  // The messages stay in the directory across cases, so the nth case writes n.MSG.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flavour " << c.flavour << " kill " << c.kill_sent);
    ++number;
    // A fresh stamper per case starts at the clock, so every message carries the same MSGID stamp.
    MsgIdStamper stamper;
    FidoNetMsg msg(ctx_, &stamper);
    msg.SetToUser("Bob Node");
    ASSERT_TRUE(msg.AddAttachName(Hold("FOO.ZIP")));
    ASSERT_TRUE(msg.AddAttachName(Hold("KV123401.TIC")));
    // The last argument, false, closes the file after the message, which IsOpen confirms.
    ASSERT_TRUE(msg.WriteAttachMessage("2:200/10.3", c.dest, c.flavour, c.kill_sent, false));
    EXPECT_EQ(msg.MsgNumber(), number);
    EXPECT_FALSE(msg.IsOpen());

    FidoNode dest{std::string_view(c.dest)};
    Golden g{"Kestova v1.0", "Bob Node", subject, date};
    g.dest_zone = dest.zone(), g.dest_net = dest.net(), g.dest_node = dest.node();
    g.dest_point = dest.point();
    g.orig_zone = 2, g.orig_net = 200, g.orig_node = 10, g.orig_point = 3;
    g.attribute = c.attribute;
    std::string want = g.Bytes();
    want += "\x01MSGID: 2:200/10.3 69a98d57\r";
    want += "\x01" "FROMPT 3\r";
    // Every point destination in the table is .7, so the TOPT value is fixed.
    if (dest.point() != 0) want += "\x01TOPT 7\r";
    if (c.kill_sent > 0) want += "\x01" "FLAGS K/S\r";
    // INTL names the full addresses, points included, destination first.
    want += "\x01INTL " + std::string(c.dest) + " 2:200/10.3\r";
    want += "\x01PID: Kestova v1.0\r";
    if (c.dir) want += "\x01" "FLAGS DIR\r";
    // FLAGS FIL depends on the first path existing, and FOO.ZIP does; KV123401.TIC is named in the
    // subject though it was never created.
    want += "\x01" "FLAGS FIL\r";
    EXPECT_EQ(Netmail(std::to_string(number) + ".MSG"), want);
  }
  // Each write logs its destination and file name.
  EXPECT_NE(LogText().find("Netmail   : To: 2:200/20 - 1.MSG"), std::string::npos);
  EXPECT_NE(LogText().find("Netmail   : To: 2:200/20.7 - 3.MSG"), std::string::npos);
}

TEST_F(AttachTest, AttributesOfOneMessageDoNotStickToTheNext) {
  Touch("c/HOLD/A.ZIP");
  FidoNetMsg msg(ctx_);
  msg.SetToUser("Bob");
  ASSERT_TRUE(msg.AddAttachName(Hold("A.ZIP")));
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 5, 1, false));
  EXPECT_EQ(msg.Attribute(), 0x0193);
  // The second write starts from a fresh attribute, not from the first message's 0x0193, and the
  // file on disk matches.
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  EXPECT_EQ(msg.Attribute(), 0x0111);
  netmail_header h;
  ASSERT_TRUE(ReadMessageHeader(&env_, P("c/NETMAIL/2.MSG"), &h).ok());
  EXPECT_EQ(h.Attribute(), 0x0111);
}

TEST_F(AttachTest, NoFlagsFilWhenTheFirstPathIsMissing) {
  Touch("c/HOLD/THERE.ZIP");
  FidoNetMsg msg(ctx_);
  ASSERT_TRUE(msg.AddAttachName(Hold("GONE.ZIP")));
  ASSERT_TRUE(msg.AddAttachName(Hold("THERE.ZIP")));
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  // A missing first path drops FLAGS FIL, though a later path exists.
  EXPECT_EQ(Netmail("1.MSG").find("FLAGS FIL"), std::string::npos);
}

TEST_F(AttachTest, OperatorAsSender) {
  FidoNetMsg msg(ctx_);
  // The operator is the fixture's SysopName; once the program is no longer the sender, the From
  // field takes that name.
  EXPECT_EQ(msg.OperatorName(), "Ann Sysop");
  msg.SetSenderIsProgram(false);
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  EXPECT_EQ(msg.FromUser(), "Ann Sysop");
}

TEST_F(AttachTest, MsgIdStampsDifferWithinOneSecond) {
  MsgIdStamper stamper;
  FidoNetMsg msg(ctx_, &stamper);
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  EXPECT_NE(Netmail("1.MSG").find("MSGID: 2:200/10 69a98d57\r"), std::string::npos);
  EXPECT_NE(Netmail("2.MSG").find("MSGID: 2:200/10 69a98d58\r"), std::string::npos);
  // A reply writer sharing the stamper continues the sequence.
  EXPECT_EQ(stamper.Next(kNetmailNow), 0x69a98d59u);
}

TEST_F(AttachTest, AddAttachNameKeepsTheSubjectWithin71Characters) {
  struct Case {
    size_t subject;
    size_t path;
    bool fits;
  } cases[] = {{0, 71, true}, {0, 72, false}, {40, 30, true}, {40, 31, false}, {70, 0, false}};
  for (const Case& c : cases) {
    FidoNetMsg msg(ctx_);
    std::string start(c.subject, 's');
    ASSERT_TRUE(msg.SetSubject(start));
    EXPECT_EQ(msg.AddAttachName(std::string(c.path, 'p')), c.fits) << c.subject << "+" << c.path;
    std::string want = c.fits ? (start.empty() ? "" : start + " ") + std::string(c.path, 'p')
                              : start;
    EXPECT_EQ(msg.Subject(), want);
  }
}

TEST_F(AttachTest, SetDate) {
  FidoNetMsg msg(ctx_);
  struct Case {
    int64_t t;
    const char* text;
  } cases[] = {
      {0, "05 Mar 26  09:04:07"},           // now
      {-5, "05 Mar 26  09:04:07"},          // now
      {1, "01 Jan 80  00:00:00"},           // raised to the earliest DOS date
      {315550799, "01 Jan 80  00:00:00"},
      {1000000000, "08 Sep 01  21:46:40"},  // two-digit year
  };
  // Zero and negative times mean now. Times before the earliest DOS date, 1 Jan 1980, are raised
  // to it: 315550799 is one second before that midnight under the fixture's EST, five hours behind
  // UTC.
  for (const Case& c : cases) {
    msg.SetDate(c.t);
    EXPECT_EQ(msg.DateTime(), c.text) << c.t;
  }
  // The reply writers' date text: the same form and the same floor.
  EXPECT_EQ(MessageDate(kNetmailNow), "05 Mar 26  09:04:07");
  EXPECT_EQ(MessageDate(0), "01 Jan 80  00:00:00");
}

TEST_F(AttachTest, NumbersFollowTheHighestMessage) {
  FidoNetMsg msg(ctx_);
  // An empty directory gives 1 under both rules.
  EXPECT_EQ(msg.NextMsgNumber(), 1);
  EXPECT_EQ(NextFreeMsgNumber(paths_, "C:\\NETMAIL"), 1);
  for (const char* n : {"1.MSG", "7.MSG", "12.MSG", "20AB.MSG", "3.TXT", "ABC.MSG"}) {
    Touch(std::string("c/NETMAIL/") + n);
  }
  // FidoNetMsg counts only all-digit names, so 20AB.MSG, 3.TXT and ABC.MSG are passed over and 12
  // is the highest. NextFreeMsgNumber reads 20AB as 20.
  EXPECT_EQ(msg.NextMsgNumber(), 13);
  EXPECT_EQ(msg.MsgNumber(), 13);
  EXPECT_EQ(NextFreeMsgNumber(paths_, "C:\\NETMAIL"), 21);  // 20AB counts as 20

  Touch("c/NETMAIL/30.msg");  // DOS names: case does not matter
  EXPECT_EQ(msg.NextMsgNumber(), 31);
  Touch("c/NETMAIL/70000.MSG");  // kept in 16 bits: 4464
  // 70000 - 65536 = 4464, which beats 30, so the next number is 4465.
  EXPECT_EQ(msg.NextMsgNumber(), 4465);
  Touch("c/NETMAIL/40000.MSG");  // unsigned 40000, but negative for the replies
  // 40000 is now the highest for FidoNetMsg, but the reply rule treats it as negative and stays at
  // 4465.
  EXPECT_EQ(msg.NextMsgNumber(), 40001);
  EXPECT_EQ(NextFreeMsgNumber(paths_, "C:\\NETMAIL"), 4465);
}

TEST_F(AttachTest, NumbersCountOnlyMessageFiles) {
  // Higher numbers that a DOS search for *.MSG does not show as files: a
  // directory, links (to a file and dangling), a name longer than 8.3.
  Touch("c/NETMAIL/5.MSG");
  // None of these count: a directory, links whether or not they resolve, and a nine-digit name.
  // 5.MSG is the highest.
  std::filesystem::create_directories(P("c/NETMAIL/90.MSG"));
  std::filesystem::create_symlink(P("c/NETMAIL/5.MSG"), P("c/NETMAIL/80.MSG"));
  std::filesystem::create_symlink(P("c/NETMAIL/NONE"), P("c/NETMAIL/70.MSG"));
  Touch("c/NETMAIL/123456789.MSG");
  FidoNetMsg msg(ctx_);
  EXPECT_EQ(msg.NextMsgNumber(), 6);
  EXPECT_EQ(NextFreeMsgNumber(paths_, "C:\\NETMAIL"), 6);
  // Missing or unset directories: the first number.
  EXPECT_EQ(ScanNextMsgNumber(paths_, "C:\\NONE"), 1);
  EXPECT_EQ(ScanNextMsgNumber(paths_, ""), 1);
  EXPECT_EQ(NextFreeMsgNumber(paths_, "Q:\\NETMAIL"), 1);
}

TEST_F(AttachTest, NoNumberLeftWritesNothing) {
  Touch("c/NETMAIL/65535.MSG", "old");
  FidoNetMsg msg(ctx_);
  // 65535.MSG leaves no number, so NextMsgNumber gives 0 and the write fails, logged twice,
  // without touching the old file.
  EXPECT_EQ(msg.NextMsgNumber(), 0);
  EXPECT_FALSE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  EXPECT_EQ(NetmailNames(), std::vector<std::string>{"65535.MSG"});
  EXPECT_EQ(Netmail("65535.MSG"), "old");
  EXPECT_NE(LogText().find("Error     : No free message number in C:\\NETMAIL"),
            std::string::npos);
  EXPECT_NE(LogText().find("Error     : Could not open 0.Msg:2:200/20 no attach!"),
            std::string::npos);

  Touch("c/NETMAIL/32767.MSG");
  // The reply rule stops at 32767, so once 32767.MSG exists it too gives 0, and WriteStoredMessage
  // reports NoSpace without creating a file.
  EXPECT_EQ(NextFreeMsgNumber(paths_, "C:\\NETMAIL"), 0);
  int number = NextFreeMsgNumber(paths_, "C:\\NETMAIL");
  netmail_header h;
  EXPECT_TRUE(WriteStoredMessage(ctx_, "C:\\NETMAIL", &number, kMaxReplyMsgNumber, h, "x\r")
                  .IsNoSpace());
  EXPECT_EQ(NetmailNames().size(), 2u);
}

TEST_F(AttachTest, CreationPassesOverANumberTakenInAnotherCase) {
  // Written by another program after the scan: DOS sees one name.
  Touch("c/NETMAIL/9.msg", "theirs");
  Touch("c/NETMAIL/10.mSg", "theirs too");
  int number = 9;
  std::unique_ptr<RandomFile> file;
  std::string host;
  // Starting at 9, creation passes over both taken numbers and reports 11 through the pointer,
  // along with the host path it created.
  ASSERT_TRUE(CreateMessageFile(ctx_, "C:\\NETMAIL", &number, kMaxMsgNumber, &file, &host).ok());
  EXPECT_EQ(number, 11);
  EXPECT_EQ(host, P("c/NETMAIL/11.MSG"));
  file.reset();
  EXPECT_EQ(Netmail("9.msg"), "theirs");
  EXPECT_EQ(Netmail("10.mSg"), "theirs too");
  EXPECT_EQ(NetmailNames(), (std::vector<std::string>{"10.mSg", "11.MSG", "9.msg"}));
  // A netmail directory in another case is the same directory.
  std::filesystem::rename(P("c/NETMAIL"), P("c/netmail"));
  number = 11;
  ASSERT_TRUE(CreateMessageFile(ctx_, "C:\\NETMAIL", &number, kMaxMsgNumber, &file, &host).ok());
  EXPECT_EQ(number, 12);
  EXPECT_EQ(host, P("c/netmail/12.MSG"));
}

TEST_F(AttachTest, ARunNumbersItsMessagesFromOneListing) {
  FaultEnv listing(&env_);
  int listed = 0;  // listings of the netmail directory
  // This counts each listing of the netmail directory made through the wrapped environment.
  listing.Before(FaultEnv::Op::kListNames, P("c/NETMAIL"),
                 [&](const FaultEnv::Call&) { ++listed; });
  DosPaths paths(&listing);
  paths.MapDrive('C', P("c"));
  ctx_.paths = &paths;
  Touch("c/NETMAIL/3.MSG");
  FidoNetMsg msg(ctx_);
  {
    // While the scope lives, the context's number record serves later scans instead of a new
    // listing.
    MsgNumberScope run(ctx_.msg_numbers);
    EXPECT_EQ(NextFreeMsgNumber(paths, "C:\\NETMAIL", &ctx_.msg_numbers), 4);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
    }
    // Three writes after 3.MSG take 4, 5 and 6.
    EXPECT_EQ(msg.MsgNumber(), 6);
    // Another program's message just above: passed over by the exclusive
    // creation.
    Touch("c/NETMAIL/7.MSG", "theirs");
    // 7.MSG appeared after the listing; the exclusive create finds it taken and uses 8.
    ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
    EXPECT_EQ(msg.MsgNumber(), 8);
    EXPECT_EQ(Netmail("7.MSG"), "theirs");
    // Both rules count the run's own messages.
    EXPECT_EQ(ScanNextMsgNumber(paths, "C:\\NETMAIL", &ctx_.msg_numbers), 9);
    EXPECT_EQ(NextFreeMsgNumber(paths, "C:\\NETMAIL", &ctx_.msg_numbers), 9);
    EXPECT_EQ(listed, 2);  // once per rule
    // A scan without the run's numbers lists again.
    EXPECT_EQ(ScanNextMsgNumber(paths_, "C:\\NETMAIL"), 9);
    // 20.MSG is not seen, because the scope's record answers the scan with 9.
    Touch("c/NETMAIL/20.MSG");  // far above: the run does not look again
    EXPECT_EQ(ScanNextMsgNumber(paths, "C:\\NETMAIL", &ctx_.msg_numbers), 9);
  }
  // Without the scope every scan lists.
  EXPECT_EQ(ScanNextMsgNumber(paths, "C:\\NETMAIL", &ctx_.msg_numbers), 21);
  EXPECT_EQ(listed, 3);
}

// Another program creates the message file between the scan and the create.
TEST_F(AttachTest, CreationIsExclusiveAndTakesTheNextNumber) {
  // Before the first exclusive create of rel, another writer's file appears there, so that create
  // collides; the 1 limits this to one time.
  auto race = [&](const std::string& rel) {
    env_.BeforeOpen(P(rel), FaultEnv::Mode(OpenMode::kCreateExclusive),
                    [&](const FaultEnv::Call& c) {
                      env_.WriteStringToFile(c.path, "mailer's message");
                    },
                    1);
  };
  for (int i = 1; i <= 4; ++i) Touch("c/NETMAIL/" + std::to_string(i) + ".MSG", "old");
  race("c/NETMAIL/5.MSG");

  FidoNetMsg msg(ctx_);
  // The scan picks 5 and the create finds it taken, so 6 is used and logged.
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  EXPECT_EQ(msg.MsgNumber(), 6);
  EXPECT_EQ(Netmail("5.MSG"), "mailer's message");
  EXPECT_EQ(Netmail("6.MSG").substr(0, 12), "Kestova v1.0");
  EXPECT_NE(LogText().find("Netmail   : To: 2:200/20 - 6.MSG"), std::string::npos);

  // The reply writers collide the same way and report the number used.
  race("c/NETMAIL/7.MSG");
  int number = 7;
  netmail_header h;
  h.SetFromUser("Ann Sysop");
  ASSERT_TRUE(WriteStoredMessage(ctx_, "C:\\NETMAIL", &number, kMaxReplyMsgNumber, h, "x\r").ok());
  // The reply path moves on from 7 to 8 and writes the number it used back through the pointer.
  EXPECT_EQ(number, 8);
  EXPECT_EQ(Netmail("7.MSG"), "mailer's message");
}

TEST_F(AttachTest, CreateFailureIsLoggedAndWritesNothing) {
  FidoNetMsg msg(ctx_);
  msg.SetMsgDir("C:\\MISSING");
  // An unresolvable directory fails the write, and the log keeps the number tried, 1, and the
  // destination.
  EXPECT_FALSE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  EXPECT_NE(LogText().find("-  09:04:07  Error     : Could not open 1.Msg:2:200/20 no attach!"),
            std::string::npos);

  FidoNetMsg none(ctx_);
  none.SetMsgDir("");  // NetmailDir unset: never the drive root
  EXPECT_FALSE(none.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
}

TEST_F(AttachTest, AFailedWriteLeavesNoTornMessage) {
  FaultEnv full;  // the disk fills up; the log lies elsewhere
  full.SetNowSeconds(kNetmailNow);
  // A 100-byte budget is less than the 190-byte header, so the write fails partway.
  full.SetWriteBudget(100);
  ctx_.env = &full;
  FidoNetMsg msg(ctx_);
  EXPECT_FALSE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, false));
  // The partly written file is removed, so no 1.MSG is left.
  EXPECT_TRUE(NetmailNames().empty());
  EXPECT_NE(LogText().find("Error     : Writing 1.MSG failed"), std::string::npos);
}

TEST_F(AttachTest, KeepOpenWritesTheNextMessageIntoTheSameFile) {
  FidoNetMsg msg(ctx_);
  // Passing true keeps the file open, so the next message is appended to 1.MSG instead of taking
  // number 2.
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/20", 1, 0, true));
  EXPECT_TRUE(msg.IsOpen());
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", "2:200/30", 1, 0, false));
  EXPECT_FALSE(msg.IsOpen());
  EXPECT_EQ(NetmailNames(), std::vector<std::string>{"1.MSG"});
  std::string data = Netmail("1.MSG");
  size_t first = data.find("INTL 2:200/20"), second = data.find("INTL 2:200/30");
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // 18 is the length of the PID line with its CR, so the 12 bytes after it are the start of the
  // second header's From field: the program name.
  EXPECT_EQ(data.substr(data.find("PID: Kestova v1.0\r") + 18, 12), "Kestova v1.0");
}

// ---------------------------------------------------------------------------
// Reading stored messages.

TEST_F(AttachTest, ReaderRoundTripOfAnAttach) {
  Touch("c/HOLD/FOO.ZIP");
  MsgIdStamper stamper;
  FidoNetMsg msg(ctx_, &stamper);
  msg.SetToUser("Bob Node");
  ASSERT_TRUE(msg.AddAttachName(Hold("FOO.ZIP")));
  ASSERT_TRUE(msg.WriteAttachMessage("2:200/10.3", "1:100/20.7", 2, 1, false));

  StoredMessage m;
  // 255 is the line length limit passed to the reader.
  ASSERT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/1.MSG"), 255, &m).ok());
  // The header read back matches the written one byte for byte.
  EXPECT_EQ(m.header.raw, msg.raw);
  EXPECT_EQ(m.header.ToUser(), "Bob Node");
  EXPECT_EQ(m.header.Attribute() & kMsgFileAttached, kMsgFileAttached);
  EXPECT_EQ(m.control_lines,
            (std::vector<std::string>{"\x01MSGID: 2:200/10.3 69a98d57", "\x01" "FROMPT 3",
                                      "\x01TOPT 7", "\x01" "FLAGS K/S",
                                      "\x01INTL 1:100/20.7 2:200/10.3",
                                      "\x01PID: Kestova v1.0", "\x01" "FLAGS FIL"}));
  // An attach with no text has no body lines, and its last line ends in CR.
  EXPECT_TRUE(m.lines.empty());
  EXPECT_FALSE(m.last_line_unterminated);
  ControlInfo info = ParseControlLines(m.control_lines);
  EXPECT_EQ(info.intl_dest, "1:100/20.7");
  EXPECT_EQ(info.intl_orig, "2:200/10.3");
  EXPECT_EQ(info.msgid_orig, "2:200/10.3");
  EXPECT_EQ(info.from_point, 3);
  EXPECT_EQ(info.to_point, 7);
}

TEST_F(AttachTest, ReaderSplitsBodyLines) {
  netmail_header h;
  h.SetToUser("FileMgr");
  h.SetSubject("secret");
  std::string body = MsgIdLine("2:200/30", "1") + IntlLine("2:200/10", "2:200/30") +
                     "%QUERY\r\n" +              // CR LF is one line end
                     std::string(300, 'a') + "\r" +  // longer than the limit
                     "\x01Via after text\r" +    // not a top control line
                     "\r" +                      // empty line
                     "last";                     // no CR
  int number = 1;
  ASSERT_TRUE(WriteStoredMessage(ctx_, "C:\\NETMAIL", &number, kMaxReplyMsgNumber, h, body).ok());

  StoredMessage m;
  ASSERT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/1.MSG"), 255, &m).ok());
  EXPECT_EQ(m.header.Subject(), "secret");
  EXPECT_EQ(m.control_lines.size(), 2u);
  // CR LF ends one line. The 300-character line splits at the limit into 255 and 45. A ^A line
  // after text is a body line, not a control line. The empty line stays, and the last line has no
  // CR, which the flag records.
  EXPECT_EQ(m.lines, (std::vector<std::string>{"%QUERY", std::string(255, 'a'),
                                               std::string(45, 'a'), "\x01Via after text", "",
                                               "last"}));
  EXPECT_TRUE(m.last_line_unterminated);

  // A line of exactly the limit is one line; a NUL ends the text.
  Touch("c/NETMAIL/2.MSG", std::string(h.bytes()) + std::string(79, 'b') + "\rREQ X\r" +
                               std::string(1, '\0') + "garbage\r");
  ASSERT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/2.MSG"), 79, &m).ok());
  EXPECT_TRUE(m.control_lines.empty());
  EXPECT_EQ(m.lines, (std::vector<std::string>{std::string(79, 'b'), "REQ X"}));
  EXPECT_FALSE(m.last_line_unterminated);
}

TEST_F(AttachTest, ReaderSkipsFilesShorterThanTheHeader) {
  Touch("c/NETMAIL/1.MSG", std::string(189, 'x'));
  // 189 bytes are one short of a header and read as corruption; 190 zeros make a valid header with
  // no body.
  Touch("c/NETMAIL/2.MSG", std::string(190, '\0'));
  StoredMessage m;
  netmail_header h;
  EXPECT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/1.MSG"), 255, &m).IsCorruption());
  EXPECT_TRUE(ReadMessageHeader(&env_, P("c/NETMAIL/1.MSG"), &h).IsCorruption());
  EXPECT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/2.MSG"), 255, &m).ok());
  EXPECT_TRUE(m.lines.empty());
  EXPECT_TRUE(ReadMessageHeader(&env_, P("c/NETMAIL/2.MSG"), &h).ok());
  // A missing file reads as NotFound rather than corruption.
  EXPECT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/9.MSG"), 255, &m).IsNotFound());
}

}  // namespace
}  // namespace kv
