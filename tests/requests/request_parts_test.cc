// The pieces of the request pass that decide something on their own: who
// sent a message and to whom, which index entry a requested name finds,
// and the names listing files take in the work directory.
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "filebase/filebase_records.h"
#include "filebase/kvi.h"
#include "netmail/msg_store.h"
#include "platform/dos_paths.h"
#include "records/system_record.h"
#include "requests/file_request.h"
#include "requests/list_service.h"
#include "requests/request_session.h"

namespace kv {
namespace {

// Sets only the eight address words and the control lines; each value is cast to 16 bits, so -1 is
// stored as the all-ones word.
StoredMessage Message(int oz, int onet, int onode, int opoint, int dz, int dnet, int dnode,
                      int dpoint, std::vector<std::string> control) {
  StoredMessage m;
  netmail_header& h = m.header;
  h.SetOrigZone(static_cast<int16_t>(oz));
  h.SetOrigNet(static_cast<int16_t>(onet));
  h.SetOrigNode(static_cast<int16_t>(onode));
  h.SetOrigPoint(static_cast<int16_t>(opoint));
  h.SetDestZone(static_cast<int16_t>(dz));
  h.SetDestNet(static_cast<int16_t>(dnet));
  h.SetDestNode(static_cast<int16_t>(dnode));
  h.SetDestPoint(static_cast<int16_t>(dpoint));
  m.control_lines = std::move(control);
  return m;
}

TEST(RequestPartsTest, EndsOfAMessage) {
  struct Case {
    const char* label;
    StoredMessage msg;
    const char* sender;
    const char* to;
  };
  // A header point of -1 is dropped. Header zones of zero are taken from INTL, with FMPT and TOPT
  // adding the points. Domains after @ are stripped. A MSGID whose first word is an address
  // replaces the header sender, point included, while one that does not parse leaves it as it was.
  // A later FROMPT sets the point of the sender that MSGID named.
  const Case cases[] = {
      {"header alone", Message(2, 5020, 100, 0, 2, 5020, 1042, 0, {}), "2:5020/100",
       "2:5020/1042"},
      {"header points", Message(2, 5020, 1042, 1, 2, 5020, 1042, 0, {}), "2:5020/1042.1",
       "2:5020/1042"},
      {"point markers are no points", Message(2, 5020, 1042, -1, 2, 5020, 1042, 0, {}),
       "2:5020/1042", "2:5020/1042"},
      {"INTL gives zones, FMPT and TOPT the points",
       Message(0, 5020, 1042, 0, 0, 234, 56, 0,
               {"\x01INTL 1:234/56 2:5020/1042", "\x01" "FMPT 1", "\x01TOPT 3"}),
       "2:5020/1042.1", "1:234/56.3"},
      {"INTL with domains",
       Message(0, 0, 0, 0, 0, 0, 0, 0, {"\x01INTL 1:234/56@fidonet 2:5020/100@fidonet"}),
       "2:5020/100", "1:234/56"},
      {"MSGID names the sender, point and all",
       Message(2, 5020, 1042, 0, 2, 5020, 1042, 0, {"\x01MSGID: 2:5020/1042.7@fidonet 1234abcd"}),
       "2:5020/1042.7", "2:5020/1042"},
      {"MSGID that is no address is passed over",
       Message(2, 5020, 100, 0, 2, 5020, 1042, 0, {"\x01MSGID: <123@example.org> 1234abcd"}),
       "2:5020/100", "2:5020/1042"},
      {"FROMPT after MSGID", Message(2, 5020, 1042, 0, 2, 5020, 1042, 0,
                                     {"\x01MSGID: 2:5020/1042 1", "\x01" "FROMPT 4"}),
       "2:5020/1042.4", "2:5020/1042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MessageEnds e = EndsOf(c.msg);
    // Addresses compare as text, and that text omits a zero point.
    EXPECT_EQ(e.sender.text(), c.sender);
    EXPECT_EQ(e.to.text(), c.to);
  }
}

TEST(RequestPartsTest, OurAddresses) {
  SystemRecord sys;
  // Only slots 0 and 2 are set, so lookups have to pass an unset slot, and AddressIndex reports
  // the slot itself, 2.
  sys.SetAddresses(0, "2:5020/1042");
  sys.SetAddresses(2, "1:234/56");
  EXPECT_TRUE(IsOurAddress(sys, FidoNode("1:234/56")));
  // A .0 point counts as no point; a real point, or a node that differs in a digit, is not ours.
  EXPECT_TRUE(IsOurAddress(sys, FidoNode("2:5020/1042.0")));
  EXPECT_FALSE(IsOurAddress(sys, FidoNode("2:5020/104")));
  EXPECT_FALSE(IsOurAddress(sys, FidoNode("2:5020/1042.1")));
  EXPECT_EQ(AddressIndex(sys, FidoNode("1:234/56")), 2);
  // Replies come from our address in the sender's zone.
  EXPECT_EQ(ReplyAddress(sys, FidoNode("1:234/100"), FidoNode("2:5020/1042")).text(), "1:234/56");
  // We have no address in zone 3, so the reply keeps the given destination, which here is also
  // slot 0.
  EXPECT_EQ(ReplyAddress(sys, FidoNode("3:1/1"), FidoNode("2:5020/1042")).text(), "2:5020/1042");
}

// Fills an index with named entries and asks FindRequested for a text; Found turns a miss into
// "-".
class FindRequestedTest : public ::testing::Test {
 protected:
  void Add(const std::string& name, uint16_t flags = IndexRecord::kCreated) {
    IndexRecord r;
    r.SetFileName(name);
    r.SetFlags(flags);
    // Every entry goes in through the same call, so list order is the order of Add.
    index_.Insert(r, 1, 1);
  }
  std::string Found(const std::string& name) {
    KviEntry* e = FindRequested(index_, name);
    return e == nullptr ? std::string("-") : e->FileName();
  }
  // Declared before index_, which is given its address; members are built in declaration order.
  DosPaths paths_{Env::Default()};
  KVI index_{&paths_, ""};
};

TEST_F(FindRequestedTest, TheNameItselfBeforeALongerOne) {
  Add("AFOO.ZIP");
  Add("FOO.ZIP");
  Add("FOOBAR.ZIP");
  Add("OLD.ZIP", IndexRecord::kCreated | IndexRecord::kDeleted);
  // The exact name wins even though AFOO.ZIP, which also holds it, comes first. Otherwise the
  // first entry whose name contains the text is returned, and the match may begin mid-name.
  EXPECT_EQ(Found("FOO.ZIP"), "FOO.ZIP");
  EXPECT_EQ(Found("FOOB"), "FOOBAR.ZIP");
  EXPECT_EQ(Found("FOO"), "AFOO.ZIP") << "the first in list order that holds it";
  EXPECT_EQ(Found("OLD.ZIP"), "-") << "a deleted entry is no file";
  EXPECT_EQ(Found("foo.zip"), "-") << "letter case counts";
}

TEST(RequestPartsTest, ListingNamesInTheWorkDirectory) {
  // used holds names already taken in the work directory, and each call adds its own result to it.
  std::unordered_set<std::string> used{"AREAS.CTL"};
  // Names are upper-cased. On a clash a number goes before the extension, and an eight-letter stem
  // gives up its last letter to make room. FILES1.BBS becomes FILES11.BBS because FILES1.BBS was
  // itself taken by the second case. A blank, or a stem over eight letters, gives empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"files.bbs", "FILES.BBS"},   {"FILES.BBS", "FILES1.BBS"}, {"FILES.BBS", "FILES2.BBS"},
      {"FILES1.BBS", "FILES11.BBS"}, {"LONGNAME.DIR", "LONGNAME.DIR"},
      {"LONGNAME.DIR", "LONGNAM1.DIR"}, {"AREAS.CTL", "AREAS1.CTL"},
      {"NOEXT", "NOEXT"},           {"NOEXT", "NOEXT1"},
      {"BAD NAME.DIR", ""},          {"TOOLONGNAME.DIR", ""},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    EXPECT_EQ(UniqueListingName(given, &used), expected);
  }
  // Past nine copies the number takes one more character of the name.
  std::unordered_set<std::string> many;
  std::string last;
  // The results run LONGNAME.DIR, LONGNAM1 to LONGNAM9, then LONGNA10, and the twelfth is
  // LONGNA11.
  for (int i = 0; i < 12; ++i) last = UniqueListingName("LONGNAME.DIR", &many);
  EXPECT_EQ(last, "LONGNA11.DIR");
}

}  // namespace
}  // namespace kv
