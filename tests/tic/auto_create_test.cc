/*
 * Tests the automatic creation of a file echo, and sometimes a file area, for an unknown TIC area
 * tag. The name helpers are tested first: an eight-character stem, a step-through of candidate
 * names, and the parent of a template area's directory. Then directory and file-base creation,
 * which skip names already taken. The fixture writes template records to disk, and each test opens
 * fresh tables over them, calls CreateEcho, then reads back FECHO.DAT, FAREAS.DAT, the directories
 * and the log.
 */
#include "tic/auto_create.h"

#include <gtest/gtest.h>

#include "records/node_record.h"
#include "tic/file_echo_fixture.h"
#include "tic/tic_record.h"

namespace kv {
namespace {

using test::EchoSystem;
using test::MakeArea;
using test::MakeEcho;
using test::MakeNode;

// Characters other than letters and digits are dropped before the cut, so "UTIL-FILES/95" keeps
// UTILFILES95 and loses its last three; a tag with neither gives an empty stem.
TEST(UniqueName, StemKeepsLettersAndDigitsCutToEight) {
  EXPECT_EQ(UniqueNameStem("UTIL-FILES/95"), "UTILFILE");
  EXPECT_EQ(UniqueNameStem("ab_9"), "AB9");
  EXPECT_EQ(UniqueNameStem("--/--"), "");
}

// From pos 7 the E steps through F to Z (seen[0] to seen[20]) and then 0 to 9 (seen[21] to
// seen[30]); that position then stays at 9 and pos moves left, so L becomes M, then N.
TEST(UniqueName, CandidatesStepThroughLettersThenDigitsThenMoveLeft) {
  std::string name = "UTILFILE";
  int pos = 7;
  std::vector<std::string> seen;
  while (seen.size() < 33 && NextUniqueName(&name, &pos)) seen.push_back(name);
  ASSERT_EQ(seen.size(), 33u);
  EXPECT_EQ(seen[0], "UTILFILF");
  EXPECT_EQ(seen[20], "UTILFILZ");
  EXPECT_EQ(seen[21], "UTILFIL0");
  EXPECT_EQ(seen[30], "UTILFIL9");
  EXPECT_EQ(seen[31], "UTILFIM9");
  EXPECT_EQ(seen[32], "UTILFIN9");
}

// When every position from pos leftwards holds 9 there is nothing left to step, so "99" fails,
// while "Z" goes on to the digits and gives "0".
TEST(UniqueName, EndsWhenNoPositionIsLeft) {
  std::string name = "99";
  int pos = 1;
  EXPECT_FALSE(NextUniqueName(&name, &pos));
  name = "Z";
  pos = 0;
  ASSERT_TRUE(NextUniqueName(&name, &pos));
  EXPECT_EQ(name, "0");
}

// Only the last backslash is cut, and never the one after the drive letter, so "C:\FILES" comes
// back whole.
TEST(UniqueName, ParentDirIsCutOnlyAfterTheFourthCharacter) {
  EXPECT_EQ(AreaParentDir("C:\\FILES\\UTILS"), "C:\\FILES");
  EXPECT_EQ(AreaParentDir("C:\\FILES"), "C:\\FILES");
  EXPECT_EQ(AreaParentDir("C:\\A\\B\\C"), "C:\\A\\B");
}

// The lowercase directory utilfile and the plain file UTILFILF both block their names, so
// UTILFILG, the first free candidate, is created and returned as a DOS path.
TEST(UniqueName, DirectorySkipsExistingNamesWhateverTheirCase) {
  EchoSystem sys;
  std::filesystem::create_directories(sys.C("FILES/utilfile"));
  EchoSystem::Write(sys.C("FILES/UTILFILF"), "a plain file takes the name too");
  EXPECT_EQ(MakeUniqueDir(sys.ctx, "C:\\FILES", "UTILFILE"), "C:\\FILES\\UTILFILG");
  EXPECT_TRUE(std::filesystem::is_directory(sys.C("FILES/UTILFILG")));
  // An unmapped drive makes nothing.
  EXPECT_EQ(MakeUniqueDir(sys.ctx, "Q:\\FILES", "UTILFILE"), "");
}

// A stem is taken when an area record uses it as its file base in any case (OLD has utilfile), or
// when any of its HDR, IDX or TXT files exists; the free stem gets all three as empty files.
TEST(UniqueName, FileBaseSkipsStemsInUseOrWithAnyFile) {
  EchoSystem sys;
  AreaTable areas;
  sys.WriteRecords<AreaRecord>({MakeArea("OLD", "C:\\FILES\\OLD", "utilfile")});
  ASSERT_TRUE(areas.Open(&sys.env, sys.P("FAREAS.DAT")).ok());
  // UTILFILF has only a description file left over: it is not free.
  EchoSystem::Write(sys.C("FB/TXT/UTILFILF.TXT"), "kept");
  EXPECT_EQ(MakeUniqueFileBase(sys.ctx, areas, "UTILFILE"), "UTILFILG");
  for (const char* f : {"FB/HDR/UTILFILG.HDR", "FB/IDX/UTILFILG.IDX", "FB/TXT/UTILFILG.TXT"}) {
    EXPECT_TRUE(EchoSystem::Exists(sys.C(f))) << f;
    EXPECT_EQ(EchoSystem::Read(sys.C(f)), "");
  }
  EXPECT_EQ(EchoSystem::Read(sys.C("FB/TXT/UTILFILF.TXT")), "kept");
}

// When the TXT open fails the result is "" and no HDR or IDX file is left, so the stem stays free.
TEST(UniqueName, FileBaseLeavesNothingWhenACreateFails) {
  EchoSystem sys;
  AreaTable areas;
  sys.WriteRecords<AreaRecord>({});
  ASSERT_TRUE(areas.Open(&sys.env, sys.P("FAREAS.DAT")).ok());
  sys.env.FailOpen(sys.C("FB/TXT/NEWS.TXT"), FaultEnv::kWriteModes);
  EXPECT_EQ(MakeUniqueFileBase(sys.ctx, areas, "NEWS"), "");
  EXPECT_FALSE(EchoSystem::Exists(sys.C("FB/HDR/NEWS.HDR")));
  EXPECT_FALSE(EchoSystem::Exists(sys.C("FB/IDX/NEWS.IDX")));
}

// TEMPLATE is a full echo over area UTILS, with one may-send link and non-zero counters; PASSTMPL
// has no area. The node names both templates in lowercase, so the lookups ignore case.
class AutoCreateTest : public ::testing::Test {
 public:
  void SetUp() override {
    EchoRecord tmpl = MakeEcho("TEMPLATE", "UTILS", EchoRecord::kForward | EchoRecord::kDeleteTic);
    tmpl.SetLink(0, FidoNode(std::string_view("1:100/5")), EchoRecord::kLinkMaySend);
    tmpl.SetEchoFilesIn(77);
    tmpl.SetEchoKBytesOut(99);
    EchoRecord pass = MakeEcho("PASSTMPL", "", EchoRecord::kPassThrough | EchoRecord::kForward);
    sys.WriteRecords<EchoRecord>({tmpl, pass});
    AreaRecord utils = MakeArea("UTILS", "C:\\FILES\\UTILS", "UTILS");
    utils.SetAreaFlags(AreaRecord::kDupeCheck);
    sys.WriteRecords<AreaRecord>({utils});
    node = MakeNode("1:100/2", "SECRET");
    node.SetAutoAreaMode(NodeRecord::kAutoEchoAndArea);
    node.SetTemplateEcho("template");
    node.SetTemplateArea("utils");
    tic.SetFromAddr("1:100/2");
    tic.SetAreaTag("NEW-UTIL/95");
    tic.SetFileName("FOO.ZIP");
  }
  // These are EXPECT rather than ASSERT because gtest's ASSERT macros work only in void functions;
  // the tables are reopened on each call so they read what SetUp or a case has just written.
  bool Create() {
    EXPECT_TRUE(echoes.Open(&sys.env, sys.P("FECHO.DAT")).ok());
    EXPECT_TRUE(areas.Open(&sys.env, sys.P("FAREAS.DAT")).ok());
    return CreateEcho(sys.ctx, tic, &node, echoes, areas, &echo, &area, &created);
  }

  EchoSystem sys;
  NodeRecord node;
  TicRecord tic;
  EchoTable echoes;
  AreaTable areas;
  EchoRecord echo;
  AreaRecord area;
  CreatedEcho created;
};

// The stem of NEW-UTIL/9 is NEWUTIL9. That directory already exists and its last character is 9,
// so the candidate moves left to NEWUTIM9. No NEWUTIL9 files exist, so the file base keeps the
// stem, and the directory and the file base end up with different names.
TEST_F(AutoCreateTest, ModeTwoClonesEchoAndAreaWithFreshDirectoryAndFileBase) {
  std::filesystem::create_directories(sys.C("FILES/NEWUTIL9"));
  tic.SetAreaTag("NEW-UTIL/9");
  ASSERT_TRUE(Create());
  auto echoes_on_disk = sys.ReadRecords<EchoRecord>();
  auto areas_on_disk = sys.ReadRecords<AreaRecord>();
  ASSERT_EQ(echoes_on_disk.size(), 3u);
  ASSERT_EQ(areas_on_disk.size(), 2u);
  EXPECT_EQ(created.echo_index, 2u);
  EXPECT_TRUE(created.area_made);
  const EchoRecord& e = echoes_on_disk[2];
  EXPECT_EQ(e.raw, echo.raw);
  EXPECT_EQ(e.EchoTag(), "NEW-UTIL/9");
  EXPECT_EQ(e.EchoDesc(), "Added by : 1:100/2");
  EXPECT_EQ(e.EchoArea(), "NEW-UTIL/9");
  EXPECT_EQ(e.HomeArea(), "NEW-UTIL/9");
  // The flags are copied from the template, but its counters (77 and 99) start again from zero.
  EXPECT_EQ(e.EchoFlags(), EchoRecord::kForward | EchoRecord::kDeleteTic);
  EXPECT_EQ(e.EchoFilesIn(), 0);
  EXPECT_EQ(e.EchoKBytesOut(), 0);
  // The template's link stays; the sender is the uplink in the next slot.
  EXPECT_EQ(e.LinkAddress(0).text(), "1:100/5");
  EXPECT_EQ(e.LinkAddress(1).text(), "1:100/2");
  EXPECT_EQ(e.LinkFlags(1), EchoRecord::kLinkUplink);
  const AreaRecord& a = areas_on_disk[1];
  EXPECT_EQ(a.raw, area.raw);
  EXPECT_EQ(a.AreaName(), "NEW-UTIL/9");
  EXPECT_EQ(a.AreaDesc(), "New Area");
  // NEWUTIL9 exists: the last 9 stays and the position moves left.
  EXPECT_EQ(a.AreaDir(), "C:\\FILES\\NEWUTIM9");
  EXPECT_EQ(a.ListingPath(), "C:\\FILES\\NEWUTIM9\\FILES.BBS");
  EXPECT_EQ(a.FileBaseName(), "NEWUTIL9");
  EXPECT_EQ(a.AreaFlags(), AreaRecord::kDupeCheck);
  EXPECT_TRUE(std::filesystem::is_directory(sys.C("FILES/NEWUTIM9")));
  EXPECT_TRUE(EchoSystem::Exists(sys.C("FB/IDX/NEWUTIL9.IDX")));
  for (const char* line : {"Cloning   : TEMPLATE(Echo Area) for 1:100/2",
                           "New Earea : NEW-UTIL/9 ", "Cloning   : UTILS(File Area) for 1:100/2",
                           "New Farea : NEW-UTIL/9 "}) {
    EXPECT_TRUE(sys.Logged(line)) << line;
  }
}

TEST_F(AutoCreateTest, OtherModesMakeNoArea) {
  struct Case {
    uint8_t mode;
    const char* tmpl;
    std::string echo_area;
  } cases[] = {
      {0, "TEMPLATE", ""},                            // pass-through echo
      {NodeRecord::kAutoEchoToArea, "TEMPLATE", "UTILS"},  // the template's own area
      {NodeRecord::kAutoEchoAndArea, "PASSTMPL", ""},  // pass-through template
  };
  for (const Case& c : cases) {
    // SetUp is run again for each case, so FECHO.DAT starts from two records and FAREAS.DAT from
    // one; each case must add one echo and no area.
    AutoCreateTest::SetUp();
    node.SetAutoAreaMode(c.mode);
    node.SetTemplateEcho(c.tmpl);
    ASSERT_TRUE(Create()) << int(c.mode);
    EXPECT_FALSE(created.area_made);
    EXPECT_EQ(echo.EchoArea(), c.echo_area) << int(c.mode);
    EXPECT_EQ(sys.ReadRecords<AreaRecord>().size(), 1u);
    EXPECT_EQ(sys.ReadRecords<EchoRecord>().size(), 3u);
  }
  // HomeArea stays empty when no area is made, as checked here for the last case.
  EXPECT_EQ(echo.HomeArea(), "");
}

TEST_F(AutoCreateTest, RefusalsWriteNothingAndLeaveNothing) {
  struct Case {
    const char* name;
    std::function<void(AutoCreateTest&)> setup;
    std::string log;
  } cases[] = {
      {"mode 1", [](AutoCreateTest& t) { t.node.SetAutoAreaMode(NodeRecord::kAutoNone); },
       "This Node is not Set Up for Auto Area Add : 1:100/2"},
      {"no template echo", [](AutoCreateTest& t) { t.node.SetTemplateEcho("NOPE"); },
       "Error   : NOPE area not found in echo database"},
      {"no template area", [](AutoCreateTest& t) { t.node.SetTemplateArea("NOPE"); },
       "Error     : NOPE file area not found, Auto-Add"},
      {"no letters", [](AutoCreateTest& t) { t.tic.SetAreaTag("-/-"); },
       "Error     : Could not generate unique Dir. name,C:\\FILES"},
      {"area exists", [](AutoCreateTest& t) { t.tic.SetAreaTag("utils"); },
       "Error     : File area utils exists already, Auto-Add"},
      {"directory too long", [](AutoCreateTest& t) {
         // LONGNAMES gives the stem LONGNAME, and under C:\FILES\AAAAAAAA\BBBBBBBBBB the new
         // directory path would be 37 characters long.
         t.tic.SetAreaTag("LONGNAMES");
         AreaRecord deep = MakeArea("DEEP", "C:\\FILES\\AAAAAAAA\\BBBBBBBBBB\\X", "DEEP");
         t.sys.WriteRecords<AreaRecord>({deep});
         t.node.SetTemplateArea("DEEP");
       },
       "Error     : Directory C:\\FILES\\AAAAAAAA\\BBBBBBBBBB\\LONGNAME too long, Auto-Add"},
      {"listing too long", [](AutoCreateTest& t) {
         // Here the directory C:\FILES\AAAAAAAA\LONGNAME has 26 characters and is not refused, but
         // adding \FILES.BBS brings the listing path to 36 characters, and that is refused.
         t.tic.SetAreaTag("LONGNAMES");
         AreaRecord deep = MakeArea("DEEP", "C:\\FILES\\AAAAAAAA\\X", "DEEP");
         t.sys.WriteRecords<AreaRecord>({deep});
         t.node.SetTemplateArea("DEEP");
       },
       "Error     : Listing path C:\\FILES\\AAAAAAAA\\LONGNAME\\FILES.BBS too long, Auto-Add"},
      {"file base fails", [](AutoCreateTest& t) {
         // The stem of NEW-UTIL/95 is NEWUTIL9, so this fails the file base; the checks below show
         // that no new directory is left under FILES.
         t.sys.env.FailOpen(t.sys.C("FB/HDR/NEWUTIL9.HDR"), FaultEnv::kWriteModes);
       },
       "Error     : Could not create a file base for NEW-UTIL/95, Auto-Add"},
  };
  for (const Case& c : cases) {
    AutoCreateTest::SetUp();
    c.setup(*this);
    std::string fareas = EchoSystem::Read(sys.P("FAREAS.DAT"));
    std::string fecho = EchoSystem::Read(sys.P("FECHO.DAT"));
    // Only log text written after this point is searched, so a message left by an earlier case
    // cannot match.
    auto before = test::EchoSystem::Read(sys.log_path).size();
    EXPECT_FALSE(Create()) << c.name;
    EXPECT_NE(EchoSystem::Read(sys.log_path).find(c.log, before), std::string::npos) << c.name;
    EXPECT_EQ(EchoSystem::Read(sys.P("FAREAS.DAT")), fareas) << c.name;
    EXPECT_EQ(EchoSystem::Read(sys.P("FECHO.DAT")), fecho) << c.name;
    std::set<std::string> dirs;
    for (auto& d : std::filesystem::directory_iterator(sys.C("FILES"))) {
      dirs.insert(d.path().filename());
    }
    EXPECT_EQ(dirs, (std::set<std::string>{"UTILS"})) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(sys.C("FB/HDR"))) << c.name;
    // Clearing the faults keeps one case's injected failure out of the next case.
    sys.env.ClearFaults();
  }
}

// A null node record means the sender is unknown, so nothing is created.
TEST_F(AutoCreateTest, SenderWithoutNodeRecordStrikesOut) {
  ASSERT_TRUE(echoes.Open(&sys.env, sys.P("FECHO.DAT")).ok());
  ASSERT_TRUE(areas.Open(&sys.env, sys.P("FAREAS.DAT")).ok());
  EXPECT_FALSE(CreateEcho(sys.ctx, tic, nullptr, echoes, areas, &echo, &area, &created));
  EXPECT_TRUE(sys.Logged("1:100/2 just struck out, not recognized! : NEW-UTIL/95"));
}

// In mode 0 the sender 1:100/5, which is already in slot 0 of the template as a may-send link, is
// added again in slot 1 as the uplink, and slot 0 keeps its flags.
TEST_F(AutoCreateTest, SenderIsLinkedAsUplinkEvenWhenTheTemplateHoldsIt) {
  tic.SetFromAddr("1:100/5");
  node.SetNodeAddress("1:100/5");
  node.SetAutoAreaMode(0);
  ASSERT_TRUE(Create());
  EXPECT_EQ(echo.LinkAddress(1).text(), "1:100/5");
  EXPECT_EQ(echo.LinkFlags(1), EchoRecord::kLinkUplink);
  EXPECT_EQ(echo.LinkFlags(0), EchoRecord::kLinkMaySend);
}

}  // namespace
}  // namespace kv
