// The outbound queue with real archivers (the DOS front-ends over zip):
// attach subjects split at 71 characters, per-node archive names, archives
// still waiting, the size limit, and entries that wait in KVTICOUT.DAT.
// Then the packer answered by a child-program double: its exact command
// lines, and what a failing or killed packer leaves for the next run.
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmail/control_lines.h"
#include "outbound_fixture.h"
#include "records/fido_node.h"
#include "tic/outbound_queue.h"

namespace kv {
namespace {

using testing::OutboundTest;

class OutboundQueueTest : public OutboundTest {
 protected:
  void SetUp() override {
    OutboundTest::SetUp();
    // Each test starts with a queue built from the fixture's run context. It shares stamper_ with
    // every later queue made by NextRun, so all runs in a test stamp through one object.
    queue_ = std::make_unique<BTTic>(ctx_, &stamper_);
  }
  // Entry n: FILE000n.ZIP and its TIC KV00000n.TIC in C:\HOLD, for dest.
  void Add(BTTic& q, int n, const std::string& dest, size_t size = 100, uint16_t kill = 1) {
    // Names follow n directly, so n must stay a single digit to keep the 8.3 form. For example,
    // n=3 gives FILE0003.ZIP and KV000003.TIC.
    std::string file = "FILE000" + std::to_string(n) + ".ZIP";
    std::string tic = "KV00000" + std::to_string(n) + ".TIC";
    // The body is size copies of 'a'+n, so every entry's file has distinct content and a size the
    // tests can control (60000 bytes in the size-limit tests).
    Touch("c/HOLD/" + file, std::string(size, static_cast<char>('a' + n)));
    Touch("c/HOLD/" + tic, "Area TEST\r\nFile " + file + "\r\n");
    // The entry names the file and its TIC by bare name, with our own address as origin. kill is
    // passed through so a test can queue an entry without kill/sent.
    q.AddEntry(TType{file, "2:200/10", tic, dest, kill});
  }
  // A new outbound object, as the next run has.
  std::unique_ptr<BTTic> NextRun() { return std::make_unique<BTTic>(ctx_, &stamper_); }
  // An attach message of some earlier pack, naming path for dest.
  void PendingAttach(const std::string& path, const std::string& dest) {
    // Writes an attach message for path, as an earlier pack would have left it in C:\NETMAIL. This
    // lets a test mark an existing archive name as already taken by some node.
    FidoNetMsg msg(ctx_, &stamper_);
    msg.SetSubject(path);
    ASSERT_TRUE(msg.WriteAttachMessage("2:200/10", dest, 1, 0, false));
  }
  static bool HasControl(const StoredMessage& m, const std::string& text) {
    for (const std::string& l : m.control_lines) {
      // Control lines are kept with their leading 0x01 byte, so the byte is added to the text
      // before the comparison.
      if (l == "\x01" + text) return true;
    }
    return false;
  }

  MsgIdStamper stamper_;
  std::unique_ptr<BTTic> queue_;
};

// The expected names use eight hex digits: two for the zone difference, three for the net
// difference and three for the node difference, each being ours minus dest, truncated. For
// example, 3:4000/300 to 1:1/1 gives zone 2 = 02, net 3999 = F9F and node 299 = 12B.
TEST_F(OutboundQueueTest, ArchiveNamesKeepTheLowDigitsOfEachDifference) {
  struct Case {
    const char* ours;
    const char* dest;
    const char* name;
  } cases[] = {
      {"2:200/10", "2:200/20", "00000FF6"},   // node above ours: -10 is FFF6
      {"2:200/10", "2:200/5", "00000005"},
      {"2:200/10", "2:200/10.3", "00000000"},  // points do not count
      {"2:200/10", "2:201/10", "00FFF000"},
      {"1:100/1", "2:300/1", "FFF38000"},      // zone -1, net -200
      {"3:4000/300", "1:1/1", "02F9F12B"},     // 2, 3999, 299
      {"2:200/10", "2:200/11", "00000FFF"},
      {"2:200/10", "2:200/12", "00000FFE"},    // not the same name as /11
  };
  for (const Case& c : cases) {
    // A difference of -1 keeps only its low digits, so 200-201 puts FFF in the net field. That
    // gives 00FFF000.
    EXPECT_EQ(BTTic::ArchiveBaseName(FidoNode(c.ours), FidoNode(c.dest)), c.name)
        << c.ours << " -> " << c.dest;
  }
}

TEST_F(OutboundQueueTest, FilesAndTicsSubjectsAreSplitAt71Characters) {
  // A crash flavour, so the attribute checked below includes the crash bit.
  WriteNodes({Node("2:200/20", NodeRecord::kFilesAndTics, "ZIP", NodeRecord::kCrash)});
  for (int n = 1; n <= 3; ++n) Add(*queue_, n, "2:200/20");
  // Each path here is 20 characters long. Three paths and two spaces make 62, while a fourth would
  // make 83, which is over 71. So the six paths split into two subjects of three each.
  queue_->Pack();

  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 2u);
  // File and TIC of entry 2 fall into different messages, so a pair is not kept together across
  // the split.
  EXPECT_EQ(m[0].header.Subject(),
            "C:\\HOLD\\FILE0001.ZIP C:\\HOLD\\KV000001.TIC C:\\HOLD\\FILE0002.ZIP");
  EXPECT_EQ(m[1].header.Subject(),
            "C:\\HOLD\\KV000002.TIC C:\\HOLD\\FILE0003.ZIP C:\\HOLD\\KV000003.TIC");
  for (const StoredMessage& msg : m) {
    EXPECT_EQ(msg.header.ToUser(), "Bob Downlink");
    EXPECT_EQ(msg.header.FromUser(), "Kestova v1.0");
    EXPECT_EQ(msg.header.Attribute(), 0x0193);  // private, crash, attach, kill/sent, local
    EXPECT_EQ(msg.header.DestNode(), 20);
    EXPECT_EQ(msg.header.OrigNode(), 10);
    EXPECT_TRUE(HasControl(msg, "FLAGS FIL"));
    EXPECT_TRUE(HasControl(msg, "INTL 2:200/20 2:200/10"));
  }
  EXPECT_TRUE(Logged("Outbound  : Preparing Outbound Mail & Archives"));
  EXPECT_TRUE(Logged("Processing: 3 Outbound Entries"));
  EXPECT_TRUE(Logged('-', "OutBound  : FILE0002.ZIP to 2:200/20"));
  // Pack empties the in-memory queue after it handles the entries.
  EXPECT_EQ(queue_->Count(), 0u);
  // TICs sent by netmail stay for the mailer.
  EXPECT_TRUE(Exists("c/HOLD/KV000001.TIC"));

  // Many entries: every path goes out once, in order, in subjects of at
  // most 71 characters.
  for (int n = 1; n <= 9; ++n) Add(*queue_, n, "2:200/20");
  // Messages are listed in number order, so the two from the first pack come first. The loop below
  // skips them.
  queue_->Pack();
  std::string all;
  size_t count = 0;
  for (const StoredMessage& msg : Messages()) {
    if (count++ < 2) continue;
    // Each subject of the nine-entry pack is checked for the limit. Joined with single spaces, all
    // the subjects must give every path once, in queue order.
    EXPECT_LE(msg.header.Subject().size(), 71u);
    all += (all.empty() ? "" : " ") + msg.header.Subject();
  }
  std::string want;
  for (int n = 1; n <= 9; ++n) {
    want += (want.empty() ? "" : " ") + std::string("C:\\HOLD\\FILE000") + std::to_string(n) +
            ".ZIP C:\\HOLD\\KV00000" + std::to_string(n) + ".TIC";
  }
  EXPECT_EQ(all, want);
}

// One case per TicMode sends one entry to 2:200/20 with the default ZIP archiver. Its archive name
// is 00000FF6, because 10-20=-10 keeps FF6 in the node field.
TEST_F(OutboundQueueTest, EachTicModeSendsFilesAndTicsItsWay) {
  struct Case {
    int mode;
    const char* subject;
    std::vector<std::string> members;  // of 00000FF6.ZAC; empty: no archive
    bool tic_kept;
  } cases[] = {
      {NodeRecord::kFilesOnly, "C:\\HOLD\\FILE0001.ZIP", {}, true},
      {NodeRecord::kPackTics, "C:\\HOLD\\FILE0001.ZIP C:\\HOLD\\00000FF6.ZAC", {"KV000001.TIC"},
       false},
      {NodeRecord::kFilesAndTics, "C:\\HOLD\\FILE0001.ZIP C:\\HOLD\\KV000001.TIC", {}, true},
      {NodeRecord::kPackFilesOnly, "C:\\HOLD\\00000FF6.ZAC", {"FILE0001.ZIP"}, true},
      {NodeRecord::kPackBoth, "C:\\HOLD\\00000FF6.ZAC", {"FILE0001.ZIP", "KV000001.TIC"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TicMode " + std::to_string(c.mode));
    // HOLD, NETMAIL and the log are rebuilt for each case. The queue is reused, which works
    // because Pack leaves it empty.
    std::filesystem::remove_all(P("c/HOLD"));
    std::filesystem::remove_all(P("c/NETMAIL"));
    std::filesystem::remove(P("KV.LOG"));
    Mkdir("c/HOLD");
    Mkdir("c/NETMAIL");
    WriteNodes({Node("2:200/20", c.mode)});
    Add(*queue_, 1, "2:200/20");
    queue_->Pack();

    std::vector<StoredMessage> m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].header.Subject(), c.subject);
    // In the modes that do not pack, no archive is expected, so the listing must come back empty.
    EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZAC"), c.members);
    // A TIC that went into an archive is removed. One sent loose by netmail, or not sent at all,
    // stays in HOLD.
    EXPECT_EQ(Exists("c/HOLD/KV000001.TIC"), c.tic_kept);
    EXPECT_TRUE(Exists("c/HOLD/FILE0001.ZIP"));  // received files are never deleted here
    if (!c.members.empty()) {
      EXPECT_TRUE(Logged("Compressed: C:\\HOLD\\00000FF6.ZAC for 2:200/20"));
      std::string list;
      for (const std::string& name : c.members) list += "C:\\HOLD\\" + name + "\r\n";
      // After a real pack, KVTEMP.BAK holds the DOS paths that were packed, one per line with
      // CRLF, in the order of the members table.
      EXPECT_EQ(Read("KVTEMP.BAK"), list);
    }
  }
}

// The second run finds 00000FF6.ZAC still attached to this node by 1.MSG. It adds to that archive
// instead of starting ZBC and writes no second attach.
TEST_F(OutboundQueueTest, PackBothArchiveStillWaitingIsUpdated) {
  WriteNodes({Node("2:200/20", NodeRecord::kPackBoth)});
  Add(*queue_, 1, "2:200/20");
  queue_->Pack();
  ASSERT_EQ(Messages().size(), 1u);

  // Next run: the mailer has not picked the archive up yet.
  auto next = NextRun();
  Add(*next, 2, "2:200/20");
  next->Pack();
  // The '-' mark and "Updating" tell this apart from a fresh "Compressed" line.
  EXPECT_TRUE(Logged('-', "Updating  : C:\\HOLD\\00000FF6.ZAC for 2:200/20"));
  EXPECT_EQ(Messages().size(), 1u);  // the waiting attach sends it
  EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZAC"),
            (std::vector<std::string>{"FILE0001.ZIP", "FILE0002.ZIP", "KV000001.TIC",
                                      "KV000002.TIC"}));
  EXPECT_FALSE(Exists("c/HOLD/00000FF6.ZBC"));
  EXPECT_FALSE(Exists("c/HOLD/KV000002.TIC"));
  EXPECT_TRUE(Logged("Cleaning  : Up original Tic Files"));
}

// The archive is still there but nothing attaches it any more. The update must then write a new
// attach, which takes the freed number and is the only message.
TEST_F(OutboundQueueTest, WaitingArchiveWithoutAnAttachIsAttachedAgain) {
  WriteNodes({Node("2:200/20", NodeRecord::kPackBoth)});
  Add(*queue_, 1, "2:200/20");
  queue_->Pack();
  // Its attach message is gone, the archive is not.
  std::filesystem::remove(P("c/NETMAIL/1.MSG"));

  auto next = NextRun();
  Add(*next, 2, "2:200/20");
  next->Pack();
  EXPECT_TRUE(Logged('-', "Updating  : C:\\HOLD\\00000FF6.ZAC for 2:200/20"));
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\00000FF6.ZAC");
}

TEST_F(OutboundQueueTest, ArchiveAttachedForAnotherNodeIsNeverAddedTo) {
  // Two points of one node share the archive name 00000FF6.
  WriteNodes({Node("2:200/20.1", NodeRecord::kPackBoth), Node("2:200/20.2", NodeRecord::kPackBoth)});
  Add(*queue_, 1, "2:200/20.1");
  Add(*queue_, 2, "2:200/20.2");
  queue_->Pack();

  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\00000FF6.ZAC");
  EXPECT_EQ(m[0].header.DestPoint(), 1);
  EXPECT_EQ(m[1].header.Subject(), "C:\\HOLD\\00000FF6.ZBC");
  EXPECT_EQ(m[1].header.DestPoint(), 2);
  EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZAC"),
            (std::vector<std::string>{"FILE0001.ZIP", "KV000001.TIC"}));
  EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZBC"),
            (std::vector<std::string>{"FILE0002.ZIP", "KV000002.TIC"}));
}

// With 60000-byte files and a limit of 100K, the first archive, ZAC, takes two files. The third
// goes to the next letter, ZBC, and a single attach names both archives.
TEST_F(OutboundQueueTest, MaxArchiveKSplitsIntoTwoArchives) {
  NodeRecord n = Node("2:200/20", NodeRecord::kPackFilesOnly);
  n.SetMaxArchiveK(100);
  WriteNodes({n});
  for (int i = 1; i <= 3; ++i) Add(*queue_, i, "2:200/20", 60000);
  queue_->Pack();

  EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZAC"),
            (std::vector<std::string>{"FILE0001.ZIP", "FILE0002.ZIP"}));
  EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZBC"), (std::vector<std::string>{"FILE0003.ZIP"}));
  // The first archive of a split is logged with a '-' mark and "to". The last is logged as a plain
  // "Compressed" line.
  EXPECT_TRUE(Logged('-', "Compressed: to C:\\HOLD\\00000FF6.ZAC for 2:200/20"));
  EXPECT_TRUE(Logged("Compressed: C:\\HOLD\\00000FF6.ZBC for 2:200/20"));
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\00000FF6.ZAC C:\\HOLD\\00000FF6.ZBC");
}

// An entry addressed to the alt address finds the node record by that address. The archive name
// and attach use 2:200/5 (10-5 gives 00000005), while the log names the node's main address.
TEST_F(OutboundQueueTest, AltAddressEntriesGoToTheAltAddress) {
  NodeRecord n = Node("2:200/30", NodeRecord::kPackBoth);
  n.SetAltAddress("2:200/5");
  WriteNodes({n});
  Add(*queue_, 1, "2:200/5");
  queue_->Pack();

  EXPECT_EQ(ZipMembers("c/HOLD/00000005.ZAC"),
            (std::vector<std::string>{"FILE0001.ZIP", "KV000001.TIC"}));
  EXPECT_TRUE(Logged("Compressed: C:\\HOLD\\00000005.ZAC for 2:200/30"));
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.DestNode(), 5);
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\00000005.ZAC");
}

// The real unzip fails on the junk file at the node's archive name. The whole entry is then saved:
// the file is not sent loose, because it goes together with its TIC.
TEST_F(OutboundQueueTest, FailingArchiverKeepsEntriesForTheNextRun) {
  WriteNodes({Node("2:200/20", NodeRecord::kPackTics)});
  // What lies under the node's archive name is no archive: the archiver fails.
  Touch("c/HOLD/00000FF6.ZAC", "not an archive");
  Add(*queue_, 1, "2:200/20");
  queue_->Pack();

  EXPECT_TRUE(Logged('!', "Error     : Executing Tic Packing...!"));
  EXPECT_TRUE(Logged('!', "Saved     : 1 Outbound Entries for 2:200/20 in KVTICOUT.DAT"));
  EXPECT_TRUE(Messages().empty());  // not even the file: it goes with its TIC
  EXPECT_TRUE(Exists("c/HOLD/KV000001.TIC"));
  std::string saved = Read("KVTICOUT.DAT");
  // A saved entry takes 72 bytes. Its first 13 bytes hold the file name with a NUL after it.
  ASSERT_EQ(saved.size(), 72u);
  EXPECT_EQ(saved.substr(0, 13), std::string("FILE0001.ZIP\0", 13));

  // Still failing: the entry stays once, not twice.
  auto second = NextRun();
  // PackSavedQueue returns true because a saved file existed, even though the pack failed again.
  // The rewrite must replace the old entry, not add to it.
  EXPECT_TRUE(second->PackSavedQueue());
  EXPECT_EQ(Read("KVTICOUT.DAT").size(), 72u);
  EXPECT_TRUE(Messages().empty());

  // The sysop removes the broken file; the next run sends the entry first.
  std::filesystem::remove(P("c/HOLD/00000FF6.ZAC"));
  // Entry 2 is queued before PackSavedQueue runs. The subject below still lists FILE0001 first, so
  // saved entries go ahead of new ones.
  auto third = NextRun();
  Add(*third, 2, "2:200/20");
  EXPECT_TRUE(third->PackSavedQueue());
  EXPECT_TRUE(Logged("Outbound  : 1 Saved Outbound Entries from KVTICOUT.DAT"));
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.Subject(),
            "C:\\HOLD\\FILE0001.ZIP C:\\HOLD\\FILE0002.ZIP C:\\HOLD\\00000FF6.ZAC");
  EXPECT_EQ(ZipMembers("c/HOLD/00000FF6.ZAC"),
            (std::vector<std::string>{"KV000001.TIC", "KV000002.TIC"}));
  // Once everything is sent, the queue file is removed rather than left empty.
  EXPECT_FALSE(Exists("KVTICOUT.DAT"));
  EXPECT_FALSE(Exists("c/HOLD/KV000001.TIC"));
  EXPECT_EQ(third->Count(), 0u);

  auto fourth = NextRun();
  // With no KVTICOUT.DAT, PackSavedQueue reports false.
  EXPECT_FALSE(fourth->PackSavedQueue());  // nothing waits any more
}

TEST_F(OutboundQueueTest, SavedEntriesNameTheFilesThatWaitWithoutAnAttach) {
  // The vector starts with junk to show that SavedEntries replaces its contents instead of
  // appending to them.
  std::vector<std::string> names{"stale"};
  EXPECT_TRUE(queue_->SavedEntries(&names));  // no KVTICOUT.DAT: nothing waits
  EXPECT_TRUE(names.empty());

  // Node 2:200/20 cannot be packed for (TicMode 0); 2:200/30 can.
  WriteNodes({Node("2:200/20", 0), Node("2:200/30", NodeRecord::kFilesOnly)});
  Add(*queue_, 1, "2:200/20");
  Add(*queue_, 2, "2:200/30");
  Add(*queue_, 3, "2:200/20");
  queue_->Pack();
  const std::vector<std::string> waiting{"FILE0001.ZIP", "KV000001.TIC", "FILE0003.ZIP",
                                         "KV000003.TIC"};
  ASSERT_TRUE(queue_->SavedEntries(&names));
  EXPECT_EQ(names, waiting);

  // The next run reads them from the file, and after its pack still names
  // those that could not go.
  auto next = NextRun();
  ASSERT_TRUE(next->SavedEntries(&names));
  EXPECT_EQ(names, waiting);
  // PackSavedQueue retries the saved entries. The node still cannot take them, so the same two
  // entries are saved again, unchanged.
  EXPECT_TRUE(next->PackSavedQueue());
  ASSERT_TRUE(next->SavedEntries(&names));
  EXPECT_EQ(names, waiting);

  // Once they are packed, nothing waits.
  WriteNodes({Node("2:200/20", NodeRecord::kFilesOnly)});
  auto fixed = NextRun();
  EXPECT_TRUE(fixed->PackSavedQueue());
  ASSERT_TRUE(fixed->SavedEntries(&names));
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(Exists("KVTICOUT.DAT"));

  // A queue file that cannot be read: which files wait is unknown.
  Touch("KVTICOUT.DAT", Read("NODES.DAT").substr(0, 72));
  env_.FailOpen(P("KVTICOUT.DAT"));
  auto blind = NextRun();
  // If the file cannot be opened, SavedEntries returns false rather than an empty list.
  EXPECT_FALSE(blind->SavedEntries(&names));
}

TEST_F(OutboundQueueTest, EntriesSavedBesideAnUnreadableQueueFileKeepItsEntries) {
  WriteNodes({Node("2:200/20", 0)});  // cannot be packed for
  Add(*queue_, 1, "2:200/20");
  queue_->Pack();
  const std::string first = Read("KVTICOUT.DAT");
  ASSERT_EQ(first.size(), 72u);

  // The file cannot be read, but written to.
  env_.FailOpen(P("KVTICOUT.DAT"), FaultEnv::Mode(OpenMode::kRead));
  auto next = NextRun();
  EXPECT_TRUE(next->PackSavedQueue());
  // The read error is logged with the path and the injected message. The run goes on and
  // PackSavedQueue still returns true.
  EXPECT_TRUE(Logged('!', "Error     : Cannot read KVTICOUT.DAT: " + P("KVTICOUT.DAT") +
                              ": injected"));
  std::vector<std::string> names;
  EXPECT_FALSE(next->SavedEntries(&names));
  Add(*next, 2, "2:200/20");
  next->Pack();
  Add(*next, 3, "2:200/20");
  // SavePending writes the still-queued entry 3 without packing it. Entry 2 was saved by the Pack
  // above, because the node's TicMode is 0.
  next->SavePending();

  // The entry it held is still there; the new ones follow it.
  env_.ClearFaults();
  const std::string now = Read("KVTICOUT.DAT");
  ASSERT_EQ(now.size(), 3 * 72u);
  // Neither write may replace the file whose old entries could not be read. The first record must
  // stay byte for byte, with the new ones after it.
  EXPECT_EQ(now.substr(0, 72), first);
  auto readable = NextRun();
  ASSERT_TRUE(readable->SavedEntries(&names));
  EXPECT_EQ(names, (std::vector<std::string>{"FILE0001.ZIP", "KV000001.TIC", "FILE0002.ZIP",
                                             "KV000002.TIC", "FILE0003.ZIP", "KV000003.TIC"}));
}

// Each case starts from a fresh queue, log, NODES.DAT and KVTICOUT.DAT. Every case logs a '!' line
// and sends no netmail, and only the unknown-node case drops the entry instead of saving it.
TEST_F(OutboundQueueTest, UnpackableEntriesAreSavedAndUnknownNodesDropped) {
  struct Case {
    const char* name;
    std::vector<NodeRecord> nodes;  // empty: no NODES.DAT
    const char* line;
    bool saved;
  } cases[] = {
      {"TicMode 0", {Node("2:200/20", 0)}, "ERROR      : Invalid Ticmode Specified!", true},
      {"TicMode 7", {Node("2:200/20", 7)}, "ERROR      : Invalid Ticmode Specified!", true},
      {"unknown archiver",
       {Node("2:200/20", NodeRecord::kPackBoth, "XYZ")},
       "ERROR     : XYZ is an invalid archive type!",
       true},
      {"no NODES.DAT", {}, "Saved     : 1 Outbound Entries for all nodes in KVTICOUT.DAT", true},
      {"unknown node",
       {Node("2:200/99", NodeRecord::kFilesOnly)},
       "Dropped   : 1 Outbound Entries for 2:200/20, no node record",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(P("NODES.DAT"));
    std::filesystem::remove(P("KVTICOUT.DAT"));
    std::filesystem::remove(P("KV.LOG"));
    if (!c.nodes.empty()) WriteNodes(c.nodes);
    auto q = NextRun();
    Add(*q, 1, "2:200/20");
    q->Pack();
    EXPECT_TRUE(Logged('!', c.line)) << LogText();
    // 72 bytes means one saved entry. A size of 0 means nothing was saved.
    EXPECT_EQ(Read("KVTICOUT.DAT").size(), c.saved ? 72u : 0u);
    EXPECT_TRUE(Messages().empty());
    // Whether saved or dropped, the entry leaves the in-memory queue.
    EXPECT_EQ(q->Count(), 0u);
  }
}

TEST_F(OutboundQueueTest, AllArchiveNamesTakenSavesTheEntries) {
  WriteNodes({Node("2:200/20", NodeRecord::kPackBoth)});
  // Every sequence letter of 00000FF6 is already taken by a file, so no new archive name is free.
  for (char s : BTTic::kSequence) {
    Touch(std::string("c/HOLD/00000FF6.Z") + s + "C", "x");
  }
  // The last one of the run is on its way to another node.
  PendingAttach("C:\\HOLD\\00000FF6.Z9C", "2:200/99");
  Add(*queue_, 1, "2:200/20");
  queue_->Pack();

  EXPECT_TRUE(Logged('-', "ERROR     : Too Many Packets Exist!"));
  EXPECT_EQ(Read("KVTICOUT.DAT").size(), 72u);
  EXPECT_EQ(Messages().size(), 1u);  // only the other node's
  // The other node's archive must keep its content.
  EXPECT_EQ(Read("c/HOLD/00000FF6.Z9C"), "x");
}

TEST_F(OutboundQueueTest, SavedEntriesKeepTheirFieldsAndGoFirst) {
  WriteNodes({Node("2:200/20", NodeRecord::kFilesOnly)});
  // kill=0 must survive the trip through KVTICOUT.DAT. The attach sent on the next run has no
  // kill/sent bit and no K/S flag.
  Add(*queue_, 1, "2:200/20", 100, 0);  // an echo that keeps its files: no kill/sent
  // SavePending moves the queue to the file without packing, which leaves Count at zero.
  queue_->SavePending();
  EXPECT_EQ(queue_->Count(), 0u);
  EXPECT_EQ(Read("KVTICOUT.DAT").size(), 72u);

  auto next = NextRun();
  Add(*next, 2, "2:200/20", 100, 0);
  EXPECT_TRUE(next->PackSavedQueue());
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\FILE0001.ZIP C:\\HOLD\\FILE0002.ZIP");
  EXPECT_EQ(m[0].header.Attribute(), 0x0111);  // private, attach, local
  EXPECT_FALSE(HasControl(m[0], "FLAGS K/S"));
  EXPECT_FALSE(Exists("KVTICOUT.DAT"));
}

TEST_F(OutboundQueueTest, PackNodeTakesEntriesForBothAddressesOfTheNode) {
  // The node record is passed in directly, so no NODES.DAT is needed here.
  NodeRecord n = Node("2:200/30", NodeRecord::kFilesOnly);
  n.SetAltAddress("2:200/5");
  Add(*queue_, 1, "2:200/30");
  Add(*queue_, 2, "2:200/5");
  Add(*queue_, 3, "2:200/99");
  // PackNode takes the two entries for 2:200/30 and its alt address 2:200/5 and returns their
  // count. The entry for 2:200/99 stays queued.
  EXPECT_EQ(queue_->PackNode(n), 2);
  // The handled entries are gone from the queue, so a second call finds none.
  EXPECT_EQ(queue_->PackNode(n), 0);  // handled once
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 2u);
  // Each address gets its own attach, even though both belong to one node record.
  EXPECT_EQ(m[0].header.DestNode(), 30);
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\FILE0001.ZIP");
  EXPECT_EQ(m[1].header.DestNode(), 5);
  EXPECT_EQ(m[1].header.Subject(), "C:\\HOLD\\FILE0002.ZIP");
}

// ---------------------------------------------------------------------------
// With a child-program double in place of the front-ends: nothing real runs.

class OutboundChildTest : public OutboundQueueTest {
 protected:
  // Every front-end is registered to exit 0 after running the pack action below, so no test
  // reaches a real archiver.
  void SetUp() override {
    OutboundQueueTest::SetUp();
    children().HideOthers();
    for (const std::string& name : FrontEndNames()) Packs(name, 0, 0);
  }
  ChildDouble& children() { return env_.children(); }
  static std::string FrontEnd(const std::string& name) {
    return std::string(KV_BINARY_DIR) + "/bin/" + name;
  }
  // The front-end writes the archive it is given (whatever it ends with)
  // and notes the pack list it was handed.
  void Packs(const std::string& name, int exit_code, int sig) {
    // Each start records the pack list as it stood, then touches each argument that lies under
    // C:\HOLD. This makes the archive appear as the real front-end would.
    auto pack = [this](const ChildCommand& c) {
      std::string list;
      // The pack list is read from the scratch root, which is the current directory the front-ends
      // are run in.
      Env::Default()->ReadFileToString(P(std::string(BTTic::kPackList)), &list);
      lists_.push_back(list);
      for (const std::string& a : c.argv) {
        // rfind at position 0 is a starts-with test. Cutting off the root and its separator gives
        // the relative path that Touch expects.
        if (a.rfind(P("c/HOLD/"), 0) == 0) Touch(a.substr(root_.size() + 1), "packed");
      }
    };
    // A nonzero sig makes the double end the child by that signal after the action runs. Otherwise
    // it exits with exit_code.
    if (sig != 0) {
      children().Kill(FrontEnd(name), sig, pack);
    } else {
      children().Exit(FrontEnd(name), exit_code, pack);
    }
  }
  // Filled by the pack action and cleared per case by the tests.
  std::vector<std::string> lists_;  // pack lists, one per start
};

// For each archiver, two entries go into one PackBoth archive. Exactly one front-end start is
// expected, with the archive and the pack list in that archiver's argument syntax.
TEST_F(OutboundChildTest, EachArchiverGetsTheArchiveAndThePackList) {
  struct Case {
    const char* archiver;
    const char* front_end;
    std::vector<std::string> argv;  // the archive is C:\HOLD\00000FF6.<letter>AC
  } cases[] = {
      {"ZIP", "PKZIP", {"PKZIP.EXE", "-a", P("c/HOLD/00000FF6.ZAC"), "@KVTEMP.$$$"}},
      {"ARJ", "ARJ", {"ARJ.EXE", "a", "-e", "-y", P("c/HOLD/00000FF6.AAC"), "!KVTEMP.$$$"}},
      {"ARC", "ARC", {"ARC.EXE", "-a", P("c/HOLD/00000FF6.AAC"), "@KVTEMP.$$$"}},
      {"RAR", "RAR", {"RAR.EXE", "a", "-std", P("c/HOLD/00000FF6.RAC"), "@KVTEMP.$$$"}},
      {"ZOO", "ZOO", {"ZOO.EXE", "-a", P("c/HOLD/00000FF6.ZAC"), "@KVTEMP.$$$"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archiver);
    std::filesystem::remove_all(P("c/HOLD"));
    std::filesystem::remove_all(P("c/NETMAIL"));
    Mkdir("c/HOLD");
    Mkdir("c/NETMAIL");
    // Commands and pack lists from the previous case are cleared, so the counts below only see
    // this case.
    children().ClearCommands();
    lists_.clear();
    WriteNodes({Node("2:200/20", NodeRecord::kPackBoth, c.archiver)});
    auto q = NextRun();
    Add(*q, 1, "2:200/20");
    Add(*q, 2, "2:200/20");
    q->Pack();

    ASSERT_EQ(children().commands().size(), 1u);
    EXPECT_EQ(children().commands()[0].program, FrontEnd(c.front_end));
    EXPECT_EQ(children().commands()[0].argv, c.argv);
    EXPECT_EQ(lists_, std::vector<std::string>{
                          "C:\\HOLD\\FILE0001.ZIP\r\nC:\\HOLD\\KV000001.TIC\r\n"
                          "C:\\HOLD\\FILE0002.ZIP\r\nC:\\HOLD\\KV000002.TIC\r\n"});
    // The archive is the next-to-last argument in every case. Mapping it back under C:\HOLD gives
    // the DOS path used in the log and the subject.
    const std::string& host = c.argv[c.argv.size() - 2];
    const std::string archive = "C:\\HOLD\\" + host.substr(P("c/HOLD/").size());
    EXPECT_TRUE(Logged('-', "Compressed: " + archive + " for 2:200/20"));
    std::vector<StoredMessage> m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].header.Subject(), archive);
    EXPECT_FALSE(Exists("c/HOLD/KV000001.TIC")) << "packed TICs go once attached";
    EXPECT_FALSE(Exists("KVTICOUT.DAT"));
  }
}

// In each case a PackTics entry must end up saved, with no attach, its TIC still in HOLD and no
// "Compressed" line. This holds even when the killed child had already written the archive.
TEST_F(OutboundChildTest, AFailingOrKilledPackerSavesTheEntriesAndAttachesNothing) {
  struct Case {
    const char* what;
    int exit_code;
    int sig;
    bool missing;
    std::vector<std::string> log;
  } cases[] = {
      {"exit 1", 1, 0, false, {}},
      {"killed after writing the archive", 0, SIGKILL, false,
       {"Error     : PKZIP.EXE ended by signal 9"}},
      {"front-end missing", 0, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(P("c/HOLD"));
    std::filesystem::remove(P("KVTICOUT.DAT"));
    std::filesystem::remove(P("KV.LOG"));
    Mkdir("c/HOLD");
    // A fresh double drops the handlers and commands of the earlier case. It needs HideOthers
    // again, as SetUp did.
    children() = ChildDouble();
    children().HideOthers();
    // With no handler registered, PKZIP counts as missing, and no start is recorded.
    if (!c.missing) Packs("PKZIP", c.exit_code, c.sig);
    WriteNodes({Node("2:200/20", NodeRecord::kPackTics)});
    auto q = NextRun();
    Add(*q, 1, "2:200/20");
    q->Pack();

    EXPECT_EQ(children().commands().size(), c.missing ? 0u : 1u);
    for (const std::string& line : c.log) EXPECT_TRUE(Logged('!', line)) << line;
    EXPECT_TRUE(Logged('!', "Error     : Executing Tic Packing...!"));
    EXPECT_TRUE(Logged('!', "Saved     : 1 Outbound Entries for 2:200/20 in KVTICOUT.DAT"));
    // The exact line, with its CRLF, must be absent.
    EXPECT_FALSE(Logged("Compressed: C:\\HOLD\\00000FF6.ZAC for 2:200/20\r\n"));
    EXPECT_TRUE(Messages().empty()) << "not even the file: it goes with its TIC";
    EXPECT_TRUE(Exists("c/HOLD/KV000001.TIC"));
    EXPECT_EQ(Read("KVTICOUT.DAT").size(), 72u);
  }
}

// The size limit splits three 60000-byte entries into ZAC and ZBC. The first start writes ZAC and
// succeeds; the second start is killed.
TEST_F(OutboundChildTest, ASplitPackKilledHalfWaySendsWhatWasPackedAndSavesTheRest) {
  NodeRecord n = Node("2:200/20", NodeRecord::kPackBoth);
  n.SetMaxArchiveK(100);
  WriteNodes({n});
  // The first archive is made; the packer is killed on the second.
  children().Exit(FrontEnd("PKZIP"), 0, [this](const ChildCommand& c) {
    // argv[2] is the archive path in PKZIP's syntax, and it is made relative to the root for
    // Touch.
    Touch(c.argv[2].substr(root_.size() + 1), "packed");
    Packs("PKZIP", 0, SIGKILL);
  });
  for (int i = 1; i <= 3; ++i) Add(*queue_, i, "2:200/20", 60000);
  queue_->Pack();

  // The two starts differ only in the archive letter.
  EXPECT_EQ(children().argvs(),
            (std::vector<std::vector<std::string>>{
                {"PKZIP.EXE", "-a", P("c/HOLD/00000FF6.ZAC"), "@KVTEMP.$$$"},
                {"PKZIP.EXE", "-a", P("c/HOLD/00000FF6.ZBC"), "@KVTEMP.$$$"}}));
  EXPECT_TRUE(Logged('-', "Compressed: to C:\\HOLD\\00000FF6.ZAC for 2:200/20"));
  std::vector<StoredMessage> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  // Only the archive that was finished is attached. ZBC is left out, even though the killed child
  // created it.
  EXPECT_EQ(m[0].header.Subject(), "C:\\HOLD\\00000FF6.ZAC");
  // The first two entries went into the archive sent; the third waits.
  EXPECT_FALSE(Exists("c/HOLD/KV000001.TIC"));
  EXPECT_FALSE(Exists("c/HOLD/KV000002.TIC"));
  // Entries 1 and 2 went into ZAC, so their TICs are removed. Entry 3 went into the killed
  // archive, so its TIC stays.
  EXPECT_TRUE(Exists("c/HOLD/KV000003.TIC"));
  EXPECT_TRUE(Logged('!', "Saved     : 1 Outbound Entries for 2:200/20 in KVTICOUT.DAT"));
  std::vector<std::string> names;
  // The next run reads only the third entry back from the queue file.
  ASSERT_TRUE(NextRun()->SavedEntries(&names));
  EXPECT_EQ(names, (std::vector<std::string>{"FILE0003.ZIP", "KV000003.TIC"}));
}

}  // namespace
}  // namespace kv
