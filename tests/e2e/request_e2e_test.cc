// The request service end to end: the sample system laid out by the set-up
// code, messages dropped into its netmail directory, the driver run in this
// process with QUI REQ on a stopped clock, and what the run leaves behind
// read back and compared byte for byte. Archives are made and unpacked by
// the real ZIP front-ends.
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filebase/crc.h"
#include "filebase/filebase_records.h"
#include "filebase/history.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "support/dates.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using test::RunResult;
using test::TestSystem;

// Thursday 5 March 2026, 09:04:07 EST: MSGID stamp 69a98d57, unique names
// KV036183.
constexpr int64_t kNow = 1772719447;
// The stored-message date of kNow. Every reply the run writes carries it, while Incoming::Bytes
// dates requests at an earlier fixed time.
constexpr char kDate[] = "05 Mar 26  09:04:07";
constexpr char kNetmail[] = "C:\\KV\\NETMAIL";
constexpr char kInbound[] = "C:\\KV\\INBOUND";
// Node() and ChangeNode() find records by an exact match on this address text.
constexpr char kPoint[] = "2:5020/1042.1";  // Pat Point: requests, groups 1-3, direct

// Copies text and cuts it or fills it with NUL bytes to width, making the fixed-width string
// fields of a stored message. Longer text is truncated.
std::string Pad(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, '\0');
  return s;
}
// The low 16 bits of v, low byte first: 0xFFFF gives two 0xFF bytes, and 100 gives 0x64, 0x00.
std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Point 0 means no point: Incoming::Bytes then writes no FMPT or TOPT line.
struct Addr {
  int zone, net, node, point;
};
// Replies go from kUs to kPat, the point below our own node.
constexpr Addr kUs{2, 5020, 1042, 0};
constexpr Addr kPat{2, 5020, 1042, 1};

// A stored message header, field by field.
std::string Header(const std::string& from, const std::string& to, const std::string& subject,
                   const std::string& date, Addr orig, Addr dest, int attribute,
                   int orig_point_field, int dest_point_field) {
  // The string fields are 36, 36, 72 and 20 bytes (164 in all). Then come thirteen little-endian
  // words: 0, destination node, origin node, 0, origin net, destination net, destination zone,
  // origin zone, destination point field, origin point field, 0, attribute, 0. The tests read the
  // to-name at offset 36 and the subject at 72.
  return Pad(from, 36) + Pad(to, 36) + Pad(subject, 72) + Pad(date, 20) + Le16(0) +
         Le16(dest.node) + Le16(orig.node) + Le16(0) + Le16(orig.net) + Le16(dest.net) +
         Le16(dest.zone) + Le16(orig.zone) + Le16(dest_point_field) + Le16(orig_point_field) +
         Le16(0) + Le16(attribute) + Le16(0);
}

// A message as a node's mail program writes it.
struct Incoming {
  // By default a request goes from the point to the service, with the point's password as its
  // subject.
  Addr from = kPat;
  Addr to = kUs;
  std::string to_user = "RODIRI";
  std::string from_user = "Pat Point";
  std::string subject = "POINTPW";
  int attribute = 0x0001;
  std::vector<std::string> lines;

  // The header is followed by an INTL line, destination first and without points. FMPT and TOPT
  // follow only for non-zero points. Each line ends in CR, and no closing NUL is added.
  std::string Bytes() const {
    std::string b = Header(from_user, to_user, subject, "04 Mar 26  22:10:00", from, to,
                           attribute, from.point, to.point);
    b += "\x01INTL " + std::to_string(to.zone) + ":" + std::to_string(to.net) + "/" +
         std::to_string(to.node) + " " + std::to_string(from.zone) + ":" +
         std::to_string(from.net) + "/" + std::to_string(from.node) + "\r";
    if (from.point != 0) b += "\x01" "FMPT " + std::to_string(from.point) + "\r";
    if (to.point != 0) b += "\x01TOPT " + std::to_string(to.point) + "\r";
    for (const std::string& l : lines) b += l + "\r";
    return b;
  }
};

class RequestE2E : public ::testing::Test {
 protected:
  // Each test starts from the sample on the stopped clock. today is kNow's day number, used by the
  // reset-day and list-date checks. UTIL gets FOO.ZIP (3000 bytes) and TOOLS.ZIP (5000 bytes).
  void SetUp() override {
    ASSERT_EQ(sys.SetupSample(), "");
    env.SetNowSeconds(kNow);
    today = JDate(kNow).day_number();
    Catalogue("D:\\FILES\\UTIL", "UTIL",
              {{"FOO.ZIP", std::string(3000, 'f')}, {"TOOLS.ZIP", std::string(5000, 't')}});
  }

  // Files in an area directory with an index entry each (unsorted: the
  // service sorts on loading).
  void Catalogue(const std::string& dir, const std::string& base,
                 const std::vector<std::pair<std::string, std::string>>& files) {
    // Header numbers run 0, 1, 2 in the order given, but no header file is written.
    std::string idx;
    int n = 0;
    for (const auto& [name, data] : files) {
      sys.WriteDos(dir + "\\" + name, data);
      IndexRecord r;
      r.SetFileName(name);
      r.SetFileDate(1700000000);
      r.SetFlags(IndexRecord::kCreated);
      r.SetHeaderNumber(n++);
      idx.append(reinterpret_cast<const char*>(r.raw.data()), IndexRecord::kSize);
    }
    // The index is written whole. A later Catalogue of the same base therefore replaces SetUp's
    // entries, though their files stay on disk.
    sys.WriteDos("D:\\FILEBASE\\IDX\\" + base + ".IDX", idx);
  }
  // Whole fixed-size records only: the integer division drops any partial record at the end.
  std::vector<IndexRecord> Index(const std::string& base) {
    std::string data = sys.ReadDos("D:\\FILEBASE\\IDX\\" + base + ".IDX");
    std::vector<IndexRecord> out(data.size() / IndexRecord::kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      std::copy_n(data.begin() + static_cast<long>(i * IndexRecord::kSize), IndexRecord::kSize,
                  out[i].raw.begin());
    }
    return out;
  }
  // Returns 0xFFFF when the name has no entry, a value none of the expected flag sets equal.
  uint16_t FlagsOf(const std::string& base, const std::string& name) {
    for (const IndexRecord& r : Index(base)) {
      if (r.FileName() == name) return r.Flags();
    }
    return 0xFFFF;
  }

  // Writes N.MSG in the netmail directory, replacing any message of that number.
  void Drop(int number, const Incoming& m) {
    sys.WriteDos(std::string(kNetmail) + "\\" + std::to_string(number) + ".MSG", m.Bytes());
  }
  std::string Msg(int number) {
    return sys.ReadDos(std::string(kNetmail) + "\\" + std::to_string(number) + ".MSG");
  }
  std::vector<std::string> Netmail() { return sys.ListDos(kNetmail); }

  // Changes every record with a matching address and writes the whole node file back. With no
  // match the records are written unchanged.
  void ChangeNode(const std::string& address, const std::function<void(NodeRecord&)>& change) {
    std::vector<NodeRecord> nodes = sys.Nodes();
    for (NodeRecord& n : nodes) {
      if (n.NodeAddress() == address) change(n);
    }
    sys.WriteRecords(NodeRecord::kFileName, nodes);
  }
  // With no match the test fails, but a default record is returned so the caller can go on.
  NodeRecord Node(const std::string& address) {
    for (const NodeRecord& n : sys.Nodes()) {
      if (n.NodeAddress() == address) return n;
    }
    ADD_FAILURE() << "no node " << address;
    return NodeRecord();
  }
  void ChangeArea(const std::string& name, const std::function<void(AreaRecord&)>& change) {
    std::vector<AreaRecord> areas = sys.Areas();
    for (AreaRecord& a : areas) {
      if (a.AreaName() == name) change(a);
    }
    sys.WriteRecords(AreaRecord::kFileName, areas);
  }

  // An exit code other than zero fails the test without stopping it, so the later checks still
  // report.
  RunResult Run(const std::vector<std::string>& args = {"QUI", "REQ"}) {
    RunResult r = sys.RunInProcess(args, &env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }
  bool Logged(const std::string& text) { return sys.Log().find(text) != std::string::npos; }
  // The log line of a text with its mark, as style 1 writes it.
  bool LoggedWith(char mark, const std::string& text) {
    // The text counts only if mark and two spaces start its own line. The rfind of mark from the
    // text must land just after the previous newline; with no newline, npos + 1 wraps to 0, the
    // start of the log.
    std::string log = sys.Log();
    size_t at = log.find(text);
    return at != std::string::npos && log.rfind(std::string(1, mark) + "  ", at) ==
                                          log.rfind('\n', at) + 1;
  }

  // The expected attach reply carries the file path as its subject and 1 in the destination point
  // field. flags_dir 0 leaves out the FLAGS DIR line.
  std::string Attach(const std::string& path, int flags_dir = 1) {
    return Header("RODIRI V1.0", "RODIRI File System", path, kDate, kUs, kPat, 0x0191, 0, 1) +
           "\x01MSGID: 2:5020/1042 69a98d57\r"
           "\x01INTL: 2:5020/1042.1 2:5020/1042\r"
           "\x01TOPT 1\r"
           "\x01PID : RoDiri v1.o\r" +
           std::string(flags_dir ? "\x01" "FLAGS DIR\r" : "") +
           "\x01" "FLAGS K/S\r"
           "\x01" "FLAGS FIL\r"
           "USERNAME Pat Point\r"
           "Result of File Request\r";
  }

  TestSystem sys;
  FaultEnv env;
  int32_t today = 0;
};

TEST_F(RequestE2E, ServedRequestAttachesTheFileAndCountsIt) {
  Incoming m;
  // Command, file and area are written in lower case, yet the attach names D:\FILES\UTIL\FOO.ZIP,
  // so the match ignores case.
  m.lines = {"\x01MSGID: 2:5020/1042.1 5a5a5a5a", "req foo.zip util", "--- GoldED"};
  Drop(2, m);
  RunResult r = Run();

  // The reply takes the number after the request's, 3.
  EXPECT_EQ(Netmail(), std::vector<std::string>{"3.MSG"}) << "the request is gone";
  EXPECT_EQ(Msg(3), Attach("D:\\FILES\\UTIL\\FOO.ZIP"));
  // Only the served entry gains kRequested; TOOLS.ZIP keeps kCreated alone.
  EXPECT_EQ(FlagsOf("UTIL", "FOO.ZIP"), IndexRecord::kCreated | IndexRecord::kRequested);
  EXPECT_EQ(FlagsOf("UTIL", "TOOLS.ZIP"), IndexRecord::kCreated);

  NodeRecord n = Node(kPoint);
  EXPECT_EQ(n.RequestResetDay(), today);
  // 3000 bytes count as 2 KB: 3000 / 1024 rounded down.
  EXPECT_EQ(n.KBytesToday(), 2);
  EXPECT_EQ(n.FilesToday(), 1);
  EXPECT_EQ(n.KBytesSent(), 2);
  EXPECT_EQ(n.FilesSent(), 1);
  EXPECT_EQ(n.KBytesSent2(), 2);
  EXPECT_EQ(n.FilesSent2(), 1);
  EXPECT_EQ(n.RequestsServed(), 1);
  EXPECT_EQ(n.KBytesRequested(), 2);
  EXPECT_TRUE(LoggedWith('+', "Request   : FOO.ZIP out to 2:5020/1042.1"));
  EXPECT_TRUE(LoggedWith('-', "START     : REQUEST PROCESSING"));
  EXPECT_TRUE(LoggedWith('-', "END       : REQUEST PROCESSING"));
  EXPECT_NE(r.out.find(" Files In:1    Files Out:0    KB's In:2       KB's Out:0       Lists   :0"),
            std::string::npos)
      << r.out;
}

TEST_F(RequestE2E, UnservedRequestGetsTheFailureReply) {
  Incoming m;
  m.lines = {"REQ NOSUCH.ZIP UTIL"};
  Drop(2, m);
  Run();

  EXPECT_EQ(Netmail(), std::vector<std::string>{"3.MSG"});
  // The failure reply goes to the requester's name with 0xFFFF in the destination point field. Its
  // INTL line has no colon, unlike the attach reply's.
  EXPECT_EQ(Msg(3),
            Header("RODIRI V1.0", "Pat Point", "File Not Found!", kDate, kUs, kPat, 0x0181, 0,
                   0xFFFF) +
                "\x01MSGID: 2:5020/1042 69a98d57\r"
                "\x01PID : RoDiri v1.o\r"
                "\x01TOPT 1\r"
                "\x01" "FLAGS K/S\r"
                "\x01INTL 2:5020/1042.1 2:5020/1042\r"
                "File Was Not Processed as it was not found\r"
                "FileName    : NOSUCH.ZIP\r\r"
                "--- Via RoDiri V1.0\r");
  EXPECT_TRUE(LoggedWith('+', "Not Found :NOSUCH.ZIP : Node :2:5020/1042.1"));
  // The failure log line names the reply's number, not the request's.
  EXPECT_TRUE(LoggedWith('+', "Failed    : Msg # 3 to Pat Point"));
  EXPECT_EQ(Node(kPoint).FilesSent(), 0);
}

// The file of the entry that matched goes out under its own name; a name
// that is no plain DOS name, or an entry whose file has gone, gets the
// failure reply.
TEST_F(RequestE2E, WhatARequestedNameFinds) {
  // This replaces the UTIL index with four entries. AFOO.ZIP comes before FOO.ZIP on purpose, so
  // an exact name must win over an earlier entry.
  Catalogue("D:\\FILES\\UTIL", "UTIL",
            {{"AFOO.ZIP", "a"}, {"FOO.ZIP", std::string(3000, 'f')}, {"FOOBAR.ZIP", "b"},
             {"GONE.ZIP", "x"}});
  // GONE.ZIP keeps its index entry but loses its file.
  ASSERT_EQ(::unlink(sys.Host("D:\\FILES\\UTIL\\GONE.ZIP")->c_str()), 0);
  struct Case {
    const char* name;
    const char* attached;  // null: the failure reply
  };
  // A shorter name finds an entry that starts with it (FOOB finds FOOBAR.ZIP). A path part, a
  // drive or a wildcard gets the failure reply.
  const Case cases[] = {
      {"FOO.ZIP", "D:\\FILES\\UTIL\\FOO.ZIP"},  // the name itself before AFOO.ZIP
      {"FOOB", "D:\\FILES\\UTIL\\FOOBAR.ZIP"},
      {"GONE.ZIP", nullptr},
      {"..\\UTIL\\FOO.ZIP", nullptr},
      {"D:FOO.ZIP", nullptr},
      {"F*.ZIP", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Incoming m;
    m.lines = {std::string("REQ ") + c.name + " UTIL"};
    Drop(2, m);
    Run();
    // The request is gone after each run, so each case's reply is again 3.MSG once the previous
    // one is removed below.
    ASSERT_EQ(Netmail(), std::vector<std::string>{"3.MSG"});
    const std::string reply = Msg(3);
    if (c.attached != nullptr) {
      // Bytes 36..72 hold the to-name and 72..144 the subject: a path for an attach, "File Not
      // Found!" for a failure.
      EXPECT_EQ(reply.substr(36, 36), Pad("RODIRI File System", 36));
      EXPECT_EQ(reply.substr(72, 72), Pad(c.attached, 72));
    } else {
      EXPECT_EQ(reply.substr(72, 72), Pad("File Not Found!", 72));
    }
    ASSERT_EQ(::unlink(sys.Host(std::string(kNetmail) + "\\3.MSG")->c_str()), 0);
  }
  // Neither the near-miss name nor the entry whose file is gone is marked as requested.
  EXPECT_EQ(FlagsOf("UTIL", "AFOO.ZIP"), IndexRecord::kCreated);
  EXPECT_EQ(FlagsOf("UTIL", "GONE.ZIP"), IndexRecord::kCreated);
}

// The area: the first whose name holds the area word, and only one of the
// node's level and groups.
TEST_F(RequestE2E, TheAreaMustBeTheNodes) {
  // UTIL's level is raised above the point's, so only group access can let a request through.
  Catalogue("D:\\FILES\\FSXNET", "FSXNET", {{"FSX.ZIP", "fsx"}});
  ChangeArea("UTIL", [](AreaRecord& a) { a.SetAreaLevel(60); });
  // With a password set, the zone-1 node passes the password check and fails only on the group.
  ChangeNode("1:234/100", [](NodeRecord& n) { n.SetNodePassword("ZONE1PW"); });
  struct Case {
    Addr from;
    const char* password;
    const char* line;
    bool answered;
  };
  const Case cases[] = {
      {kPat, "POINTPW", "REQ FSX.ZIP FSX", true},      // group 3 is Pat's
      {kPat, "POINTPW", "REQ FOO.ZIP UTIL", false},    // level 50 < 60
      {kPat, "POINTPW", "REQ FOO.ZIP", false},         // the first area: BAD_FILES, group 9
      {{1, 234, 100, 0}, "ZONE1PW", "REQ FSX.ZIP FSX", false},  // group 3 is not Lee's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Incoming m;
    m.from = c.from;
    // A zone-1 sender addresses our zone-1 address, because a message to another address is not
    // taken.
    m.to = c.from.zone == 1 ? Addr{1, 234, 56, 0} : kUs;
    m.subject = c.password;
    m.lines = {c.line};
    Drop(2, m);
    Run();
    // The request is removed whether it was answered or not. An answer leaves exactly one message.
    EXPECT_EQ(Netmail().size(), c.answered ? 1u : 0u) << "the request itself is gone";
    for (const std::string& name : Netmail()) {
      ASSERT_EQ(::unlink(sys.Host(std::string(kNetmail) + "\\" + name)->c_str()), 0);
    }
  }
}

// A limit of 0 is unused in that case: with 2 files and 0 KB, the file count alone stops the
// third.
struct LimitCase {
  const char* label;
  int max_files, max_k;
};

class RequestLimitsE2E : public RequestE2E, public ::testing::WithParamInterface<LimitCase> {};

// FOO.ZIP is 2 KB: two of them fill either limit.
TEST_P(RequestLimitsE2E, DailyLimitsHoldUntilTheNextDay) {
  const LimitCase& c = GetParam();
  ChangeNode(kPoint, [&](NodeRecord& n) {
    n.SetMaxFilesDay(static_cast<int16_t>(c.max_files));
    n.SetMaxKBytesDay(static_cast<int16_t>(c.max_k));
  });
  // FOO.ZIP is replaced by 2048 bytes, exactly 2 KB. A third copy would make 3 files or 6 KB, past
  // 2 files or 5 KB.
  Catalogue("D:\\FILES\\UTIL", "UTIL", {{"FOO.ZIP", std::string(2048, 'f')}});
  Incoming m;
  m.lines = {"REQ FOO.ZIP UTIL", "REQ FOO.ZIP UTIL", "REQ FOO.ZIP UTIL"};
  Drop(2, m);
  Run();
  // Replies 3 and 4 follow request 2; the refused third gets no message.
  EXPECT_EQ(Netmail(), (std::vector<std::string>{"3.MSG", "4.MSG"}))
      << "the third file is past the limit";
  // The refused request still adds 1 file and 2 KB: 3 files and 6 KB.
  EXPECT_EQ(Node(kPoint).FilesToday(), 3) << "counted all the same";
  EXPECT_EQ(Node(kPoint).KBytesToday(), 6);

  // The next day starts again.
  env.SetNowSeconds(kNow + 86400);
  m.lines = {"REQ FOO.ZIP UTIL"};
  // Drop 5 makes the next reply 6.MSG.
  Drop(5, m);
  Run();
  EXPECT_EQ(Netmail(), (std::vector<std::string>{"3.MSG", "4.MSG", "6.MSG"}));
  NodeRecord n = Node(kPoint);
  EXPECT_EQ(n.FilesToday(), 1);
  EXPECT_EQ(n.KBytesToday(), 2);
  // The daily counters restart from this single request, and the reset day moves to today + 1.
  EXPECT_EQ(n.RequestResetDay(), today + 1);
  // The running totals also counted the refused request: 3 on the first day plus 1 is 4.
  EXPECT_EQ(n.FilesSent(), 4);
  EXPECT_EQ(n.RequestsServed(), 4);
}

// The label names each instance: Limits/RequestLimitsE2E.DailyLimitsHoldUntilTheNextDay/Files and
// /KBytes.
INSTANTIATE_TEST_SUITE_P(Limits, RequestLimitsE2E,
                         ::testing::Values(LimitCase{"Files", 2, 0}, LimitCase{"KBytes", 0, 5}),
                         [](const ::testing::TestParamInfo<LimitCase>& i) {
                           return std::string(i.param.label);
                         });

// Messages the service does not take: they stay as they were, and nothing
// is written for them.
TEST_F(RequestE2E, MessagesLeftAlone) {
  // With an empty stored password, the empty subject in one case below must still be refused.
  ChangeNode("1:234/100", [](NodeRecord& n) { n.SetNodePassword(""); });
  struct Case {
    const char* label;
    Incoming msg;
    const char* logged;  // null: nothing
  };
  Incoming base;
  base.lines = {"REQ FOO.ZIP UTIL"};
  // Each case copies the valid request and changes a few fields, so only those fields decide the
  // refusal.
  auto with = [&](const std::function<void(Incoming&)>& f) {
    Incoming m = base;
    f(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"node without the request flag",
       with([](Incoming& m) { m.from = {2, 5020, 100, 0}; m.subject = "HUBPASS"; }),
       "no node allowed to request"},
      {"unknown node", with([](Incoming& m) { m.from = {2, 5020, 77, 0}; }),
       "no node allowed to request"},
      {"wrong password", with([](Incoming& m) { m.subject = "GUESSED"; }),
       "Invalid Password : ******** from 2:5020/1042.1"},
      {"empty password never lets in",
       with([](Incoming& m) { m.from = {1, 234, 100, 0}; m.to = {1, 234, 56, 0}; m.subject = ""; }),
       "Invalid Password : ******** from 1:234/100"},
      {"to another system", with([](Incoming& m) { m.to = {2, 5020, 999, 0}; }),
       "is to 2:5020/999, not to us"},
      {"not to the service", with([](Incoming& m) { m.to_user = "Sam Sysop"; }), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before dropping, so the check after the run proves the message file untouched byte for
    // byte.
    const std::string before = c.msg.Bytes();
    Drop(2, c.msg);
    const std::string log_before = sys.Log();
    Run();
    EXPECT_EQ(Netmail(), std::vector<std::string>{"2.MSG"});
    EXPECT_EQ(Msg(2), before);
    // Only the lines this run added are searched, so an earlier case cannot satisfy the check.
    const std::string log = sys.Log().substr(log_before.size());
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("2.MSG"), std::string::npos) << log;
    }
    // The refused password shows as asterisks and never as its text.
    EXPECT_EQ(log.find("GUESSED"), std::string::npos) << "a password is never logged";
    EXPECT_EQ(Node(kPoint).FilesSent(), 0);
  }
}

TEST_F(RequestE2E, ThreeDashesEndTheCommands) {
  Incoming m;
  // The "---" line ends the commands, so the TOOLS.ZIP request after it is not served.
  m.lines = {"REQ FOO.ZIP UTIL", "---", "REQ TOOLS.ZIP UTIL"};
  Drop(2, m);
  Run();
  EXPECT_EQ(Netmail(), std::vector<std::string>{"3.MSG"});
  EXPECT_EQ(Msg(3), Attach("D:\\FILES\\UTIL\\FOO.ZIP"));
  EXPECT_EQ(FlagsOf("UTIL", "TOOLS.ZIP"), IndexRecord::kCreated);
}

// Unzip's view of an archive: its member names (sorted) and one member.
std::vector<std::string> ZipNames(const std::string& host) {
  // unzip -Z1 prints one member name per line. Names are collected at each newline and sorted, so
  // the archive's order does not matter.
  RunResult r = test::RunProgram("/usr/bin/unzip", {"-Z1", host}, "/");
  std::vector<std::string> names;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      names.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
std::string ZipMember(const std::string& host, const std::string& member) {
  // unzip -p writes the member's bytes to stdout.
  return test::RunProgram("/usr/bin/unzip", {"-p", host, member}, "/").out;
}

// The stopped clock fixes the archive's generated name, so it can be expected exactly.
constexpr char kListArchive[] = "C:\\KV\\PASSTHRU\\KV036183.ZIP";

// Unlike Attach, the INTL line has two spaces between addresses, and the last line carries the day
// number passed in.
std::string ListReturn(int32_t today) {
  return Header("RODIRI FILE SYSTEM", "RODIRI LIST", kListArchive, kDate, kUs, kPat, 0x0191, 0,
                1) +
         "\x01MSGID: 2:5020/1042 69a98d57\r"
         "\x01INTL: 2:5020/1042.1  2:5020/1042\r"
         "\x01TOPT 1\r"
         "\x01" "FLAGS K/S\r"
         "\x01" "FLAGS KFS\r"
         "\x01" "FLAGS FIL\r"
         "\x01" "FLAGS DIR\r"
         "\x01PID : Kestova v1.o\r"
         "This is your updated list generated : " +
         std::to_string(today) + "\r";
}

// UTIL and HAMRADIO both keep their listing as FILES.BBS; NODELIST's
// listing does not exist; FSXNET is Pat's group but not offered.
TEST_F(RequestE2E, ListsOfTheNodesAreasUnderNamesOfTheirOwn) {
  // Both areas keep a listing called FILES.BBS. The archive must keep the second as FILES1.BBS,
  // with AREAS.CTL mapping each area to its member.
  ChangeArea("UTIL", [](AreaRecord& a) { a.SetListingPath("D:\\FILES\\UTIL\\FILES.BBS"); });
  ChangeArea("HAMRADIO",
             [](AreaRecord& a) { a.SetListingPath("D:\\FILES\\HAMRADIO\\FILES.BBS"); });
  sys.WriteDos("D:\\FILES\\UTIL\\FILES.BBS", "FOO.ZIP    The foo tool\r\n");
  sys.WriteDos("D:\\FILES\\HAMRADIO\\FILES.BBS", "HAM.ZIP    Radio logger\r\n");
  // This listing is in the point's group but that area is not offered, so it must stay out of the
  // archive.
  sys.WriteDos("D:\\LISTINGS\\FSXNET.DIR", "not for Pat\r\n");
  Incoming m;
  // The message holds no REQ command, only text; the test expects the node's lists in answer.
  m.lines = {"Update my lists, please"};
  Drop(2, m);
  Run();

  EXPECT_EQ(sys.ListDos("C:\\KV\\PASSTHRU"), std::vector<std::string>{"KV036183.ZIP"});
  const std::string zip = *sys.Host(kListArchive);
  EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"AREAS.CTL", "FILES.BBS", "FILES1.BBS"}));
  EXPECT_EQ(ZipMember(zip, "AREAS.CTL"), "LASTDATE " + std::to_string(today) +
                                             "\r\n"
                                             "AREA UTIL FILES.BBS\r\n"
                                             "AREA HAMRADIO FILES1.BBS\r\n");
  EXPECT_EQ(ZipMember(zip, "FILES.BBS"), "FOO.ZIP    The foo tool\r\n");
  EXPECT_EQ(ZipMember(zip, "FILES1.BBS"), "HAM.ZIP    Radio logger\r\n");

  EXPECT_EQ(Netmail(), std::vector<std::string>{"3.MSG"});
  EXPECT_EQ(Msg(3), ListReturn(today));
  // ListsReturned counts the one list return.
  NodeRecord n = Node(kPoint);
  EXPECT_EQ(n.RequestResetDay(), kNow);
  EXPECT_EQ(n.ListsReturned(), 1);
  EXPECT_TRUE(LoggedWith('+', "New Lists : 2:5020/1042.1"));
}

// A list archive that was not made sends no message that would attach it.
TEST_F(RequestE2E, FailedListArchiveSendsNothing) {
  // The PKZIP child is not run and reports exit code 3.
  env.children().Exit("PKZIP", 3);  // the packer fails
  Incoming m;
  m.lines = {"U"};
  Drop(2, m);
  Run();
  // Only the packer was started, once.
  ASSERT_EQ(env.children().commands().size(), 1u);

  EXPECT_TRUE(Netmail().empty()) << "the request is gone, nothing answers it";
  // The failed packing leaves nothing in the pass-through or work directories.
  EXPECT_TRUE(sys.ListDos("C:\\KV\\PASSTHRU").empty());
  EXPECT_TRUE(sys.ListDos("C:\\KV\\WORK").empty());
  EXPECT_TRUE(LoggedWith('!', "Error     : Archiver Error Code : 3, Freq Lists"));
  EXPECT_FALSE(Logged("New Lists"));
  EXPECT_EQ(Node(kPoint).ListsReturned(), 0);
}

TEST_F(RequestE2E, LastSendsListsWhenTheNodesDayIsLater) {
  struct Case {
    const char* line;
    bool lists;
  };
  // The node's day is 1772000000. LAST 1771000000, which is earlier, sends lists. An equal value,
  // 0, or no number sends none.
  for (const Case& c : {Case{"LAST 0", false}, Case{"LAST 1771000000", true},
                        Case{"LAST 1772000000", false}, Case{"LAST", false}}) {
    SCOPED_TRACE(c.line);
    // Set again each round, since a list return may change the node's day.
    ChangeNode(kPoint, [](NodeRecord& n) { n.SetRequestResetDay(1772000000); });
    Incoming m;
    m.lines = {c.line};
    Drop(2, m);
    Run();
    EXPECT_EQ(Netmail().size(), c.lists ? 1u : 0u);
    EXPECT_EQ(sys.ListDos("C:\\KV\\PASSTHRU").size(), c.lists ? 1u : 0u);
    // Replies and archives are removed so each case starts with empty directories.
    for (const std::string& name : Netmail()) {
      ::unlink(sys.Host(std::string(kNetmail) + "\\" + name)->c_str());
    }
    for (const std::string& name : sys.ListDos("C:\\KV\\PASSTHRU")) {
      ::unlink(sys.Host("C:\\KV\\PASSTHRU\\" + name)->c_str());
    }
  }
}

// Lists the node returned to one of our requests, unpacked by the real
// front-end.
TEST_F(RequestE2E, ReturnedListsAreUnpacked) {
  // Reset day 7 differs from any value the returned lists can carry, so a change shows.
  ChangeNode(kPoint, [](NodeRecord& n) {
    n.SetListUnpackTarget("C:\\KV\\LISTS");
    n.SetRequestResetDay(7);
  });
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    int32_t reset_day;
  };
  // The cases run in order with no reset between them. The second expects the day the first set,
  // so a message without the date line leaves the day alone.
  const Case cases[] = {
      {"with the date line",
       {"\x01MSGID: 2:5020/1042.1 1", "This is your updated list generated : 2461000"},
       2461000},
      {"without it", {"Here are the lists"}, 2461000},
  };
  int lists = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The old UTIL.LST must be overwritten by the unpacked one.
    sys.WriteDos("C:\\KV\\LISTS\\UTIL.LST", "old list");
    sys.WriteFile("src/UTIL.LST", "UTIL new list\r\n");
    sys.WriteFile("src/HAM.LST", "HAM list\r\n");
    const std::string archive = *sys.Host(std::string(kInbound)) + "/KV012345.ZIP";
    // zip -j stores the lists without their directories, so they unpack straight into the target.
    ASSERT_EQ(test::RunProgram("/usr/bin/zip", {"-q", "-j", archive, sys.Path("src/UTIL.LST"),
                                                sys.Path("src/HAM.LST")},
                               sys.dir())
                  .exit_code,
              0);
    Incoming m;
    m.to_user = "RODIRI LIST";
    m.from_user = "RODIRI FILE SYSTEM";
    // The archive is found in our inbound by the subject's file name alone.
    m.subject = "C:\\KV\\PASSTHRU\\KV012345.ZIP";  // the sender's path; the name counts
    m.attribute = 0x0191;
    m.lines = c.lines;
    Drop(2, m);
    RunResult r = Run();
    ++lists;

    EXPECT_TRUE(Netmail().empty());
    EXPECT_TRUE(sys.ListDos(kInbound).empty()) << "the archive is gone";
    // Both lists land in the node's unpack target, and the inbound archive is removed.
    EXPECT_EQ(sys.ListDos("C:\\KV\\LISTS"), (std::vector<std::string>{"HAM.LST", "UTIL.LST"}));
    EXPECT_EQ(sys.ReadDos("C:\\KV\\LISTS\\UTIL.LST"), "UTIL new list\r\n");
    EXPECT_EQ(Node(kPoint).RequestResetDay(), c.reset_day);
    EXPECT_TRUE(LoggedWith('-', "FileLists : 2:5020/1042.1"));
    EXPECT_NE(r.out.find("Lists   :1"), std::string::npos);
  }

  // No archive in the inbound: the message waits for it.
  Incoming m;
  m.to_user = "RODIRI LIST";
  // This archive is not in the inbound, so the message stays for a later run.
  m.subject = "KV099999.ZIP";
  m.attribute = 0x0191;
  Drop(2, m);
  Run();
  EXPECT_EQ(Netmail(), std::vector<std::string>{"2.MSG"});
  EXPECT_TRUE(LoggedWith('!', "Could not find lists"));
}

class ArrivingFileE2E : public RequestE2E {
 protected:
  void SetUp() override {
    RequestE2E::SetUp();
    // Requested files from the point go to HAMRADIO and are announced with these parameters.
    ChangeNode(kPoint, [](NodeRecord& n) {
      n.SetRequestArea("HAMRADIO");
      n.SetAnnounceParam1("FILES.NEW");
      n.SetAnnounceParam2("C:\\KV\\TEMPLATE\\ANNOUNCE.TPL");
      n.SetListUnpackTarget("C:\\KV\\LISTS");
    });
    // KEEP makes the lists directory exist, so a test can check that nothing else appears in it.
    sys.WriteDos("C:\\KV\\LISTS\\KEEP", "");
  }
  // The file system of the node sends the file we asked for.
  Incoming FileMessage(const std::string& subject) {
    // An attach from the node's file system whose subject names the received file; the sender is
    // the point.
    Incoming m;
    m.from_user = "RODIRI FILE SYSTEM";
    m.subject = subject;
    m.attribute = 0x0191;
    return m;
  }
  std::vector<HistoryRecord> History() {
    return sys.Records<HistoryRecord>(std::string(kHistoryFileName));
  }
  std::vector<std::string> Names(const std::vector<IndexRecord>& index) {
    std::vector<std::string> out;
    for (const IndexRecord& r : index) out.push_back(r.FileName());
    return out;
  }
};

TEST_F(ArrivingFileE2E, RequestedFileIsCataloguedAndAnnounced) {
  // 4106 bytes count as 4 KB in the history and in the summary.
  const std::string data(4096 + 10, 'n');
  sys.WriteDos(std::string(kInbound) + "\\NEWTOOL.ZIP", data);
  Drop(2, FileMessage("NEWTOOL.ZIP"));
  // ANN runs after REQ in the same run, so the newly catalogued file is announced.
  RunResult r = Run({"QUI", "REQ", "ANN"});

  EXPECT_EQ(sys.ReadDos("D:\\FILES\\HAMRADIO\\NEWTOOL.ZIP"), data);
  EXPECT_TRUE(sys.ListDos(kInbound).empty()) << "the received file leaves the inbound";
  EXPECT_TRUE(Netmail().empty());
  EXPECT_EQ(Names(Index("HAMRADIO")), std::vector<std::string>{"NEWTOOL.ZIP"});
  // With no description in the file, the placeholder text is stored.
  EXPECT_EQ(sys.ReadDos("D:\\FILEBASE\\TXT\\HAMRADIO.TXT"), "No Description Available\r\n");
  const std::string hdr = sys.ReadDos("D:\\FILEBASE\\HDR\\HAMRADIO.HDR");
  ASSERT_EQ(hdr.size(), HeaderRecord::kSize);
  HeaderRecord h;
  std::copy(hdr.begin(), hdr.end(), h.raw.begin());
  EXPECT_EQ(h.AreaName(), "HAMRADIO");
  EXPECT_EQ(h.FileCrc(), Crc32(data));
  EXPECT_EQ(h.FileSize(), static_cast<int32_t>(data.size()));

  std::vector<HistoryRecord> his = History();
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0].HisFileName(), "NEWTOOL.ZIP");
  EXPECT_EQ(his[0].HisEchoTag(), "HAMRADIO");
  EXPECT_EQ(his[0].HisSender(), kPoint);
  EXPECT_EQ(his[0].HisKind(), HistoryRecord::kKindRequest);
  EXPECT_EQ(his[0].HisFlags(), HistoryRecord::kRequestService | HistoryRecord::kAddedToBase |
                                   HistoryRecord::kAnnounced);
  EXPECT_EQ(his[0].HisKBytes(), 4);
  EXPECT_EQ(his[0].HisProcessed(), kNow);

  EXPECT_EQ(sys.ListDos("C:\\KV\\ANNOUNCE").size(), 1u);
  EXPECT_TRUE(LoggedWith('#', "Announce : NEWTOOL.ZIP to FILES.NEW"));
  EXPECT_NE(r.out.find(" Files In:1    Files Out:0    KB's In:4       KB's Out:0       Lists   :0"),
            std::string::npos);

  // The same file again, under another name: a duplicate, moved to the
  // bad-files area; its message stays.
  sys.WriteDos(std::string(kInbound) + "\\AGAIN.ZIP", data);
  Drop(5, FileMessage("AGAIN.ZIP"));
  Run();
  EXPECT_TRUE(Logged("Duplicate : AGAIN.ZIP , strike three!"));
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\BAD\\AGAIN.ZIP"), data);
  EXPECT_EQ(Names(Index("HAMRADIO")), std::vector<std::string>{"NEWTOOL.ZIP"});
  EXPECT_EQ(Netmail(), std::vector<std::string>{"5.MSG"});
  EXPECT_EQ(History().size(), 1u);
}

// The area's archive checks run on a requested file as on any imported
// one: its FILE_ID.DIZ describes it, and a failed extraction or virus scan
// keeps it out of the file base, in the inbound, with its message.
TEST_F(ArrivingFileE2E, ArchiveChecksOfARequestedFile) {
  // Virus scanning is turned on for HAMRADIO.
  ChangeArea("HAMRADIO", [](AreaRecord& a) {
    a.SetAreaFlags(static_cast<uint8_t>(a.AreaFlags() | AreaRecord::kVirusScan));
  });
  sys.WriteFile("src/LOGGER.EXE", "MZ logger");
  sys.WriteFile("src/FILE_ID.DIZ", "Ham logger\r\nversion 2\r\n");
  const std::string in = *sys.Host(kInbound);
  ASSERT_EQ(test::RunProgram("/usr/bin/zip", {"-q", "-j", in + "/LOGGER.ZIP",
                                              sys.Path("src/LOGGER.EXE"),
                                              sys.Path("src/FILE_ID.DIZ")},
                             sys.dir())
                .exit_code,
            0);
  const std::string zip = sys.ReadDos(std::string(kInbound) + "\\LOGGER.ZIP");
  // The zip signature without a valid archive makes extraction fail.
  sys.WriteDos(std::string(kInbound) + "\\BROKEN.ZIP", "PK\x03\x04 not really an archive");

  Drop(2, FileMessage("LOGGER.ZIP"));
  Run();
  EXPECT_TRUE(Netmail().empty());
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\HAMRADIO\\LOGGER.ZIP"), zip);
  EXPECT_EQ(sys.ReadDos("D:\\FILEBASE\\TXT\\HAMRADIO.TXT"), "Ham logger\r\nversion 2\r\n");

  Drop(3, FileMessage("BROKEN.ZIP"));
  Run();
  EXPECT_EQ(Netmail(), std::vector<std::string>{"3.MSG"});
  EXPECT_TRUE(LoggedWith('!', "Error     : Importing : C:\\KV\\INBOUND\\BROKEN.ZIP"));

  // A scanner that finds something.
  SystemRecord s = sys.System();
  // The scanner is the program false, which exits non-zero; the run logs "possible virus?".
  s.SetVirusScanners(0, "false");
  s.SetVirusScanArgs(0, "/SCAN");
  sys.WriteFile("SYSINFO.DAT",
                std::string(reinterpret_cast<const char*>(s.raw.data()), SystemRecord::kSize));
  // 3.MSG is removed so the next refused message is the only one left.
  ASSERT_EQ(::unlink(sys.Host(std::string(kNetmail) + "\\3.MSG")->c_str()), 0);
  // Other bytes than LOGGER.ZIP's, which would be refused as its duplicate.
  sys.WriteDos(std::string(kInbound) + "\\SCANNED.ZIP", zip + "x");
  Drop(4, FileMessage("SCANNED.ZIP"));
  Run();
  EXPECT_EQ(Netmail(), std::vector<std::string>{"4.MSG"});
  EXPECT_TRUE(Logged("possible virus?"));
  EXPECT_TRUE(LoggedWith('!', "Error     : Importing : C:\\KV\\INBOUND\\SCANNED.ZIP"));

  // Both refused files stay in the inbound; only LOGGER.ZIP is catalogued.
  EXPECT_EQ(sys.ListDos(kInbound), (std::vector<std::string>{"BROKEN.ZIP", "SCANNED.ZIP"}));
  EXPECT_EQ(Names(Index("HAMRADIO")), std::vector<std::string>{"LOGGER.ZIP"});
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(ArrivingFileE2E, FileOfANameInTheAreaIsNeverReplaced) {
  // A file of the same name is already in the area, and it must survive.
  sys.WriteDos("D:\\FILES\\HAMRADIO\\NEWTOOL.ZIP", "the one we have");
  sys.WriteDos(std::string(kInbound) + "\\NEWTOOL.ZIP", "another one");
  // The lower-case subject still finds NEWTOOL.ZIP in the inbound.
  Drop(2, FileMessage("newtool.zip"));
  Run();
  EXPECT_EQ(sys.ReadDos("D:\\FILES\\HAMRADIO\\NEWTOOL.ZIP"), "the one we have");
  EXPECT_EQ(sys.ReadDos(std::string(kInbound) + "\\NEWTOOL.ZIP"), "another one");
  EXPECT_EQ(Netmail(), std::vector<std::string>{"2.MSG"});
  EXPECT_TRUE(LoggedWith('!', "Error     : NEWTOOL.ZIP already in HAMRADIO, not overwritten"));
  EXPECT_TRUE(Index("HAMRADIO").empty());
}

// Subjects that name something outside the inbound, a message without the
// attach bit, a message to another system: each is refused with a log
// line, and no file outside the inbound is opened.
TEST_F(ArrivingFileE2E, HostileMessagesAreRefused) {
  const std::string decoy = *sys.Host("C:\\KV\\SYSINFO.DAT");
  sys.WriteDos("C:\\KV\\SYSINFO.DAT", "decoy");
  sys.WriteDos(std::string(kInbound) + "\\REAL.ZIP", "a received file");
  // Any open of these two paths fails and is counted in injected_failures, which each case checks
  // stays zero.
  env.FailOpen(decoy);
  env.FailOpen("/etc/passwd");
  struct Case {
    const char* label;
    std::string to_user;
    std::string subject;
    int attribute;
    Addr to;
    const char* logged;
  };
  const Case cases[] = {
      {"parent directory", "RODIRI", "..\\SYSINFO.DAT", 0x0191, kUs, "is not a plain file name"},
      {"drive and path", "RODIRI", "C:\\KV\\SYSINFO.DAT", 0x0191, kUs, "is not a plain file name"},
      {"host path", "RODIRI", "/etc/passwd", 0x0191, kUs, "is not a plain file name"},
      {"no attach bit", "RODIRI", "REAL.ZIP", 0x0181, kUs, "has no file attached"},
      {"to another system", "RODIRI", "REAL.ZIP", 0x0191, {2, 5020, 999, 0}, "not to us"},
      {"lists from the parent directory", "RODIRI LIST", "..\\SYSINFO.DAT", 0x0191, kUs,
       "Could not find lists"},
      {"lists from a host path", "RODIRI LIST", "/etc/passwd", 0x0191, kUs,
       "Could not find lists"},
      {"lists without the attach bit", "RODIRI LIST", "REAL.ZIP", 0x0001, kUs,
       "has no file attached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Incoming m = FileMessage(c.subject);
    m.to_user = c.to_user;
    m.attribute = c.attribute;
    m.to = c.to;
    const std::string before = m.Bytes();
    Drop(2, m);
    const size_t log_before = sys.Log().size();
    Run();
    // The refused message is left byte for byte as it was dropped.
    EXPECT_EQ(Msg(2), before);
    EXPECT_NE(sys.Log().substr(log_before).find(c.logged), std::string::npos)
        << sys.Log().substr(log_before);
    // REAL.ZIP stays, nothing is unpacked and nothing is catalogued, whichever check refused the
    // message.
    EXPECT_EQ(sys.ListDos(kInbound), std::vector<std::string>{"REAL.ZIP"});
    EXPECT_EQ(sys.ListDos("C:\\KV\\LISTS"), std::vector<std::string>{"KEEP"});
    EXPECT_TRUE(Index("HAMRADIO").empty());
    EXPECT_EQ(sys.ReadDos("C:\\KV\\SYSINFO.DAT"), "decoy");
    EXPECT_EQ(env.injected_failures(), 0) << "a file outside the inbound was opened";
  }
}

}  // namespace
}  // namespace kv
