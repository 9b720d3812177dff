// Whole-record file access, first-match lookups, the bad-files area and
// the start-of-run node statistics update.
#include "records/record_file.h"

#include <gtest/gtest.h>

#include "records/lookups.h"
#include "run/run_context.h"
#include "run/run_records.h"
#include "support/dates.h"
#include "support/screen.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

// Equal names and descriptions give byte-equal records, so Bytes(Area("NEW")) can stand for an
// appended record in the file checks.
AreaRecord Area(const char* name, const char* desc = "") {
  AreaRecord a;
  a.SetAreaName(name);
  a.SetAreaDesc(desc);
  // An unknown byte that must survive every copy.
  a.raw[500] = 0xA5;
  return a;
}

// Returns exactly kSize bytes of the record, the unit from which every test file here is built.
std::string Bytes(const AreaRecord& a) {
  return std::string(reinterpret_cast<const char*>(a.raw.data()), AreaRecord::kSize);
}

class RecordFileTest : public ::testing::Test {
 protected:
  std::string P(const char* name) const { return dir_.Path(name); }
  // FAREAS.DAT of the given records followed by `tail` bytes of a torn record.
  void WriteAreas(const std::vector<AreaRecord>& areas, const std::string& tail = "") {
    std::string data;
    for (const AreaRecord& a : areas) data += Bytes(a);
    ASSERT_TRUE(test::WriteFileAll(P("FAREAS.DAT"), data + tail));
  }
  std::string File() const { return test::ReadFileOrEmpty(P("FAREAS.DAT")); }

  test::TempDir dir_;
  Env* env_ = Env::Default();
};

// The file holds two records and 100 bytes of a partial third. Count, Scan, Read and the name
// lookup all stop at the last whole record, so index 2 is NotFound and the T bytes never match a
// name.
TEST_F(RecordFileTest, TornTailIsNeverReadAsARecord) {
  const std::string tail(100, 'T');
  WriteAreas({Area("ONE"), Area("TWO")}, tail);
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kRead).ok());
  uint64_t n = 0;
  ASSERT_TRUE(f.Count(&n).ok());
  EXPECT_EQ(n, 2u);
  std::vector<std::string> seen;
  ASSERT_TRUE(f.Scan([&](uint64_t, const AreaRecord& a) {
                 seen.push_back(a.AreaName());
                 return true;
               }).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"ONE", "TWO"}));
  AreaRecord r;
  EXPECT_TRUE(f.Read(2, &r).IsNotFound());
  EXPECT_TRUE(FindAreaByName(f, "TTTT", Case::kIgnore, &r).IsNotFound());
}

// 700 records are followed by three stray bytes. ReadAll must return every whole record in file
// order with all of its bytes, and leave the stray tail out.
TEST_F(RecordFileTest, ScanReadsManyBlocksInOrder) {
  std::vector<AreaRecord> areas;
  for (int i = 0; i < 700; ++i) areas.push_back(Area(std::string("A").append(std::to_string(i)).c_str()));
  WriteAreas(areas, "xyz");
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kRead).ok());
  std::vector<AreaRecord> all;
  ASSERT_TRUE(f.ReadAll(&all).ok());
  ASSERT_EQ(all.size(), 700u);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(all[i].raw, areas[i].raw) << i;
}

// Exact case picks the first UTIL, at index 1, while ignoring case picks the lower-case util at
// index 0. A differently cased name under exact case is NotFound, and so is a mere prefix.
TEST_F(RecordFileTest, LookupsTakeTheFirstMatchWithTheirCaseRule) {
  WriteAreas({Area("util", "lower"), Area("UTIL", "first upper"), Area("UTIL", "second upper")});
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kRead).ok());
  AreaRecord r;
  uint64_t index = 99;
  ASSERT_TRUE(FindAreaByName(f, "UTIL", Case::kExact, &r, &index).ok());
  EXPECT_EQ(r.AreaDesc(), "first upper");
  EXPECT_EQ(index, 1u);
  ASSERT_TRUE(FindAreaByName(f, "UTIL", Case::kIgnore, &r, &index).ok());
  EXPECT_EQ(r.AreaDesc(), "lower");
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(FindAreaByName(f, "Util", Case::kExact, &r).IsNotFound());
  EXPECT_TRUE(FindAreaByName(f, "UTI", Case::kIgnore, &r).IsNotFound());
  EXPECT_EQ(r.raw[500], 0xA5);  // the record comes whole, unknown bytes too
}

// Records are 596 bytes, so TWO occupies bytes 596 to 1191. After Rewrite only that range differs,
// and the 50-byte tail still follows at 1788. Index 3, which is only the tail, cannot be
// rewritten.
TEST_F(RecordFileTest, RewriteInPlaceTouchesOnlyItsRecordAndNeverTheTornTail) {
  const std::string tail(50, 'T');
  WriteAreas({Area("ONE"), Area("TWO"), Area("THREE")}, tail);
  const std::string before = File();
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kReadWrite).ok());
  AreaRecord r;
  uint64_t index = 0;
  ASSERT_TRUE(FindAreaByName(f, "TWO", Case::kExact, &r, &index).ok());
  r.SetAreaDesc("changed");
  ASSERT_TRUE(f.Rewrite(index, r).ok());
  EXPECT_FALSE(f.Rewrite(3, r).ok());  // the torn tail is not a record
  const std::string after = File();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, 596), before.substr(0, 596));
  EXPECT_EQ(after.substr(596, 596), Bytes(r));
  EXPECT_EQ(after.substr(1192), before.substr(1192));
}

// With one record plus 100 torn bytes, Append writes at offset 596 rather than at the end of the
// file and returns index 1. The file ends up exactly two records long.
TEST_F(RecordFileTest, AppendStartsAtTheLastWholeRecord) {
  WriteAreas({Area("ONE")}, std::string(100, 'T'));
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kReadWrite).ok());
  uint64_t index = 0;
  ASSERT_TRUE(f.Append(Area("NEW"), &index).ok());
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(File(), Bytes(Area("ONE")) + Bytes(Area("NEW")));
}

// kAppend creates the missing file, and both appends land in order. A file opened with kRead
// refuses Append.
TEST_F(RecordFileTest, AppendModeCreatesAMissingFile) {
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kAppend).ok());
  ASSERT_TRUE(f.Append(Area("NEW")).ok());
  ASSERT_TRUE(f.Append(Area("NEWER")).ok());
  EXPECT_EQ(File(), Bytes(Area("NEW")) + Bytes(Area("NEWER")));
  RecordFile<AreaRecord> ro;
  ASSERT_TRUE(ro.Open(env_, P("FAREAS.DAT"), OpenMode::kRead).ok());
  EXPECT_FALSE(ro.Append(Area("X")).ok());
}

// Scan reads each record only when it reaches it. A rewrite of index 3 made while at index 0 is
// seen. A rewrite of the current index 1 does not change what was already passed in. An append
// made while at index 2 is scanned as index 5.
TEST_F(RecordFileTest, ScanSeesRecordsRewrittenAheadOfIt) {
  std::vector<AreaRecord> areas;
  for (int i = 0; i < 5; ++i) areas.push_back(Area(std::string("A").append(std::to_string(i)).c_str()));
  WriteAreas(areas);
  RecordFile<AreaRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FAREAS.DAT"), OpenMode::kReadWrite).ok());
  std::vector<std::string> seen;
  ASSERT_TRUE(f.Scan([&](uint64_t i, const AreaRecord& a) {
                 seen.push_back(a.AreaName());
                 Status s;
                 if (i == 0) s = f.Rewrite(3, Area("CHANGED"));  // ahead: seen later
                 if (i == 1) s = f.Rewrite(1, Area("CURRENT"));  // the one just read
                 if (i == 2) s = f.Append(Area("APPENDED"));
                 EXPECT_TRUE(s.ok());
                 return true;
               }).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"A0", "A1", "A2", "CHANGED", "A4", "APPENDED"}));
}

// Link 0 is stored with point -1, and byte 400 holds an extra value. A tag lookup that ignores
// case finds the record, and StoredLinkPoint shows the raw -1. Rewrite then writes the record with
// those two point bytes cleared and every other byte unchanged, byte 400 included.
TEST_F(RecordFileTest, EchoRewriteStoresPointMinusOneAsZero) {
  EchoRecord e;
  e.SetEchoTag("T");
  e.SetLink(0, FidoNode(2, 345, 6, 0), 0);
  e.SetLinkPoint(0, -1);
  e.raw[400] = 0x5A;
  std::string data(reinterpret_cast<const char*>(e.raw.data()), EchoRecord::kSize);
  ASSERT_TRUE(test::WriteFileAll(P("FECHO.DAT"), data));
  RecordFile<EchoRecord> f;
  ASSERT_TRUE(f.Open(env_, P("FECHO.DAT"), OpenMode::kReadWrite).ok());
  EchoRecord r;
  ASSERT_TRUE(FindEchoByTag(f, "t", Case::kIgnore, &r).ok());
  EXPECT_EQ(r.StoredLinkPoint(0), -1);  // read as stored...
  ASSERT_TRUE(f.Rewrite(0, r).ok());
  std::string after = test::ReadFileOrEmpty(P("FECHO.DAT"));
  ASSERT_EQ(after.size(), data.size());
  data[EchoRecord::kLinkPointOff] = 0;  // ...written back as 0
  data[EchoRecord::kLinkPointOff + 1] = 0;
  EXPECT_EQ(after, data);
}

// Node records are 902 bytes and addresses compare in canonical form. So 2:345/6.0 finds b at
// index 1, not a, whose 2:345/60 only starts the same way, and a partial or empty address finds
// nothing. kNodeAddress checks only the node address and kEither checks the node or alt address.
// kMatchAddress checks MatchAddress, so c is found by its alt address 1:2/3 but not by 2:345/7.
TEST_F(RecordFileTest, NodesAreFoundByCanonicalAddress) {
  NodeRecord a, b, c;
  a.SetNodeAddress("2:345/60");
  b.SetNodeAddress("2:345/6");
  b.SetNodeSysop("six");
  c.SetNodeAddress("2:345/7");
  c.SetAltAddress("1:2/3");
  std::string data;
  for (const NodeRecord* n : {&a, &b, &c}) data.append(reinterpret_cast<const char*>(n->raw.data()), 902);
  ASSERT_TRUE(test::WriteFileAll(P("NODES.DAT"), data));
  RecordFile<NodeRecord> f;
  ASSERT_TRUE(f.Open(env_, P("NODES.DAT"), OpenMode::kRead).ok());
  NodeRecord r;
  uint64_t index = 0;
  ASSERT_TRUE(FindNodeByAddress(f, "2:345/6.0", NodeKey::kNodeAddress, &r, &index).ok());
  EXPECT_EQ(r.NodeSysop(), "six");
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(FindNodeByAddress(f, "2:345", NodeKey::kNodeAddress, &r).IsNotFound());
  EXPECT_TRUE(FindNodeByAddress(f, "", NodeKey::kEither, &r).IsNotFound());
  EXPECT_TRUE(FindNodeByAddress(f, "1:2/3", NodeKey::kNodeAddress, &r).IsNotFound());
  ASSERT_TRUE(FindNodeByAddress(f, "1:2/3", NodeKey::kEither, &r, &index).ok());
  EXPECT_EQ(index, 2u);
  ASSERT_TRUE(FindNodeByAddress(f, "1:2/3", NodeKey::kMatchAddress, &r).ok());
  EXPECT_TRUE(FindNodeByAddress(f, "2:345/7", NodeKey::kMatchAddress, &r).IsNotFound());
  EXPECT_TRUE(FindNodeByAddress(f, "2:345/7", NodeKey::kEither, &r).ok());
}

// The name must match BAD_FILES exactly, so the lower-case record is passed over and the first
// upper-case one is returned whole.
TEST_F(RecordFileTest, BadFilesAreaIsTheFirstExactMatch) {
  WriteAreas({Area("bad_files", "lower"), Area("BAD_FILES", "first"), Area("BAD_FILES", "second")});
  AreaRecord bad;
  ASSERT_TRUE(FindBadFilesArea(env_, P("FAREAS.DAT"), &bad).ok());
  EXPECT_EQ(bad.AreaDesc(), "first");
  EXPECT_EQ(bad.raw[500], 0xA5);

  // With no exact match, the result is NotFound and the record is reset to a default AreaRecord,
  // whatever it held before. A missing file gives a failing status, and the name is left empty
  // too.
  WriteAreas({Area("UTIL"), Area("BAD_FILES_2")});
  bad = Area("LEFTOVER");
  EXPECT_TRUE(FindBadFilesArea(env_, P("FAREAS.DAT"), &bad).IsNotFound());
  EXPECT_EQ(bad.AreaName(), "");
  EXPECT_EQ(bad.raw, AreaRecord().raw);

  bad = Area("LEFTOVER");
  EXPECT_FALSE(FindBadFilesArea(env_, P("MISSING.DAT"), &bad).ok());
  EXPECT_EQ(bad.AreaName(), "");
}

// The run's objects that the node statistics update uses.
class NodeStatisticsTest : public ::testing::Test {
 protected:
  // The fake clock is set so that the day UpdateNodeStatistics works with equals today_. Output
  // goes to out_, and the messages still appear although quiet is set.
  void SetUp() override {
    env_.SetNowSeconds(1700000000);  // 14 Nov 2023, EST
    today_ = DayNumber(2023, 11, 14);
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.console = &console_;
    ctx_.quiet = true;
    ctx_.program_dir = dir_.path();
  }
  // Byte i gets (i * 13 + 1) mod 256, so any change outside the three statistics fields shows up
  // in the byte comparison. The counters start at 77 KB and 5 files.
  NodeRecord Node(const char* address, int32_t reset_day) {
    NodeRecord n;
    for (size_t i = 0; i < NodeRecord::kSize; ++i) n.raw[i] = static_cast<uint8_t>(i * 13 + 1);
    n.SetNodeAddress(address);
    n.SetKBytesToday(77);
    n.SetFilesToday(5);
    n.SetStatsResetDay(reset_day);
    return n;
  }
  void WriteNodes(const std::vector<NodeRecord>& nodes, const std::string& tail = "") {
    std::string data;
    for (const NodeRecord& n : nodes) data.append(reinterpret_cast<const char*>(n.raw.data()), 902);
    ASSERT_TRUE(test::WriteFileAll(dir_.Path("NODES.DAT"), data + tail));
  }
  std::string Nodes() const { return test::ReadFileOrEmpty(dir_.Path("NODES.DAT")); }

  test::TempDir dir_;
  FaultEnv env_;
  DosPaths paths_{&env_};
  StringOut out_;
  Console console_{&out_};
  RunContext ctx_;
  int32_t today_ = 0;
};

// Only records whose reset day lies before today, here today_ - 1 and 0, get zeroed counters and
// today's day. Records of today or of a later day are left alone. The four-byte torn tail is kept,
// and the expected bytes differ from the input only in those fields.
TEST_F(NodeStatisticsTest, ResetsOnlyRecordsFromEarlierDays) {
  NodeRecord old = Node("2:345/1", today_ - 1);
  NodeRecord same = Node("2:345/2", today_);
  NodeRecord future = Node("2:345/3", today_ + 30);
  NodeRecord never = Node("2:345/4", 0);
  WriteNodes({old, same, future, never}, "torn");
  UpdateNodeStatistics(ctx_);
  EXPECT_EQ(out_.text,
            "Updating Nodes Statistics, Please Wait...\nFinished Updating Nodes Statistics\n");

  NodeRecord old_after = old, never_after = never;
  for (NodeRecord* n : {&old_after, &never_after}) {
    n->SetKBytesToday(0);
    n->SetFilesToday(0);
    n->SetStatsResetDay(today_);
  }
  std::string expected;
  for (const NodeRecord* n : {&old_after, &same, &future, &never_after}) {
    expected.append(reinterpret_cast<const char*>(n->raw.data()), 902);
  }
  EXPECT_EQ(Nodes(), expected + "torn");

  // A second run on the same day changes nothing.
  UpdateNodeStatistics(ctx_);
  EXPECT_EQ(Nodes(), expected + "torn");
}

// Without NODES.DAT only the opening message appears, with no finishing line, and no file is
// created.
TEST_F(NodeStatisticsTest, MissingFileEndsSilently) {
  UpdateNodeStatistics(ctx_);
  EXPECT_EQ(out_.text, "Updating Nodes Statistics, Please Wait...\n");
  EXPECT_FALSE(env_.Exists(dir_.Path("NODES.DAT")));
}

// With a write budget of zero the update cannot write. An error line is printed and the file stays
// byte for byte as it was.
TEST_F(NodeStatisticsTest, FailedWriteIsReportedNotHidden) {
  WriteNodes({Node("2:345/1", 0)});
  const std::string before = Nodes();
  env_.SetWriteBudget(0);
  UpdateNodeStatistics(ctx_);
  EXPECT_NE(out_.text.find("Error     : Node statistics not updated"), std::string::npos)
      << out_.text;
  EXPECT_EQ(Nodes(), before);
}

}  // namespace
}  // namespace kv
