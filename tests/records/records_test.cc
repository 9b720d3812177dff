// Record layouts at their byte offsets, unknown bytes kept, and the link
// slot rules of echo records.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"

namespace kv {
namespace {

// Every byte of a record set to a pattern, so that a field writing outside
// its place shows.
template <class R>
R Patterned() {
  // Byte i holds (i * 7 + 3) mod 256. Since 7 is odd, any 256 consecutive bytes hold different
  // values.
  R r;
  for (size_t i = 0; i < R::kSize; ++i) r.raw[i] = static_cast<uint8_t>(i * 7 + 3);
  return r;
}

// Applies set to a patterned record and checks that exactly the bytes at
// off change, to `bytes`.
template <class R>
void ExpectWritesAt(const char* what, const std::function<void(R&)>& set, size_t off,
                    std::string_view bytes) {
  // Every byte inside the field must equal the wanted bytes. The first changed byte outside the
  // field stops the test, naming the field and its offset.
  R before = Patterned<R>();
  R after = before;
  set(after);
  for (size_t i = 0; i < R::kSize; ++i) {
    if (i >= off && i < off + bytes.size()) {
      EXPECT_EQ(after.raw[i], static_cast<uint8_t>(bytes[i - off])) << what << " byte " << i;
    } else {
      ASSERT_EQ(after.raw[i], before.raw[i]) << what << " touched byte " << i;
    }
  }
}

// Fixed text fields are NUL-padded to their full width, so a setter must also clear the rest of
// its field. Text builds that expected image.
std::string Text(std::string_view t, size_t width) {
  std::string s(t);
  s.resize(width, '\0');
  return s;
}

// Numbers are little-endian, so 0x1234 is stored as 34 12 and -2 as fe ff ff ff. GroupAccess index
// 255 is byte 104 + 255 = 359. The uplink list names are 13 bytes each from 546, and 546 + 15 * 13
// = 741 is UplinkMgrName, so index 14 is the last one, at 728.
TEST(NodeRecordLayoutTest, FieldsLieAtTheirOffsets) {
  using R = NodeRecord;
  ExpectWritesAt<R>("NodeAddress", [](R& r) { r.SetNodeAddress("2:345/6"); }, 0, Text("2:345/6", 21));
  ExpectWritesAt<R>("AltAddress", [](R& r) { r.SetAltAddress("1:2/3"); }, 21, Text("1:2/3", 21));
  ExpectWritesAt<R>("NodeSysop", [](R& r) { r.SetNodeSysop("Sam"); }, 42, Text("Sam", 31));
  ExpectWritesAt<R>("NodePassword", [](R& r) { r.SetNodePassword("PW"); }, 73, Text("PW", 31));
  ExpectWritesAt<R>("GroupAccess", [](R& r) { r.SetGroupAccess(255, 1); }, 104 + 255, "\x01");
  ExpectWritesAt<R>("TemplateArea", [](R& r) { r.SetTemplateArea("A"); }, 391, Text("A", 31));
  ExpectWritesAt<R>("TemplateEcho", [](R& r) { r.SetTemplateEcho("E"); }, 422, Text("E", 31));
  ExpectWritesAt<R>("RequestArea", [](R& r) { r.SetRequestArea("R"); }, 453, Text("R", 31));
  ExpectWritesAt<R>("AnnounceParam1", [](R& r) { r.SetAnnounceParam1("P"); }, 484, Text("P", 31));
  ExpectWritesAt<R>("AnnounceParam2", [](R& r) { r.SetAnnounceParam2("Q"); }, 515, Text("Q", 31));
  ExpectWritesAt<R>("UplinkLists[14]", [](R& r) { r.SetUplinkLists(14, "L.NA"); }, 546 + 14 * 13,
                    Text("L.NA", 13));
  ExpectWritesAt<R>("UplinkMgrName", [](R& r) { r.SetUplinkMgrName("FileFix"); }, 741, Text("FileFix", 15));
  ExpectWritesAt<R>("ListUnpackTarget", [](R& r) { r.SetListUnpackTarget("T"); }, 756, Text("T", 32));
  // A flavour of -1 is stored as the single byte ff.
  ExpectWritesAt<R>("NodeFlavour", [](R& r) { r.SetNodeFlavour(-1); }, 788, "\xff");
  ExpectWritesAt<R>("NodeLevel", [](R& r) { r.SetNodeLevel(0x1234); }, 789, "\x34\x12");
  ExpectWritesAt<R>("RequestResetDay", [](R& r) { r.SetRequestResetDay(0x01020304); }, 793,
                    "\x04\x03\x02\x01");
  ExpectWritesAt<R>("KBytesToday", [](R& r) { r.SetKBytesToday(0x0102); }, 797, "\x02\x01");
  ExpectWritesAt<R>("FilesToday", [](R& r) { r.SetFilesToday(0x0102); }, 799, "\x02\x01");
  ExpectWritesAt<R>("MaxKBytesDay", [](R& r) { r.SetMaxKBytesDay(0x0102); }, 801, "\x02\x01");
  ExpectWritesAt<R>("MaxFilesDay", [](R& r) { r.SetMaxFilesDay(0x0102); }, 803, "\x02\x01");
  ExpectWritesAt<R>("KBytesSent", [](R& r) { r.SetKBytesSent(1); }, 805, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("FilesSent", [](R& r) { r.SetFilesSent(1); }, 809, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("KBytesReceived", [](R& r) { r.SetKBytesReceived(1); }, 813, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("FilesReceived", [](R& r) { r.SetFilesReceived(1); }, 817, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("KBytesSent2", [](R& r) { r.SetKBytesSent2(1); }, 821, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("FilesSent2", [](R& r) { r.SetFilesSent2(1); }, 825, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("NodeFlags", [](R& r) { r.SetNodeFlags(0x20); }, 837, "\x20");
  ExpectWritesAt<R>("NodeFlags2", [](R& r) { r.SetNodeFlags2(0x01); }, 838, "\x01");
  ExpectWritesAt<R>("StatsResetDay", [](R& r) { r.SetStatsResetDay(-2); }, 843, "\xfe\xff\xff\xff");
  ExpectWritesAt<R>("ListsReturned", [](R& r) { r.SetListsReturned(3); }, 847, std::string("\x03\0", 2));
  ExpectWritesAt<R>("RequestsServed", [](R& r) { r.SetRequestsServed(3); }, 853, std::string("\x03\0", 2));
  ExpectWritesAt<R>("KBytesRequested", [](R& r) { r.SetKBytesRequested(3); }, 859, std::string("\x03\0\0\0", 4));
  ExpectWritesAt<R>("CleanupDays", [](R& r) { r.SetCleanupDays(7); }, 869, std::string("\x07\0", 2));
  ExpectWritesAt<R>("AutoAreaMode", [](R& r) { r.SetAutoAreaMode(2); }, 871, "\x02");
  ExpectWritesAt<R>("MgrFlavour", [](R& r) { r.SetMgrFlavour(3); }, 872, "\x03");
  ExpectWritesAt<R>("TicMode", [](R& r) { r.SetTicMode(5); }, 875, "\x05");
  ExpectWritesAt<R>("PackArchiver", [](R& r) { r.SetPackArchiver("ZIP"); }, 876, Text("ZIP", 4));
  // 500 is 0x01F4, stored as f4 01.
  ExpectWritesAt<R>("MaxArchiveK", [](R& r) { r.SetMaxArchiveK(500); }, 880, "\xf4\x01");
}

// AgeDays -1 fills both of its bytes with ff, and 300 is 0x012C, stored as 2c 01. ConvertType's
// 207 bytes from 389 run to 596, the record size the file tests rely on.
TEST(AreaRecordLayoutTest, FieldsLieAtTheirOffsets) {
  using R = AreaRecord;
  ExpectWritesAt<R>("AreaName", [](R& r) { r.SetAreaName("UTIL"); }, 0, Text("UTIL", 31));
  ExpectWritesAt<R>("AreaDesc", [](R& r) { r.SetAreaDesc("D"); }, 31, Text("D", 31));
  ExpectWritesAt<R>("AreaDir", [](R& r) { r.SetAreaDir("C:\\U"); }, 62, Text("C:\\U", 31));
  ExpectWritesAt<R>("AreaGroup", [](R& r) { r.SetAreaGroup(200); }, 93, "\xc8");
  ExpectWritesAt<R>("AreaFlags", [](R& r) { r.SetAreaFlags(0x81); }, 94, "\x81");
  ExpectWritesAt<R>("AreaFlags2", [](R& r) { r.SetAreaFlags2(0x18); }, 95, "\x18");
  ExpectWritesAt<R>("ListingPath", [](R& r) { r.SetListingPath("L"); }, 98, Text("L", 31));
  ExpectWritesAt<R>("FileBaseName", [](R& r) { r.SetFileBaseName("UTIL"); }, 129, Text("UTIL", 9));
  ExpectWritesAt<R>("HeaderTemplate", [](R& r) { r.SetHeaderTemplate("H"); }, 138, Text("H", 31));
  ExpectWritesAt<R>("FooterTemplate", [](R& r) { r.SetFooterTemplate("F"); }, 169, Text("F", 31));
  ExpectWritesAt<R>("AdoptEchoTag", [](R& r) { r.SetAdoptEchoTag("E"); }, 200, Text("E", 31));
  ExpectWritesAt<R>("AddFilesList", [](R& r) { r.SetAddFilesList("A"); }, 231, Text("A", 31));
  ExpectWritesAt<R>("CommentFile", [](R& r) { r.SetCommentFile("C"); }, 262, Text("C", 31));
  ExpectWritesAt<R>("MoveToArea", [](R& r) { r.SetMoveToArea("HOME"); }, 293, Text("HOME", 31));
  ExpectWritesAt<R>("DeleteFilesList", [](R& r) { r.SetDeleteFilesList("X"); }, 324, Text("X", 31));
  ExpectWritesAt<R>("MoveAfterDays", [](R& r) { r.SetMoveAfterDays(14); }, 355, std::string("\x0e\0\0\0", 4));
  ExpectWritesAt<R>("SortKey", [](R& r) { r.SetSortKey(2); }, 359, "\x02");
  ExpectWritesAt<R>("SortOrder", [](R& r) { r.SetSortOrder(1); }, 360, "\x01");
  ExpectWritesAt<R>("DizMode", [](R& r) { r.SetDizMode(3); }, 362, "\x03");
  ExpectWritesAt<R>("AgeDays", [](R& r) { r.SetAgeDays(-1); }, 363, "\xff\xff");
  ExpectWritesAt<R>("AreaLevel", [](R& r) { r.SetAreaLevel(300); }, 371, "\x2c\x01");
  ExpectWritesAt<R>("ConvertType", [](R& r) { r.SetConvertType("ARJ"); }, 389, Text("ARJ", 207));
}

// Each two-byte link array begins 502 bytes after the one before it, from LinkZone at 507 to
// LinkPoint at 2013, so each holds 251 entries. Slot 249 of LinkZone is therefore at 507 + 498 =
// 1005, and slot 1 of the other arrays is two bytes past their start. LinkFlags uses one byte per
// slot, from 2515 up to OriginIndex at 2766. 345 is 0x0159, stored as 59 01.
TEST(EchoRecordLayoutTest, FieldsLieAtTheirOffsets) {
  using R = EchoRecord;
  ExpectWritesAt<R>("EchoTag", [](R& r) { r.SetEchoTag("T"); }, 0, Text("T", 31));
  ExpectWritesAt<R>("EchoDesc", [](R& r) { r.SetEchoDesc("D"); }, 31, Text("D", 65));
  ExpectWritesAt<R>("HomeArea", [](R& r) { r.SetHomeArea("H"); }, 96, Text("H", 31));
  ExpectWritesAt<R>("EchoGroup", [](R& r) { r.SetEchoGroup(4); }, 127, "\x04");
  ExpectWritesAt<R>("EchoFlags", [](R& r) { r.SetEchoFlags(0x1333); }, 128, "\x33\x13");
  ExpectWritesAt<R>("AnnounceParam", [](R& r) { r.SetAnnounceParam("P"); }, 132, Text("P", 31));
  ExpectWritesAt<R>("DescSuffix", [](R& r) { r.SetDescSuffix("%A"); }, 163, Text("%A", 31));
  ExpectWritesAt<R>("EchoArea", [](R& r) { r.SetEchoArea("A"); }, 194, Text("A", 31));
  ExpectWritesAt<R>("AnnounceArea", [](R& r) { r.SetAnnounceArea("N"); }, 225, Text("N", 31));
  // AkaUse runs from 256 up to the first link zone at 507, which is again 251 bytes.
  ExpectWritesAt<R>("AkaUse[49]", [](R& r) { r.SetAkaUse(49, 1); }, 256 + 49, "\x01");
  ExpectWritesAt<R>("LinkZone[249]", [](R& r) { r.SetLinkZone(249, 2); }, 507 + 498, std::string("\x02\0", 2));
  ExpectWritesAt<R>("LinkNet[1]", [](R& r) { r.SetLinkNet(1, 345); }, 1009 + 2, "\x59\x01");
  ExpectWritesAt<R>("LinkNode[1]", [](R& r) { r.SetLinkNode(1, 6); }, 1511 + 2, std::string("\x06\0", 2));
  ExpectWritesAt<R>("LinkPoint[1]", [](R& r) { r.SetLinkPoint(1, 7); }, 2013 + 2, std::string("\x07\0", 2));
  ExpectWritesAt<R>("LinkFlags[249]", [](R& r) { r.SetLinkFlags(249, 4); }, 2515 + 249, "\x04");
  ExpectWritesAt<R>("OriginIndex", [](R& r) { r.SetOriginIndex(2); }, 2766, "\x02");
  ExpectWritesAt<R>("EchoFilesIn", [](R& r) { r.SetEchoFilesIn(1); }, 2767, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("EchoKBytesIn", [](R& r) { r.SetEchoKBytesIn(1); }, 2771, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("EchoFilesOut", [](R& r) { r.SetEchoFilesOut(1); }, 2775, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("EchoKBytesOut", [](R& r) { r.SetEchoKBytesOut(1); }, 2779, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("EchoFilesHatched", [](R& r) { r.SetEchoFilesHatched(1); }, 2783, std::string("\x01\0\0\0", 4));
  ExpectWritesAt<R>("EchoKBytesHatched", [](R& r) { r.SetEchoKBytesHatched(1); }, 2787, std::string("\x01\0\0\0", 4));
}

// A 21-byte field takes at most 20 characters because the NUL must fit too. A refused setter
// returns false and leaves every byte unchanged.
TEST(RecordTextTest, TooLongTextIsRefusedAndFieldKept) {
  NodeRecord r = Patterned<NodeRecord>();
  NodeRecord before = r;
  EXPECT_FALSE(r.SetNodeAddress(std::string(21, '1')));  // needs its NUL too
  EXPECT_EQ(r.raw, before.raw);
  EXPECT_TRUE(r.SetNodeAddress(std::string(20, '1')));
}

// With no NUL inside the 31 bytes, the name is read up to the end of the field.
TEST(RecordTextTest, TextWithoutNulIsReadToTheFieldEnd) {
  AreaRecord r = Patterned<AreaRecord>();
  for (size_t i = 0; i < 31; ++i) r.raw[i] = 'A';
  EXPECT_EQ(r.AreaName(), std::string(31, 'A'));
}

// Echo with links: slot 0 uplink 2:345/1, slot 1 plain 2:345/6, slot 2
// may-send 2:345/7.1, slot 3 free (net 0) but with zone and node set.
EchoRecord LinkedEcho() {
  // Slot 3 has a zone, a node and a flag but net 0, which these tests treat as a free slot.
  EchoRecord e;
  e.SetLink(0, FidoNode(2, 345, 1, 0), EchoRecord::kLinkUplink);
  e.SetLink(1, FidoNode(2, 345, 6, 0), 0);
  e.SetLink(2, FidoNode(2, 345, 7, 1), EchoRecord::kLinkMaySend);
  e.SetLinkZone(3, 2);
  e.SetLinkNode(3, 9);
  e.SetLinkFlags(3, EchoRecord::kLinkMaySend);
  return e;
}

// A net of 0, or a negative net, marks a free slot. FindFreeLink returns the first free slot, 3. A
// free slot matches no address, even though 2:0/9 agrees with its stored fields, and so cannot
// send either.
TEST(EchoLinksTest, FreeSlotIsNetZeroWhateverElseItHolds) {
  EchoRecord e = LinkedEcho();
  EXPECT_FALSE(e.LinkUsed(3));
  EXPECT_EQ(e.FindFreeLink(), 3);
  EXPECT_EQ(e.FindLink("2:0/9"), -1);
  EXPECT_FALSE(e.MaySend("2:0/9"));
  e.SetLinkNet(3, -5);  // a negative net is free too
  EXPECT_FALSE(e.LinkUsed(3));
}

// Point -1 stored in slot 1 reads as 0, so the link formats and matches as 2:345/6.
// NormalizeForWrite then stores 0 and changes only slot 1's two point bytes, at kLinkPointOff + 2
// and + 3.
TEST(EchoLinksTest, StoredPointMinusOneReadsZeroAndIsWrittenZero) {
  EchoRecord e = LinkedEcho();
  e.SetLinkPoint(1, -1);
  EXPECT_EQ(e.LinkPoint(1), 0);
  EXPECT_EQ(e.LinkAddress(1).text(), "2:345/6");
  EXPECT_EQ(e.FindLink("2:345/6"), 1);
  EchoRecord before = e;
  e.NormalizeForWrite();
  EXPECT_EQ(e.StoredLinkPoint(1), 0);
  for (size_t i = 0; i < EchoRecord::kSize; ++i) {
    if (i == EchoRecord::kLinkPointOff + 2 || i == EchoRecord::kLinkPointOff + 3) continue;
    ASSERT_EQ(e.raw[i], before.raw[i]) << i;
  }
}

// FindLink compares canonical addresses. A zero point or a domain still matches slot 1, while a
// longer node or a missing point does not. An empty text matches no slot.
TEST(EchoLinksTest, LinksMatchByCanonicalAddress) {
  EchoRecord e = LinkedEcho();
  EXPECT_EQ(e.FindLink("2:345/6.0"), 1);
  EXPECT_EQ(e.FindLink("2:345/6@fidonet"), 1);
  EXPECT_EQ(e.FindLink("2:345/60"), -1);
  EXPECT_EQ(e.FindLink("2:345/7"), -1);
  EXPECT_EQ(e.FindLink("2:345/7.1"), 2);
  EXPECT_EQ(e.FindLink(""), -1);
}

// MaySend holds for links flagged as uplink or may-send. ReceivesFrom(slot, sender) is false for
// the sender's own slot and for a free slot, so a file from 2:345/7.1 reaches only slot 1.
TEST(EchoLinksTest, SendersAndReceivers) {
  EchoRecord e = LinkedEcho();
  EXPECT_TRUE(e.MaySend("2:345/1"));     // uplink
  EXPECT_TRUE(e.MaySend("2:345/7.1"));   // may send
  EXPECT_FALSE(e.MaySend("2:345/6"));    // receives only
  EXPECT_FALSE(e.MaySend("2:345/99"));   // not linked
  // A file from the uplink goes to both downlinks; from 2:345/7.1 only to
  // 2:345/6; never back to the uplink.
  EXPECT_FALSE(e.ReceivesFrom(0, "2:345/1"));
  EXPECT_TRUE(e.ReceivesFrom(1, "2:345/1"));
  EXPECT_TRUE(e.ReceivesFrom(2, "2:345/1"));
  EXPECT_TRUE(e.ReceivesFrom(1, "2:345/7.1"));
  EXPECT_FALSE(e.ReceivesFrom(2, "2:345/7.1"));
  EXPECT_FALSE(e.ReceivesFrom(3, "2:345/1"));  // free slot
}

// A default record has no EchoArea and so counts as pass-through. Setting an area clears that, and
// the kPassThrough flag sets it again.
TEST(EchoLinksTest, PassThroughByFlagOrByMissingArea) {
  EchoRecord e;
  EXPECT_TRUE(e.IsPassThrough());  // no EchoArea
  e.SetEchoArea("UTIL");
  EXPECT_FALSE(e.IsPassThrough());
  e.SetEchoFlags(EchoRecord::kPassThrough);
  EXPECT_TRUE(e.IsPassThrough());
}

// MatchAddress is the alt address when one is set, and the node address otherwise.
TEST(NodeRecordTest, MatchAddressPrefersAltAddress) {
  NodeRecord n;
  n.SetNodeAddress("2:345/6");
  EXPECT_EQ(n.MatchAddress(), "2:345/6");
  n.SetAltAddress("2:345/600");
  EXPECT_EQ(n.MatchAddress(), "2:345/600");
}

// ResetDailyCounters(today) acts only when the stored reset day, 100, is before today. Today
// values of 100 and 99 return false and leave every byte alone. A value of 101 zeroes both
// counters, stores 101 and returns true. Putting those three fields back restores the original
// bytes, which shows nothing else was touched.
TEST(NodeRecordTest, DailyCountersResetOnlyBeforeToday) {
  NodeRecord n = Patterned<NodeRecord>();
  n.SetKBytesToday(10);
  n.SetFilesToday(2);
  n.SetStatsResetDay(100);
  NodeRecord same_day = n;
  EXPECT_FALSE(same_day.ResetDailyCounters(100));
  EXPECT_EQ(same_day.raw, n.raw);
  NodeRecord future = n;
  EXPECT_FALSE(future.ResetDailyCounters(99));
  EXPECT_EQ(future.raw, n.raw);
  NodeRecord next = n;
  EXPECT_TRUE(next.ResetDailyCounters(101));
  EXPECT_EQ(next.KBytesToday(), 0);
  EXPECT_EQ(next.FilesToday(), 0);
  EXPECT_EQ(next.StatsResetDay(), 101);
  next.SetKBytesToday(10);
  next.SetFilesToday(2);
  next.SetStatsResetDay(100);
  EXPECT_EQ(next.raw, n.raw);  // nothing else changed
}

}  // namespace
}  // namespace kv
