// Uplink lists end to end: lists that the hub's node record names dropped
// into the sample system's inbound, the driver run with QUI UPD (and NAS),
// the uplink-list directory, FECHO.DAT and the log read back.
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/operations_fixture.h"
#include "records/echo_record.h"
#include "records/node_record.h"

namespace kv {
namespace {

constexpr char kInbound[] = "C:\\KV\\INBOUND";
constexpr char kUplinks[] = "C:\\KV\\UPLINKS";

// "AREA TAG", blanks up to column 40, the description.
std::string ListLine(const std::string& tag, const std::string& desc) {
  std::string line = "AREA " + tag;
  // Pads the tag with blanks to 40 characters so the description starts in column 41. For example,
  // "AREA HAMRADIO" is 13 characters and gets 27 blanks. A tag longer than 35 characters would be
  // cut off here, because resize also shortens.
  line.resize(40, ' ');
  return line + desc + "\r\n";
}

class UplinkListsE2E : public test::OperationsE2E {
 protected:
  void SetUp() override {
    OperationsE2E::SetUp();
    // The hub publishes two lists; its HAMRADIO echo is kept in lower case.
    Change<NodeRecord>(
        NodeRecord::kFileName, [](const NodeRecord& n) { return n.NodeAddress() == "2:5020/100"; },
        [](NodeRecord& n) {
          n.SetUplinkLists(0, "AREAS.NA");
          n.SetUplinkLists(1, "AREAS.LST");
        });
    // Keeping this tag in lower case checks that the upper-case list tags still match it, and that
    // the stored tag keeps its case when the description is updated (see the "Modified  :
    // hamradio" output check).
    ChangeEcho("HAMRADIO", [](EchoRecord& e) { e.SetEchoTag("hamradio"); });
  }
  std::string Desc(const std::string& tag) {
    for (const EchoRecord& e : sys.Echoes()) {
      if (e.EchoTag() == tag) return e.EchoDesc();
    }
    // Records a failure but lets the test go on; the empty result then fails the caller's
    // comparison as well.
    ADD_FAILURE() << "no echo " << tag;
    return "";
  }
  void Drop(const std::string& name, const std::string& text) {
    sys.WriteDos(std::string(kInbound) + "\\" + name, text);
  }
};

TEST_F(UplinkListsE2E, ListsAreCopiedAndAnAreaListUpdatesDescriptionsWithNas) {
  // HAMRADIO appears twice, so the test can check that the first entry's description wins over the
  // later one.
  const std::string na = "% Echoes of 2:5020/100\r\n" + ListLine("HAMRADIO", "Radio programs") +
                         ListLine("KV-UTIL", "Kestova utilities") +
                         ListLine("HAMRADIO", "Second mention is ignored");
  // AREAS.LST is copied but not read as an area list, so NODELIST keeps its sample description and
  // only AREAS.NA produces a ".NO UpDate" line.
  const std::string lst = ListLine("NODELIST", "Not an area list, never imported");
  Drop("AREAS.NA", na);
  Drop("AREAS.LST", lst);
  test::RunResult r = Run({"QUI", "UPD", "NAS"});

  // The listing comes back in name order, not in the order the files were dropped.
  EXPECT_EQ(sys.ListDos(kUplinks), (std::vector<std::string>{"AREAS.LST", "AREAS.NA"}));
  EXPECT_EQ(sys.ReadDos(std::string(kUplinks) + "\\AREAS.NA"), na);
  EXPECT_EQ(sys.ReadDos(std::string(kUplinks) + "\\AREAS.LST"), lst);
  // The lists stay in the inbound.
  EXPECT_EQ(sys.ListDos(kInbound), (std::vector<std::string>{"AREAS.LST", "AREAS.NA"}));
  EXPECT_TRUE(LoggedWith('!', "Copied    : AREAS.NA to Uplink Directory"));
  EXPECT_TRUE(LoggedWith('!', "Copied    : AREAS.LST to Uplink Directory"));
  EXPECT_TRUE(LoggedWith('-', ".NO UpDate: C:\\KV\\UPLINKS\\AREAS.NA"));
  EXPECT_EQ(LogLines(".NO UpDate").size(), 1u);

  EXPECT_EQ(Desc("hamradio"), "Radio programs");
  EXPECT_EQ(Desc("KV-UTIL"), "Kestova utilities");
  EXPECT_EQ(Desc("NODELIST"), "Weekly FidoNet nodelist");
  EXPECT_NE(r.out.find("Modified  : hamradio\n"), std::string::npos) << r.out;
  EXPECT_EQ(LogLines("START     :"), std::vector<std::string>{"START     : UPLINK LIST IMPORTING"});
  EXPECT_EQ(LogLines("END       :"), std::vector<std::string>{"END       : UPLINK LIST IMPORTING"});
}

TEST_F(UplinkListsE2E, WithoutNasTheListsAreOnlyCopied) {
  Drop("AREAS.NA", ListLine("HAMRADIO", "Radio programs"));
  Drop("AREAS.LST", ListLine("KV-UTIL", "Kestova utilities"));
  // Snapshot of the echo file, so the test can prove that copying alone leaves it byte for byte
  // unchanged.
  const std::string echoes = sys.ReadFile("FECHO.DAT");
  Run({"QUI", "UPD"});
  EXPECT_EQ(sys.ListDos(kUplinks), (std::vector<std::string>{"AREAS.LST", "AREAS.NA"}));
  EXPECT_EQ(sys.ReadFile("FECHO.DAT"), echoes);
  EXPECT_FALSE(Logged(".NO UpDate"));
}

TEST_F(UplinkListsE2E, OnlyTheFirst650EntriesOfAListCount) {
  std::string na;
  // 649 fillers make KV-UTIL entry 650, which still counts, and HAMRADIO entry 651, which is
  // ignored. HAMRADIO therefore keeps its sample description.
  for (int i = 0; i < 649; ++i) na += ListLine("FILLER" + std::to_string(i), "Filler");
  na += ListLine("KV-UTIL", "Entry 650");
  na += ListLine("HAMRADIO", "Entry 651");
  Drop("AREAS.NA", na);
  Run({"QUI", "UPD", "NAS"});
  EXPECT_EQ(Desc("KV-UTIL"), "Entry 650");
  EXPECT_EQ(Desc("hamradio"), "Amateur radio software");
}

TEST_F(UplinkListsE2E, MissingUplinkDirectoryEndsTheOperation) {
  std::filesystem::remove_all(*sys.Host(kUplinks));
  Drop("AREAS.NA", ListLine("HAMRADIO", "Radio programs"));
  const std::string echoes = sys.ReadFile("FECHO.DAT");
  Run({"QUI", "UPD", "NAS"});
  EXPECT_TRUE(LoggedWith('#', "ERROR     : No Uplink Dir found, cannot import descriptions!"));
  EXPECT_EQ(LogLines("START     :"), std::vector<std::string>{"START     : UPLINK LIST IMPORTING"});
  // No END line: the operation stops right after its error, before copying or importing anything,
  // and the directory is not recreated.
  EXPECT_TRUE(LogLines("END       :").empty());
  EXPECT_FALSE(Exists(kUplinks));
  EXPECT_EQ(sys.ReadFile("FECHO.DAT"), echoes);
}

}  // namespace
}  // namespace kv
