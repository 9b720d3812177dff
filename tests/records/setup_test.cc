// kestova-setup: the sample's record bytes at their offsets, dump and
// write round trips that keep unknown bytes, errors that name file, line
// and field, and refusal while a run holds DONTSCAN.NOW.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "driver/semaphore.h"
#include "platform/file_lock.h"
#include "platform/terminal.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "schema.h"
#include "setup.h"
#include "support/bytes.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using setup::BuildConfig;
using setup::BuiltSystem;
using setup::Diagnostics;

// Reinterprets the string's chars as unsigned bytes so that GetText, GetU8 and the other record
// readers can read a built file at fixed offsets.
Bytes B(const std::string& s) { return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Puts each diagnostic on its own line, so that a failed expectation prints every problem the
// build reported.
std::string Errors(const Diagnostics& d) {
  std::string s;
  for (const auto& x : d) s += x.ToString() + "\n";
  return s;
}

// Builds under the file name "config.toml", with the base directory used for relative paths, as
// the "/base/c" line of DRIVES.CFG shows. A failed build is reported and the partial result is
// still returned, so later checks fail on missing files instead of stopping here.
BuiltSystem Build(std::string_view config, const std::string& base = "/base") {
  BuiltSystem built;
  Diagnostics diag;
  EXPECT_TRUE(BuildConfig(config, "config.toml", base, &built, &diag)) << Errors(diag);
  return built;
}

// The static empty string keeps the returned reference valid when the file was not built. The size
// assertions then fail cleanly. Otherwise the reference points into b, so b must outlive its use.
const std::string& FileOf(const BuiltSystem& b, const char* name) {
  static const std::string empty;
  const setup::BuiltFile* f = b.Find(name);
  return f ? f->bytes : empty;
}

// Reads fields of the built sample at fixed offsets. Address slots are 21 bytes wide, so the
// second and third addresses start at 4 + 21 = 25 and 4 + 42 = 46.
TEST(SetupSampleTest, RecordBytesLieAtTheirOffsets) {
  BuiltSystem b = Build(test::TestSystem::SampleConfig());
  const std::string& sys = FileOf(b, "SYSINFO.DAT");
  ASSERT_EQ(sys.size(), 7386u);
  EXPECT_EQ(GetText(B(sys), 4, 21), "2:5020/1042");
  EXPECT_EQ(GetText(B(sys), 4 + 21, 21), "1:234/56");
  EXPECT_EQ(GetText(B(sys), 4 + 42, 21), "21:1/150");
  EXPECT_EQ(GetText(B(sys), 2354 + 60, 60), "Kestova Sample BBS - fsxNet gateway");
  EXPECT_EQ(GetText(B(sys), 5929, 31), "C:\\KV\\INBOUND");
  EXPECT_EQ(GetText(B(sys), 6177, 80), "C:\\KV\\KESTOVA.LOG");
  EXPECT_EQ(sys[6459], 'Y');                       // UseBadFilesArea
  EXPECT_EQ(GetU8(B(sys), 6475), 0x01 | 0x02 | 0x04);  // SystemFlags
  EXPECT_EQ(GetU8(B(sys), 6541), 1);               // BbsType
  EXPECT_EQ(GetI32(B(sys), 6574), 90);             // HistoryDays
  EXPECT_EQ(GetI16(B(sys), 7384), 2);              // ScreenMode

  const std::string& areas = FileOf(b, "FAREAS.DAT");
  // Holds six area records of 596 bytes each, so the second record, UTIL, starts at byte 596.
  ASSERT_EQ(areas.size(), 6u * 596);
  EXPECT_EQ(GetText(B(areas), 0, 31), "BAD_FILES");
  const size_t util = 596;
  EXPECT_EQ(GetText(B(areas), util + 0, 31), "UTIL");
  EXPECT_EQ(GetText(B(areas), util + 62, 31), "D:\\FILES\\UTIL");
  EXPECT_EQ(GetU8(B(areas), util + 94), 0x04 | 0x20 | 0x80);  // AreaFlags
  EXPECT_EQ(GetU8(B(areas), util + 95), 0x01);                 // AreaFlags2
  EXPECT_EQ(GetText(B(areas), util + 129, 9), "UTIL");
  EXPECT_EQ(GetI16(B(areas), util + 363), 365);                // AgeDays

  const std::string& echoes = FileOf(b, "FECHO.DAT");
  // Holds five echo records of 3042 bytes each.
  ASSERT_EQ(echoes.size(), 5u * 3042);
  EXPECT_EQ(GetText(B(echoes), 0, 31), "KV-UTIL");
  EXPECT_EQ(GetU16(B(echoes), 128), 0x0002 | 0x0010 | 0x0100 | 0x0200);
  EXPECT_EQ(GetU8(B(echoes), 256), 1);  // AkaUse
  EXPECT_EQ(GetU8(B(echoes), 257), 2);
  // Link slot 1: 2:5020/1042.1 with no flags; slot 2: 1:234/100 may send.
  EXPECT_EQ(GetI16(B(echoes), 507 + 2), 2);
  // Zone, net, node and point are parallel 16-bit arrays, so +2 reads the second entry, slot 1, of
  // each array: 2, 5020, 1042 and 1.
  EXPECT_EQ(GetI16(B(echoes), 1009 + 2), 5020);
  EXPECT_EQ(GetI16(B(echoes), 1511 + 2), 1042);
  EXPECT_EQ(GetI16(B(echoes), 2013 + 2), 1);
  // The link flags use one byte per slot, so +0 is slot 0 and +2 is slot 2.
  EXPECT_EQ(GetU8(B(echoes), 2515 + 0), 0x02);
  EXPECT_EQ(GetU8(B(echoes), 2515 + 2), 0x04);
  // The third echo record, index 2, starts at 2 * 3042 = 6084.
  const size_t hamradio = 2 * 3042;
  EXPECT_EQ(GetText(B(echoes), hamradio + 163, 31), "Via %A from %S");
  const size_t pass = 3 * 3042;
  // Only bit 0x0001 of the fourth record's echo flags is checked; its other bits may vary.
  EXPECT_EQ(GetU16(B(echoes), pass + 128) & 0x0001, 0x0001);
  EXPECT_EQ(GetText(B(echoes), pass + 194, 31), "");

  const std::string& nodes = FileOf(b, "NODES.DAT");
  ASSERT_EQ(nodes.size(), 4u * 902);
  // Four node records of 902 bytes each. The loop checks the tic-mode byte at 875 and the signed
  // flavour byte at 788 of every record against these parallel arrays, and prints the index on
  // failure.
  const uint8_t tic_modes[] = {3, 1, 5, 2};
  const int8_t flavours[] = {3, 4, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(GetU8(B(nodes), i * 902 + 875), tic_modes[i]) << i;
    EXPECT_EQ(GetI8(B(nodes), i * 902 + 788), flavours[i]) << i;
  }
  EXPECT_EQ(GetText(B(nodes), 0, 21), "2:5020/100");
  EXPECT_EQ(GetText(B(nodes), 73, 31), "HUBPASS");
  EXPECT_EQ(GetU8(B(nodes), 104 + 1), 1);   // GroupAccess
  EXPECT_EQ(GetU8(B(nodes), 104 + 3), 0);
  EXPECT_EQ(GetText(B(nodes), 546, 13), "FILEECHO.NA");
  // The third node's 4-byte field sits just after its tic-mode byte, at 2 * 902 + 876.
  EXPECT_EQ(GetText(B(nodes), 2 * 902 + 876, 4), "ZIP");
  EXPECT_EQ(GetU8(B(nodes), 2 * 902 + 838), 0x01);  // NodeFlags2

  // Relative drive directories lie beside the configuration.
  EXPECT_EQ(FileOf(b, "DRIVES.CFG"),
            "; Drive letters of the DOS paths in the record files. Written by kestova-setup.\n"
            "C: /base/c\nD: /base/d\n");
  // So does the outbound; the tests' form of the sample has it switched off.
  EXPECT_EQ(FileOf(b, "KESTOVA.CFG"),
            "; Host settings of this Kestova system. Written by kestova-setup.\n"
            "BsoEnabled No\nBsoOutbound /base/outbound\nBsoDefaultZone 2\n");
  // The temporary BuiltSystem lives until the end of the full expression, so the reference that
  // FileOf returns is still valid during the comparison.
  EXPECT_EQ(FileOf(Build(test::TestSystem::SampleBsoConfig()), "KESTOVA.CFG"),
            "; Host settings of this Kestova system. Written by kestova-setup.\n"
            "BsoEnabled Yes\nBsoOutbound /base/outbound\nBsoDefaultZone 2\n");
}

// Checks three things: the trailing slash of Outbound is dropped, zones come out in ascending
// order (1 before 21, although 21 is written first), and the relative 'fsx/out' is joined under
// the base directory.
TEST(SetupBsoTest, TheOutboundTableBecomesKestovaCfg) {
  const BuiltSystem b = Build(std::string(R"([system]
Addresses = ['2:345/6']

[bso]
Outbound = '/var/spool/ftn/outb/'
ZoneOutbounds = { 21 = 'fsx/out', 1 = '/var/spool/ftn/zone1' }
)"));
  // A [bso] table turns BSO on; zones in order, relative directories
  // beside the configuration.
  EXPECT_EQ(FileOf(b, "KESTOVA.CFG"),
            "; Host settings of this Kestova system. Written by kestova-setup.\n"
            "BsoEnabled Yes\nBsoOutbound /var/spool/ftn/outb\n"
            "BsoZoneOutbound 1 /var/spool/ftn/zone1\nBsoZoneOutbound 21 /base/fsx/out\n");
  // Without the table no KESTOVA.CFG is written.
  EXPECT_EQ(Build(std::string("[system]\nAddresses = ['2:345/6']\n")).Find("KESTOVA.CFG"), nullptr);
}

// The byte ranges that some field of a schema describes.
std::vector<bool> Described(const setup::Schema& s) {
  // Builds a bitmap with one entry per byte of a single record. Plain fields cover width bytes and
  // array fields cover width * count. A link block runs from the field's offset to the end of the
  // kLinkCount-byte flags array. Any kind not listed leaves len at 0 and marks nothing.
  std::vector<bool> d(s.size, false);
  for (const setup::Field& f : s.fields) {
    size_t begin = f.off, len = 0;
    switch (f.kind) {
      case setup::Kind::kText:
      case setup::Kind::kAddress:
      case setup::Kind::kInt:
      case setup::Kind::kYesNo:
      case setup::Kind::kFlags:
        len = f.width;
        break;
      case setup::Kind::kTextArray:
      case setup::Kind::kAddressArray:
      case setup::Kind::kIntArray:
      case setup::Kind::kGroups:
        len = f.width * f.count;
        break;
      case setup::Kind::kLinks:
        len = EchoRecord::kLinkFlagsOff + EchoRecord::kLinkCount - begin;
        break;
    }
    for (size_t i = begin; i < begin + len; ++i) d[i] = true;
  }
  return d;
}

class SetupRoundTripTest : public ::testing::Test {
 protected:
  // The ASSERT inside SetUp stops the test before its body runs if the sample cannot be set up.
  void SetUp() override { ASSERT_EQ(sys_.SetupSample(), ""); }

  // Dumps the system, writes the dump into a second directory and expects
  // the same bytes in every file.
  void ExpectRoundTrip() {
    // Round trip: dump sys_, build the dump against a fresh directory, write it there, then
    // compare the six files byte for byte with the originals.
    std::string dump;
    std::vector<std::string> warnings;
    ASSERT_TRUE(setup::DumpConfig(Env::Default(), sys_.dir(), &dump, &warnings).ok());
    // gtest evaluates the streamed message only when the expectation fails, so warnings[0] is read
    // only when at least one warning exists.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    test::TempDir other;
    BuiltSystem b;
    Diagnostics d;
    ASSERT_TRUE(BuildConfig(dump, "dump.toml", other.path(), &b, &d)) << Errors(d) << dump;
    // The build alone does not touch the disk. WriteSystem puts the built files into the other
    // directory so they can be read back.
    ASSERT_TRUE(setup::WriteSystem(Env::Default(), other.path(), b, {}).ok());
    for (const char* f :
         {"SYSINFO.DAT", "FAREAS.DAT", "FECHO.DAT", "NODES.DAT", "DRIVES.CFG", "KESTOVA.CFG"}) {
      // ReadFileOrEmpty makes a file that was never written compare as empty instead of failing to
      // open.
      EXPECT_EQ(test::ReadFileOrEmpty(other.Path(f)), sys_.ReadFile(f)) << f << "\n" << dump;
    }
    // Kept so that each test can search the dump text after the round trip.
    dump_ = dump;
  }

  test::TestSystem sys_;
  std::string dump_;
};

TEST_F(SetupRoundTripTest, SampleWritesBackIdentically) {
  ExpectRoundTrip();
  // The dump speaks in names, not numbers.
  EXPECT_NE(dump_.find("EchoFlags = ['pass-through', 'forward', 'delete-tic']"), std::string::npos);
  EXPECT_NE(dump_.find("TicMode = 'FILESANDTICS'"), std::string::npos);
  EXPECT_NE(dump_.find("{ Node = '2:5020/100', Flags = ['uplink'] },"), std::string::npos);
  EXPECT_NE(dump_.find("\n[bso]\nEnabled = false\nOutbound = '" + sys_.Path("outbound") +
                       "'\nDefaultZone = 2\n"),
            std::string::npos)
      << dump_;
}

TEST_F(SetupRoundTripTest, BytesNoFieldDescribesSurvive) {
  // The fixed seed makes the scrambled bytes, and so any failure, reproducible.
  std::mt19937 rng(12345);
  for (const setup::Schema* s : setup::Schemas()) {
    std::vector<bool> described = Described(*s);
    std::string data = sys_.ReadFile(s->file_name);
    // A schema that is not always written may be absent from the sample, and is skipped. Every
    // other schema's file must exist.
    if (!s->always_written && data.empty()) continue;
    ASSERT_FALSE(data.empty()) << s->file_name;
    for (size_t i = 0; i < data.size(); ++i) {
      // i % s->size gives the byte's position within its record, so every record of a multi-record
      // file is scrambled. With 596-byte records, byte 600 is offset 4 of the second record. About
      // a third of the undescribed bytes get a random value.
      if (!described[i % s->size] && rng() % 3 == 0) data[i] = static_cast<char>(rng() % 256);
    }
    sys_.WriteFile(s->file_name, data);
  }
  ExpectRoundTrip();
}

// Each edit stores a value that has no name or plain form. The round trip must still reproduce the
// bytes, and the dump must spell each value in its fallback form.
TEST_F(SetupRoundTripTest, OddValuesInsideFieldsSurvive) {
  auto nodes = sys_.Nodes();
  // Offset 12 lies past the end of the node's text, after its terminating NUL.
  nodes[0].raw[NodeRecord::kNodeSysopOff + 12] = 'Z';       // slack after the text's NUL
  nodes[0].SetGroupAccess(7, 'Y');                           // access byte other than 1
  nodes[1].SetTicMode(9);                                    // a mode without a name
  nodes[1].SetNodeFlags(0x20 | 0x81);                        // bits without names
  nodes[2].SetNodeFlavour(-1);
  // Fills all 31 bytes with 'F', so the text has no terminator inside its field.
  for (size_t i = 0; i < 31; ++i) nodes[3].raw[NodeRecord::kNodeSysopOff + i] = 'F';  // no NUL
  sys_.WriteRecords(NodeRecord::kFileName, nodes);

  auto echoes = sys_.Echoes();
  echoes[0].SetLinkPoint(0, -1);                             // read as 0
  echoes[0].SetLinkZone(7, 2);                               // a free slot with leftovers
  echoes[0].SetLinkNode(7, 99);
  echoes[0].SetLinkFlags(7, 0x04);
  // Sets slot 5 and then clears slot 0, leaving gaps that the dump must keep with an explicit
  // Slot.
  echoes[1].SetLink(5, FidoNode(2, 5020, 100, 0), 0x08);     // a gap before a slot
  echoes[1].ClearLink(0);
  echoes[1].SetEchoFlags(echoes[1].EchoFlags() | 0x1000);
  sys_.WriteRecords(EchoRecord::kFileName, echoes);

  std::string sysinfo = sys_.ReadFile("SYSINFO.DAT");
  // Stores values that are neither 'Y' nor 'N'. They must come back as plain numbers.
  sysinfo[SystemRecord::kUseBadFilesAreaOff] = 0;            // neither 'Y' nor 'N'
  sysinfo[SystemRecord::kLogAllMarksOff] = 'x';
  sysinfo[SystemRecord::kOriginLinesOff + 60 * 5] = '\x01';  // control byte
  sysinfo[SystemRecord::kOriginLinesOff + 60 * 5 + 1] = '\x81';  // code page 437 u umlaut
  sys_.WriteFile("SYSINFO.DAT", sysinfo);

  ExpectRoundTrip();
  EXPECT_NE(dump_.find("TicMode = 9"), std::string::npos);
  // 0x20 | 0x81 is 0xA1. The named bit 0x20 prints as 'requests', and the remaining 0x81 prints in
  // hex.
  EXPECT_NE(dump_.find("NodeFlags = ['requests', '0x81']"), std::string::npos);
  // 'Y' is byte 89, so an access byte other than 1 is dumped under GroupAccessValues as its
  // number.
  EXPECT_NE(dump_.find("GroupAccessValues = { 7 = 89 }"), std::string::npos);
  EXPECT_NE(dump_.find("'2:5020/100', Flags = ['0x8'], Slot = 5"), std::string::npos) << dump_;
  // Byte 0x01 has no printable form and is escaped. Byte 0x81 is converted through code page 437
  // to ü.
  EXPECT_NE(dump_.find("\"\\u0001ü\""), std::string::npos);
  // 'x' is byte 120.
  EXPECT_NE(dump_.find("LogAllMarks = 120"), std::string::npos);
}

// Text is converted to code page 437 when built: ü becomes 0x81 and Ω becomes 0xEA. A tab from a
// double-quoted TOML string is kept unchanged.
TEST(SetupTextTest, CodePage437TextsComeAndGo) {
  const std::string config = R"(
[system]
Addresses = ['2:345/6']
SystemName = 'Zürich Ω BBS'
Location = "Tab\there"
)";
  BuiltSystem b = Build(config);
  const std::string& sys = FileOf(b, "SYSINFO.DAT");
  EXPECT_EQ(GetText(B(sys), SystemRecord::kSystemNameOff, 31), "Z\x81rich \xEA BBS");
  EXPECT_EQ(GetText(B(sys), SystemRecord::kLocationOff, 31), "Tab\there");
}

// Each kind of bad input: the message names file, line and field, and
// the build fails.
struct BadCase {
  const char* what;
  std::string config;
  // An empty marker skips the line check, as for "no system", where no line is named.
  const char* marker;   // text on the line the error must name; "" for none
  // Matched with find, so an empty message matches any text, as the syntax-error case relies on.
  const char* message;  // part of the message
};

const char* kBase = R"([system]
Addresses = ['2:345/6', '1:2/3']
SystemName = 'Test BBS'

[[area]]
AreaName = 'UTIL'

[[echo]]
EchoTag = 'UTILS'
EchoArea = 'UTIL'
EchoFlags = ['forward']
Links = [
  { Node = '2:345/7', Flags = ['uplink'] },
]

[[node]]
NodeAddress = '2:345/7'
TicMode = 'FILESANDTICS'
)";

// Replaces only the first occurrence. If from is missing, the expectation fails and kBase is
// returned unchanged.
std::string With(std::string_view from, std::string_view to) {
  std::string s = kBase;
  size_t pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) s.replace(pos, from.size(), to);
  return s;
}

std::vector<BadCase> BadCases() {
  // 31 characters is one more than the limit of 30 named in the message.
  const std::string long31(31, 'x');
  return {
      {"text too long", With("'Test BBS'", "'" + long31 + "'"), "SystemName",
       "system: SystemName: text too long (31 characters, at most 30)"},
      {"bad node address", With("NodeAddress = '2:345/7'", "NodeAddress = '2:345'"),
       "NodeAddress", "NodeAddress: '2:345' is not a network address"},
      {"bad system address", With("'1:2/3'", "'fido'"), "Addresses",
       "system: Addresses[1]: 'fido' is not a network address"},
      {"bad link address", With("'2:345/7', Flags", "'2:345/x', Flags"), "Node = ",
       "echo 'UTILS': Links: '2:345/x' is not a network address"},
      {"unknown flag", With("['forward']", "['forward', 'pass-thru']"), "EchoFlags",
       "echo 'UTILS': EchoFlags: unknown flag 'pass-thru' (known: pass-through,"},
      {"unknown link flag", With("['uplink']", "['up-link']"), "Node = ",
       "Links: unknown flag 'up-link' (known: manager, uplink, may-send"},
      {"unknown mode", With("'FILESANDTICS'", "'FILES'"), "TicMode",
       "TicMode: unknown value 'FILES' (known: FILESONLY, PACKTICS, FILESANDTICS"},
      {"duplicate area", With("AreaName = 'UTIL'\n", "AreaName = 'UTIL'\n\n[[area]]\nAreaName = 'util'\n"),
       "'util'", "area 'util': AreaName: duplicate area name 'util' (first given at line 6)"},
      {"duplicate echo", std::string(kBase) + "\n[[echo]]\nEchoTag = 'Utils'\n", "'Utils'",
       "EchoTag: duplicate echo tag 'Utils' (first given at line 9)"},
      {"duplicate node", std::string(kBase) + "\n[[node]]\nNodeAddress = '2:345/7.0'\n", "7.0'",
       "NodeAddress: duplicate node 2:345/7 (first given at line 17)"},
      {"link without node", With("'2:345/7', Flags", "'2:345/8', Flags"), "Node = ",
       "echo 'UTILS': Links: link to 2:345/8, which has no node record"},
      {"echo area missing", With("EchoArea = 'UTIL'", "EchoArea = 'UTILS'"), "EchoArea",
       "EchoArea: 'UTILS' names no area"},
      {"unknown field", With("AreaName = 'UTIL'", "AreaName = 'UTIL'\nAreaNmae = 'X'"), "AreaNmae",
       "area 'UTIL': AreaNmae: unknown field"},
      {"unknown section", std::string(kBase) + "[[areas]]\nAreaName = 'X'\n", "[[areas]]",
       "areas: unknown section"},
      {"missing name", std::string(kBase) + "\n[[area]]\nAreaDesc = 'no name'\n", "[[area]]\nAreaDesc",
       "area #2: AreaName: missing"},
      {"out of range", With("AreaName = 'UTIL'", "AreaName = 'UTIL'\nAreaGroup = 256"), "AreaGroup",
       "AreaGroup: value 256 out of range (0 to 255)"},
      {"not code page 437", With("'Test BBS'", "'Test 日本'"), "SystemName",
       "SystemName: character U+65E5 has no code page 437 form"},
      {"wrong type", With("'Test BBS'", "42"), "SystemName", "SystemName: must be a text in quotes"},
      {"empty main address", With("['2:345/6', '1:2/3']", "['', '1:2/3']"), "Addresses",
       "Addresses: the first entry (the main address) must not be empty"},
      {"slot used twice", With("Flags = ['uplink'] },", "Flags = ['uplink'], Slot = 3 },\n  { Node = '2:345/7', Slot = 3 },"),
       "{ Node = '2:345/7', Slot = 3 }", "Links: slot 3 is used twice"},
      {"syntax error", With("SystemName = 'Test BBS'", "SystemName = 'Test BBS"), "SystemName", ""},
      {"no system", "[[area]]\nAreaName = 'X'\n", "", "no [system] section"},
      {"bso without outbound", std::string(kBase) + "\n[bso]\nDefaultZone = 2\n", "[bso]",
       "bso: Outbound: the outbound directory is needed when BSO is enabled"},
      {"bso outbound with a blank", std::string(kBase) + "\n[bso]\nOutbound = '/srv/my outb'\n",
       "Outbound", "bso: Outbound: a directory without blanks or control characters"},
      {"bso zone out of range", std::string(kBase) + "\n[bso]\nOutbound = '/o'\nDefaultZone = 0\n",
       "DefaultZone", "bso: DefaultZone: a zone is 1 to 32767"},
      {"bso zone not a number",
       std::string(kBase) + "\n[bso]\nOutbound = '/o'\nZoneOutbounds = { one = '/o1' }\n",
       "ZoneOutbounds", "bso: ZoneOutbounds: 'one' is not a zone number"},
      {"bso unknown key", std::string(kBase) + "\n[bso]\nOutbound = '/o'\nOutbond = '/p'\n",
       "Outbond", "bso: Outbond: unknown key"},
      {"bso enabled not a boolean", std::string(kBase) + "\n[bso]\nOutbound = '/o'\nEnabled = 'yes'\n",
       "Enabled", "bso: Enabled: true or false"},
  };
}

int LineOf(const std::string& text, const std::string& marker) {
  size_t pos = text.find(marker);
  if (pos == std::string::npos) return -1;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(pos), '\n'));
}

TEST(SetupErrorsTest, EachBadInputNamesFileLineAndField) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.what);
    BuiltSystem b;
    Diagnostics d;
    EXPECT_FALSE(BuildConfig(c.config, "config.toml", "/base", &b, &d));
    ASSERT_FALSE(d.empty());
    // A failed build must leave no files, even for the checks that passed.
    EXPECT_TRUE(b.files.empty());
    // Only the first diagnostic is checked, so each case must make its own error come first.
    const std::string msg = d[0].ToString();
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    if (*c.marker != 0) {
      const std::string where = "config.toml:" + std::to_string(LineOf(c.config, c.marker)) + ": ";
      // rfind(where, 0) returns 0 only when the message starts with "config.toml:<line>: ".
      EXPECT_EQ(msg.rfind(where, 0), 0u) << msg << "\nexpected start: " << where;
    }
  }
}

TEST(SetupErrorsTest, EveryErrorIsReportedNotJustTheFirst) {
  // 40 characters is over the 30-character limit.
  std::string config = With("'Test BBS'", "'" + std::string(40, 'x') + "'");
  // Cutting before [[node]] leaves the echo's link without a node record.
  config = config.substr(0, config.find("[[node]]"));  // the link now names no node
  // The new node's address is invalid, so every error in this config is a separate problem and
  // both must be reported.
  config += "[[node]]\nNodeAddress = 'bad'\n";
  BuiltSystem b;
  Diagnostics d;
  EXPECT_FALSE(BuildConfig(config, "config.toml", "/base", &b, &d));
  const std::string all = Errors(d);
  EXPECT_NE(all.find("SystemName: text too long"), std::string::npos) << all;
  EXPECT_NE(all.find("NodeAddress: 'bad' is not a network address"), std::string::npos) << all;
}

// Through the program: what a sysop sees, and what is left on disk.
class SetupProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sys_.SetupSample(), "");
    // Snapshots the files in kFiles order, so before_[i] belongs to kFiles[i].
    for (const char* f : kFiles) before_.push_back(sys_.ReadFile(f));
  }
  void ExpectUnchanged() {
    for (size_t i = 0; i < std::size(kFiles); ++i) EXPECT_EQ(sys_.ReadFile(kFiles[i]), before_[i]) << kFiles[i];
    // No temporary file is left behind.
    for (const std::string& name : sys_.ListDos(".")) {
      // Any name containing ".kvsetup" in the directory counts as a leftover temporary file.
      EXPECT_EQ(name.find(".kvsetup"), std::string::npos) << name;
    }
  }
  static constexpr const char* kFiles[] = {"SYSINFO.DAT", "FAREAS.DAT", "FECHO.DAT", "NODES.DAT",
                                           "DRIVES.CFG",  "KESTOVA.CFG"};
  test::TestSystem sys_;
  std::vector<std::string> before_;
};

TEST_F(SetupProgramTest, BadConfigurationWritesNothing) {
  std::string config = test::TestSystem::SampleConfig();
  // 11 is the length of "'Sam Sysop'". The replacement adds a second SysopName key after it.
  config.replace(config.find("'Sam Sysop'"), 11, "'Sam Sysop'\nSysopName = 'twice'");
  // Duplicates a node that the sample already has, adding a second error.
  config += "\n[[node]]\nNodeAddress = '2:5020/100'\n";  // a second record of a node
  sys_.WriteFile("bad.toml", config);
  test::RunResult r = sys_.RunSetup({"write", "bad.toml"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
  ExpectUnchanged();
}

TEST_F(SetupProgramTest, ErrorsNameFileLineAndField) {
  std::string config = test::TestSystem::SampleConfig();
  // 24 is the length of "NodeAddress = '21:1/100'".
  config.replace(config.find("NodeAddress = '21:1/100'"), 24, "NodeAddress = '21:1'");
  sys_.WriteFile("bad.toml", config);
  test::RunResult r = sys_.RunSetup({"write", "bad.toml"});
  EXPECT_EQ(r.exit_code, 1);
  const int line = LineOf(config, "NodeAddress = '21:1'");
  EXPECT_NE(r.err.find("bad.toml:" + std::to_string(line) +
                       ": node '21:1': NodeAddress: '21:1' is not a network address"),
            std::string::npos)
      << r.err;
  // The node is gone, so the echo links to it have no record either.
  EXPECT_EQ(r.err.find("which has no node record"), std::string::npos)
      << "cross checks wait for valid records: " << r.err;
  ExpectUnchanged();
}

TEST_F(SetupProgramTest, RefusesWhileARunHoldsTheSemaphore) {
  std::unique_ptr<Semaphore> held;
  std::string detail;
  // Holding the semaphore through the Semaphore API makes the setup run see an active run.
  ASSERT_EQ(Semaphore::Take(Env::Default(), sys_.dir(), &held, &detail), Semaphore::Result::kTaken);
  sys_.WriteFile("sample.toml", test::TestSystem::SampleConfig());
  std::string changed = test::TestSystem::SampleConfig();
  changed.replace(changed.find("'Sam Sysop'"), 11, "'Other Sysop'");
  sys_.WriteFile("changed.toml", changed);
  test::RunResult r = sys_.RunSetup({"write", "changed.toml"});
  // A run that is refused exits with 4, which differs from the exit code 1 for bad configuration.
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("DONTSCAN.NOW: a Kestova run is active; nothing written"), std::string::npos)
      << r.err;
  ExpectUnchanged();
  // After release, the empty-file case below is checked separately.
  EXPECT_TRUE(held->Release());

  // An empty semaphore file keeps it out while its writer holds it locked
  // (a run that has just made it); one that nobody holds is a dead run's.
  sys_.WriteFile("DONTSCAN.NOW", "");
  {
    std::unique_ptr<LockedFile> holder;
    // The exclusive lock, held until the end of this scope, marks the empty file as belonging to a
    // live writer.
    ASSERT_TRUE(LockedFile::OpenExisting(sys_.Path("DONTSCAN.NOW"), true, &holder).ok());
    ASSERT_TRUE(holder->TryLock(LockedFile::Lock::kExclusive));
    EXPECT_EQ(sys_.RunSetup({"write", "changed.toml"}).exit_code, 4);
    ExpectUnchanged();
  }
  // With the lock released, nobody holds the empty file, so setup treats it as a dead run's and
  // writes.
  test::RunResult taken = sys_.RunSetup({"write", "changed.toml"});
  EXPECT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_EQ(sys_.System().SysopName(), "Other Sysop");
}

TEST_F(SetupProgramTest, TakesOverTheSemaphoreOfADeadRun) {
  // The child exits at once and is reaped, so the pid written below names a process that has
  // finished.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string owner = SemaphoreOwnerText();
  // Writes the first word of SemaphoreOwnerText followed by the finished child's pid.
  sys_.WriteFile("DONTSCAN.NOW", owner.substr(0, owner.find(' ')) + " " + std::to_string(child) + "\n");
  std::string changed = test::TestSystem::SampleConfig();
  changed.replace(changed.find("'Sam Sysop'"), 11, "'Other Sysop'");
  sys_.WriteFile("changed.toml", changed);
  test::RunResult r = sys_.RunSetup({"write", "changed.toml"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(sys_.System().SysopName(), "Other Sysop");
  // After writing, setup removes the semaphore it took over. ReadFile on the missing file is
  // expected to give an empty string.
  EXPECT_EQ(sys_.ReadFile("DONTSCAN.NOW"), "");  // released afterwards
  EXPECT_FALSE(Env::Default()->Exists(sys_.Path("DONTSCAN.NOW")));
}

TEST_F(SetupProgramTest, DumpThenWriteIsIdentical) {
  test::RunResult dump = sys_.RunSetup({"dump"});
  ASSERT_EQ(dump.exit_code, 0) << dump.err;
  // A clean dump of the sample must write nothing to stderr.
  EXPECT_EQ(dump.err, "");
  test::TempDir other;
  test::WriteFileAll(other.Path("dump.toml"), dump.out);
  // Runs the program with the other directory as its third argument, where dump.toml was written,
  // so the files are built there.
  test::RunResult w = test::RunProgram(test::BinaryPath("bin/kestova-setup"),
                                       {"write", "dump.toml"}, other.path());
  ASSERT_EQ(w.exit_code, 0) << w.err;
  for (const char* f : kFiles) EXPECT_EQ(test::ReadFileOrEmpty(other.Path(f)), sys_.ReadFile(f)) << f;
}

TEST_F(SetupProgramTest, RecordFilesKeepTheirSpelling) {
  // A record file in lower case is replaced under its own name.
  ASSERT_EQ(::rename(sys_.Path("NODES.DAT").c_str(), sys_.Path("nodes.dat").c_str()), 0);
  sys_.WriteFile("sample.toml", test::TestSystem::SampleConfig());
  ASSERT_EQ(sys_.RunSetup({"write", "sample.toml"}).exit_code, 0);
  // No upper-case NODES.DAT must appear next to the existing nodes.dat.
  EXPECT_FALSE(Env::Default()->Exists(sys_.Path("NODES.DAT")));
  // before_[3] is the NODES.DAT snapshot. The content must be unchanged, now under the lower-case
  // name.
  EXPECT_EQ(sys_.ReadFile("nodes.dat"), before_[3]);
}

}  // namespace
}  // namespace kv
