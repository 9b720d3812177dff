// Listings: the directory listing and FILES.BBS formats byte for byte, the
// header and footer templates with every macro and alignment, the choice of
// areas from DIRWRITE.$$$ and what a failed listing leaves behind.
#include "filebase/listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filebase/filebase.h"
#include "records/area_record.h"
#include "small_system.h"

namespace kv {
namespace {

using test::BaseEntry;
using test::kNow;

constexpr int32_t k5Mar1996 = 826045200;    // 03-05-96 12:00 EST
constexpr int32_t k10Nov2023 = 1699628400;  // 11-10-23 10:00 EST
constexpr int32_t k1Oct2023 = 1696161600;   // 10-01-23 08:00 EDT
constexpr int32_t k13Sep2020 = 1600000000;  // 09-13-20

std::string Blanks(size_t n) { return std::string(n, ' '); }

class ListingTest : public test::SmallSystem {
 protected:
  void SetUp() override {
    SmallSystem::SetUp();
    util_ = Area("UTIL", "UTIL");
    util_.SetAreaDesc("DOS and Linux utilities");
    util_.SetSortKey(1);
    util_.SetSortOrder(1);
  }

  // The small UTIL area: four listed entries (index in file order, the
  // listing sorts by name) and one unlisted and one deleted.
  void WriteUtilBase() {
    std::vector<BaseEntry> entries(6);
    entries[0] = {"OLD.ZIP", k13Sep2020, 100, 77, {"Old one", "two", "three"}};
    entries[1] = {"ABC.ZIP", k5Mar1996, k5Mar1996, 1234, {"First line", "Second line"}};
    entries[2] = {"HIDDEN.ZIP", k5Mar1996, k5Mar1996, 1, {"never listed"},
                  IndexRecord::kCreated | IndexRecord::kUnlisted};
    entries[3] = {"DATED0.ZIP", k1Oct2023, 0, 5, {}};
    entries[4] = {"GONE.ZIP", k5Mar1996, k5Mar1996, 1, {"deleted"},
                  IndexRecord::kCreated | IndexRecord::kDeleted};
    entries[5] = {"BIGGEST1.ARJ", k10Nov2023, k10Nov2023, 123456789, {"Big archive"}};
    WriteBase("UTIL", "UTIL", entries);
  }

  AreaRecord util_;
};

TEST_F(ListingTest, DirectoryListingAndExpandedTemplatesByteForByte) {
  util_.SetHeaderTemplate("C:\\TPL\\STD.HDR");
  util_.SetFooterTemplate("C:\\TPL\\STD.FTR");
  WriteAreas({util_});
  WriteUtilBase();
  Write("prog/DIRWRITE.$$$", "UTIL\r\n");
  Write("c/TPL/STD.HDR",
        "^SYSNAME^\r\n"
        "@X1F^AREANAME^@X07\r\n"
        "Sysop: %SYSOP%\r\n"
        "Files@FILES@ Bytes@BYTES@ KB@KBYTES@\r\n"
        "First %FIRST%   Last %LAST%   Updated %UPDATE%\r\n"
        "%AREADESC%\n"
        "Not macros: %NOSUCH% 100%\r\n"
        "From %LOCATION%   phone %PHONE%");
  Write("c/TPL/STD.FTR", "Files: %FILES%\r\nBytes: %BYTES%\r\n");

  WriteDirListings(ctx_);

  EXPECT_EQ(Read("c/LIST/UTIL.DIR"),
            "%C:\\TPL\\UTIL.HDR\r\n"
            "ABC.ZIP" + Blanks(10) + "1234  03-05-96  First line\r\n" +
            Blanks(31) + "| Second line\r\n"
            "BIGGEST1.ARJ  123456789  11-10-23  Big archive\r\n"
            "DATED0.ZIP" + Blanks(10) + "5  11-14-23  \r\n"
            "OLD.ZIP" + Blanks(12) + "77  01-01-80  Old one\r\n" +
            Blanks(31) + "| two\r\n" +
            Blanks(31) + "| three\r\n"
            "%C:\\TPL\\UTIL.FTR\r\n");
  EXPECT_EQ(Read("c/TPL/UTIL.HDR"),
            Blanks(32) + "Kestova Test BBS\r\n" +
            // Centred by (80 - 4 + 4 * 2) / 2: two colour codes in the line.
            "@X1F" + Blanks(10) + "@X07" + Blanks(24) + "UTIL\r\n" +
            // A value longer than its macro keeps the line end.
            "Sysop: Sam Sysop\r\n"
            // Right-aligned values end at the closing '@'; a longer one
            // reaches left over the text before the macro.
            "Files      4 Byt123458105 KB  123458\r\n"
            "First 03-05-96  Last 11-10-23 Updated 11-14-23\r\n"
            "DOS and Linux utilities\n"
            "Not macros: %NOSUCH% 100%\r\n"
            // The last line has no line end and is copied all the same.
            "From Riga, Latvia phone +371-555-0142");
  EXPECT_EQ(Read("c/TPL/UTIL.FTR"), "Files: 4" + Blanks(6) + "\r\nBytes: 123458105\r\n");
  // The templates themselves are untouched, and the change list is done.
  EXPECT_EQ(Read("c/TPL/STD.FTR"), "Files: %FILES%\r\nBytes: %BYTES%\r\n");
  EXPECT_FALSE(Exists("prog/DIRWRITE.$$$"));
  EXPECT_TRUE(Logged("START     : FILEBASE GENERATION", '-'));
  EXPECT_TRUE(Logged("FileBase  : C:\\LIST\\UTIL.DIR", '-'));
  EXPECT_TRUE(Logged("END       : FILEBASE GENERATION", '-'));
  EXPECT_NE(out_.text.find("Header    : C:\\TPL\\STD.HDR\n"), std::string::npos);
  EXPECT_NE(out_.text.find("Finished DIR File Writes...\n"), std::string::npos);
}

TEST_F(ListingTest, AreaWithoutListedEntries) {
  util_.SetFooterTemplate("C:\\TPL\\STD.FTR");
  WriteAreas({util_});
  const uint16_t deleted = IndexRecord::kCreated | IndexRecord::kDeleted;
  WriteBase("UTIL", "UTIL", {{"GONE.ZIP", k5Mar1996, k5Mar1996, 9, {}, deleted}});
  Write("prog/DIRWRITE.$$$", "UTIL\r\n");
  Write("c/TPL/STD.FTR", "[%FIRST%|%LAST%] @FILES@ @BYTES@ %KBYTES%\r\n");

  WriteDirListings(ctx_);

  EXPECT_EQ(Read("c/LIST/UTIL.DIR"), "%C:\\TPL\\UTIL.FTR\r\n");
  // FIRST and LAST show nothing; the counts are 0.
  EXPECT_EQ(Read("c/TPL/UTIL.FTR"), "[       |      ]       0       0 0       \r\n");
}

TEST_F(ListingTest, FilesBbsListingByteForByte) {
  ctx_.sys.SetBbsType(2);
  util_.SetListingPath("C:\\AREAS\\UTIL\\FILES.BBS");
  WriteAreas({util_});
  const std::string first(100, 'f');
  const std::string second = std::string(59, 's') + "CUT AFTER 59";
  std::vector<BaseEntry> entries(6);
  entries[0] = {"ZED.ZIP", k5Mar1996, k5Mar1996, 10, {"Zed first", "Zed second"}};
  entries[1] = {"NODESC.ZIP", k5Mar1996, k5Mar1996, 10, {}};
  entries[2] = {"HIDDEN.ZIP", k5Mar1996, k5Mar1996, 10, {"x"},
                IndexRecord::kCreated | IndexRecord::kUnlisted};
  entries[3] = {"LONG.ZIP", k5Mar1996, k5Mar1996, 10, {first, second}};
  entries[4] = {"GONE.ZIP", k5Mar1996, k5Mar1996, 10, {"x"},
                IndexRecord::kCreated | IndexRecord::kDeleted};
  // CR, LF and Ctrl-Z bytes in the date and flags are only data.
  entries[5] = {"BYTES.ZIP", 0x0A1A0D0A, k5Mar1996, 10, {"One"}, 0x201A};
  WriteBase("UTIL", "UTIL", entries);
  Write("prog/DIRWRITE.$$$", "UTIL\r\n");

  WriteFilesBbs(ctx_);

  // File order, not sorted.
  EXPECT_EQ(Read("c/AREAS/UTIL/FILES.BBS"),
            "ZED.ZIP      Zed first\r\n" + Blanks(13) + "Zed second\r\n"
            "NODESC.ZIP   \r\n"
            "LONG.ZIP     " + first + "\r\n" + Blanks(13) + std::string(59, 's') + "\r\n"
            "BYTES.ZIP    One\r\n");
  EXPECT_FALSE(Exists("prog/DIRWRITE.$$$"));
  EXPECT_NE(out_.text.find("Processing UTIL...\n"), std::string::npos);
  EXPECT_NE(out_.text.find("Finished FILES.BBS File Writes\n"), std::string::npos);
}

TEST(ListingChoice, LinesOfThreeCharactersChooseAreasBySubstring) {
  std::vector<std::string> lines =
      ChoosingLines({"UTIL", "AB", "", "NODELIST", "UTIL", "GAMES"});
  EXPECT_EQ(lines, (std::vector<std::string>{"UTIL", "NODELIST", "GAMES"}));
  struct Case {
    const char* name;
    uint8_t flags2;
    bool chosen;
  };
  const Case cases[] = {
      {"UTIL", 0, true},
      {"UTILS", 0, true},             // "UTIL" occurs within it
      {"OLD_UTIL_99", 0, true},
      {"AB", 0, false},               // its own line is too short to count
      {"util", 0, false},             // the test is exact
      {"NODELIST", AreaRecord::kNoListing, false},
      {"GAMES", AreaRecord::kNoListing | AreaRecord::kAdopt, false},
      {"HAMRADIO", 0, false},
  };
  for (const Case& c : cases) {
    AreaRecord a;
    a.SetAreaName(c.name);
    a.SetAreaFlags2(c.flags2);
    EXPECT_EQ(AreaChosen(a, lines), c.chosen) << c.name;
  }
  AreaRecord util;
  util.SetAreaName("UTIL");
  EXPECT_FALSE(AreaChosen(util, {})) << "no change list, no listing";
}

TEST(TemplateLine, MacrosAndAlignments) {
  MacroValues v;
  v.sysname = "Kestova Test BBS";
  v.sysop = "Sam";
  v.areaname = "UTIL";
  v.files = "12";
  v.bytes = "42";
  v.no_entries = true;
  struct Case {
    const char* line;
    std::string want;
    size_t limit = kTemplateLineMax;
  };
  const Case cases[] = {
      // Left: the value starts at the '%', the rest of the macro is blanked.
      {"Total: %FILES% files", "Total: 12      files"},
      // Right: the value ends at the closing '@'.
      {"@BYTES@", "     42"},
      {"%files% and @Files@", "12      and      12"},
      // Centred in 80 columns, four columns more per colour code.
      {"^AREANAME^", Blanks(38) + "UTIL"},
      {"@X1F^SYSOP^", "@X1F" + Blanks(36) + "Sam"},
      // A value runs over the text after its macro.
      {"%SYSNAME%!!", "Kestova Test BBS"},
      // Cut to the line: before the first column, and at the limit.
      {"ab@SYSNAME@", "va Test BBS"},
      {"%SYSNAME%", "Kestova Te", 10},
      // An empty value leaves the macro; FIRST and LAST without entries
      // are blanked.
      {"Call %PHONE%", "Call %PHONE%"},
      {"[%FIRST%|%LAST%]", "[       |      ]"},
      // Not macros.
      {"100% and 50% off", "100% and 50% off"},
      {"%ABCDEFGHIJK%", "%ABCDEFGHIJK%"},
      {"%FILES", "%FILES"},
      // After a name that is no macro the scan goes on behind its first
      // character, so the second '%' does not open one.
      {"%%FILES%", "%%FILES%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandTemplateLine(c.line, v, c.limit), c.want) << c.line;
  }
}

TEST(TemplateText, LineEndsStayAndLinesKeepToTheBuffer) {
  MacroValues v;
  v.sysname = "Kestova Test BBS";
  v.files = "12";
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string a240(240, 'a');
  const Case cases[] = {
      {"%FILES%\r\n%FILES%\n%FILES%", "12     \r\n12     \n12     "},
      {"%SYSNAME%\r\n%SYSNAME%\n", "Kestova Test BBS\r\nKestova Test BBS\n"},
      // 255 characters with the line end at most.
      {a240 + "%SYSNAME%\r\n", a240 + "Kestova Test \r\n"},
      // A longer line goes on as the next one.
      {std::string(300, 'b') + "\n", std::string(300, 'b') + "\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandTemplateText(c.text, v), c.want) << c.text;
  }
}

TEST_F(ListingTest, FailedListingKeepsTheOldOneAndItsAreaInTheChangeList) {
  AreaRecord nodes = Area("NODES", "NODES");
  AreaRecord quiet = Area("NOLIST", "NOLIST");
  quiet.SetAreaFlags2(AreaRecord::kNoListing);
  WriteAreas({util_, nodes, quiet});
  WriteUtilBase();
  WriteBase("NODES", "NODES", {{"NODELIST.Z99", k1Oct2023, k1Oct2023, 5, {"Nodelist"}}});
  WriteBase("NOLIST", "NOLIST", {{"SECRET.ZIP", k1Oct2023, k1Oct2023, 5, {}}});
  Write("prog/DIRWRITE.$$$", "UTIL\r\nNODES\r\nNOLIST\r\nUTIL\r\n");
  Write("c/LIST/UTIL.DIR", "old listing\r\n");
  env_.FailRename(P("c/LIST/UTIL.DIR"));

  WriteDirListings(ctx_);

  EXPECT_EQ(Read("c/LIST/UTIL.DIR"), "old listing\r\n");
  EXPECT_EQ(test::DirNamesOf(P("c/LIST")), (std::set<std::string>{"NODES.DIR", "UTIL.DIR"}));
  EXPECT_EQ(Read("c/LIST/NODES.DIR"), "NODELIST.Z99" + Blanks(8) + "5  10-01-23  Nodelist\r\n");
  EXPECT_TRUE(Logged("Error     : Cannot write C:\\LIST\\UTIL.DIR", '!'));
  // Only the area that failed is kept, once.
  EXPECT_EQ(Read("prog/DIRWRITE.$$$"), "UTIL\r\n");

  env_.ClearFaults();
  WriteDirListings(ctx_);
  EXPECT_NE(Read("c/LIST/UTIL.DIR").find("ABC.ZIP"), std::string::npos);
  EXPECT_FALSE(Exists("prog/DIRWRITE.$$$"));
}

TEST_F(ListingTest, IndexThatCannotBeReadIsReportedAndNotListed) {
  WriteAreas({util_});
  Write("c/FB/IDX/UTIL.IDX", std::string(22, 'x'));  // a torn record
  Write("prog/DIRWRITE.$$$", "UTIL\r\n");

  WriteDirListings(ctx_);

  EXPECT_FALSE(Exists("c/LIST/UTIL.DIR"));
  EXPECT_TRUE(Logged("Error     : FileBase Problem - UTIL", '!'));
  EXPECT_EQ(Read("c/FB/IDX/UTIL.IDX"), std::string(22, 'x'));
  EXPECT_EQ(Read("prog/DIRWRITE.$$$"), "UTIL\r\n");
}

TEST_F(ListingTest, TemplateThatIsItsOwnOutputIsRefused) {
  // The output of the header lies at C:\TPL\UTIL.HDR: the template itself.
  util_.SetHeaderTemplate("C:\\TPL\\UTIL.HDR");
  WriteAreas({util_});
  WriteUtilBase();
  Write("prog/DIRWRITE.$$$", "UTIL\r\n");
  Write("c/TPL/UTIL.HDR", "%AREANAME% %FILES%\r\n");

  WriteDirListings(ctx_);

  EXPECT_EQ(Read("c/TPL/UTIL.HDR"), "%AREANAME% %FILES%\r\n");
  EXPECT_TRUE(Logged("Error     : Template C:\\TPL\\UTIL.HDR is its own output", '!'));
  EXPECT_EQ(Read("c/LIST/UTIL.DIR").rfind("%C:\\TPL\\UTIL.HDR\r\nABC.ZIP", 0), 0u);
}

TEST_F(ListingTest, WithoutChangeListNothingIsWritten) {
  WriteAreas({util_});
  WriteUtilBase();
  WriteDirListings(ctx_);
  ctx_.sys.SetBbsType(2);
  WriteFilesBbs(ctx_);
  EXPECT_FALSE(Exists("c/LIST/UTIL.DIR"));
  EXPECT_EQ(test::DirNamesOf(P("c/LIST")), std::set<std::string>{});
}

}  // namespace
}  // namespace kv
