// New-file announcements: template macros, the work file, the packet name,
// packets byte for byte (built here from the documented layout), appending
// to a packet of the same sender, the temporary name, and the failures.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filebase/kvtxt.h"
#include "netmail/announce.h"
#include "netmail/packet.h"
#include "netmail_fixture.h"
#include "records/echo_record.h"
#include "support/dates.h"

namespace kv {
namespace {

using testing::kNetmailNow;  // Thu 5 Mar 2026 09:04:07 EST
using testing::NetmailTest;

// Packs a 16-bit value low byte first. For example, 2026 = 0x07EA gives the bytes EA 07.
std::string Word(int v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v & 0xFF);
  s[1] = static_cast<char>((v >> 8) & 0xFF);
  return s;
}

// A string with its terminating NUL, the way the names and texts of a packed message are stored.
std::string Z(std::string_view s) { return std::string(s) + std::string(1, '\0'); }

// The CRC-32 register (preset, no final inversion) from zlib, not from the
// code under test.
uint32_t Register(const std::string& s) {
  // zlib's crc32 starting from 0 returns the CRC-32 after its final inversion. XOR with all ones
  // undoes that inversion and leaves the register.
  uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  return crc ^ 0xFFFFFFFFu;
}

std::string Hex(uint32_t v) {
  char buf[16];
  // Lower-case hex with no leading zeros, the form the serial takes in the MSGID line.
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// A 58-byte packet header laid out from the documented table.
std::string GoldenPacketHeader(int onode, int dnode, int y, int mon0, int d, int h, int mi,
                               int s, int onet, int dnet, int ozone, int dzone, int opoint,
                               int dpoint) {
  std::string out;
  // In order: origin node, destination node, year, zero-based month (2 is March), day, hour,
  // minute, second, a zero word, packet type 2 at bytes 18–19, origin net, destination net.
  out += Word(onode) + Word(dnode) + Word(y) + Word(mon0) + Word(d) + Word(h) + Word(mi) +
         Word(s) + Word(0) + Word(2) + Word(onet) + Word(dnet);
  out += std::string(2, '\0');  // product code, serial number
  out += std::string(8, '\0');  // password
  // Zones at bytes 34–37, 16 zero bytes, then points at bytes 54–57, for 58 bytes in all.
  out += Word(ozone) + Word(dzone);
  out += std::string(16, '\0');
  out += Word(opoint) + Word(dpoint);
  return out;
}

// One packed message from the documented layout, its MSGID serial the
// register over everything but the AREA and MSGID lines themselves.
std::string GoldenMessage(int onode, int dnode, int onet, int dnet, int attr,
                          const std::string& date, const std::string& area,
                          const std::string& ours, const std::string& rest) {
  // The 14-byte binary head: message type 2, origin node, destination node, origin net,
  // destination net, attribute, and a zero word. PackedMessageTest skips these 14 bytes.
  std::string head = Word(2) + Word(onode) + Word(dnode) + Word(onet) + Word(dnet) + Word(attr) +
                     Word(0);
  std::string names = Z(date) + Z("ALL") + Z("Kestova v1.o") + Z("New File Announcement");
  // The register runs over the head, the four names, the area tag with its CR, and the text after
  // the MSGID line. The "AREA: " prefix and the MSGID line itself are left out of it.
  uint32_t serial = Register(head + names + area + "\r" + rest);
  // The text is the AREA line, the ^A MSGID line (our address, then the serial in hex), and the
  // rest, closed by one NUL.
  return head + names + "AREA: " + area + "\r\x01MSGID: " + ours + " " + Hex(serial) + "\r" +
         rest + std::string(1, '\0');
}

class AnnounceTest : public NetmailTest {
 protected:
  void SetUp() override {
    NetmailTest::SetUp();
    // The system paths "C:\PKT" and "C:\IN" resolve to these directories, as the file reads in the
    // tests below show.
    Mkdir("c/PKT");
    Mkdir("c/IN");
    ctx_.program_dir = root_;
    ctx_.sys.SetAddresses(0, "2:250/1");
    // The echo uses AKA 1, so messages carry 1:234/10 as origin address and node 10 as
    // destination. Address 0 is never used by this echo.
    ctx_.sys.SetAddresses(1, "1:234/10");
    ctx_.sys.SetOriginLines(0, "Lab BBS, the first origin");
    ctx_.sys.SetOriginLines(3, "Lab BBS");
    ctx_.sys.SetSystemName("Lab BBS");
    ctx_.sys.SetLocation("Testville");
    ctx_.sys.SetAnnouncePktDir("C:\\PKT");
    echo_.SetAkaUse(1, 1);
    // Origin index 3 picks the origin line "Lab BBS" that appears in the packed text.
    echo_.SetOriginIndex(3);
    job_.area_tag = "NEWFILES";
    job_.file_name = "FILE.ZIP";
    job_.from_addr = "1:234/5";
    job_.source_path = "C:\\IN\\FILE.ZIP";
    // The 1234-byte source file gives %S% its value.
    Touch("c/IN/FILE.ZIP", std::string(1234, 'z'));
    desc_.AddLine("A fine file");
    desc_.AddLine("with two lines");
    job_.template_path = "C:\\ANNOUNCE.TPL";
    job_.area = "ANNOUNCE";
    job_.echo = &echo_;
    job_.desc = &desc_;
    // 1 Mar 2026 is what %D% prints as 03-01-26.
    job_.file_date = FromLocal(2026, 3, 1, 12, 0, 0);
    // Expands to "New: FILE.ZIP " (the macro adds a blank), the work line of the packet tests.
    Template("New: %F%\r\n");
  }

  void Template(const std::string& text) { Touch("c/ANNOUNCE.TPL", text); }
  std::string Expand(const std::string& text) {
    Template(text);
    std::string out;
    // Each expansion in these tests is expected to succeed. The failure cases call ExpandTemplate
    // directly.
    EXPECT_TRUE(ExpandTemplate(ctx_, job_, &out));
    return out;
  }
  std::vector<std::string> Packets() {
    std::vector<FileInfo> entries;
    Env::Default()->ListDir(P("c/PKT"), &entries);
    std::vector<std::string> names;
    for (const FileInfo& e : entries) names.push_back(e.name);
    return names;
  }
  // The text after the MSGID line for the standard setup and one work line.
  static std::string Rest(const std::string& work_line, const std::string& from = "1:234/5") {
    // For the default sender, SEENBY carries the sender without its zone, then our node. For
    // example, "1:234/5" becomes "234/5 10".
    return work_line + "\r--- Via Kestova  v1.o BETA\r * Origin: Lab BBS (1:234/10)\r\x01PATH: " +
           from + "\r\x01SEENBY: " + from.substr(from.find(':') + 1) + " 10\r";
  }

  EchoRecord echo_;
  KvTxt desc_{&paths_, "C:\\FBASE"};
  AnnounceJob job_;
};

TEST_F(AnnounceTest, MacrosExpandWithTheirBlankAndSwallowTheNextCharacter) {
  struct Case {
    const char* tmpl;
    const char* out;
  } cases[] = {
      {"File: %F%, %S% bytes", "File: FILE.ZIP  1234 bytes"},
      {"[%A%x]", "[NEWFILES ]"},
      {"[%a%x]", "[NEWFILES ]"},
      {"[%D%x]", "[03-01-26 ]"},
      {"[%E%x]", "[03/05/2026 ]"},
      {"[%L%x]", "[Testville ]"},
      {"[%N%x]", "[Lab BBS ]"},
      {"[%O%x]", "[1:234/5 ]"},
      {"[%T%x]", "[09:04:07 ]"},
      {"[%f%]", "[FILE.ZIP "},  // the "]" is swallowed
      {"end %F%", "end FILE.ZIP "},
      {"[%Q%x]", "[Q%x]"},     // no macro: only the "%" goes
      {"100%", "100%"},
      {"%%F%x", "%FILE.ZIP "},
      {"[%Z0%x]", "[]"},
      {"[%z2%]", "[%z2%]"},     // the Z must be upper case
      {"[%Z%]", "[Z%]"},
  };
  for (const Case& c : cases) {
    // A CRLF is added to each template line and expected after each result.
    EXPECT_EQ(Expand(std::string(c.tmpl) + "\r\n"), std::string(c.out) + "\r\n") << c.tmpl;
  }
}

TEST_F(AnnounceTest, MissingFileSizeWritesNothingNotEvenABlank) {
  job_.source_path = "C:\\IN\\GONE.ZIP";
  // With the source file gone, %S% prints neither a value nor its blank, and the "x" after it is
  // still swallowed.
  EXPECT_EQ(Expand("[%S%x]\r\n"), "[]\r\n");
}

TEST_F(AnnounceTest, TimeShowsHoursModuloTwelve) {
  env_.SetNowSeconds(FromLocal(2026, 3, 5, 13, 4, 7));
  // 13:04 shows as 01. 12:30 shows as 00, not 12.
  EXPECT_EQ(Expand("%T%\r\n"), "01:04:07 \r\n");
  env_.SetNowSeconds(FromLocal(2026, 3, 5, 12, 30, 0));
  EXPECT_EQ(Expand("%T%\r\n"), "00:30:00 \r\n");
}

TEST_F(AnnounceTest, DescriptionLinesTakeTheIndentLevelAcrossLines) {
  // %C% writes each description line with CRLF, and the template's own CRLF then adds an empty
  // line. After %Z2% each line is led by eight blanks. The final "End", which has no line end,
  // gets a CRLF.
  EXPECT_EQ(Expand("Desc:\r\n%C%\r\n%Z2%\r\n%C%\r\nEnd"),
            "Desc:\r\nA fine file\r\nwith two lines\r\n\r\n\r\n"
            "        A fine file\r\n        with two lines\r\n\r\nEnd\r\n");
  job_.desc = nullptr;
  // With no description, %C% writes nothing and still swallows the "]".
  EXPECT_EQ(Expand("[%C%]\r\n"), "[\r\n");
}

TEST_F(AnnounceTest, ControlCharactersOfTheSenderNeverReachTheEcho) {
  desc_.Clear();
  // The explicit length of 18 keeps the embedded NUL and the "x" after it. The expected output
  // drops the ^A and stops the line at the NUL.
  desc_.AddLine(std::string("evil\x01PATH: 1:1/1\x00x", 18));
  // The description buffer itself ends a line at a NUL.
  EXPECT_EQ(Expand("%C%\r\n"), "evilPATH: 1:1/1\r\n\r\n");
}

TEST(PackedMessageTest, NoZeroByteInsideATextEndsTheMessageEarly) {
  PackedMessage m;
  m.date = "05 Mar 26  09:04:07";
  m.to = "ALL";
  m.from = "Kestova v1.o";
  m.subject = "New File Announcement";
  // A NUL inside a text would otherwise end the message early. Encode drops it but keeps the \x02.
  m.text = std::string("line") + '\0' + '\x02' + '\0' + "forged\r";
  std::string want = Z("05 Mar 26  09:04:07") + Z("ALL") + Z("Kestova v1.o") +
                     Z("New File Announcement") + "line" + '\x02' + Z("forged\r");
  EXPECT_EQ(m.Encode().substr(14), want);
}

TEST_F(AnnounceTest, TemplateLinesAreReadUpTo126Characters) {
  std::string line(130, 'a');
  // 130 characters come out as a line of 126 followed by a line of the remaining 4.
  EXPECT_EQ(Expand(line + "\r\n"), std::string(126, 'a') + "\r\n" + "aaaa\r\n");
  // Ctrl-Z ends the text; LF alone ends a line.
  EXPECT_EQ(Expand("one\ntwo\x1Athree"), "one\r\ntwo\r\n");
}

TEST_F(AnnounceTest, TheWorkFileHoldsTheExpandedText) {
  std::string out = Expand("New: %F%\r\n");
  // The work file P_ANNOU.$$$ in the program directory holds exactly the expanded text.
  EXPECT_EQ(Read("P_ANNOU.$$$"), out);
}

TEST_F(AnnounceTest, TooLargeOrMissingTemplateFails) {
  // A template of exactly kMaxTemplateSize is accepted; one byte more is refused.
  Template(std::string(kMaxTemplateSize, 'x'));
  std::string out;
  EXPECT_TRUE(ExpandTemplate(ctx_, job_, &out));
  Template(std::string(kMaxTemplateSize + 1, 'x'));
  EXPECT_FALSE(ExpandTemplate(ctx_, job_, &out));
  // Announce then returns 0, logs the parse error, and leaves no work file behind.
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_NE(LogText().find("Error     : Parsing C:\\ANNOUNCE.TPL"), std::string::npos);
  EXPECT_FALSE(Env::Default()->Exists(P("P_ANNOU.$$$")));

  job_.template_path = "C:\\NONE.TPL";
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_NE(LogText().find("Error     : C:\\NONE.TPL is missing"), std::string::npos);
  EXPECT_TRUE(Packets().empty());
}

TEST_F(AnnounceTest, AreaTagOfOneCharacterIsRefused) {
  job_.area = "X";
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_NE(LogText().find("Error     : X is invalid"), std::string::npos);
  EXPECT_TRUE(Packets().empty());
}

TEST_F(AnnounceTest, AnEchoThatUsesNoAddressOfOursIsRefused) {
  echo_.SetAkaUse(1, 0);
  // AKA 7 has an empty address, so with AKA 1 off the echo has no usable address of ours.
  echo_.SetAkaUse(7, 1);  // an empty Addresses entry is no address
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_NE(LogText().find("Error     : Invalid AKA"), std::string::npos);
  EXPECT_TRUE(Packets().empty());
  EXPECT_FALSE(Env::Default()->Exists(P("P_ANNOU.$$$")));
}

TEST(PacketNameTest, HexadecimalTimeOfDay) {
  // Hour, minute, second and the second argument each become two hex digits. For example, 12, 34,
  // 56, 58 give 0C, 22, 38, 3A.
  EXPECT_EQ(PacketName(MBase(FromLocal(2026, 3, 5, 12, 34, 56), 58)), "0C22383A.PKT");
  EXPECT_EQ(PacketName(MBase(FromLocal(2026, 3, 5, 0, 0, 5), 0)), "00000500.PKT");
  // The temporary name swaps only the extension for TMP.
  EXPECT_EQ(PacketTempPath("C:\\PKT\\0C22383A.PKT"), "C:\\PKT\\0C22383A.TMP");
}

TEST_F(AnnounceTest, NewPacketByteForByte) {
  ASSERT_EQ(Announce(ctx_, job_), 1);
  ASSERT_EQ(Packets(), std::vector<std::string>{"09040700.PKT"});
  // The name 09040700 comes from now, 09:04:07. The header has sender node 5, our node 10, net 234
  // on both sides, zone 1 on both, and month 2 for March. The first message carries attribute
  // 0x0083, and two zero bytes end the packet.
  std::string want =
      GoldenPacketHeader(5, 10, 2026, 2, 5, 9, 4, 7, 234, 234, 1, 1, 0, 0) +
      GoldenMessage(5, 10, 234, 234, 0x0083, "05 Mar 26  09:04:07", "ANNOUNCE", "1:234/10",
                    Rest("New: FILE.ZIP ")) +
      std::string(2, '\0');
  EXPECT_EQ(Read("c/PKT/09040700.PKT"), want);
  EXPECT_NE(LogText().find("Packet    : Created C:\\PKT\\09040700.PKT from 1:234/5"),
            std::string::npos);
  EXPECT_FALSE(Env::Default()->Exists(P("P_ANNOU.$$$")));
}

TEST_F(AnnounceTest, SecondAnnouncementOfTheSenderJoinsItsPacket) {
  ASSERT_EQ(Announce(ctx_, job_), 1);
  // Three seconds later the message date reads 09:04:10, while the packet header keeps 09:04:07.
  env_.AdvanceMicros(3 * 1000000);
  job_.file_name = "OTHER.ZIP";
  ASSERT_EQ(Announce(ctx_, job_), 1);
  ASSERT_EQ(Packets(), std::vector<std::string>{"09040700.PKT"});
  std::string first = GoldenMessage(5, 10, 234, 234, 0x0083, "05 Mar 26  09:04:07", "ANNOUNCE",
                                    "1:234/10", Rest("New: FILE.ZIP "));
  // A message appended to an existing packet carries attribute 0x0102 instead of 0x0083.
  std::string second = GoldenMessage(5, 10, 234, 234, 0x0102, "05 Mar 26  09:04:10", "ANNOUNCE",
                                     "1:234/10", Rest("New: OTHER.ZIP "));
  EXPECT_EQ(Read("c/PKT/09040700.PKT"),
            GoldenPacketHeader(5, 10, 2026, 2, 5, 9, 4, 7, 234, 234, 1, 1, 0, 0) + first +
                second + std::string(2, '\0'));
  EXPECT_NE(LogText().find("Announce  : EchoArea ANNOUNCE to 09040700.PKT"), std::string::npos);

  // A third one of the same header still gets its own message id.
  env_.AdvanceMicros(1000000);
  job_.file_name = "THIRD.ZIP";
  ASSERT_EQ(Announce(ctx_, job_), 1);
  std::string data = Read("c/PKT/09040700.PKT");
  std::vector<std::string> ids;
  // Collects each MSGID line up to its CR.
  for (size_t at = data.find("\x01MSGID: "); at != std::string::npos;
       at = data.find("\x01MSGID: ", at + 1)) {
    ids.push_back(data.substr(at, data.find('\r', at) - at));
  }
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[1]);
  // The last message's NUL plus the two end bytes leave three zero bytes at the end.
  EXPECT_EQ(data.substr(data.size() - 3), std::string(3, '\0'));
}

TEST_F(AnnounceTest, AnotherSenderGetsItsOwnPacketUnderTheNextFreeName) {
  ASSERT_EQ(Announce(ctx_, job_), 1);
  job_.from_addr = "1:234/6";
  ASSERT_EQ(Announce(ctx_, job_), 1);
  // Same time, different sender: the last name byte goes from 00 to 01, and the header's origin
  // node is 6.
  EXPECT_EQ(Packets(), (std::vector<std::string>{"09040700.PKT", "09040701.PKT"}));
  std::string second = Read("c/PKT/09040701.PKT");
  EXPECT_EQ(second.substr(0, 58),
            GoldenPacketHeader(6, 10, 2026, 2, 5, 9, 4, 7, 234, 234, 1, 1, 0, 0));
}

TEST_F(AnnounceTest, PacketWithoutEndBytesIsAppendedAtItsEnd) {
  std::string old = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 234, 234, 1, 1, 0, 0) +
                    GoldenMessage(5, 10, 234, 234, 0x0083, "05 Mar 26  08:00:00", "ANNOUNCE",
                                  "1:234/10", Rest("Old"));
  Touch("c/PKT/08000000.PKT", old);
  ASSERT_EQ(Announce(ctx_, job_), 1);
  EXPECT_EQ(Packets(), std::vector<std::string>{"08000000.PKT"});
  // With no end bytes present, the new message is added after the old one, and the end bytes
  // follow it.
  EXPECT_EQ(Read("c/PKT/08000000.PKT"),
            old +
                GoldenMessage(5, 10, 234, 234, 0x0102, "05 Mar 26  09:04:07", "ANNOUNCE",
                              "1:234/10", Rest("New: FILE.ZIP ")) +
                std::string(2, '\0'));
}

TEST_F(AnnounceTest, OnlyATypeTwoPacketFromTheSameNodeIsUsed) {
  // Same zone, net and node but another point: still the sender's packet.
  std::string point = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 234, 234, 1, 1, 7, 0);
  std::string other_net = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 235, 234, 1, 1, 0, 0);
  std::string type1 = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 234, 234, 1, 1, 0, 0);
  // Byte 18 is the low byte of the packet-type word, so this header says type 1.
  type1[18] = 1;
  Touch("c/PKT/01000000.PKT", other_net + std::string(2, '\0'));
  Touch("c/PKT/02000000.PKT", type1 + std::string(2, '\0'));
  Touch("c/PKT/03000000.PKT", "short");
  Touch("c/PKT/04000000.PKT", point + std::string(2, '\0'));
  ASSERT_EQ(Announce(ctx_, job_), 1);
  // Untouched packets keep their 58-byte header plus 2 end bytes. The packet with origin point 7
  // is used, so no fifth file appears.
  EXPECT_EQ(Read("c/PKT/01000000.PKT").size(), 60u);
  EXPECT_EQ(Read("c/PKT/02000000.PKT").size(), 60u);
  EXPECT_EQ(Read("c/PKT/03000000.PKT"), "short");
  EXPECT_GT(Read("c/PKT/04000000.PKT").size(), 60u);
  EXPECT_EQ(Packets().size(), 4u);
}

TEST_F(AnnounceTest, HeaderOnlyPacketKeepsItsDestinationPoint) {
  // 58 bytes whose last word (the destination point) is 0: not end bytes.
  std::string bare = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 234, 234, 1, 1, 0, 0);
  Touch("c/PKT/08000000.PKT", bare);
  ASSERT_EQ(Announce(ctx_, job_), 1);
  std::string data = Read("c/PKT/08000000.PKT");
  EXPECT_EQ(data.substr(0, 58), bare);
  // The two zero bytes at 56–57 are the destination point, not end bytes. The new message
  // therefore starts at byte 58 with its type word 2.
  EXPECT_EQ(data.substr(58, 2), Word(2));
}

TEST_F(AnnounceTest, LockedPacketIsTriedOnceMoreASecondLater) {
  std::string mine = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 234, 234, 1, 1, 0, 0) +
                     std::string(2, '\0');
  Touch("c/PKT/08000000.PKT", mine);
  // Opening the matching packet fails, which is reported as a sharing violation.
  env_.FailOpen(P("c/PKT/08000000.PKT"));
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Announce(ctx_, job_), 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("C:\\PKT\\08000000.PKT : Sharing Violation, waiting 1 second"),
            std::string::npos);
  // Passed over: a packet of its own, named one second later.
  EXPECT_EQ(Read("c/PKT/08000000.PKT"), mine);
  // The retry also fails, so a new packet is made one second later, as 09040800.
  EXPECT_EQ(Packets(), (std::vector<std::string>{"08000000.PKT", "09040800.PKT"}));
}

TEST_F(AnnounceTest, NewPacketIsWrittenUnderATemporaryNameAndRenamed) {
  struct Renamed {
    std::string from, to;
    size_t size;  // of the file renamed
  };
  std::vector<Renamed> renames;
  // Records the size of the temporary file just before each rename. That size must equal the
  // finished packet, so the rename happens only after all of it is written.
  env_.Before(FaultEnv::Op::kRename, FaultEnv::kAnyPath, [&](const FaultEnv::Call& c) {
    std::string data;
    env_.ReadFileToString(c.path, &data);
    renames.push_back({c.path, c.to, data.size()});
  });
  ASSERT_EQ(Announce(ctx_, job_), 1);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].from, P("c/PKT/09040700.TMP"));
  EXPECT_EQ(renames[0].to, P("c/PKT/09040700.PKT"));
  EXPECT_EQ(renames[0].size, Read("c/PKT/09040700.PKT").size());
  EXPECT_EQ(Packets(), std::vector<std::string>{"09040700.PKT"});
}

TEST_F(AnnounceTest, AStaleTemporaryFileMovesTheNameOn) {
  Touch("c/PKT/09040700.TMP", "stale");
  ASSERT_EQ(Announce(ctx_, job_), 1);
  // The stale 09040700.TMP makes that name taken, so 09040701 is used and the stale file is left
  // as it was.
  EXPECT_EQ(Packets(), (std::vector<std::string>{"09040700.TMP", "09040701.PKT"}));
  EXPECT_EQ(Read("c/PKT/09040700.TMP"), "stale");
}

TEST_F(AnnounceTest, PacketThatCannotBeMadeIsAFailure) {
  // No rename: nothing is left, neither the packet nor its temporary file.
  env_.FailRename(P("c/PKT/09040700.PKT"));
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_TRUE(Packets().empty());
  env_.ClearFaults();

  // A missing directory.
  ctx_.sys.SetAnnouncePktDir("C:\\NOPKT");
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_FALSE(Env::Default()->Exists(P("c/NOPKT")));
  EXPECT_EQ(LogText().find("Packet    : Created"), std::string::npos);
  EXPECT_NE(LogText().find("Error     : Creating packet in C:\\NOPKT"), std::string::npos);

  // A full disk.
  ctx_.sys.SetAnnouncePktDir("C:\\PKT");
  // 100 bytes hold the 58-byte header but not the whole message.
  env_.SetWriteBudget(100);
  EXPECT_EQ(Announce(ctx_, job_), 0);
  EXPECT_TRUE(Packets().empty());
}

TEST_F(AnnounceTest, FailedAppendPutsThePacketBack) {
  std::string mine = GoldenPacketHeader(5, 10, 2026, 2, 5, 8, 0, 0, 234, 234, 1, 1, 0, 0) +
                     GoldenMessage(5, 10, 234, 234, 0x0083, "05 Mar 26  08:00:00", "ANNOUNCE",
                                   "1:234/10", Rest("Old")) +
                     std::string(2, '\0');
  Touch("c/PKT/08000000.PKT", mine);
  // The log is kept off the full disk, to be read afterwards.
  log_ = std::make_unique<TLog>(Env::Default(), 1, P("KV.LOG"), "Kestova v1.0", "-+!#*");
  ctx_.log = log_.get();
  env_.SetWriteBudget(40);
  EXPECT_EQ(Announce(ctx_, job_), 0);
  env_.ClearWriteBudget();
  // After the append fails at 40 bytes, the packet is back to its exact old bytes, end bytes
  // included.
  EXPECT_EQ(Read("c/PKT/08000000.PKT"), mine);
  EXPECT_NE(LogText().find("Error     : Writing C:\\PKT\\08000000.PKT"), std::string::npos);
}

TEST_F(AnnounceTest, OriginLineOnlyBelowIndexFifty) {
  const std::string origin = " * Origin: ";
  ASSERT_EQ(Announce(ctx_, job_), 1);
  EXPECT_NE(Read("c/PKT/09040700.PKT").find(" * Origin: Lab BBS (1:234/10)\r"), std::string::npos);
  Env::Default()->Delete(P("c/PKT/09040700.PKT"));
  echo_.SetOriginIndex(50);
  ASSERT_EQ(Announce(ctx_, job_), 1);
  std::string data = Read("c/PKT/09040700.PKT");
  EXPECT_EQ(data.find(origin), std::string::npos);
  // At index 50 no origin line is written, and PATH follows the tear line directly.
  EXPECT_NE(data.find("BETA\r\x01PATH: 1:234/5\r\x01SEENBY: 234/5 10\r"), std::string::npos);
}

TEST(AnnounceBodyTest, SeenbyTakesTheAddressesAfterTheirSeparators) {
  SystemRecord sys;
  sys.SetOriginLines(0, "Here");
  // CRLF becomes CR. SEENBY drops the zone and keeps the point, giving "234/5.3".
  EXPECT_EQ(AnnounceBody(sys, "x\r\n", 0, "1:234/5.3", "1:234/10"),
            "x\r--- Via Kestova  v1.o BETA\r * Origin: Here (1:234/10)\r"
            "\x01PATH: 1:234/5.3\r\x01SEENBY: 234/5.3 10\r");
  // Work lines longer than 155 characters go on as the next line.
  std::string body = AnnounceBody(sys, std::string(160, 'b') + "\r\n", 60, "1:2/3", "1:2/4");
  // 160 characters are split into a line of 155 and a line of 5, each ending in CR.
  EXPECT_EQ(body.substr(0, 162), std::string(155, 'b') + "\r" + "bbbbb\r");
}

}  // namespace
}  // namespace kv
