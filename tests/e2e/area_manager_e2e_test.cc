// The area manager end to end: the sample system laid out by the set-up
// code, a request dropped into its netmail directory as a stored message,
// the driver run with QUI MGR on a stopped clock, and the replies, record
// files and log read back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "filebase/crc.h"
#include "netmail/netmail_header.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

using test::TestSystem;

// Thursday 5 March 2026, 09:04:07 EST; MSGID stamps count up from 69a98d57.
constexpr int64_t kNow = 1772719447;
// The date string expected in every reply header: kNow as the driver formats it while the clock is
// stopped, with two spaces between year and time.
constexpr char kDate[] = "05 Mar 26  09:04:07";
// DOS path of the sample system's netmail directory; the helpers turn it into a host path through
// sys.Host.
constexpr char kNetmail[] = "C:\\KV\\NETMAIL";
// 71 copies of byte 0xC4: the rule printed above and below each report table. Replies are compared
// byte for byte, so any other length fails.
const std::string kSep(71, '\xC4');

// A request as a node's mail program would store it.
struct Request {
  // The defaults make a request that the sample's zone-1 node (kZone1) sends to our 1:234/56. Its
  // subject carries that node's password, and the tests show letter case is ignored.
  std::string from = "1:234/100";
  std::string to = "1:234/56";
  std::string from_user = "Lee Downlink";
  std::string to_user = "FileMgr";
  std::string subject = "zone1pw";
  // A nonzero value adds an FMPT kludge, so the request comes from that point of the from address.
  int from_point = 0;
  // Body lines. Encode ends each one with CR.
  std::vector<std::string> lines;
  bool nul_after_last = false;  // the last line ends with the text's NUL, not CR
};

// Builds the stored header of a request. ReplyHeaderBytes starts from the same header, so any
// field that neither of them sets must come out the same in the reply.
netmail_header RequestHeader(const Request& r) {
  netmail_header h;
  h.SetFromUser(r.from_user);
  h.SetToUser(r.to_user);
  h.SetSubject(r.subject);
  h.SetDateTime("01 Mar 26  10:00:00");
  // Request addresses use kRealPoints, while ReplyHeaderBytes uses kPointMarker. Expected reply
  // bytes therefore depend on which convention the driver writes with.
  h.SetOrig(FidoNode(r.from), PointConvention::kRealPoints);
  h.SetDest(FidoNode(r.to), PointConvention::kRealPoints);
  // ReplyHeaderBytes leaves this field alone, so the byte comparisons expect each reply to carry
  // this same value.
  h.SetReplyTo(7);
  h.SetAttribute(kMsgPrivate | kMsgLocal);
  return h;
}

// The header bytes, then INTL (destination before origin), a MSGID with a fixed serial, the
// optional FMPT, and the lines. For example, lines {"A","B"} with nul_after_last give "A\rB\0";
// without it they give "A\rB\r", and the text ends at the end of the file.
std::string Encode(const Request& r) {
  std::string m(RequestHeader(r).bytes());
  m += "\x01INTL " + r.to + " " + r.from + "\r";
  m += "\x01MSGID: " + r.from + " 1a2b3c4d\r";
  // The literal is split after \x01 because F is a hex digit and would otherwise become part of
  // the escape. The same split appears before every "FLAGS" below.
  if (r.from_point != 0) m += "\x01" "FMPT " + std::to_string(r.from_point) + "\r";
  for (size_t i = 0; i < r.lines.size(); ++i) {
    m += r.lines[i];
    // Only the last line can end with NUL, and only when nul_after_last is set.
    m += (i + 1 == r.lines.size() && r.nul_after_last) ? std::string(1, '\0') : "\r";
  }
  return m;
}

// The header a reply to r carries: the request's own, with these fields.
std::string ReplyHeaderBytes(const Request& r, const std::string& to_user,
                             const std::string& subject, uint16_t attribute,
                             const FidoNode& orig, const FidoNode& dest) {
  // The date, both addresses, sender, recipient, subject and attribute are replaced. Everything
  // else is inherited from the request's own header.
  netmail_header h = RequestHeader(r);
  h.SetToUser(to_user);
  h.SetFromUser("Sam Sysop");
  h.SetSubject(subject);
  h.SetDateTime(kDate);
  h.SetAttribute(attribute);
  // With kPointMarker a point does not go into the header's point field; see DestPoint() == -1 in
  // the point test.
  h.SetOrig(orig, PointConvention::kPointMarker);
  h.SetDest(dest, PointConvention::kPointMarker);
  return std::string(h.bytes());
}

// The sample system with one more echo, and the ways a test drives it.
struct MgrSystem {
  // Lays out the sample, stops the clock at kNow and appends KV-NEWS, so KV-NEWS becomes the sixth
  // echo (index kKvNews). Each test that loops over cases calls this on a fresh MgrSystem, so
  // cases share no files.
  void Init() {
    ASSERT_EQ(sys.SetupSample(), "");
    // The stopped clock only reaches runs that receive env; Mgr passes it, but sys.Run does not.
    env.SetNowSeconds(kNow);
    // An echo of group 1 that nobody is linked to yet.
    std::vector<EchoRecord> echoes = sys.Echoes();
    // A copy keeps every field of the first echo, including its group. Only the tag, the
    // description and the links change.
    EchoRecord news = echoes[0];
    news.SetEchoTag("KV-NEWS");
    news.SetEchoDesc("Kestova news");
    // Clearing all kLinkCount slots leaves nobody linked, so an add must use slot 0.
    for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) news.ClearLink(i);
    echoes.push_back(news);
    sys.WriteRecords(EchoRecord::kFileName, echoes);
  }

  // Stores the request as number.MSG. The tests expect replies to be numbered after the highest
  // message already present. For example, a request in 1.MSG gets 2.MSG onward, and one in 10.MSG
  // gets 11.MSG onward.
  void Drop(const Request& r, int number = 1) {
    sys.WriteDos(std::string(kNetmail) + "\\" + std::to_string(number) + ".MSG", Encode(r));
  }
  // Runs the driver in process with env, so faults and the clock apply. Exit code 0 is expected
  // even when a fault makes the request stay.
  test::RunResult Mgr() {
    test::RunResult r = sys.RunInProcess({"QUI", "MGR"}, &env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }
  std::string Msg(int number) {
    return sys.ReadDos(std::string(kNetmail) + "\\" + std::to_string(number) + ".MSG");
  }
  // The text after the fixed-size header. Anything shorter than a header yields "".
  std::string Body(int number) {
    std::string m = Msg(number);
    return m.size() < netmail_header::kSize ? "" : m.substr(netmail_header::kSize);
  }
  netmail_header Header(int number) {
    netmail_header h;
    h.Decode(Msg(number));
    return h;
  }
  // The tests compare this list directly with ascending vectors such as {"2.MSG", "3.MSG"}.
  std::vector<std::string> NetmailNames() { return sys.ListDos(kNetmail); }
  // A substring search over the whole log, so one pattern may match part of a longer line.
  bool Logged(const std::string& line) { return sys.Log().find(line) != std::string::npos; }
  // Read-modify-write of the whole node file. i counts records in file order, as in the kHub…
  // enum.
  void ChangeNode(size_t i, const std::function<void(NodeRecord&)>& change) {
    std::vector<NodeRecord> nodes = sys.Nodes();
    change(nodes[i]);
    sys.WriteRecords(NodeRecord::kFileName, nodes);
  }
  void ChangeEcho(size_t i, const std::function<void(EchoRecord&)>& change) {
    std::vector<EchoRecord> echoes = sys.Echoes();
    change(echoes[i]);
    sys.WriteRecords(EchoRecord::kFileName, echoes);
  }
  // Writes the record's raw kSize bytes back as SYSINFO.DAT, with nothing else changed.
  void SetSystem(const std::function<void(SystemRecord&)>& change) {
    SystemRecord s = sys.System();
    change(s);
    sys.WriteFile("SYSINFO.DAT",
                  std::string(reinterpret_cast<const char*>(s.raw.data()), SystemRecord::kSize));
  }

  TestSystem sys;
  // Supplies the stopped clock and the open failures. A path given to FailOpen fails until
  // ClearFaults.
  FaultEnv env;
};

// Each TEST_F starts from Init, so a test only has to change what it checks.
class AreaMgrE2E : public ::testing::Test, public MgrSystem {
 protected:
  void SetUp() override { Init(); }
};

// Echo records of the sample, in FECHO.DAT order.
enum { kKvUtil, kNodelist, kHamradio, kFidoPass, kFsxGen, kKvNews };
// Node records of the sample.
enum { kHub, kPoint, kZone1, kFsxHub };

// A single request that covers remove, already connected, no access, an unknown tag and add,
// answered by a results reply and a QUERY report.
TEST_F(AreaMgrE2E, LinksUnlinksAndAnswersWithTheResultsAndQueryReports) {
  // NODELIST: the requester sits in slot 2 with slot 1 free before it.
  ChangeEcho(kNodelist, [](EchoRecord& e) { e.ClearLink(1); });
  // Snapshot taken after the NODELIST change, so only the changes made by the driver remain to be
  // applied in the expected records.
  const std::vector<EchoRecord> before = sys.Echoes();
  Request r;
  // Tags in any letter case; the last line ends with the text's NUL.
  r.lines = {"-kv-util", "+NODELIST", "HAMRADIO", "NOSUCH", "kv-news"};
  r.nul_after_last = true;
  Drop(r);
  test::RunResult run = Mgr();

  // 1.MSG is gone because the answered request is deleted. 2 is the results reply and 3 the QUERY
  // report.
  EXPECT_EQ(NetmailNames(), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  const FidoNode ours("1:234/56"), them("1:234/100");
  // Crash by the node's MgrFlavour; private, kill/sent, local.
  EXPECT_EQ(Msg(2).substr(0, netmail_header::kSize),
            ReplyHeaderBytes(r, "Lee Downlink", "Kestova FileMgr Results", 0x0183, ours, them));
  // The kludge order is MSGID, FLAGS, INTL, PID. The second reply's MSGID is one higher (…58).
  EXPECT_EQ(Body(2),
            "\x01MSGID: 1:234/56 69a98d57\r"
            "\x01" "FLAGS K/S\r"
            "\x01INTL 1:234/100 1:234/56\r"
            "\x01PID: Kestova v1.o\r"
            "Results of FileMgr Request\r" +
                kSep + "\r" +
                "Removed           : KV-UTIL\r"
                "Already Connected  : NODELIST\r"
                "No Folder Access  : HAMRADIO\r"
                "Added              : KV-NEWS\r" +
                kSep + "\rTotal Areas Processed : 5\r--- Via Kestova v1.0\r");

  EXPECT_EQ(Msg(3).substr(0, netmail_header::kSize),
            ReplyHeaderBytes(r, "Lee Downlink", "FileMgr Result", 0x0183, ours, them));
  // The query report lists only echoes the requester may access, so HAMRADIO and FSX_GEN are
  // missing. Descriptions are cut or padded to 30 characters, as "forwarded withou" shows. Three
  // are marked connected: NODELIST, FIDO-PASS and KV-NEWS.
  EXPECT_EQ(Body(3),
            "\x01MSGID: 1:234/56 69a98d58\r"
            "\x01" "FLAGS K/S\r"
            "\x01INTL 1:234/100 1:234/56\r"
            "\x01PID: Kestova v1.o\r"
            "\rQuery Report for 1:234/100\r* Denotes Connected Area\r" +
                kSep + "\r" +
                " KV-UTIL                         Utilities for Kestova systems \r"
                "*NODELIST                        Weekly FidoNet nodelist       \r"
                "*FIDO-PASS                       Transit echo, forwarded withou\r"
                "*KV-NEWS                         Kestova news                  \r" +
                kSep +
                "\rTotal Areas Processed : 4 Areas\rTotal Connected Areas : 3 Areas\r"
                "\r--- Via Kestova v1.0\r");

  // The links: KV-UTIL lost its third slot, KV-NEWS gained the node with
  // the manager bit, NODELIST is as it was.
  std::vector<EchoRecord> expected = before;
  // The requester sat in slot 2 of KV-UTIL.
  expected[kKvUtil].ClearLink(2);
  // The add fills the first free slot, 0, and sets the manager bit.
  expected[kKvNews].SetLink(0, them, EchoRecord::kLinkManager);
  std::vector<EchoRecord> after = sys.Echoes();
  ASSERT_EQ(after.size(), expected.size());
  // Raw bytes are compared for every echo, so a stray change to an echo the request did not name
  // also fails.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].raw, expected[i].raw) << i;

  // Each of these must appear somewhere in the log; their order is not checked.
  for (const char* line : {"AreaMgr   : 1:234/100, 1.MSG", "Removed   : KV-UTIL for 1:234/100",
                           "Added     : KV-NEWS for 1:234/100",
                           "Error     : 1:234/100 cannot access HAMRADIO",
                           "Created   : 2.MSG for 1:234/100", "Removed   : 1.MSG from C:\\KV\\NETMAIL",
                           "Query     : 1:234/100"}) {
    EXPECT_TRUE(Logged(line)) << line << "\n" << sys.Log();
  }
  // Adds 4, deletes 1, one query.
  EXPECT_NE(run.out.find("Adds   :4       Deletes :1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" Queries :1"), std::string::npos) << run.out;
}

// Each case uses its own MgrSystem, so a setup change, such as an extra node, affects only that
// case.
TEST_F(AreaMgrE2E, OnlyAKnownNodeAtOurAddressWithItsPasswordIsAnswered) {
  struct Case {
    const char* name;
    std::function<void(MgrSystem&)> setup;
    Request request;
    bool answered;           // the request is gone and a reply was written
    const char* reply_to;    // destination of the reply
    const char* reply_text;  // a line of the reply
  };
  // The requester is known only by its AltAddress 1:234/200. The reply goes back to that address.
  auto alt_only = [](MgrSystem& t) {
    t.ChangeNode(kZone1, [](NodeRecord& n) { n.SetAltAddress("1:234/200"); });
  };
  // Appends a copy of the zone-1 record as 2:280/1. A request from 2:280/10 must not match it by
  // prefix.
  auto node_280_1 = [](MgrSystem& t) {
    std::vector<NodeRecord> nodes = t.sys.Nodes();
    NodeRecord n = nodes[kZone1];
    n.SetNodeAddress("2:280/1");
    nodes.push_back(n);
    t.sys.WriteRecords(NodeRecord::kFileName, nodes);
  };
  // With the node's password empty and the request's subject empty, the reply still reports an
  // invalid password, with nothing after the colon.
  auto empty_password = [](MgrSystem& t) {
    t.ChangeNode(kZone1, [](NodeRecord& n) { n.SetNodePassword(""); });
  };
  Request alt;
  alt.from = "1:234/200";
  alt.lines = {"+KV-NEWS"};
  Request elsewhere;
  // 1:234/57 is not one of our addresses, so the request is left as it was.
  elsewhere.to = "1:234/57";
  elsewhere.lines = {"+KV-NEWS"};
  Request from_280_10;
  from_280_10.from = "2:280/10";
  // Sent to our fidonet address 2:5020/1042, from a node that has no record.
  from_280_10.to = "2:5020/1042";
  from_280_10.lines = {"+KV-NEWS"};
  Request no_password;
  no_password.subject = "";
  no_password.lines = {"+KV-NEWS"};
  Request other_case;
  // Password and manager name in other letter case; "allfix" is still taken as a manager name.
  other_case.subject = "Zone1Pw";
  other_case.to_user = "allfix";
  other_case.lines = {"+KV-NEWS"};
  Request to_sysop;
  // Mail to the sysop's own name is not a request, so it stays untouched.
  to_sysop.to_user = "Sam Sysop";
  to_sysop.lines = {"+KV-NEWS"};

  const Case cases[] = {
      {"known only by AltAddress", alt_only, alt, true, "1:234/200",
       "Added              : KV-NEWS\r"},
      {"sent to an address that is not ours", nullptr, elsewhere, false, nullptr, nullptr},
      {"2:280/10 when only 2:280/1 is a node", node_280_1, from_280_10, false, nullptr, nullptr},
      {"node without a password", empty_password, no_password, true, "1:234/100",
       "Invalid Password for 1:234/100 : \r"},
      {"password and alias in other letter case", nullptr, other_case, true, "1:234/100",
       "Added              : KV-NEWS\r"},
      {"message to the sysop", nullptr, to_sysop, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem t;
    t.Init();
    if (c.setup) c.setup(t);
    // Encoded before the run, so an unanswered request can be checked to be byte-identical
    // afterwards.
    const std::string request = Encode(c.request);
    t.Drop(c.request);
    t.Mgr();
    if (!c.answered) {
      // Unanswered means the same single message, no link in KV-NEWS and no reply.
      EXPECT_EQ(t.NetmailNames(), std::vector<std::string>{"1.MSG"});
      EXPECT_EQ(t.Msg(1), request);
      EXPECT_EQ(t.sys.Echoes()[kKvNews].LinkNet(0), 0);
      continue;
    }
    EXPECT_EQ(t.NetmailNames()[0], "2.MSG");
    const netmail_header h = t.Header(2);
    // The reply's destination is rebuilt without a point and compared as text, e.g. "1:234/200"
    // for the AltAddress case.
    EXPECT_EQ(FidoNode::Checked(h.DestZone(), h.DestNet(), h.DestNode(), 0).text(), c.reply_to);
    EXPECT_NE(t.Body(2).find(c.reply_text), std::string::npos) << t.Body(2);
  }
}

// A wrong password is answered in the reply but masked in the log. If the reply cannot be written,
// the request stays for the next run.
TEST_F(AreaMgrE2E, AWrongPasswordIsAnsweredNeverLoggedAndKeptWhenTheAnswerFails) {
  Request r;
  r.subject = "Secret42";
  r.lines = {"+KV-NEWS"};
  // The reply cannot be created: the request stays.
  env.FailOpen(*sys.Host(std::string(kNetmail) + "\\2.MSG"));
  Drop(r);
  Mgr();
  EXPECT_EQ(NetmailNames(), std::vector<std::string>{"1.MSG"});
  EXPECT_TRUE(Logged("Error     : Creating 2.MSG, netmail response failed!")) << sys.Log();

  env.ClearFaults();
  // With faults cleared, the same request is answered as 2.MSG. The MSGID is the same first stamp
  // seen in the other tests.
  test::RunResult run = Mgr();
  EXPECT_EQ(NetmailNames(), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(Msg(2).substr(0, netmail_header::kSize),
            ReplyHeaderBytes(r, "Lee Downlink", "Kestova FileMgr Results", 0x0183,
                             FidoNode("1:234/56"), FidoNode("1:234/100")));
  // Only the reply repeats the wrong password. The log and stdout must not contain it.
  EXPECT_EQ(Body(2),
            "\x01MSGID: 1:234/56 69a98d57\r"
            "\x01" "FLAGS K/S\r"
            "\x01INTL 1:234/100 1:234/56\r"
            "\x01PID: Kestova v1.o\r"
            "Results of FileMgr Request\r" +
                kSep + "\rInvalid Password for 1:234/100 : Secret42\r" + kSep +
                "\rPlease Try again using the correct password!\r\r--- Via Kestova v1.0\r");
  // A wrong password links nothing.
  EXPECT_EQ(sys.Echoes()[kKvNews].LinkNet(0), 0);
  const std::string log = sys.Log();
  // "Secret42" has eight characters and the log shows eight asterisks; only this one length is
  // checked.
  EXPECT_NE(log.find("Error     : Invalid Password : ******** from 1:234/100"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Created   : 2.MSG in response to failed password for 1:234/100"),
            std::string::npos);
  EXPECT_EQ(log.find("Secret42"), std::string::npos);
  EXPECT_EQ(run.out.find("Secret42"), std::string::npos);
}

// Either failure must leave the request, the KV-NEWS links and a "kept" log line. That holds even
// though the request also asks for a QUERY.
TEST_F(AreaMgrE2E, TheRequestStaysWhenItsResultsCannotBeWritten) {
  struct Case {
    const char* name;
    std::function<std::string(MgrSystem&)> fail;  // the host path made to fail
  };
  const Case cases[] = {
      {"FECHO.DAT cannot be opened", [](MgrSystem& t) { return t.sys.Path("FECHO.DAT"); }},
      {"the results reply cannot be created",
       [](MgrSystem& t) { return *t.sys.Host(std::string(kNetmail) + "\\2.MSG"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem t;
    t.Init();
    Request r;
    r.lines = {"+KV-NEWS", "%QUERY"};
    t.Drop(r);
    // Taken after Drop and before the run, so any link the run writes to KV-NEWS shows up in the
    // comparison.
    const std::vector<EchoRecord> before = t.sys.Echoes();
    t.env.FailOpen(c.fail(t));
    t.Mgr();
    EXPECT_EQ(t.NetmailNames(), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(t.sys.Echoes()[kKvNews].raw, before[kKvNews].raw);
    EXPECT_TRUE(t.Logged("1.MSG kept for the next run")) << t.sys.Log();
  }
}

// A point of our own address sends LIST, UNLINKED and HELP. Each one produces its own report, in
// the order checked below.
TEST_F(AreaMgrE2E, ReportsForAPointInTheirControlLineOrders) {
  // A description of 50 characters: cut in LIST, whole in LINKED.
  ChangeEcho(kHamradio, [](EchoRecord& e) {
    // Exactly 50 characters. LIST cuts it to 40, while LINKED prints it whole.
    e.SetEchoDesc("Amateur radio software for every band and every ri");
  });
  Request r;
  r.from = "2:5020/1042";
  // Point 1 travels in the FMPT kludge, so the sender is 2:5020/1042.1.
  r.from_point = 1;
  r.to = "2:5020/1042";
  r.from_user = "Pat Point";
  r.subject = "POINTPW";
  r.lines = {"%LIST", "%UNLINKED", "%HELP"};
  Drop(r);
  Mgr();
  // No results reply: its number stays unused. LIST, UNLINKED, LINKED (the
  // word UNLINKED holds it), HELP.
  EXPECT_EQ(NetmailNames(), (std::vector<std::string>{"3.MSG", "4.MSG", "5.MSG", "6.MSG"}));
  const netmail_header h = Header(3);
  EXPECT_EQ(h.DestPoint(), -1);  // the point travels in TOPT
  EXPECT_EQ(h.Attribute(), 0x0181);
  EXPECT_EQ(h.ToUser(), "Pat Point");
  // Kludge lines shared by all four reports. FLAGS DIR comes from the point's direct MgrFlavour.
  const std::string head_mdki =
      "\x01" "FLAGS DIR\r\x01" "FLAGS K/S\r\x01INTL 2:5020/1042.1 2:5020/1042\r";
  // LIST shows all six echoes, whether or not they are accessible, with descriptions padded or cut
  // to 40 characters. Here TOPT comes after these kludges; in the other reports it comes right
  // after MSGID.
  EXPECT_EQ(Body(3),
            "\x01MSGID: 2:5020/1042 69a98d57\r" + head_mdki +
                "\x01TOPT 1\r\x01PID: Kestova v1.o"
                "\rList Report for 2:5020/1042.1\r" +
                kSep + "\r" +
                "KV-UTIL                         Utilities for Kestova systems           \r"
                "NODELIST                        Weekly FidoNet nodelist                 \r"
                "HAMRADIO                        Amateur radio software for every band an\r"
                "FIDO-PASS                       Transit echo, forwarded without import  \r"
                "FSX_GEN                         fsxNet general file echo                \r"
                "KV-NEWS                         Kestova news                            \r" +
                kSep + "\rTotal Areas Processed : 6 Areas\r\r--- Via Kestova v1.0\r");
  // Only FIDO-PASS and KV-NEWS are unlinked for the point.
  EXPECT_EQ(Body(4),
            "\x01MSGID: 2:5020/1042 69a98d58\r\x01TOPT 1\r" + head_mdki +
                "\x01PID: Kestova v1.o\rUnlinked Areas for 2:5020/1042.1\r" + kSep + "\r" +
                "FIDO-PASS                       Transit echo, forwarded without import  \r"
                "KV-NEWS                         Kestova news                            \r" +
                kSep + "\rTotal Areas Processed : 2 Areas\r\r--- Via Kestova v1.0\r");
  // Only selected lines are checked. The full 50-character description proves LINKED does not cut
  // it.
  const std::string linked = Body(5);
  EXPECT_NE(linked.find("\rLinked Areas for 2:5020/1042.1\r"), std::string::npos);
  EXPECT_NE(linked.find("HAMRADIO                        Amateur radio software for every band "
                        "and every ri\r"),
            std::string::npos)
      << linked;
  EXPECT_NE(linked.find("Total Areas Processed : 4 Areas\r"), std::string::npos);
  // The help text is the host file FILEMGR.HLP with every LF turned into CR and every CR dropped.
  // For example, "a\r\nb\n" becomes "a\rb\r".
  const std::string help = test::ReadFileOrEmpty(sys.Path("FILEMGR.HLP"));
  ASSERT_FALSE(help.empty());
  std::string help_lines;
  for (char c : help) {
    if (c == '\n') help_lines += '\r';
    else if (c != '\r') help_lines += c;
  }
  // The stamp …5a follows …59, which the LINKED report used.
  EXPECT_EQ(Body(6), "\x01MSGID: 2:5020/1042 69a98d5a\r\x01TOPT 1\r" + head_mdki +
                         "\x01PID: Kestova v1.o\rHelp File for 2:5020/1042.1\r" + kSep + "\r" +
                         help_lines + "\r--- Via Kestova v1.0\r");
  const std::string log = sys.Log();
  for (const char* line : {"List      : 2:5020/1042.1", "Unlinked  : 2:5020/1042.1",
                           "Linked    : 2:5020/1042.1", "Help      : 2:5020/1042.1",
                           "Removed   : 1.MSG from C:\\KV\\NETMAIL"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Adding all links every echo whose group the requester may use, without a second slot where it is
// already linked. Removing all then unlinks every slot that holds it.
TEST_F(AreaMgrE2E, AddAllLinksEveryPermittedEchoAndRemoveAllUnlinksThem) {
  // KV-UTIL holds the node with point 65535 (read as 0) in a later slot,
  // with slot 1 free before it.
  ChangeEcho(kKvUtil, [](EchoRecord& e) {
    // The node's usual slot 2 is freed, so the only entry for the node is the one in slot 5.
    e.ClearLink(2);
    e.SetLink(5, FidoNode("1:234/100"), EchoRecord::kLinkMaySend);
    e.SetLinkPoint(5, -1);
  });
  Request r;
  r.lines = {"%+ALL"};
  Drop(r);
  Mgr();
  // Only 3.MSG appears: with nothing but the control line there is no results reply, yet its
  // number 2 stays unused.
  ASSERT_EQ(NetmailNames(), std::vector<std::string>{"3.MSG"});
  // KV-UTIL counts as already connected through slot 5 despite its point value. KV-NEWS is newly
  // added.
  EXPECT_EQ(Body(3),
            "\x01MSGID: 1:234/56 69a98d57\r\x01" "FLAGS K/S\r\x01INTL 1:234/100 1:234/56\r"
            "\x01PID: Kestova v1.o\rAdd All Report for 1:234/100\r"
            "* Denotes Already Connected Area\r" +
                kSep + "\r" +
                "*KV-UTIL                         Utilities for Kestova systems           \r"
                "*NODELIST                        Weekly FidoNet nodelist                 \r"
                "*FIDO-PASS                       Transit echo, forwarded without import  \r"
                " KV-NEWS                         Kestova news                            \r" +
                kSep + "\rTotal Areas Processed : 4 Areas\r\r--- Via Kestova v1.0\r");
  std::vector<EchoRecord> echoes = sys.Echoes();
  EXPECT_EQ(echoes[kKvNews].LinkAddress(0).text(), "1:234/100");
  EXPECT_EQ(echoes[kKvUtil].LinkNet(2), 0);  // linked already: no second slot
  EXPECT_EQ(echoes[kHamradio].FindLink(FidoNode("1:234/100")), -1);  // group 2

  r.lines = {"%-ALL"};
  // Stored as 10.MSG beside 3.MSG. The report is then expected in 12.MSG, because 11 is the unused
  // results number.
  Drop(r, 10);
  // Snapshot used to check that the links after the removed slot move down by one slot.
  const std::vector<EchoRecord> before = sys.Echoes();
  Mgr();
  EXPECT_NE(Body(12).find("\rDelete All Report for 1:234/100\r" + kSep + "\r" +
                          "-KV-UTIL                         Utilities for Kestova systems           \r"
                          "-NODELIST                        Weekly FidoNet nodelist                 \r"
                          "-FIDO-PASS                       Transit echo, forwarded without import  \r"
                          "-KV-NEWS                         Kestova news                            \r"),
            std::string::npos)
      << Body(12);
  echoes = sys.Echoes();
  for (size_t i = 0; i < echoes.size(); ++i) {
    EXPECT_EQ(echoes[i].FindLink(FidoNode("1:234/100")), -1) << i;
  }
  // Slots after the removed one move down with their flags bytes.
  EXPECT_EQ(echoes[kNodelist].LinkNet(2), 0);
  EXPECT_EQ(echoes[kNodelist].LinkAddress(1).text(), before[kNodelist].LinkAddress(1).text());
  // KV-UTIL slot 0 keeps the hub and its uplink flag.
  EXPECT_EQ(echoes[kKvUtil].LinkAddress(0).text(), "2:5020/100");
  EXPECT_EQ(echoes[kKvUtil].LinkFlags(0), EchoRecord::kLinkUplink);
  EXPECT_TRUE(Logged("Del All   : 1:234/100"));
}

// Each case checks that only the requester's node record changes, that the new password appears
// neither in the log nor in stdout, and which text the replies carry.
TEST_F(AreaMgrE2E, SettingsChangeOnlyTheRequestersRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // nullptr means no record may change.
    std::function<void(NodeRecord&)> change;  // of the requester's record
    // nullptr means no reply may contain "Request for".
    const char* text;                         // the reply after its title
    const char* logged;
  };
  const Case cases[] = {
      {"password, archiver and TIC mode",
       {"%PASSWORD newpw", "%ARCHIVER arj", "%TICMODE filesonly"},
       [](NodeRecord& n) {
         // The password, archiver and mode are given in lower case and stored in upper case.
         n.SetNodePassword("NEWPW");
         n.SetPackArchiver("ARJ");
         n.SetTicMode(NodeRecord::kFilesOnly);
       },
       "- Password - Archiver - TicMode Request for 1:234/100\r"
       "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
       "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
       "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
       "\xC4\xC4\xC4\xC4\xC4\r"
       "Password now changed to : NEWPW \r"
       "\rPlease Keep this Password handy for future AreaMgr Requests\r"
       "and do NOT let anyone know what it is\r\r"
       "Achiver now changed to  : ARJ\r"
       "\rThis archive type will be used to compress\r"
       "all future archives destined for your system\r"
       "Please note that you must have unpacking turned on!(Zic)\r\r"
       "Ticmode now changed to  : Files Only\r"
       "This ticmode will now be used for all future\r"
       "file attaches to your system. This includes the\r"
       "TIC file system only, the RODiri system is Files Only\r\r"
       "--- Via Kestova v1.0\r",
       "New Ticmode  : Files Only for 1:234/100"},
      {"an unknown TIC mode changes nothing",
       {"%TICMODE fastest"},
       nullptr,
       "Ticmode NOT changed     : unknown mode FASTEST\r",
       nullptr},
      {"a password line without a password, and an unknown archiver",
       {"%PASSWORD", "%ARCHIVER zzz", "%QUERY"},
       nullptr,
       nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem t;
    t.Init();
    // Another node whose address contains the requester's must not change.
    std::vector<NodeRecord> nodes = t.sys.Nodes();
    // The copy 1:234/1000 begins with the requester's address text and is inserted first, so the
    // requester moves to index kZone1 + 1.
    NodeRecord lookalike = nodes[kZone1];
    lookalike.SetNodeAddress("1:234/1000");
    nodes.insert(nodes.begin(), lookalike);
    t.sys.WriteRecords(NodeRecord::kFileName, nodes);
    // A first run moves the daily counters on to today.
    t.Mgr();
    // Baseline taken after the counter-moving run, so only the request's own changes are left to
    // compare.
    nodes = t.sys.Nodes();
    Request r;
    r.lines = c.lines;
    t.Drop(r);
    test::RunResult run = t.Mgr();
    std::vector<NodeRecord> expected = nodes;
    // kZone1 + 1 because the lookalike was inserted at index 0.
    if (c.change) c.change(expected[kZone1 + 1]);
    std::vector<NodeRecord> after = t.sys.Nodes();
    ASSERT_EQ(after.size(), expected.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].raw, expected[i].raw) << i;
    std::string all;
    // Text of every reply is searched together, wherever the settings section lands.
    for (const std::string& n : t.NetmailNames()) all += t.Body(std::stoi(n));
    if (c.text != nullptr) {
      EXPECT_NE(all.find(c.text), std::string::npos) << all;
    } else {
      EXPECT_EQ(all.find("Request for"), std::string::npos) << all;
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(t.Logged(c.logged)) << t.sys.Log();
    }
    // The password is changed to NEWPW, but that value must not reach the log or stdout.
    EXPECT_EQ(t.sys.Log().find("NEWPW"), std::string::npos);
    EXPECT_EQ(run.out.find("NEWPW"), std::string::npos);
  }
}

TEST_F(AreaMgrE2E, ForwardsAnEchoWeDoNotCarryToTheUplinkWhoseListNamesIt) {
  // The hub's list: FILES only inside a longer word, NEWECHO as a word; the
  // requester may use echoes of group 0.
  sys.WriteDos("C:\\KV\\UPLINKS\\FILEECHO.NA",
               "% Echoes of the hub\r\nUTILFILES   Utilities\r\nNEWECHO     New files echo\r\n"
               "KV-UTIL     Carried here already\r\n");
  // Lets the requester use group 0, the group the forwarded echo gets.
  ChangeNode(kZone1, [](NodeRecord& n) { n.SetGroupAccess(0, 1); });
  const std::vector<EchoRecord> before = sys.Echoes();
  Request r;
  // +FILES matches only inside UTILFILES and gets no reply line. -NEWECHO removes an echo not yet
  // created. The repeated "+newecho" adds no second line to the forward.
  r.lines = {"+NEWECHO", "+FILES", "-NEWECHO", "+newecho"};
  Drop(r);
  Mgr();
  // Results (no line for the unknown tags), the forward message, QUERY.
  ASSERT_EQ(NetmailNames(), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG"}));
  // The forward's header is built from scratch rather than from the request, with the hub's own
  // manager name and password.
  netmail_header expected;
  expected.SetFromUser("Sam Sysop");
  expected.SetToUser("FileFix");
  expected.SetSubject("HUBPASS");
  expected.SetDateTime(kDate);
  expected.SetAttribute(kMsgHold);  // the hub's NodeFlavour
  expected.SetOrig(FidoNode("1:234/56"), PointConvention::kPointMarker);
  expected.SetDest(FidoNode("2:5020/100"), PointConvention::kPointMarker);
  EXPECT_EQ(Msg(3).substr(0, netmail_header::kSize), std::string(expected.bytes()));
  // The forward uses another kludge order (MSGID, PID, INTL, FLAGS) and asks for NEWECHO once.
  EXPECT_EQ(Body(3),
            "\x01MSGID: 1:234/56 69a98d58\r\x01PID: Kestova v1.o\r"
            "\x01INTL 2:5020/100 1:234/56\r\x01" "FLAGS K/S\r+NEWECHO\r---\r");

  std::vector<EchoRecord> echoes = sys.Echoes();
  ASSERT_EQ(echoes.size(), before.size() + 1);
  // Built from a default record, so every field not set here must be zero in the created echo.
  EchoRecord made;
  made.SetEchoTag("NEWECHO");
  made.SetEchoDesc("Uplinked Area");
  made.SetEchoFlags(0x1333);
  made.SetAkaUse(1, 1);  // 1:234/56, our address in the requester's zone
  // The uplink in slot 0 and the requester with the manager bit in slot 1.
  made.SetLink(0, FidoNode("2:5020/100"), EchoRecord::kLinkUplink);
  made.SetLink(1, FidoNode("1:234/100"), EchoRecord::kLinkManager);
  EXPECT_EQ(echoes.back().raw, made.raw);
  EXPECT_TRUE(Logged("New Echo  : NEWECHO uplinked from 2:5020/100"));
  // The letter case "Msg" appears in the log as written here.
  EXPECT_TRUE(Logged("Uplinked  : 3.Msg to 2:5020/100 for 1:234/100"));
  EXPECT_NE(Body(4).find("*NEWECHO "), std::string::npos);  // the QUERY sees it linked

}

// Each case must leave the echo count unchanged and produce no message carrying "+NEWECHO".
TEST_F(AreaMgrE2E, NothingIsForwardedOrCreatedWithoutAnAddAccessAndAWrittenMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool group0;
    bool fail_forward;  // the forward message cannot be created
    const char* logged;
  };
  const Case cases[] = {
      {"no access to group 0", {"+NEWECHO"}, false, false,
       "Error     : 1:234/100 cannot access NEWECHO"},
      {"a remove", {"-NEWECHO"}, true, false, nullptr},
      {"the forward message fails", {"+NEWECHO"}, true, true,
       "Error     : Request not forwarded to 2:5020/100, no echo created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MgrSystem t;
    t.Init();
    t.sys.WriteDos("C:\\KV\\UPLINKS\\FILEECHO.NA", "NEWECHO     New files echo\r\n");
    if (c.group0) t.ChangeNode(kZone1, [](NodeRecord& n) { n.SetGroupAccess(0, 1); });
    // 3.MSG is where the forward would go, after the results reply in 2.MSG.
    if (c.fail_forward) t.env.FailOpen(*t.sys.Host(std::string(kNetmail) + "\\3.MSG"));
    const size_t echoes = t.sys.Echoes().size();
    Request r;
    r.lines = c.lines;
    t.Drop(r);
    t.Mgr();
    // The results reply and the QUERY report; no forward message.
    for (const std::string& n : t.NetmailNames()) {
      EXPECT_EQ(t.Body(std::stoi(n)).find("+NEWECHO"), std::string::npos) << n;
    }
    EXPECT_EQ(t.sys.Echoes().size(), echoes);
    if (c.logged != nullptr) {
      EXPECT_TRUE(t.Logged(c.logged)) << t.sys.Log();
    }
  }
}

// The file echo is first run as a separate process, so a file lies in the UTIL area. What that run
// sent is then cleared, so each resend starts from an empty passthru and netmail directory.
class ResendE2E : public AreaMgrE2E {
 protected:
  // Its length without the terminator, sizeof kFile - 1, is the Size expected in the new TIC.
  static constexpr char kFile[] = "Kestova test file: one line of text that travels the echo.\r\n";

  void SetUp() override {
    AreaMgrE2E::SetUp();
    // The file arrives by the file echo and lies in the UTIL area.
    char crc[16];
    // The incoming TIC's CRC is zero-padded to eight hex digits.
    std::snprintf(crc, sizeof crc, "%08X", Crc32(kFile));
    const std::string tic =
        "Area KV-UTIL\r\nFile TESTFILE.ZIP\r\nOrigin 2:5020/100\r\nFrom 2:5020/100\r\n"
        "To 2:5020/1042\r\nDesc A file for the test\r\nCRC " +
        std::string(crc) + "\r\nPath 2:5020/100 1709650000\r\nSeenby 2:5020/100\r\nPw hubpass\r\n";
    sys.WriteDos("C:\\KV\\INBOUND\\TESTFILE.TIC", tic);
    sys.WriteDos("C:\\KV\\INBOUND\\TESTFILE.ZIP", kFile);
    // sys.Run starts the built program, so the stopped clock and faults of env do not apply here.
    ASSERT_EQ(sys.Run({"QUI", "ECH"}).exit_code, 0);
    ASSERT_EQ(sys.ReadDos("D:\\FILES\\UTIL\\TESTFILE.ZIP"), kFile);
    // What the file echo sent has gone.
    for (const char* dir : {"C:\\KV\\PASSTHRU", kNetmail}) {
      for (const std::string& n : sys.ListDos(dir)) {
        std::remove(sys.Host(std::string(dir) + "\\" + n)->c_str());
      }
    }
  }

  // Returns the first name ending in upper-case ".TIC" in a DOS directory, or "" when there is
  // none.
  std::string TicOf(const std::string& dir) {
    for (const std::string& n : sys.ListDos(dir)) {
      if (n.size() > 4 && n.substr(n.size() - 4) == ".TIC") return n;
    }
    return "";
  }
};

TEST_F(ResendE2E, TheFileIsCopiedWithANewTicAndAttachedInOneMessage) {
  Request r;
  r.lines = {"%RESEND testfile.zip"};
  Drop(r);
  Mgr();
  // 2 is the results reply and 3 the single attach message.
  ASSERT_EQ(NetmailNames(), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  EXPECT_NE(Body(2).find("Resending         : TESTFILE.ZIP\r"), std::string::npos) << Body(2);

  const std::string tic = TicOf("C:\\KV\\PASSTHRU");
  ASSERT_FALSE(tic.empty());
  char crc[16];
  // The expected CRC in the new TIC is printed with %X, without zero padding.
  std::snprintf(crc, sizeof crc, "%X", Crc32(kFile));
  // The new TIC comes from our zone-1 address and is sent to the requester. It is seen by the
  // requester and by us, and carries the requester's password upper-cased.
  EXPECT_EQ(sys.ReadDos("C:\\KV\\PASSTHRU\\" + tic),
            "Area KV-UTIL\r\nOrigin 1:234/56\r\nFrom 1:234/56\r\nTo 1:234/100\r\n"
            "File TESTFILE.ZIP\r\nSize " + std::to_string(sizeof kFile - 1) +
                "\r\nDesc A file for the test\nCRC " +
                std::string(crc) +
                "\r\nCreated by Kestova v1.0 file echo processor\r\n"
                "Path 1:234/56 1772719447 Thu Mar 05 09:04:07 2026 EET\r\n"
                "Seenby 1:234/100\r\nSeenby 1:234/56\r\nPw ZONE1PW\r\n");
  EXPECT_EQ(sys.ReadDos("C:\\KV\\PASSTHRU\\TESTFILE.ZIP"), kFile);

  // The TIC's path first, then the file's, in one subject separated by a space.
  const std::string subject = "C:\\KV\\PASSTHRU\\" + tic + " C:\\KV\\PASSTHRU\\TESTFILE.ZIP";
  EXPECT_EQ(Msg(3).substr(0, netmail_header::kSize),
            ReplyHeaderBytes(r, "Lee Downlink", subject, 0x0193, FidoNode("1:234/56"),
                             FidoNode("1:234/100")));
  EXPECT_EQ(Body(3),
            "\x01MSGID: 1:234/56 69a98d58\r\x01" "FLAGS K/S\r\x01INTL 1:234/100 1:234/56\r"
            "\x01PID: Kestova v1.o\r\x01" "FLAGS FIL\r");
  EXPECT_TRUE(Logged("Sending to: 1:234/100(Resend Request)"));
}

TEST_F(ResendE2E, PathsTooLongForOneSubjectTakeTwoMessages) {
  // A 30-character passthru directory makes the two full paths too long for one subject, so each
  // path gets its own message.
  const std::string pass = "C:\\KV\\PASSTHRU\\OUTBOUND\\RESEND";
  ASSERT_EQ(pass.size(), 30u);
  // A placeholder is written and removed so the directory exists when the run copies into it.
  ASSERT_TRUE(test::WriteFileAll(*sys.Host(pass + "\\X"), ""));
  std::remove(sys.Host(pass + "\\X")->c_str());
  SetSystem([&](SystemRecord& s) { s.SetPassThruDir(pass); });
  // The point: a direct MgrFlavour, a direct NodeFlavour for the TIC's
  // message but not for the file's.
  Request r;
  r.from = "2:5020/1042";
  r.from_point = 1;
  r.to = "2:5020/1042";
  r.from_user = "Pat Point";
  r.subject = "POINTPW";
  r.lines = {"%RESEND TESTFILE.ZIP"};
  Drop(r);
  Mgr();
  ASSERT_EQ(NetmailNames(), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG"}));
  // The TIC goes to the new passthru directory.
  const std::string tic = TicOf(pass);
  ASSERT_FALSE(tic.empty());
  EXPECT_EQ(Header(3).Subject(), pass + "\\" + tic);
  EXPECT_EQ(Header(4).Subject(), pass + "\\TESTFILE.ZIP");
  EXPECT_EQ(Header(4).Attribute(), 0x0191);
  // Only the TIC's message carries FLAGS DIR.
  EXPECT_EQ(Body(3),
            "\x01MSGID: 2:5020/1042 69a98d58\r\x01TOPT 1\r\x01" "FLAGS K/S\r"
            "\x01INTL 2:5020/1042.1 2:5020/1042\r\x01PID: Kestova v1.o\r"
            "\x01" "FLAGS DIR\r\x01" "FLAGS FIL\r");
  // The file's message has the same kludges without FLAGS DIR, and the next MSGID.
  EXPECT_EQ(Body(4),
            "\x01MSGID: 2:5020/1042 69a98d59\r\x01TOPT 1\r\x01" "FLAGS K/S\r"
            "\x01INTL 2:5020/1042.1 2:5020/1042\r\x01PID: Kestova v1.o\r\x01" "FLAGS FIL\r");
  EXPECT_EQ(sys.ReadDos(pass + "\\TESTFILE.ZIP"), kFile);
}

TEST_F(ResendE2E, AMissingFileIsNotFoundAndNothingIsSent) {
  // The file is deleted from the area, so the copy to passthru fails and is logged.
  std::remove(sys.Host("D:\\FILES\\UTIL\\TESTFILE.ZIP")->c_str());
  Request r;
  // An existing entry whose file is gone, an unknown name, and a name with a parent-directory
  // part; all three are reported Not Found.
  r.lines = {"%RESEND TESTFILE.ZIP", "%RESEND NOFILE.ZIP", "%RESEND ..\\KESTOVA.LOG"};
  Drop(r);
  Mgr();
  ASSERT_EQ(NetmailNames(), std::vector<std::string>{"2.MSG"});
  EXPECT_NE(Body(2).find("Not Found            : TESTFILE.ZIP\r"
                         "Not Found            : NOFILE.ZIP\r"
                         "Not Found            : ..\\KESTOVA.LOG\r"),
            std::string::npos)
      << Body(2);
  // Nothing is copied to passthru, and no attach message exists beside the results in 2.MSG.
  EXPECT_TRUE(sys.ListDos("C:\\KV\\PASSTHRU").empty());
  EXPECT_TRUE(Logged("Error     : Copying D:\\FILES\\UTIL\\TESTFILE.ZIP to Passthru"));
}

}  // namespace
}  // namespace kv
