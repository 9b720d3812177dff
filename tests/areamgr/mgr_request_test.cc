// The request grammar, the addresses of a received request, and the link
// slot changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/kv_archive.h"
#include "areamgr/link_slots.h"
#include "areamgr/mgr_request.h"
#include "platform/dos_paths.h"
#include "platform/env.h"
#include "records/echo_record.h"
#include "records/lookups.h"
#include "records/system_record.h"

namespace kv {
namespace {

// Pairs a tag with its request flags so that parsed entries compare as whole vectors through the
// defaulted ==.
struct Entry {
  std::string tag;
  uint16_t flags;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const RequestBody& b) {
  std::vector<Entry> out;
  for (const AreaRequest& e : b.entries) out.push_back({e.tag, e.flags});
  return out;
}

// The first case shows tags are upper-cased and a line with no sign is an add request.
TEST(RequestGrammar, AreaLines) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {{"+FILES", "files", "-Files"}, {{"FILES", kReqAdd}, {"FILES", kReqAdd}, {"FILES", kReqRemove}}},
      // A blank after the sign stays in the tag; a leading blank keeps the sign.
      {{"- FILES", " +FILES", " -FILES"},
       {{" FILES", kReqRemove}, {"+FILES", kReqAdd}, {"-FILES", kReqAdd}}},
      // One character, empty lines and a lone sign with a blank are no entries.
      {{"X", "", "+ "}, {}},
      // Tags are cut to 30 characters.
      {{"+ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}, {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", kReqAdd}}},
      // The tear line ends the request; control lines are never requests.
      {{"\x01Via 2:5020/100", "A1", "--- mailer", "B1"}, {{"A1", kReqAdd}}},
  };
  for (const Case& c : cases) {
    // No archiver table is passed; area lines parse without one.
    RequestBody b = ParseRequestBody(c.lines, nullptr);
    EXPECT_EQ(Entries(b), c.entries) << c.lines[0];
  }
}

TEST(RequestGrammar, CountsAndTheEntryLimit) {
  std::vector<std::string> lines;
  // 1101 add lines followed by a command line probe the entry limit.
  for (int i = 0; i < 1101; ++i) lines.push_back("+TAG" + std::to_string(i));
  lines.push_back("%QUERY");
  RequestBody b = ParseRequestBody(lines, nullptr);
  // The limit stops both the entries and the add_lines count at 1100, the last kept tag being
  // TAG1099; %QUERY is never reached, so kCmdAreas, which the area lines set, is the only command.
  ASSERT_EQ(b.entries.size(), kMaxRequestEntries);
  EXPECT_EQ(b.entries.back().tag, "TAG1099");
  EXPECT_EQ(b.add_lines, 1100);
  // Nothing after the 1100th entry is read, commands included.
  EXPECT_EQ(b.commands, kCmdAreas);
}

TEST(RequestGrammar, CommandLines) {
  KVArchive archivers(nullptr, "");
  // The table is built with no path lookup and is used only to check archiver names against the
  // built-in records.
  archivers.LoadBuiltIn();
  struct Case {
    std::vector<std::string> lines;
    uint16_t commands;
    std::string password;
    std::optional<int> tic_mode;
    std::string archiver;
  };
  // Command words ignore case; the password and archiver name are stored upper-case. PACKBOTH
  // gives TIC mode 5, while an unknown mode word sets the flag but no mode. An unknown archiver
  // sets neither the flag nor a name.
  const Case cases[] = {
      {{"%query help"}, kCmdQuery | kCmdHelp, "", std::nullopt, ""},
      // UNLINKED holds LINKED.
      {{"%UNLINKED", "%+all", "%-ALL"}, kCmdUnlinked | kCmdLinked | kCmdAddAll | kCmdRemoveAll,
       "", std::nullopt, ""},
      {{"%PASSWORD newpw"}, kCmdPassword, "NEWPW", std::nullopt, ""},
      // No word: no password change.
      {{"%PASSWORD"}, 0, "", std::nullopt, ""},
      {{"%TICMODE packboth"}, kCmdTicMode, "", 5, ""},
      {{"%TICMODE fastest"}, kCmdTicMode, "", std::nullopt, ""},
      {{"%ARCHIVER arj"}, kCmdArchiver, "", std::nullopt, "ARJ"},
      {{"%ARCHIVER nosuch"}, 0, "", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    RequestBody b = ParseRequestBody(c.lines, &archivers);
    EXPECT_EQ(b.commands, c.commands) << c.lines[0];
    EXPECT_EQ(b.new_password, c.password) << c.lines[0];
    EXPECT_EQ(b.new_tic_mode, c.tic_mode) << c.lines[0];
    EXPECT_EQ(b.new_archiver, c.archiver) << c.lines[0];
  }
  // %RESEND adds its upper-cased file name as an entry flagged kReqResend, in line order with the
  // area entries, and each command kind has its own line counter.
  RequestBody b = ParseRequestBody({"%RESEND file.zip", "+A1", "%PASSWORD x"}, &archivers);
  EXPECT_EQ(Entries(b), (std::vector<Entry>{{"FILE.ZIP", kReqResend}, {"A1", kReqAdd}}));
  EXPECT_EQ(b.commands, kCmdResend | kCmdAreas | kCmdPassword);
  EXPECT_EQ(b.resend_lines, 1);
  EXPECT_EQ(b.password_lines, 1);
}

// The requester starts as the header's origin and our address as its destination. INTL replaces
// both, destination first, and a MSGID read after it is ignored. FMPT and FROMPT set the
// requester's point, and TOPT sets ours.
TEST(RequestAddresses, HeaderThenControlLinesInOrder) {
  struct Case {
    std::vector<std::string> control;
    const char* requester;
    const char* ours;
  };
  const Case cases[] = {
      {{}, "2:280/1", "2:5020/1042"},
      {{"\x01INTL 1:234/56 1:234/100"}, "1:234/100", "1:234/56"},
      {{"\x01MSGID: 2:280/7@fidonet 1234"}, "2:280/7", "2:5020/1042"},
      // After INTL the MSGID no longer names the sender.
      {{"\x01INTL 1:234/56 1:234/100", "\x01MSGID: 2:280/7 1234"}, "1:234/100", "1:234/56"},
      {{"\x01" "FMPT 3", "\x01TOPT 2"}, "2:280/1.3", "2:5020/1042.2"},
      {{"\x01" "FROMPT 4"}, "2:280/1.4", "2:5020/1042"},
  };
  for (const Case& c : cases) {
    StoredMessage msg;
    msg.header.SetOrig(2, 280, 1, 9, PointConvention::kRealPoints);
    msg.header.SetDest(2, 5020, 1042, 9, PointConvention::kRealPoints);
    msg.control_lines = c.control;
    FidoNode requester, ours;
    AddressesOf(msg, &requester, &ours);
    EXPECT_EQ(requester.text(), c.requester);
    EXPECT_EQ(ours.text(), c.ours);
  }
}

TEST(RequestAddresses, RecipientAndDestination) {
  netmail_header h;
  // Names compare without regard to case, and a name holding "kesto" anywhere, as in "x kesto x",
  // also counts.
  for (const char* to : {"FileMgr", "allfix", "Kestova", "x kesto x"}) {
    h.SetToUser(to);
    EXPECT_TRUE(IsAddressedToManager(h)) << to;
  }
  for (const char* to : {"Sysop", "FileFix", ""}) {
    h.SetToUser(to);
    EXPECT_FALSE(IsAddressedToManager(h)) << to;
  }
  // Addresses are compared whole, point included, against every configured slot; 1:234/56 is
  // refused because only its point address is configured.
  SystemRecord sys;
  sys.SetAddresses(0, "2:5020/1042");
  sys.SetAddresses(3, "1:234/56.1");
  EXPECT_TRUE(IsOurAddress(sys, FidoNode("2:5020/1042")));
  EXPECT_TRUE(IsOurAddress(sys, FidoNode("1:234/56.1")));
  EXPECT_FALSE(IsOurAddress(sys, FidoNode("1:234/56")));
  EXPECT_FALSE(IsOurAddress(sys, FidoNode("2:5020/10")));
  EXPECT_FALSE(IsOurAddress(sys, FidoNode("0:0/0")));
}

// Slot 7 already holds the node while slot 1 is free; AddLink must report kAlreadyLinked and leave
// slot 1 empty, so every slot is checked before a free one is taken.
TEST(LinkSlots, AddLooksAtEverySlotBeforeTakingAFreeOne) {
  const FidoNode node("1:234/100");
  EchoRecord e;
  e.SetLink(0, FidoNode("2:5020/100"), EchoRecord::kLinkUplink);
  e.SetLink(7, node, EchoRecord::kLinkMaySend);
  EXPECT_EQ(AddLink(&e, node), AddResult::kAlreadyLinked);
  EXPECT_EQ(e.LinkNet(1), 0);
  // A stored point of -1 is the node itself.
  e.SetLinkPoint(7, -1);
  EXPECT_EQ(AddLink(&e, node), AddResult::kAlreadyLinked);

  EchoRecord fresh;
  fresh.SetLink(0, FidoNode("2:5020/100"), EchoRecord::kLinkUplink);
  // Flags already in a free slot are kept, and kLinkManager is added to them.
  fresh.SetLinkFlags(1, EchoRecord::kLinkMaySend);  // left in a free slot
  EXPECT_EQ(AddLink(&fresh, node), AddResult::kAdded);
  EXPECT_EQ(fresh.LinkAddress(1).text(), "1:234/100");
  EXPECT_EQ(fresh.LinkFlags(1), EchoRecord::kLinkMaySend | EchoRecord::kLinkManager);

  EchoRecord full;
  for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) {
    full.SetLink(i, FidoNode(1, 1, static_cast<int16_t>(i + 1), 0), 0);
  }
  // With every slot taken, the raw record must not change by a single byte.
  const auto raw = full.raw;
  EXPECT_EQ(AddLink(&full, node), AddResult::kNoFreeSlot);
  EXPECT_EQ(full.raw, raw);
}

// Removing 1:1/3 from slot 2 moves each later slot down one place with its flags, including the
// last slot's 1:1/99. The vacated last slot is cleared, address and flags, and removing a node
// that is not linked returns false.
TEST(LinkSlots, RemoveMovesLaterSlotsDownWithTheirFlags) {
  EchoRecord e;
  for (int i = 0; i < 5; ++i) {
    e.SetLink(static_cast<size_t>(i), FidoNode(1, 1, static_cast<int16_t>(i + 1), 0),
              static_cast<uint8_t>(i + 1));
  }
  e.SetLink(EchoRecord::kLinkCount - 1, FidoNode("1:1/99"), 9);
  EXPECT_FALSE(RemoveLink(&e, FidoNode("1:1/50")));
  ASSERT_TRUE(RemoveLink(&e, FidoNode("1:1/3")));
  EXPECT_EQ(e.LinkAddress(2).text(), "1:1/4");
  EXPECT_EQ(e.LinkFlags(2), 4);
  EXPECT_EQ(e.LinkAddress(3).text(), "1:1/5");
  EXPECT_EQ(e.LinkFlags(3), 5);
  EXPECT_EQ(e.LinkNet(4), 0);
  EXPECT_EQ(e.LinkAddress(EchoRecord::kLinkCount - 2).text(), "1:1/99");
  EXPECT_EQ(e.LinkNet(EchoRecord::kLinkCount - 1), 0);
  EXPECT_EQ(e.LinkFlags(EchoRecord::kLinkCount - 1), 0);
}

}  // namespace
}  // namespace kv
