// The request service's three messages, byte for byte: headers built field
// by field at their offsets, bodies written out in full.
#include "requests/request_messages.h"

#include <string>

#include <gtest/gtest.h>

namespace kv {
namespace {

// Thursday 5 March 2026, 09:04:07 EST.
constexpr int64_t kNow = 1772719447;
// The text the 20-byte date field must hold for kNow; at 19 characters it is followed by one NUL
// when Header pads it.
constexpr char kDate[] = "05 Mar 26  09:04:07";

// Cuts or fills text to exactly width bytes, filling with NULs, so that each fixed header field
// compares byte for byte; a longer text is truncated by resize.
std::string Pad(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, '\0');
  return s;
}
// Two bytes with the low byte first: Le16(0x0191) gives 0x91 and then 0x01. Only the low 16 bits
// of v are kept.
std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Origin and destination zone, net, node and point, in the order a braced list fills them in
// Header.
struct Ends {
  int oz, onet, onode, opoint, dz, dnet, dnode, dpoint;
};

// The expected fixed header is the from, to and subject fields of 36, 36 and 72 bytes, the 20-byte
// date, then thirteen 16-bit words, 190 bytes in all. The words put the destination node before
// the origin node, the origin net before the destination net and the destination zone before the
// origin zone, and they zero the fields these messages leave alone.
std::string Header(const std::string& from, const std::string& to, const std::string& subject,
                   const Ends& e, int attribute) {
  return Pad(from, 36) + Pad(to, 36) + Pad(subject, 72) + Pad(kDate, 20) + Le16(0) +
         Le16(e.dnode) + Le16(e.onode) + Le16(0) + Le16(e.onet) + Le16(e.dnet) + Le16(e.dz) +
         Le16(e.oz) + Le16(e.dpoint) + Le16(e.opoint) + Le16(0) + Le16(attribute) + Le16(0);
}

// The header's raw bytes followed by the body, so a single comparison checks both.
std::string Bytes(const OutgoingNetmail& m) { return std::string(m.header.bytes()) + m.body; }

// ours is the address the reply leaves from, node is the address it goes to, and flavour is the
// number that picks attribute bits and FLAGS lines.
ReplyEnds To(const char* ours, const char* node, int flavour) {
  ReplyEnds e;
  e.ours = FidoNode(ours);
  e.node = FidoNode(node);
  e.flavour = flavour;
  return e;
}

// kNow paired with the serial that each MSGID line is expected to carry.
const ReplyTime kWhen{kNow, "69a98d57"};

TEST(RequestMessagesTest, AttachSendsTheFileWithRealPoints) {
  // Flavour 4 adds no attribute bit but does add FLAGS DIR. The requester has point 1, so TOPT 1
  // appears and INTL names the point.
  OutgoingNetmail m = RequestAttachMessage(To("2:5020/1042", "2:5020/1042.1", 4), kWhen,
                                           "D:\\FILES\\UTIL\\FOO.ZIP", "Pat Point");
  EXPECT_EQ(Bytes(m), Header("RODIRI V1.0", "RODIRI File System", "D:\\FILES\\UTIL\\FOO.ZIP",
                             {2, 5020, 1042, 0, 2, 5020, 1042, 1}, 0x0191) +
                          "\x01MSGID: 2:5020/1042 69a98d57\r"
                          "\x01INTL: 2:5020/1042.1 2:5020/1042\r"
                          "\x01TOPT 1\r"
                          "\x01PID : RoDiri v1.o\r"
                          "\x01" "FLAGS DIR\r"
                          "\x01" "FLAGS K/S\r"
                          "\x01" "FLAGS FIL\r"
                          "USERNAME Pat Point\r"
                          "Result of File Request\r");
  // The area's own file: never deleted by the mailer.
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].path, "D:\\FILES\\UTIL\\FOO.ZIP");
  EXPECT_FALSE(m.files[0].delete_after_sending);

  // Our point goes into FROMPT; a control character of the requester's
  // name makes no line of its own.
  OutgoingNetmail p =
      RequestAttachMessage(To("1:234/56.2", "1:234/100", 2), kWhen, "D:\\A.ZIP", "Lee\rX");
  // Flavour 2 adds 0x0002 to 0x0191 and no FLAGS DIR. Our point 2 appears as the origin point and
  // in FROMPT, no TOPT appears because the node has no point, and the carriage return is dropped
  // from the name.
  EXPECT_EQ(Bytes(p), Header("RODIRI V1.0", "RODIRI File System", "D:\\A.ZIP",
                             {1, 234, 56, 2, 1, 234, 100, 0}, 0x0193) +
                          "\x01MSGID: 1:234/56.2 69a98d57\r"
                          "\x01INTL: 1:234/100 1:234/56.2\r"
                          "\x01" "FROMPT 2\r"
                          "\x01PID : RoDiri v1.o\r"
                          "\x01" "FLAGS K/S\r"
                          "\x01" "FLAGS FIL\r"
                          "USERNAME LeeX\r"
                          "Result of File Request\r");
}

TEST(RequestMessagesTest, FailureReplyMarksPointsAndNamesTheFile) {
  OutgoingNetmail m = FailureReplyMessage(To("2:5020/1042", "2:5020/1042.1", 6), kWhen,
                                          "Pat Point", "MISSING.ZIP");
  // The failure reply is addressed to the requester's name. Its destination point word is 0xFFFF,
  // not the node's point 1, its INTL has no colon, and TOPT comes after PID. Flavour 6 puts 0x0200
  // onto 0x0181.
  EXPECT_EQ(Bytes(m), Header("RODIRI V1.0", "Pat Point", "File Not Found!",
                             {2, 5020, 1042, 0, 2, 5020, 1042, 0xFFFF}, 0x0381) +
                          "\x01MSGID: 2:5020/1042 69a98d57\r"
                          "\x01PID : RoDiri v1.o\r"
                          "\x01TOPT 1\r"
                          "\x01" "FLAGS DIR\r"
                          "\x01" "FLAGS K/S\r"
                          "\x01INTL 2:5020/1042.1 2:5020/1042\r"
                          "File Was Not Processed as it was not found\r"
                          "FileName    : MISSING.ZIP\r\r"
                          "--- Via RoDiri V1.0\r");
  // A failure reply attaches no file.
  EXPECT_TRUE(m.files.empty());
}

TEST(RequestMessagesTest, ListReturnCarriesTheDateLine) {
  OutgoingNetmail m = ListReturnMessage(To("2:5020/1042", "2:5020/1042.1", 5), kWhen,
                                        "C:\\KV\\PASSTHRU\\KV036183.ZIP", 2461105);
  // The list return puts two blanks between the INTL addresses, and its last line ends in the
  // given day number printed as a plain integer.
  EXPECT_EQ(Bytes(m), Header("RODIRI FILE SYSTEM", "RODIRI LIST", "C:\\KV\\PASSTHRU\\KV036183.ZIP",
                             {2, 5020, 1042, 0, 2, 5020, 1042, 1}, 0x0193) +
                          "\x01MSGID: 2:5020/1042 69a98d57\r"
                          "\x01INTL: 2:5020/1042.1  2:5020/1042\r"
                          "\x01TOPT 1\r"
                          "\x01" "FLAGS K/S\r"
                          "\x01" "FLAGS KFS\r"
                          "\x01" "FLAGS FIL\r"
                          "\x01" "FLAGS DIR\r"
                          "\x01PID : Kestova v1.o\r"
                          "This is your updated list generated : 2461105\r");
  // The archive was made for this node: the mailer may delete it once sent.
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].path, "C:\\KV\\PASSTHRU\\KV036183.ZIP");
  EXPECT_TRUE(m.files[0].delete_after_sending);
}

// Which flavours add crash or hold and a FLAGS DIR line: the attach and the
// list return mark every direct flavour, the failure reply only the two
// mixed ones.
TEST(RequestMessagesTest, FlavoursOfTheThreeMessages) {
  // bits is what the flavour ORs into the attribute, dir is whether attach and list return carry
  // FLAGS DIR, and failure_dir is the same for the failure reply.
  struct Case {
    int flavour;
    uint16_t bits;
    bool dir, failure_dir;
  };
  // Flavours 2 and 5 add 0x0002, and 3 and 6 add 0x0200. Flavours 4 to 6 put FLAGS DIR into attach
  // and list, but into the failure reply only for 5 and 6. Flavours 0, 1 and 7 add neither.
  const Case cases[] = {{0, 0, false, false},      {1, 0, false, false},
                        {2, 0x0002, false, false}, {3, 0x0200, false, false},
                        {4, 0, true, false},       {5, 0x0002, true, true},
                        {6, 0x0200, true, true},   {7, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flavour);
    const ReplyEnds ends = To("2:5020/1042", "2:5020/100", c.flavour);
    OutgoingNetmail a = RequestAttachMessage(ends, kWhen, "D:\\A.ZIP", "X");
    OutgoingNetmail f = FailureReplyMessage(ends, kWhen, "X", "A.ZIP");
    OutgoingNetmail l = ListReturnMessage(ends, kWhen, "C:\\L.ZIP", 1);
    // The bases differ only in 0x0010: 0x0191 for attach and list, 0x0181 for the failure reply.
    EXPECT_EQ(a.header.Attribute(), 0x0191 | c.bits);
    EXPECT_EQ(f.header.Attribute(), 0x0181 | c.bits);
    EXPECT_EQ(l.header.Attribute(), 0x0191 | c.bits);
    const std::string dir = "\x01" "FLAGS DIR\r";
    EXPECT_EQ(a.body.find(dir) != std::string::npos, c.dir);
    EXPECT_EQ(l.body.find(dir) != std::string::npos, c.dir);
    EXPECT_EQ(f.body.find(dir) != std::string::npos, c.failure_dir);
    // The flavour also travels on the message itself, apart from the header bits.
    EXPECT_EQ(a.flavour, c.flavour);
  }
}

}  // namespace
}  // namespace kv
