/*
 * Tests the scan of inbound TIC files: the trash-can and magic-list helpers, the sender checks,
 * and then whole scans through ProcessInboundTics and FileEcho. FileEchoTest builds a fresh
 * EchoSystem in SetUp with a bad-files area and a UTILS area, a UTILS echo and a pass-through
 * echo, three nodes, and a TIC from the uplink 1:100/2. A test edits those vectors and tic_lines
 * first. Run then writes the records, calls Finish, drops the TIC and file into C:\\IN and scans
 * with a new outbound queue. Results are read from disk, the log, the record files and the history
 * file. Tests that call SetUp again start over on a new temporary tree.
 */
#include "tic/file_echo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "filebase/crc.h"
#include "filebase/history.h"
#include "platform/terminal.h"
#include "records/lookups.h"
#include "run/run_records.h"
#include "testutil/crc_hex.h"
#include "tic/file_echo_fixture.h"
#include "tic/file_echo_window.h"
#include "tic/magic_list.h"
#include "tic/outbound_queue.h"
#include "tic/sender.h"
#include "tic/tic_record.h"
#include "tic/trash_can.h"

namespace kv {
namespace {

using test::CrcHex;
using test::EchoSystem;
using test::MakeArea;
using test::MakeEcho;
using test::MakeNode;

// ---------------------------------------------------------------- lists

TEST(TrashCan, NodeEntriesMatchByContainmentEitherWayWithStarsRemoved) {
  EchoSystem sys;
  const std::string list = sys.P("NODETRSH.LST");
  EchoSystem::Write(list, "\r\n   \r\n1:234/*\r\n3:33/3.1\r\n");
  struct Case {
    const char* sender;
    bool listed;
  } cases[] = {
      {"1:234/5", true},     // 1:234/ occurs in the sender
      {"11:234/5", true},    // so does it here: the wildcard is a plain text test
      {"3:33/3", true},      // the sender occurs in the entry
      {"2:234/5", false},
      {"", false},           // blank lines match nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NodeInTrashCan(&sys.env, list, c.sender), c.listed) << c.sender;
  }
  // After its star is stripped, a lone "*" matches every sender. A list file that does not exist
  // matches none.
  EchoSystem::Write(list, "*\r\n");
  EXPECT_TRUE(NodeInTrashCan(&sys.env, list, "9:9/9"));
  EXPECT_FALSE(NodeInTrashCan(&sys.env, sys.P("MISSING.LST"), "9:9/9"));
}

TEST(TrashCan, FileEntriesMatchAnywhereInTheNameWithoutRegardToCase) {
  EchoSystem sys;
  const std::string list = sys.P("TRASH.LST");
  // The line starting with % is a comment, so its ".ZIP" entry does not trash FOO.ZIP. Matching
  // ignores case and looks anywhere in the name, so ".exe" hits GAME.EXE but not EXE.TXT, which
  // holds no ".EXE".
  EchoSystem::Write(list, "% comment .ZIP\r\n\r\n.exe\r\nWAREZ\r\n");
  struct Case {
    const char* name;
    bool trash;
  } cases[] = {
      {"GAME.EXE", true}, {"NEWWAREZ.ARJ", true}, {"FOO.ZIP", false}, {"EXE.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileInTrashCan(&sys.env, list, c.name), c.trash) << c.name;
  }
}

TEST(MagicList, AddsThenReplacesOnlyTheLineWhoseFirstFieldIsTheName) {
  EchoSystem sys;
  sys.ctx.sys.SetMagicListFile("C:\\MAGIC.LST");
  const std::string host = sys.C("MAGIC.LST");
  // Without a list file the update fails and logs an error; it does not create the file.
  EXPECT_FALSE(UpdateMagicList(sys.ctx, "NODELIST", "C:\\FILES\\NODELIST.A01"));
  EXPECT_TRUE(sys.Logged("Error     : unable to open C:\\MAGIC.LST"));

  // "NODELISTS" only starts with NODELIST, and "ODD LINE NODELIST" has it as a later field, so
  // neither line may be replaced. The last line has no line end, and the expected text shows
  // "\r\n" added before the new line.
  EchoSystem::Write(host, "NODELISTS                 C:\\X\\OTHER.ZIP\r\nODD LINE NODELIST");
  ASSERT_TRUE(UpdateMagicList(sys.ctx, "NODELIST", "C:\\FILES\\NODELIST.A01"));
  EXPECT_EQ(EchoSystem::Read(host),
            "NODELISTS                 C:\\X\\OTHER.ZIP\r\nODD LINE NODELIST\r\n"
            "NODELIST                  C:\\FILES\\NODELIST.A01\r\n");
  EXPECT_TRUE(sys.Logged("Magic List: Added C:\\FILES\\NODELIST.A01 to Magic List"));

  // A second update for the same name rewrites that line in place instead of adding another.
  ASSERT_TRUE(UpdateMagicList(sys.ctx, "NODELIST", "C:\\FILES\\NODELIST.A08"));
  EXPECT_EQ(EchoSystem::Read(host),
            "NODELISTS                 C:\\X\\OTHER.ZIP\r\nODD LINE NODELIST\r\n"
            "NODELIST                  C:\\FILES\\NODELIST.A08\r\n");
  EXPECT_TRUE(sys.Logged("Replaced  : NODELIST in C:\\MAGIC.LST"));
  // The name is padded with spaces to 25 characters, then one space and the path follow: "X" plus
  // 24 spaces makes 25.
  EXPECT_EQ(MagicLine("X", "P"), std::string("X") + std::string(24, ' ') + " P");
}

// ---------------------------------------------------------------- sender

TEST(Sender, AddressedToUsComparesParsedAddresses) {
  // AddressedToUs takes a bare SystemRecord, so no fixture is needed here.
  SystemRecord s;
  s.SetAddresses(0, "1:100/1");
  s.SetAddresses(2, "2:200/10");  // an empty entry before it is skipped
  struct Case {
    const char* to;
    const char* from;
    bool ours;
  } cases[] = {
      {"2:200/10", "9:9/9", true},
      {"2:200/10.0", "9:9/9", true},       // same address, point 0 spelled
      {"2:200/10@fidonet", "9:9/9", true},
      {"2:200/1", "9:9/9", false},         // text contained in ours is not ours
      {"", "2:5/5", true},                 // no To: a zone of ours
      {"", "3:5/5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressedToUs(s, c.to, c.from), c.ours) << c.to << " " << c.from;
  }
}

TEST(Sender, PasswordsCompareWithoutRegardToCase) {
  // An empty password matches an empty one, but a set password never matches an empty one.
  EXPECT_TRUE(PasswordMatches("SECRET", "secret"));
  EXPECT_TRUE(PasswordMatches("", ""));
  EXPECT_FALSE(PasswordMatches("SECRET", "SECRET2"));
  EXPECT_FALSE(PasswordMatches("SECRET", ""));
}

TEST(Sender, AuthorityNeedsAnUplinkOrMaySendSlotNotExcludedBySeenby) {
  // Slot 0 is the uplink, slot 1 may send and is a manager, and slot 2 has no flags. Only the
  // first two may send into the echo.
  EchoRecord e;
  e.SetLink(0, FidoNode(std::string_view("1:100/2")), EchoRecord::kLinkUplink);
  e.SetLink(1, FidoNode(std::string_view("1:100/3")),
            EchoRecord::kLinkMaySend | EchoRecord::kLinkManager);
  e.SetLink(2, FidoNode(std::string_view("1:100/4")), 0);
  TicRecord tic;
  struct Case {
    const char* from;
    int excluded;
    bool ok;
    bool downlink;
  } cases[] = {
      {"1:100/2", -1, true, true},
      {"1:100/3", -1, true, true},
      {"1:100/3", 1, false, true},   // listed itself in a Seenby line
      {"1:100/4", -1, false, true},  // a plain downlink may not send
      {"1:100/20", -1, false, true},
  };
  for (const Case& c : cases) {
    tic.Clear();
    tic.SetFromAddr(c.from);
    // seenby_excluded is indexed by link slot. Setting bit 1 marks the sender 1:100/3 as already
    // listed, which takes away its right to send. 1:100/4 is still left as a downlink.
    if (c.excluded >= 0) tic.seenby_excluded.set(static_cast<size_t>(c.excluded));
    EXPECT_EQ(SenderAuthorized(e, tic), c.ok) << c.from;
    EXPECT_EQ(HasDownlink(e, tic), c.downlink) << c.from;
  }
  // The only downlink is the sender itself, or was seen already.
  EchoRecord one;
  one.SetLink(0, FidoNode(std::string_view("1:100/2")), EchoRecord::kLinkUplink);
  one.SetLink(1, FidoNode(std::string_view("1:100/3")), EchoRecord::kLinkMaySend);
  tic.Clear();
  tic.SetFromAddr("1:100/3");
  EXPECT_FALSE(HasDownlink(one, tic));
  // A full address needs zone, net and node; "1:100" has no node.
  EXPECT_TRUE(IsFullAddress("1:100/3.1@fidonet"));
  EXPECT_FALSE(IsFullAddress("1:100"));
  EXPECT_FALSE(IsFullAddress("garbage"));
}

// ---------------------------------------------------------------- the scan

constexpr char kContent[] = "This is the file that travels through the echo.\r\n";

// Sets access and modification time to whole seconds, so a TIC's age can be measured against
// kEchoNow. The ASSERT only returns from this helper.
void SetMTime(const std::string& path, int64_t t) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = t;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

class FileEchoTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A new EchoSystem replaces the old one, whose destructor removes its temporary tree. That is
    // why calling SetUp again inside a test starts over.
    sys = std::make_unique<EchoSystem>();
    SystemRecord& s = sys->ctx.sys;
    s.SetMagicListFile("C:\\MAGIC.LST");
    s.SetTrashCanFile("C:\\TRASH.LST");
    s.SetNodeTrashCanFile("C:\\NODETRSH.LST");

    // The bad-files area is named BAD_FILES so FindBadFilesArea can find it. UTILS has duplicate
    // checking on, which the duplicate rows need.
    AreaRecord bad = MakeArea("BAD_FILES", "C:\\BAD", "BADFILES");
    AreaRecord utils = MakeArea("UTILS", "C:\\FILES\\UTILS", "UTILS");
    utils.SetAreaFlags(AreaRecord::kDupeCheck);
    areas = {bad, utils};
    EchoRecord echo = MakeEcho("UTILS", "UTILS",
                               EchoRecord::kForward | EchoRecord::kMagic |
                                   EchoRecord::kDeleteTic | EchoRecord::kDeleteFile);
    // The UTILS links are the uplink 1:100/2, a plain downlink 1:100/3, a manager 1:100/4 and a
    // may-send 1:100/9 that has no node record. That is why exports go to 1:100/3 and 1:100/4
    // only.
    echo.SetLink(0, FidoNode(std::string_view("1:100/2")), EchoRecord::kLinkUplink);
    echo.SetLink(1, FidoNode(std::string_view("1:100/3")), 0);
    echo.SetLink(2, FidoNode(std::string_view("1:100/4")), EchoRecord::kLinkManager);
    echo.SetLink(3, FidoNode(std::string_view("1:100/9")), EchoRecord::kLinkMaySend);
    // PASS names no area and has no delete-file flag, so the received file stays in C:\\IN after
    // forwarding.
    EchoRecord pass = MakeEcho("PASS", "", EchoRecord::kForward | EchoRecord::kDeleteTic);
    pass.SetLink(0, FidoNode(std::string_view("1:100/2")), EchoRecord::kLinkUplink);
    pass.SetLink(1, FidoNode(std::string_view("1:100/3")), 0);
    echoes = {echo, pass};
    NodeRecord up = MakeNode("1:100/2", "SECRET");
    // The uplink may not add areas automatically, which the "unknown echo" row relies on.
    up.SetAutoAreaMode(NodeRecord::kAutoNone);
    nodes = {up, MakeNode("1:100/3", "PW3"), MakeNode("1:100/4", "PW4")};
    // The TIC's lowercase "secret" matches the uplink's SECRET because password matching ignores
    // case. The CRC line is computed from kContent, so the unchanged file passes the check.
    tic_lines = {"Area UTILS", "File FOO.ZIP", "Origin 1:100/2", "From 1:100/2",
                 "To 1:100/1", "Desc A useful file", "CRC " + CrcHex(kContent),
                 "Magic FOO", "Path 1:100/2 1709650000", "Seenby 1:100/2", "Pw secret"};
  }

  // Writes the system, drops the TIC (and the file unless told not to)
  // and runs the scan.
  // The file-echo window the scan shows each TIC in; none by default.
  EchoWindow* echo_window = nullptr;

  // Returns the count ProcessInboundTics reports; every test expects 1 for a processed TIC and 0
  // for a refused or held one. Each call makes a new BTTic, so outbound->Count() reflects this run
  // only. tic_age defaults to one hour before kEchoNow.
  int Run(bool with_file = true, int64_t tic_age = 3600) {
    sys->WriteRecords(areas);
    sys->WriteRecords(echoes);
    sys->WriteRecords(nodes);
    sys->Finish();
    FindBadFilesArea(sys->ctx);
    std::string text;
    for (const std::string& l : tic_lines) text += l + "\r\n";
    EchoSystem::Write(Tic(), text);
    // The time is set after the write, because writing the file would set it to the real time.
    SetMTime(Tic(), test::kEchoNow - tic_age);
    if (with_file) EchoSystem::Write(File(), file_content);
    outbound = std::make_unique<BTTic>(sys->ctx);
    sys->ctx.outbound = outbound.get();
    return ProcessInboundTics(sys->ctx, echo_window);
  }
  // Replaces the first line that begins with the key and a space, or appends one. Because of the
  // space, "Area" never matches a longer key that starts with it.
  void Line(const std::string& key, const std::string& value) {
    for (std::string& l : tic_lines) {
      if (l.rfind(key + " ", 0) == 0) {
        l = key + " " + value;
        return;
      }
    }
    tic_lines.push_back(key + " " + value);
  }
  void Drop(const std::string& key) {
    // Removes every line with the key, including repeated ones such as Seenby lines.
    std::erase_if(tic_lines, [&](const std::string& l) { return l.rfind(key + " ", 0) == 0; });
  }

  std::string Tic() const { return sys->C("IN/FOO.TIC"); }
  std::string File() const { return sys->C("IN/FOO.ZIP"); }
  std::string Forward() const { return sys->C("OUT/FOO.ZIP"); }
  std::string Imported() const { return sys->C("FILES/UTILS/FOO.ZIP"); }
  // KESTOVA.HIS holds back-to-back fixed-size records. A trailing partial record is ignored, and a
  // missing file yields no records.
  std::vector<HistoryRecord> History() const {
    std::vector<HistoryRecord> out;
    std::string data = EchoSystem::Read(sys->P("KESTOVA.HIS"));
    for (size_t i = 0; i + HistoryRecord::kSize <= data.size(); i += HistoryRecord::kSize) {
      HistoryRecord r;
      std::copy(data.begin() + i, data.begin() + i + HistoryRecord::kSize, r.raw.begin());
      out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<EchoSystem> sys;
  std::unique_ptr<BTTic> outbound;
  std::vector<AreaRecord> areas;
  std::vector<EchoRecord> echoes;
  std::vector<NodeRecord> nodes;
  std::vector<std::string> tic_lines;
  // SetUp does not reassign these two, so a change here outlives a repeated SetUp.
  std::string file_content = kContent;
  bool dupe = false;  // the file is in the duplicate database already
};

TEST_F(FileEchoTest, GoodTicIsImportedForwardedRecordedAndRemoved) {
  // The magic list must exist beforehand; UpdateMagicList fails on a missing file.
  EchoSystem::Write(sys->C("MAGIC.LST"), "");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(EchoSystem::Read(Imported()), kContent);
  EXPECT_EQ(EchoSystem::Read(Forward()), kContent);
  EXPECT_FALSE(EchoSystem::Exists(Tic()));
  EXPECT_FALSE(EchoSystem::Exists(File()));
  for (const char* line :
       {"Processing: C:\\IN\\FOO.TIC, FOO.ZIP, 1:100/2", "Removing  : C:\\IN\\FOO.TIC",
        "Removing  : C:\\IN\\FOO.ZIP", "Echo      : FOO.ZIP to UTILS",
        "Magic List: Added C:\\FILES\\UTILS\\FOO.ZIP to Magic List"}) {
    EXPECT_TRUE(sys->Logged(line)) << line;
  }
  // The log never shows the TIC's password.
  EXPECT_EQ(sys->LogText().find("secret"), std::string::npos);

  auto echo = sys->ReadRecords<EchoRecord>();
  EXPECT_EQ(echo[0].EchoFilesIn(), 1);
  EXPECT_EQ(echo[0].EchoKBytesIn(), 0);  // files of 1024 bytes or less add nothing
  auto node = sys->ReadRecords<NodeRecord>();
  EXPECT_EQ(node[0].FilesReceived(), 1);
  // The same 49-byte file counts as 1 KB for the node and the run statistics, while the echo's
  // counter stays at 0.
  EXPECT_EQ(node[0].KBytesReceived(), 1);
  EXPECT_EQ(sys->stats.counters[KVStat::kEchoFilesIn], 1);
  EXPECT_EQ(sys->stats.counters[KVStat::kEchoKBytesIn], 1);

  auto his = History();
  ASSERT_EQ(his.size(), 1u);
  EXPECT_EQ(his[0].HisFileName(), "FOO.ZIP");
  EXPECT_EQ(his[0].HisEchoTag(), "UTILS");
  EXPECT_EQ(his[0].HisSender(), "1:100/2");
  EXPECT_EQ(his[0].HisProcessed(), test::kEchoNow);
  EXPECT_EQ(his[0].HisKBytes(), 1);
  EXPECT_EQ(his[0].HisKind(), HistoryRecord::kKindFileEcho);
  EXPECT_NE(his[0].HisFlags() & HistoryRecord::kAddedToBase, 0);

  // Exported to the two downlinks with node records (1:100/9 has none),
  // never back to the uplink; their TICs wait beside the forward copy.
  EXPECT_EQ(his[0].HisSentCount(), 2);
  EXPECT_EQ(outbound->Count(), 2u);
  EXPECT_EQ(echo[0].EchoFilesOut(), 2);
  EXPECT_EQ(node[1].FilesSent(), 1);
  EXPECT_EQ(node[2].FilesSent(), 1);
  EXPECT_EQ(node[0].FilesSent(), 0);
  int tics = 0;
  for (const auto& e : std::filesystem::directory_iterator(sys->C("OUT"))) {
    tics += e.path().extension() == ".TIC";
  }
  EXPECT_EQ(tics, 2);
  // No "Strike!" line means no export failed.
  EXPECT_EQ(sys->LogText().find("Strike!"), std::string::npos);
}

TEST_F(FileEchoTest, PassThroughEchoForwardsWithoutImport) {
  // The lowercase tag still selects the PASS echo.
  Line("Area", "pass");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(EchoSystem::Read(Forward()), kContent);
  EXPECT_FALSE(EchoSystem::Exists(Imported()));
  EXPECT_FALSE(EchoSystem::Exists(Tic()));
  EXPECT_TRUE(EchoSystem::Exists(File()));  // the echo keeps received files
  // The pass-through flag is written back with the record.
  EXPECT_TRUE(sys->ReadRecords<EchoRecord>()[1].HasFlag(EchoRecord::kPassThrough));
}

TEST_F(FileEchoTest, NoForwardCopyWhenEveryDownlinkHasSeenTheFile) {
  Line("Area", "PASS");
  // The sender 1:100/2 is the uplink, and now 1:100/3 appears in a Seenby line too, so no downlink
  // is left. Nothing is copied to the pass-through directory.
  tic_lines.push_back("Seenby 1:100/3");
  echoes[1].SetLinkFlags(1, EchoRecord::kLinkManager);
  EXPECT_EQ(Run(), 1);
  EXPECT_FALSE(EchoSystem::Exists(Forward()));
}

TEST_F(FileEchoTest, IdenticalFileWaitingInPassThruIsUsedDifferentOneHoldsTheTic) {
  // The forward copy already holds the same content, so the scan uses it and goes on.
  EchoSystem::Write(Forward(), kContent);
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(EchoSystem::Exists(Imported()));

  SetUp();
  // A file of the same name with different content holds the TIC. Nothing is imported or moved,
  // and the waiting file is left as it was.
  EchoSystem::Write(Forward(), "another file of the same name, not sent yet");
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(sys->Logged("Error     : C:\\OUT\\FOO.ZIP still waiting to be sent, FOO.ZIP held"));
  EXPECT_EQ(EchoSystem::Read(Forward()), "another file of the same name, not sent yet");
  EXPECT_TRUE(EchoSystem::Exists(Tic()));
  EXPECT_TRUE(EchoSystem::Exists(File()));
  EXPECT_FALSE(EchoSystem::Exists(Imported()));
}

// The forward copy's file in PassThruDir: another program's file of the
// name appears right before it is made, or the copier fails on it.
TEST_F(FileEchoTest, ForwardCopyNeverWritesOverAFileThatArrivedMeanwhile) {
  // Runs once, just before the exclusive create of the forward copy, and writes a file there
  // through the default Env rather than the test's env. The exclusive create then fails, and the
  // scan holds the TIC as in the previous test.
  sys->env.BeforeOpen(Forward(), FaultEnv::Mode(OpenMode::kCreateExclusive),
                      [](const FaultEnv::Call& c) {
                        Env::Default()->WriteStringToFile(c.path,
                                                          "arrived between the look and the copy");
                      },
                      1);
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(sys->Logged("Error     : C:\\OUT\\FOO.ZIP still waiting to be sent, FOO.ZIP held"));
  EXPECT_EQ(EchoSystem::Read(Forward()), "arrived between the look and the copy");
  EXPECT_TRUE(EchoSystem::Exists(Tic()));
  EXPECT_TRUE(EchoSystem::Exists(File()));
  EXPECT_FALSE(EchoSystem::Exists(Imported()));
}

TEST_F(FileEchoTest, FailedForwardCopyLeavesNoFileInPassThru) {
  // The file is made, the copier cannot write it.
  sys->env.FailOpen(Forward(), FaultEnv::Mode(OpenMode::kCreateTruncate) |
                                   FaultEnv::Mode(OpenMode::kReadWrite));
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(sys->Logged("Error     : Copying C:\\IN\\FOO.ZIP to Passthru"));
  EXPECT_FALSE(EchoSystem::Exists(Forward())) << "an empty file would hold the TIC forever";
  EXPECT_TRUE(EchoSystem::Exists(Tic()));
  EXPECT_TRUE(EchoSystem::Exists(File()));
  EXPECT_FALSE(EchoSystem::Exists(Imported()));

  // Once the copier can write, the next run goes through.
  sys->env.ClearFaults();
  // A new queue, as Run would make. The records and files from the failed run are reused.
  outbound = std::make_unique<BTTic>(sys->ctx);
  sys->ctx.outbound = outbound.get();
  EXPECT_EQ(ProcessInboundTics(sys->ctx), 1);
  EXPECT_EQ(EchoSystem::Read(Forward()), kContent);
}

TEST_F(FileEchoTest, UnknownSenderIsAddedAsNodeUnlessInTheNodeTrashCan) {
  // 1:100/9 is a may-send link of UTILS but has no node record, so with this flag it is added and
  // its TIC is accepted.
  sys->ctx.sys.SetSystemFlags(SystemRecord::kFlagAddUnknownNodes);
  Line("From", "1:100/9");
  Line("Pw", "NEWPW");
  EXPECT_EQ(Run(), 1);
  auto n = sys->ReadRecords<NodeRecord>();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[3].NodeAddress(), "1:100/9");
  EXPECT_EQ(n[3].NodePassword(), "NEWPW");
  EXPECT_EQ(n[3].NodeSysop(), "New Sysop");
  // The new node record is not credited with the file it brought.
  EXPECT_EQ(n[3].FilesReceived(), 0);
  EXPECT_TRUE(sys->Logged("We have a new player : 1:100/9"));
  EXPECT_EQ(History()[0].HisSender(), "1:100/9");

  SetUp();
  sys->ctx.sys.SetSystemFlags(SystemRecord::kFlagAddUnknownNodes);
  // The star is stripped from "1:100/9*", so the sender is listed. The node is not added, but its
  // file is still imported.
  EchoSystem::Write(sys->C("NODETRSH.LST"), "1:100/9*\r\n");
  Line("From", "1:100/9");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(sys->ReadRecords<NodeRecord>().size(), 3u);
  EXPECT_TRUE(sys->Logged("Auto Node Add : On - TrashCan node found : 1:100/9"));
  EXPECT_TRUE(EchoSystem::Exists(Imported()));
}

TEST_F(FileEchoTest, EscapeStopsTheScanBeforeTheNextTic) {
  // Escape is polled before each TIC; answering true at once leaves the TIC untouched.
  sys->ctx.escape_pressed = [] { return true; };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(sys->Logged("Aborting  : User Escape!"));
  EXPECT_TRUE(EchoSystem::Exists(Tic()));
  EXPECT_FALSE(EchoSystem::Exists(Forward()));
}

TEST_F(FileEchoTest, WindowShowsTheTicBeingProcessed) {
  sys->ctx.quiet = false;
  // With quiet off and kSwEch set, FileEcho draws the window itself.
  sys->ctx.switches = kSwEch;
  Line("To", "3:3/3");  // refused after the window is filled
  std::string labels;
  // Escape is polled with the window open: a look at the screen then.
  sys->ctx.escape_pressed = [&] {
    labels = sys->console->RowText(13) + sys->console->RowText(22);
    return false;
  };
  sys->WriteRecords(areas);
  sys->WriteRecords(echoes);
  sys->WriteRecords(nodes);
  sys->Finish();
  std::string text;
  for (const std::string& l : tic_lines) text += l + "\r\n";
  EchoSystem::Write(Tic(), text);
  EchoSystem::Write(File(), kContent);
  outbound = std::make_unique<BTTic>(sys->ctx);
  sys->ctx.outbound = outbound.get();
  // Unlike Run, this goes through FileEcho, which opens and closes its own window and writes the
  // START and END log lines.
  FileEcho(sys->ctx);
  // Cleared so later scans in this test do not call the lambda.
  sys->ctx.escape_pressed = nullptr;
  EXPECT_NE(labels.find("TIC File :"), std::string::npos) << labels;
  EXPECT_NE(labels.find("[ Escape to abort ]"), std::string::npos) << labels;
  // The window is closed again, its values stayed on the screen below it
  // only while it was open.
  EXPECT_EQ(sys->console->RowText(14).find("FOO.ZIP"), std::string::npos);
  EXPECT_TRUE(sys->Logged("START     : FILE ECHO"));
  EXPECT_TRUE(sys->Logged("END       : FILE ECHO"));
  EXPECT_EQ(sys->console->RowText(25).rfind("End File Echo Operations", 0), 0u);

  // The values of a TIC refused after the window was filled stay until the
  // next TIC.
  sys->ctx.quiet = false;
  SetUp();
  Line("To", "3:3/3");
  // The new system from SetUp is quiet again, so quiet is switched off after SetUp.
  sys->ctx.quiet = false;
  // This window belongs to the test and is passed through Run, so it stays on the screen after the
  // scan and its values can be read.
  EchoWindow window(*sys->console);
  echo_window = &window;
  Run();
  echo_window = nullptr;
  const Console& con = *sys->console;
  EXPECT_EQ(con.RowText(11).substr(19, 8), "UTILS ]" + std::string(1, '\xc4'));
  EXPECT_EQ(con.RowText(13).substr(22, 13), "C:\\IN\\FOO.TIC");
  EXPECT_EQ(con.RowText(14).substr(22, 7), "FOO.ZIP");
  EXPECT_EQ(con.RowText(16).substr(22, 17), "A useful file    ");
  // Values start at column 22 and are padded with spaces, so shorter text overwrites longer
  // earlier text.
  EXPECT_EQ(con.RowText(19).substr(22, 25), "C:\\FILES\\UTILS\\FOO.ZIP   ");
  // sizeof counts the array's terminating NUL, so subtracting 1 gives the 49 bytes of the file.
  EXPECT_EQ(con.RowText(20).substr(22, 9), std::to_string(sizeof kContent - 1) + " bytes ");
}

TEST_F(FileEchoTest, AnnouncedWithTheAnnounceSwitchOnly) {
  echoes[0].SetEchoFlags(echoes[0].EchoFlags() | EchoRecord::kAnnounce);
  echoes[0].SetAnnounceArea("FILES.NEW");
  echoes[0].SetAnnounceParam("C:\\ANN.TPL");
  EchoSystem::Write(sys->C("ANN.TPL"), "New file %F% in %A%\r\n%C%\r\n");
  // The announce switch is added to kSwQui, so the fixture's quiet switch stays on.
  sys->ctx.switches |= kSwAnn;
  EXPECT_EQ(Run(), 1);
  int packets = 0;
  for (const auto& e : std::filesystem::directory_iterator(sys->C("PKT"))) {
    packets += e.path().extension() == ".PKT";
  }
  EXPECT_EQ(packets, 1);
  EXPECT_NE(History()[0].HisFlags() & HistoryRecord::kAnnounced, 0);
  EXPECT_FALSE(EchoSystem::Exists(sys->P("P_ANNOU.$$$")));

  // A failed announcement is logged; the file goes on all the same.
  SetUp();
  echoes[0].SetEchoFlags(echoes[0].EchoFlags() | EchoRecord::kAnnounce);
  echoes[0].SetAnnounceArea("FILES.NEW");
  // The template does not exist, so the announcement fails; the file is still imported and its TIC
  // removed.
  echoes[0].SetAnnounceParam("C:\\NOSUCH.TPL");
  sys->ctx.switches |= kSwAnn;
  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(sys->Logged("Error     : Announcement to FILES.NEW"));
  EXPECT_EQ(History()[0].HisFlags() & HistoryRecord::kAnnounced, 0);
  EXPECT_FALSE(EchoSystem::Exists(Tic()));

  // Without the switch nothing is announced.
  SetUp();
  echoes[0].SetEchoFlags(echoes[0].EchoFlags() | EchoRecord::kAnnounce);
  // Without kSwAnn no announcement is tried, even with a missing template.
  echoes[0].SetAnnounceParam("C:\\NOSUCH.TPL");
  EXPECT_EQ(Run(), 1);
  EXPECT_FALSE(sys->Logged("Announcement"));
}

// An export that fails keeps the TIC and its file, so the next run sends
// the file to the downlinks; the import is not taken for a duplicate then.
TEST_F(FileEchoTest, FailedExportKeepsTheTicForTheNextRun) {
  // The scan is built by hand instead of through Run, so that ctx.outbound can be left null.
  sys->WriteRecords(areas);
  sys->WriteRecords(echoes);
  sys->WriteRecords(nodes);
  sys->Finish();
  FindBadFilesArea(sys->ctx);
  std::string text;
  for (const std::string& l : tic_lines) text += l + "\r\n";
  EchoSystem::Write(Tic(), text);
  EchoSystem::Write(File(), kContent);
  // No outbound queue: nothing can be sent.
  sys->ctx.outbound = nullptr;
  // The file is imported, but the TIC and file stay and no history is written. KVTICIN.DAT keeps
  // the pair "FOO.TIC FOO.ZIP" so the next run can recognise the import as its own.
  EXPECT_EQ(ProcessInboundTics(sys->ctx), 0);
  EXPECT_TRUE(sys->Logged("Strike!   : Failed to Export FOO.ZIP"));
  EXPECT_TRUE(sys->Logged("Kept      : C:\\IN\\FOO.TIC for the downlinks it did not reach"));
  EXPECT_TRUE(EchoSystem::Exists(Imported()));
  EXPECT_TRUE(EchoSystem::Exists(Tic()));
  EXPECT_TRUE(EchoSystem::Exists(File()));
  EXPECT_TRUE(History().empty());
  EXPECT_NE(EchoSystem::Read(sys->P("KVTICIN.DAT")).find("FOO.TIC FOO.ZIP"), std::string::npos);

  outbound = std::make_unique<BTTic>(sys->ctx);
  sys->ctx.outbound = outbound.get();
  // The second run finds FOO.ZIP already in UTILS through that record. It resumes instead of
  // treating the file as a duplicate, exports it, and then removes KVTICIN.DAT.
  EXPECT_EQ(ProcessInboundTics(sys->ctx), 1);
  EXPECT_TRUE(sys->Logged("Resumed   : FOO.ZIP already in UTILS"));
  EXPECT_FALSE(sys->Logged("Duplicate"));
  EXPECT_EQ(outbound->Count(), 2u);  // 1:100/3 and 1:100/4
  EXPECT_FALSE(EchoSystem::Exists(Tic()));
  EXPECT_FALSE(EchoSystem::Exists(File()));
  EXPECT_EQ(History().size(), 1u);
  EXPECT_FALSE(EchoSystem::Exists(sys->P("KVTICIN.DAT")));
}

TEST_F(FileEchoTest, RunFrameCleansTheOutboundAndPacksTheQueue) {
  // SENT.ZIP sits in the pass-through directory with no queue entry naming it, so the cleanup
  // removes it.
  EchoSystem::Write(sys->C("OUT/SENT.ZIP"), "sent long ago, no attach names it");
  sys->WriteRecords(areas);
  sys->WriteRecords(echoes);
  sys->WriteRecords(nodes);
  sys->Finish();
  FindBadFilesArea(sys->ctx);
  std::string text;
  for (const std::string& l : tic_lines) text += l + "\r\n";
  EchoSystem::Write(Tic(), text);
  EchoSystem::Write(File(), kContent);
  outbound = std::make_unique<BTTic>(sys->ctx);
  sys->ctx.outbound = outbound.get();
  // At the end FileEcho turns the two queued exports into attach messages in NETMAIL, one for each
  // downlink, and empties the queue.
  FileEcho(sys->ctx);
  EXPECT_FALSE(EchoSystem::Exists(sys->C("OUT/SENT.ZIP")));
  EXPECT_TRUE(EchoSystem::Exists(Forward()));
  // The queue became attach messages at the end.
  EXPECT_EQ(outbound->Count(), 0u);
  int msgs = 0;
  for (const auto& e : std::filesystem::directory_iterator(sys->C("NETMAIL"))) {
    msgs += e.path().extension() == ".MSG";
  }
  EXPECT_EQ(msgs, 2);
  // This line reaches the StringOut even with quiet on.
  EXPECT_NE(sys->out.text.find("End of File Echo Operations\n"), std::string::npos);

  // Without the outbound object only the fatal line is written.
  SetUp();
  // SetUp does not set ctx.outbound on the new context, so FileEcho stops with the fatal line.
  sys->Finish();
  FileEcho(sys->ctx);
  EXPECT_TRUE(sys->Logged("Fatal!    : Cannot Run TICS Operation, Tic Failure!"));
}

TEST_F(FileEchoTest, RunFrameCleanupKeepsTheFilesOfEntriesStillQueued) {
  // An entry an earlier run saved for a node that still cannot be packed
  // for (TicMode 0): no attach message names its file and TIC.
  NodeRecord broken = MakeNode("1:100/7", "PW7");
  // TicMode 0 keeps the saved entry from being packed, so it stays queued and its files must
  // survive the cleanup.
  broken.SetTicMode(0);
  nodes.push_back(broken);
  sys->WriteRecords(areas);
  sys->WriteRecords(echoes);
  sys->WriteRecords(nodes);
  sys->Finish();
  FindBadFilesArea(sys->ctx);
  EchoSystem::Write(sys->C("OUT/WAIT.ZIP"), "waiting for 1:100/7");
  EchoSystem::Write(sys->C("OUT/KV000777.TIC"), "Area UTILS\r\nFile WAIT.ZIP\r\n");
  EchoSystem::Write(sys->C("OUT/SENT.ZIP"), "sent long ago, no attach names it");
  {
    // The inner scope destroys this queue before the run's own BTTic is made. SavePending writes
    // the queue file into the program directory.
    BTTic earlier(sys->ctx);
    earlier.AddEntry(TType{"WAIT.ZIP", "1:100/1", "KV000777.TIC", "1:100/7", 1});
    earlier.SavePending();
  }
  const std::string queue_file = sys->ctx.ProgramFile(BTTic::kQueueFile);
  ASSERT_TRUE(EchoSystem::Exists(queue_file));

  outbound = std::make_unique<BTTic>(sys->ctx);
  sys->ctx.outbound = outbound.get();
  FileEcho(sys->ctx);
  EXPECT_FALSE(EchoSystem::Exists(sys->C("OUT/SENT.ZIP")));
  EXPECT_EQ(EchoSystem::Read(sys->C("OUT/WAIT.ZIP")), "waiting for 1:100/7");
  EXPECT_TRUE(EchoSystem::Exists(sys->C("OUT/KV000777.TIC")));
  EXPECT_TRUE(EchoSystem::Exists(queue_file));
  EXPECT_FALSE(sys->Logged("no cleanup this run"));

  // A queue file that cannot be read: nothing is cleaned up.
  EchoSystem::Write(sys->C("OUT/SENT2.ZIP"), "sent long ago too");
  // The queue file cannot be opened at all, so the cleanup is skipped and SENT2.ZIP stays.
  sys->env.FailOpen(queue_file);
  outbound = std::make_unique<BTTic>(sys->ctx);
  sys->ctx.outbound = outbound.get();
  FileEcho(sys->ctx);
  EXPECT_TRUE(sys->Logged("Outbound  : KVTICOUT.DAT cannot be read, no cleanup this run"));
  EXPECT_TRUE(EchoSystem::Exists(sys->C("OUT/SENT2.ZIP")));
  EXPECT_TRUE(EchoSystem::Exists(sys->C("OUT/WAIT.ZIP")));
}

// Where the TIC and the received file are after a refused TIC.
enum class Where { kStays, kBadFiles, kGone };

struct Refusal {
  const char* name;
  std::function<void(FileEchoTest&)> setup;
  std::vector<std::string> log;
  Where tic;
  Where file;
  // With with_file false the file is never written, so its location is not checked. tic_age is
  // passed to Run.
  bool with_file = true;
  int64_t tic_age = 3600;
};

class FailureTable : public FileEchoTest {};

TEST_F(FailureTable, EveryRefusalLogsAndLeavesTicAndFileWhereTheyBelong) {
  // The rows with 49 hours show that an old TIC is moved or deleted where a one-hour-old one
  // stays.
  const int64_t kOld = 49 * 3600;
  // The rows that also switch on bad files call this lambda, capturing it by reference.
  auto bad_files = [](FileEchoTest& t) { t.sys->ctx.sys.SetUseBadFilesArea('Y'); };
  const std::vector<Refusal> rows = {
      {"file not arrived", [](FileEchoTest&) {}, {"Not Found : FOO.ZIP"}, Where::kStays,
       Where::kGone, false},
      {"file not arrived, old TIC, bad files", bad_files,
       {"Not Found : FOO.ZIP", "Moved     : C:\\IN\\FOO.TIC to BAD_FILES Area"},
       Where::kBadFiles, Where::kGone, false, kOld},
      {"file not arrived, old TIC, echo deletes TICs", [](FileEchoTest&) {},
       {"Not Found : FOO.ZIP"}, Where::kGone, Where::kGone, false, kOld},
      {"file not arrived, old TIC, unknown echo", [](FileEchoTest& t) { t.Line("Area", "NOPE"); },
       {"Not Found : FOO.ZIP"}, Where::kStays, Where::kGone, false, kOld},
      {"TIC unreadable", [](FileEchoTest& t) { t.sys->env.FailOpen(t.Tic()); }, {},
       Where::kStays, Where::kStays},
      {"drive low on space",
       [](FileEchoTest& t) { t.sys->ctx.sys.SetMinFreeSpaceK(2000000000); },
       {"Error     : C Drive is low on space, skipping!", "Skipped   : FOO.ZIP"},
       Where::kStays, Where::kStays},
      {"not to us", [](FileEchoTest& t) { t.Line("To", "3:3/3"); },
       {"Error     : C:\\IN\\FOO.TIC is not to us, continuing"}, Where::kStays, Where::kStays},
      {"wrong password", [](FileEchoTest& t) { t.Line("Pw", "WRONGPW"); },
       {"Violation!: Bad Password - 1:100/2 - ********"}, Where::kStays, Where::kStays},
      {"wrong password, bad files",
       [&](FileEchoTest& t) {
         t.Line("Pw", "WRONGPW");
         bad_files(t);
       },
       {"Violation!: Bad Password - 1:100/2 - ********",
        "Moved     : C:\\IN\\FOO.ZIP to BAD_FILES Area",
        "Moved     : C:\\IN\\FOO.TIC to BAD_FILES Area"},
       Where::kBadFiles, Where::kBadFiles},
      {"unknown sender, node add off", [](FileEchoTest& t) { t.Line("From", "1:100/9"); },
       {"Player trying to sneak into game(Node Add Off) :1:100/9"}, Where::kStays,
       Where::kStays},
      {"unknown sender, node add off, bad files",
       [&](FileEchoTest& t) {
         t.Line("From", "1:100/9");
         bad_files(t);
       },
       {"Player trying to sneak into game(Node Add Off) :1:100/9"}, Where::kBadFiles,
       Where::kBadFiles},
      {"unknown sender without a full address",
       [](FileEchoTest& t) {
         // With node adding on, a From line without a node number is still refused.
         t.sys->ctx.sys.SetSystemFlags(SystemRecord::kFlagAddUnknownNodes);
         t.Line("From", "1:100");
       },
       {"Error     : 1:100 is not a full node address, not added"}, Where::kStays,
       Where::kStays},
      {"unknown echo, creation refused", [](FileEchoTest& t) { t.Line("Area", "NEWECHO"); },
       {"This Node is not Set Up for Auto Area Add : 1:100/2",
        "Error     : Failed to Create Area for FOO.ZIP : NEWECHO"},
       Where::kStays, Where::kStays},
      {"sender may not send",
       [](FileEchoTest& t) {
         // 1:100/3 is a known node giving its own password, but it has no may-send flag on UTILS.
         t.Line("From", "1:100/3");
         t.Line("Pw", "PW3");
       },
       {"Violation : 1:100/3 is not authorized to echo into this area!",
        "Area,File : UTILS, FOO.ZIP"},
       Where::kStays, Where::kStays},
      {"sender may not send, bad files",
       [&](FileEchoTest& t) {
         t.Line("From", "1:100/3");
         t.Line("Pw", "PW3");
         bad_files(t);
       },
       {"Violation : 1:100/3 is not authorized to echo into this area!"}, Where::kBadFiles,
       Where::kBadFiles},
      {"no Area line", [](FileEchoTest& t) { t.Drop("Area"); },
       {"Violation : 1:100/2 is not authorized to echo into this area!"}, Where::kStays,
       Where::kStays},
      {"CRC mismatch", [](FileEchoTest& t) { t.Line("CRC", "12345678"); },
       {"Error     : No match - CRC - FOO.ZIP"}, Where::kStays, Where::kStays},
      {"CRC mismatch, old TIC, bad files",
       [&](FileEchoTest& t) {
         // With bad files on, an old TIC with a CRC mismatch moves both the TIC and the file; the
         // plain row's one-hour-old TIC stays.
         t.Line("CRC", "12345678");
         bad_files(t);
       },
       {"Error     : No match - CRC - FOO.ZIP"}, Where::kBadFiles, Where::kBadFiles, true, kOld},
      {"file in the trash can",
       [](FileEchoTest& t) { EchoSystem::Write(t.sys->C("TRASH.LST"), "%junk\r\n.zip\r\n"); },
       {"Trash     : C:\\IN\\FOO.ZIP found in TrashCan File, No Import!",
        "Held      : FOO.ZIP not imported, not forwarded"},
       Where::kStays, Where::kStays},
      {"inactive area",
       [](FileEchoTest& t) { t.areas[1].SetAreaFlags(AreaRecord::kReadOnly); },
       {"Error!    : Cannot import into inactive area: UTILS",
        "Held      : FOO.ZIP not imported, not forwarded"},
       Where::kStays, Where::kStays},
      {"echo names no area", [](FileEchoTest& t) { t.echoes[0].SetEchoArea("GONE"); },
       {"Held      : FOO.ZIP not imported, not forwarded"}, Where::kStays, Where::kStays},
      {"duplicate",
       [](FileEchoTest& t) { t.dupe = true; },
       {"Duplicate : FOO.ZIP , strike three!", "Deleted      : C:\\IN\\FOO.ZIP",
        "Held      : FOO.ZIP not imported, not forwarded"},
       Where::kGone, Where::kGone},
      {"duplicate, bad files",
       [&](FileEchoTest& t) {
         // The loop sees dupe set and writes KVDUPE.DAT before Run.
         t.dupe = true;
         bad_files(t);
       },
       {"Duplicate : FOO.ZIP , strike three!", "Moved     : FOO.ZIP to BAD_FILES",
        "Held      : FOO.ZIP not imported, not forwarded"},
       Where::kBadFiles, Where::kBadFiles},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh system. SetUp leaves dupe as it was, so it is cleared before
    // the row's setup runs.
    SetUp();
    dupe = false;
    row.setup(*this);
    if (dupe) {
      // The file is known in the area already.
      uint32_t crc = Crc32(file_content);
      std::string rec(8, '\0');
      for (int i = 0; i < 4; ++i) rec[i] = static_cast<char>(crc >> (8 * i));
      uint32_t key = AreaKey("UTILS");
      for (int i = 0; i < 4; ++i) rec[4 + i] = static_cast<char>(key >> (8 * i));
      EchoSystem::Write(sys->P("KVDUPE.DAT"), rec);
    }
    // The raw UTILS record is taken after the row's setup. Comparing it with the first record in
    // FECHO.DAT shows that no counter was saved.
    const std::string echoes_before =
        std::string(reinterpret_cast<const char*>(echoes[0].raw.data()), EchoRecord::kSize);
    EXPECT_EQ(Run(row.with_file, row.tic_age), 0);
    for (const std::string& l : row.log) EXPECT_TRUE(sys->Logged(l)) << l;
    // Checks that the item is in exactly one of its two places, or in neither for kGone.
    auto where = [&](const std::string& in, const std::string& bad, Where w) {
      EXPECT_EQ(EchoSystem::Exists(in), w == Where::kStays) << in;
      EXPECT_EQ(EchoSystem::Exists(bad), w == Where::kBadFiles) << bad;
    };
    where(Tic(), sys->C("BAD/FOO.TIC"), row.tic);
    if (row.with_file) where(File(), sys->C("BAD/FOO.ZIP"), row.file);
    // Nothing forwarded, imported, recorded.
    EXPECT_FALSE(EchoSystem::Exists(Forward()));
    EXPECT_FALSE(EchoSystem::Exists(Imported()));
    EXPECT_TRUE(History().empty());
    EXPECT_EQ(outbound->Count(), 0u);
    EXPECT_EQ(EchoSystem::Read(sys->P("FECHO.DAT")).substr(0, EchoRecord::kSize), echoes_before);
    // A refused password never shows in the log in plain text.
    EXPECT_EQ(sys->LogText().find("WRONGPW"), std::string::npos);
  }
}

}  // namespace
}  // namespace kv
