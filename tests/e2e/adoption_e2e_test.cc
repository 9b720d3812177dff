// Orphan adoption end to end: files put into the sample system's area
// directories by hand, the driver run with QUI ADO on a stopped clock, the
// file base, history, outbound and log read back. Archives are made by
// Debian's zip and arj and opened by the DOS front-ends.
#include <string>
#include <vector>

#include "e2e/operations_fixture.h"
#include "testutil/crc_hex.h"
#include "filebase/crc.h"
#include "filebase/filebase_records.h"
#include "filebase/history.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"

namespace kv {
namespace {

using test::kOpsNow;
using test::RunResult;

// DOS paths in the sample system: the UTIL area's file directory, and the pass-through and netmail
// directories checked for hatch output.
constexpr char kUtil[] = "D:\\FILES\\UTIL";
constexpr char kPassThru[] = "C:\\KV\\PASSTHRU";
constexpr char kNetmail[] = "C:\\KV\\NETMAIL";

using test::CrcHex;

// The local date of a time stamp as the DOS directory entry keeps it (two
// seconds steps): what the file base stores for a file's own date.
int32_t DosDate(int64_t when) { return static_cast<int32_t>(when - when % 2); }

// Adds input builders on top of the operations fixture: real archives placed in an area, entries
// catalogued before a run, and a hatch-enabled setup.
class AdoptionE2E : public test::OperationsE2E {
 protected:
  std::string Util(const std::string& name) { return std::string(kUtil) + "\\" + name; }

  // An archive made by a Debian archiver from files of the given contents,
  // put at a DOS path.
  void Archive(const std::string& program, const std::vector<std::string>& options,
               const std::string& dos,
               const std::vector<std::pair<std::string, std::string>>& files,
               int64_t seconds_ago = 3600) {
    // The archiver runs in a host temporary directory with member names relative to it, so the
    // archive stores bare names.
    test::TempDir work("kvadopt");
    // Arguments are the options, then the output base path OUT, then the member names; the
    // archiver adds the extension.
    std::vector<std::string> args = options;
    args.push_back(work.Path("OUT"));
    for (const auto& [name, data] : files) {
      ASSERT_TRUE(test::WriteFileAll(work.Path(name), data));
      args.push_back(name);
    }
    RunResult r = test::RunProgram(program, args, work.path());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // arj names its output OUT.arj and zip names it OUT.zip, chosen by whether the program path
    // contains "arj". An empty read means no archive was made, and the helper fails.
    std::string made = test::ReadFileOrEmpty(
        work.Path(program.find("arj") != std::string::npos ? "OUT.arj" : "OUT.zip"));
    ASSERT_FALSE(made.empty());
    // The archive bytes go to the DOS path, dated seconds_ago before the stopped clock. The
    // default of an hour is well past the age at which YOUNG.TXT is first taken.
    Put(dos, made, seconds_ago);
  }

  // An entry catalogued before the run (index and header only).
  void CatalogueByHand(const std::string& name) {
    // Index entry flagged as created and pointing to header 0, with a fixed file date.
    IndexRecord r;
    r.SetFileName(name);
    r.SetFileDate(1700000000);
    r.SetFlags(IndexRecord::kCreated);
    r.SetHeaderNumber(0);
    HeaderRecord h;
    h.SetAreaName("UTIL");
    h.SetFileName(name);
    // Each of the area's index and header files is written holding this single record.
    sys.WriteDos("D:\\FILEBASE\\IDX\\UTIL.IDX",
                 std::string(reinterpret_cast<const char*>(r.raw.data()), IndexRecord::kSize));
    sys.WriteDos("D:\\FILEBASE\\HDR\\UTIL.HDR",
                 std::string(reinterpret_cast<const char*>(h.raw.data()), HeaderRecord::kSize));
  }

  // UTIL's files go into KV-UTIL; both its downlinks take TICs and files.
  void HatchIntoKvUtil() {
    // Sets the area's adoption echo to KV-UTIL.
    ChangeArea("UTIL", [](AreaRecord& a) { a.SetAdoptEchoTag("KV-UTIL"); });
    // ORs in the hatch flag, so the other system flags keep their values.
    ChangeSystem([](SystemRecord& s) {
      s.SetSystemFlags(static_cast<uint8_t>(s.SystemFlags() | SystemRecord::kFlagHatchAdoptions));
    });
    std::vector<NodeRecord> nodes = sys.Nodes();
    // Every node is set to take files and TICs, so both downlinks receive the hatch.
    for (NodeRecord& n : nodes) n.SetTicMode(NodeRecord::kFilesAndTics);
    sys.WriteRecords(NodeRecord::kFileName, nodes);
  }

  // Returns the first history record with that name. When none exists, it reports a failure and
  // returns an empty record, so the test goes on comparing zero fields.
  HistoryRecord HistoryOf(const std::string& name) {
    for (const HistoryRecord& h : History()) {
      if (h.HisFileName() == name) return h;
    }
    ADD_FAILURE() << "no history record of " << name;
    return HistoryRecord();
  }
};

TEST_F(AdoptionE2E, OrphansAreCataloguedAndEverythingElseIsLeftAlone) {
  const std::string orphan = "A file the sysop copied here.\r\n";
  // 7200 s old, so it is adopted on the first run.
  Put(Util("ORPHAN.TXT"), orphan, 7200);
  Archive("/usr/bin/zip", {"-q"}, Util("TOOL.ZIP"),
          {{"TOOL.EXE", "MZ tool program"},
           {"FILE_ID.DIZ", "Tool v2.0 - does things\r\nFreeware\r\n"}});
  // KNOWN.TXT is already in the index. Neither it nor FILES.BBS gets a new entry or history
  // record.
  Put(Util("KNOWN.TXT"), "Catalogued before.\r\n");
  CatalogueByHand("KNOWN.TXT");
  Put(Util("FILES.BBS"), "KNOWN.TXT     Catalogued before\r\n");
  // Only 10 seconds old: left alone on the first run and adopted on the second, 120 s later.
  Put(Util("YOUNG.TXT"), "Still being copied", 10);
  // Not a name the BBS can show: logged and left alone.
  Put("D:\\FILES\\UTIL\\LONG NAME.TXT", "x");

  RunResult r = Run({"QUI", "ADO"});

  // Besides the new orphans, only the entry catalogued by hand is present. FILES.BBS, YOUNG.TXT
  // and the long name are left out.
  EXPECT_EQ(IndexNames("UTIL"), (std::vector<std::string>{"KNOWN.TXT", "ORPHAN.TXT", "TOOL.ZIP"}));
  std::optional<HeaderRecord> h = HeaderOf("UTIL", "ORPHAN.TXT");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->AreaName(), "UTIL");
  EXPECT_EQ(h->FileName(), "ORPHAN.TXT");
  EXPECT_EQ(h->FileSize(), static_cast<int32_t>(orphan.size()));
  // The stored date is the file's time rounded down to an even second.
  EXPECT_EQ(h->FileDate(), DosDate(kOpsNow - 7200));
  EXPECT_EQ(h->FileCrc(), Crc32(orphan));
  // Echo key 0: nothing was hatched.
  EXPECT_EQ(h->EchoKey(), 0u);
  // A file with no FILE_ID.DIZ gets this placeholder. TOOL.ZIP's description is its FILE_ID.DIZ
  // split at CRLF.
  EXPECT_EQ(DescOf("UTIL", "ORPHAN.TXT"), std::vector<std::string>{"Description Not Available."});
  EXPECT_EQ(DescOf("UTIL", "TOOL.ZIP"),
            (std::vector<std::string>{"Tool v2.0 - does things", "Freeware"}));
  std::optional<HeaderRecord> tool = HeaderOf("UTIL", "TOOL.ZIP");
  ASSERT_TRUE(tool);
  // The CRC covers the whole archive file as it lies in the area.
  EXPECT_EQ(tool->FileCrc(), Crc32(sys.ReadDos(Util("TOOL.ZIP"))));

  // The files stay where they are, as they are.
  EXPECT_EQ(sys.ReadDos(Util("ORPHAN.TXT")), orphan);
  EXPECT_EQ(sys.ReadDos(Util("YOUNG.TXT")), "Still being copied");
  EXPECT_TRUE(Exists(Util("FILES.BBS")));
  // The work directory is empty, so nothing read from the archive is left behind.
  EXPECT_TRUE(sys.ListDos("C:\\KV\\WORK").empty());

  std::vector<HistoryRecord> his = History();
  // One history record per newly catalogued file; KNOWN.TXT gets none.
  ASSERT_EQ(his.size(), 2u);
  for (const HistoryRecord& rec : his) {
    EXPECT_EQ(rec.HisKind(), HistoryRecord::kKindAdopted);
    EXPECT_EQ(rec.HisFlags(), HistoryRecord::kAddedToBase);
    EXPECT_EQ(rec.HisProcessed(), kOpsNow);
    EXPECT_EQ(rec.HisEchoTag(), "");
  }
  EXPECT_EQ(his[0].HisFileName(), "ORPHAN.TXT");
  EXPECT_EQ(his[0].HisFileDate(), DosDate(kOpsNow - 7200));
  EXPECT_EQ(his[1].HisFileName(), "TOOL.ZIP");

  // The run records the changed area UTIL in DIRWRITE.$$$.
  EXPECT_NE(sys.ReadFile("DIRWRITE.$$$").find("UTIL"), std::string::npos);
  EXPECT_TRUE(
      LoggedWith('+', "Adopted   : ORPHAN.TXT: UTIL, " + std::to_string(orphan.size()) + "b"));
  EXPECT_TRUE(LoggedWith('!', "LONG NAME.TXT"));
  EXPECT_TRUE(Exists("D:\\FILES\\UTIL\\LONG NAME.TXT"));
  // One START/END pair for the single ORPHANS pass.
  EXPECT_EQ(LogLines("START     :"), std::vector<std::string>{"START     : ORPHANS"});
  EXPECT_EQ(LogLines("END       :"), std::vector<std::string>{"END       : ORPHANS"});
  EXPECT_NE(r.out.find("Found Orphan: ORPHAN.TXT"), std::string::npos) << r.out;
  // SystemFlags 0x20 is clear in the sample: nothing is hatched.
  EXPECT_TRUE(sys.ListDos(kPassThru).empty());
  EXPECT_TRUE(sys.ListDos(kNetmail).empty());

  // Two minutes later the young file is taken too, and nothing else moves.
  env.AdvanceMicros(120 * 1000000LL);
  Run({"QUI", "ADO"});
  EXPECT_EQ(IndexNames("UTIL"),
            (std::vector<std::string>{"KNOWN.TXT", "ORPHAN.TXT", "TOOL.ZIP", "YOUNG.TXT"}));
  EXPECT_EQ(History().size(), 3u);
}

// One row per UseBadFilesArea setting, with the log line expected for the duplicate.
struct DuplicateCase {
  bool bad_files;   // UseBadFilesArea
  bool in_bad_dir;  // where the duplicate ends up
  const char* line;
};

class AdoptionDuplicateE2E : public AdoptionE2E,
                             public ::testing::WithParamInterface<DuplicateCase> {};

// Two files with the same bytes: the first is catalogued, and the second is logged as a duplicate.
// It is then moved to the BAD directory under 'Y' or deleted under 'N'.
TEST_P(AdoptionDuplicateE2E, SecondCopyOfAFileIsMovedOrDeleted) {
  const DuplicateCase& c = GetParam();
  ChangeSystem([&](SystemRecord& s) { s.SetUseBadFilesArea(c.bad_files ? 'Y' : 'N'); });
  Put(Util("TWIN1.TXT"), "the same bytes");
  Put(Util("TWIN2.TXT"), "the same bytes");
  Run({"QUI", "ADO"});

  EXPECT_EQ(IndexNames("UTIL"), std::vector<std::string>{"TWIN1.TXT"});
  EXPECT_FALSE(Exists(Util("TWIN2.TXT")));
  EXPECT_EQ(Exists("D:\\FILES\\BAD\\TWIN2.TXT"), c.in_bad_dir);
  EXPECT_TRUE(LoggedWith('!', "Duplicate  : TWIN2.TXT , strike three!"));
  EXPECT_TRUE(LoggedWith('!', c.line));
  // The duplicate has its history record, without the file-base flag.
  EXPECT_EQ(HistoryOf("TWIN2.TXT").HisFlags(), 0);
  EXPECT_EQ(HistoryOf("TWIN1.TXT").HisFlags(), HistoryRecord::kAddedToBase);
}

INSTANTIATE_TEST_SUITE_P(Rules, AdoptionDuplicateE2E,
                         ::testing::Values(DuplicateCase{true, true,
                                                         "Moved     : TWIN2.TXT to BAD_FILES"},
                                           DuplicateCase{false, false, "Deleted   : TWIN2.TXT"}));

// Drive D is listed as a CD-ROM drive, so the area's files are catalogued but not changed. The ARJ
// is not converted, and the duplicate stays in place uncatalogued, though still logged.
TEST_F(AdoptionE2E, AreaOnACdRomIsCataloguedButNeverChanged) {
  ChangeSystem([](SystemRecord& s) { s.SetCdromDrives("D"); });
  ChangeArea("UTIL", [](AreaRecord& a) {
    a.SetAreaFlags(static_cast<uint8_t>(a.AreaFlags() | AreaRecord::kConvert));
    a.SetConvertType("ZIP");
  });
  Put(Util("TWIN1.TXT"), "the same bytes");
  Put(Util("TWIN2.TXT"), "the same bytes");
  Archive("/usr/bin/arj", {"a", "-y", "-e"}, Util("OLD.ARJ"), {{"OLD.EXE", "MZ old program"}});
  const std::string arj = sys.ReadDos(Util("OLD.ARJ"));
  Run({"QUI", "ADO"});

  // Catalogued as it lies: not converted, the duplicate neither moved nor
  // deleted (and not catalogued).
  EXPECT_EQ(IndexNames("UTIL"), (std::vector<std::string>{"OLD.ARJ", "TWIN1.TXT"}));
  EXPECT_EQ(sys.ReadDos(Util("OLD.ARJ")), arj);
  EXPECT_FALSE(Exists(Util("OLD.ZIP")));
  EXPECT_TRUE(Exists(Util("TWIN2.TXT")));
  EXPECT_FALSE(Exists("D:\\FILES\\BAD\\TWIN2.TXT"));
  EXPECT_TRUE(Logged("Duplicate  : TWIN2.TXT , strike three!"));
}

// With conversion to ZIP on, NEWTOOL.ARJ is replaced by NEWTOOL.ZIP. An existing BLOCKED.ZIP keeps
// BLOCKED.ARJ from converting, and BLOCKED.ZIP itself is catalogued as an ordinary orphan.
TEST_F(AdoptionE2E, ConversionReplacesTheArchiveOrKeepsTheOriginal) {
  ChangeArea("UTIL", [](AreaRecord& a) {
    a.SetAreaFlags(static_cast<uint8_t>(a.AreaFlags() | AreaRecord::kConvert));
    a.SetConvertType("ZIP");
  });
  Archive("/usr/bin/arj", {"a", "-y", "-e"}, Util("NEWTOOL.ARJ"),
          {{"NEWTOOL.EXE", "MZ the new tool"}, {"FILE_ID.DIZ", "New tool\r\n"}});
  // BLOCKED.ZIP is in the way of BLOCKED.ARJ's conversion: the ARJ is
  // catalogued as it is.
  Archive("/usr/bin/arj", {"a", "-y", "-e"}, Util("BLOCKED.ARJ"), {{"B.EXE", "MZ blocked"}});
  Put(Util("BLOCKED.ZIP"), "not even an archive");
  const std::string blocked_arj = sys.ReadDos(Util("BLOCKED.ARJ"));
  Run({"QUI", "ADO"});

  EXPECT_EQ(IndexNames("UTIL"),
            (std::vector<std::string>{"BLOCKED.ARJ", "BLOCKED.ZIP", "NEWTOOL.ZIP"}));
  EXPECT_FALSE(Exists(Util("NEWTOOL.ARJ")));
  const std::string zip = sys.ReadDos(Util("NEWTOOL.ZIP"));
  // The new file starts with the ZIP signature bytes "PK".
  ASSERT_EQ(zip.substr(0, 2), "PK");
  std::optional<HeaderRecord> h = HeaderOf("UTIL", "NEWTOOL.ZIP");
  ASSERT_TRUE(h);
  // The entry describes the converted file.
  EXPECT_EQ(h->FileCrc(), Crc32(zip));
  EXPECT_EQ(h->FileSize(), static_cast<int32_t>(zip.size()));
  EXPECT_EQ(DescOf("UTIL", "NEWTOOL.ZIP"), std::vector<std::string>{"New tool"});
  // The history record keeps the original ARJ name and adds the converted flag.
  EXPECT_EQ(HistoryOf("NEWTOOL.ARJ").HisFlags(),
            HistoryRecord::kAddedToBase | HistoryRecord::kConverted);

  EXPECT_EQ(sys.ReadDos(Util("BLOCKED.ARJ")), blocked_arj);
  // Not converted: only the file-base flag.
  EXPECT_EQ(HistoryOf("BLOCKED.ARJ").HisFlags(), HistoryRecord::kAddedToBase);
}

// Conversion to ZOO fails. The ARJ stays byte for byte and is catalogued, the error is logged, and
// the work directory is left empty.
TEST_F(AdoptionE2E, FailedConversionKeepsTheOriginalAndCataloguesIt) {
  // No Debian package writes ZOO archives: the conversion fails.
  ChangeArea("UTIL", [](AreaRecord& a) {
    a.SetAreaFlags(static_cast<uint8_t>(a.AreaFlags() | AreaRecord::kConvert));
    a.SetConvertType("ZOO");
  });
  Archive("/usr/bin/arj", {"a", "-y", "-e"}, Util("KEEP.ARJ"), {{"KEEP.EXE", "MZ kept"}});
  const std::string arj = sys.ReadDos(Util("KEEP.ARJ"));
  Run({"QUI", "ADO"});

  EXPECT_EQ(sys.ReadDos(Util("KEEP.ARJ")), arj);
  EXPECT_FALSE(Exists(Util("KEEP.ZOO")));
  EXPECT_EQ(IndexNames("UTIL"), std::vector<std::string>{"KEEP.ARJ"});
  std::optional<HeaderRecord> h = HeaderOf("UTIL", "KEEP.ARJ");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->FileCrc(), Crc32(arj));
  EXPECT_TRUE(LoggedWith('!', "Error In Archive convert : "));
  EXPECT_EQ(HistoryOf("KEEP.ARJ").HisFlags(), HistoryRecord::kAddedToBase);
  EXPECT_TRUE(sys.ListDos("C:\\KV\\WORK").empty());
}

// Hatching puts one copy of the file and one TIC per downlink in the pass-through directory, three
// files in all. It also writes one attach message per downlink to netmail, naming the copy and a
// TIC.
TEST_F(AdoptionE2E, HatchSendsTheFileToBothDownlinks) {
  HatchIntoKvUtil();
  const std::string orphan = "A file hatched into the echo.\r\n";
  Put(Util("HATCHME.TXT"), orphan);
  Run({"QUI", "ADO"});

  // The copy for the downlinks, a TIC for each, an attach message for each.
  std::vector<std::string> pass = sys.ListDos(kPassThru);
  ASSERT_EQ(pass.size(), 3u);
  EXPECT_EQ(sys.ReadDos(std::string(kPassThru) + "\\HATCHME.TXT"), orphan);
  std::vector<std::string> tics;
  for (const std::string& n : pass) {
    // The file copy is skipped: only names ending in ".TIC" are kept.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".TIC") tics.push_back(n);
  }
  ASSERT_EQ(tics.size(), 2u);
  for (const std::string& t : tics) {
    std::string text = sys.ReadDos(std::string(kPassThru) + "\\" + t);
    SCOPED_TRACE(text);
    // rfind at position 0 returns 0 only when the text starts with these three lines.
    EXPECT_EQ(text.rfind("Area KV-UTIL\r\nOrigin 2:5020/1042\r\nFrom 2:5020/1042\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nFile HATCHME.TXT\r\nSize " + std::to_string(orphan.size()) +
                        "\r\nDesc Description Not Available.\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nCRC " + CrcHex(orphan) + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nSeenby 2:5020/1042\r\n"), std::string::npos);
    // A plain hatch writes no Replaces or Magic line.
    EXPECT_EQ(text.find("Replaces"), std::string::npos);
    EXPECT_EQ(text.find("Magic"), std::string::npos);
  }
  std::vector<std::string> msgs = sys.ListDos(kNetmail);
  ASSERT_EQ(msgs.size(), 2u);
  for (const std::string& m : msgs) {
    std::string text = sys.ReadDos(std::string(kNetmail) + "\\" + m);
    EXPECT_NE(text.find("C:\\KV\\PASSTHRU\\HATCHME.TXT"), std::string::npos) << m;
    EXPECT_NE(text.find(".TIC"), std::string::npos) << m;
  }

  HistoryRecord his = HistoryOf("HATCHME.TXT");
  EXPECT_EQ(his.HisFlags(), HistoryRecord::kAddedToBase | HistoryRecord::kHatched);
  EXPECT_EQ(his.HisEchoTag(), "KV-UTIL");
  EXPECT_EQ(his.HisSender(), "2:5020/1042");
  // Sent to two downlinks. The echo counts one file hatched and two sent out; the file is under 1
  // KB, so its kilobyte count is 0.
  EXPECT_EQ(his.HisSentCount(), 2);
  for (const EchoRecord& e : sys.Echoes()) {
    if (e.EchoTag() != "KV-UTIL") continue;
    EXPECT_EQ(e.EchoFilesHatched(), 1);
    EXPECT_EQ(e.EchoKBytesHatched(), 0);
    EXPECT_EQ(e.EchoFilesOut(), 2);
  }
  // The file stays in the area, catalogued.
  EXPECT_EQ(sys.ReadDos(Util("HATCHME.TXT")), orphan);
  EXPECT_EQ(IndexNames("UTIL"), std::vector<std::string>{"HATCHME.TXT"});
  // The hatch is logged before the orphan pass ends.
  EXPECT_LT(sys.Log().find("Hatched   : HATCHME.TXT into KV-UTIL"),
            sys.Log().find("END       : ORPHANS"));
}

// One row per echo-choice rule.
struct EchoChoiceCase {
  const char* setting;  // AdoptEchoTag
  bool add_util_echo;   // an echo tagged UTIL after KV-UTIL
  const char* echo;     // the echo chosen, "" for none
};

// Parameterized on EchoChoiceCase.
class AdoptionEchoChoiceE2E : public AdoptionE2E,
                              public ::testing::WithParamInterface<EchoChoiceCase> {};

TEST_P(AdoptionEchoChoiceE2E, HatchGoesToTheEchoTheSettingNames) {
  const EchoChoiceCase& c = GetParam();
  HatchIntoKvUtil();
  ChangeArea("UTIL", [&](AreaRecord& a) { a.SetAdoptEchoTag(c.setting); });
  if (c.add_util_echo) {
    std::vector<EchoRecord> echoes = sys.Echoes();
    // A copy of the first echo renamed UTIL and appended after the existing echoes.
    EchoRecord util = echoes[0];
    util.SetEchoTag("UTIL");
    echoes.push_back(util);
    sys.WriteRecords(EchoRecord::kFileName, echoes);
  }
  Put(Util("HATCHME.TXT"), "hatched");
  Run({"QUI", "ADO"});

  const std::string echo = c.echo;
  HistoryRecord his = HistoryOf("HATCHME.TXT");
  EXPECT_EQ(his.HisEchoTag(), echo);
  // The hatched flag is set exactly when an echo was chosen, and only that echo counts one hatched
  // file.
  EXPECT_EQ((his.HisFlags() & HistoryRecord::kHatched) != 0, !echo.empty());
  for (const EchoRecord& e : sys.Echoes()) {
    EXPECT_EQ(e.EchoFilesHatched(), e.EchoTag() == echo ? 1 : 0) << e.EchoTag();
  }
  // The file is catalogued whatever became of the hatch.
  EXPECT_EQ(IndexNames("UTIL"), std::vector<std::string>{"HATCHME.TXT"});
}

// "UTIL" matches KV-UTIL by containment. An exact UTIL echo wins even though it is listed later.
// Case is ignored, and a setting matching no echo hatches nothing.
INSTANTIATE_TEST_SUITE_P(
    Tags, AdoptionEchoChoiceE2E,
    ::testing::Values(EchoChoiceCase{"UTIL", false, "KV-UTIL"},       // contained
                      EchoChoiceCase{"UTIL", true, "UTIL"},           // equal beats contained
                      EchoChoiceCase{"hamradio", false, "HAMRADIO"},  // case ignored
                      EchoChoiceCase{"NOSUCH", false, ""}));

// A directory at the header file's path makes it fail to open. Nothing is catalogued, the file
// stays, the error is logged, nothing is hatched, the history record has flags 0 and no echo count
// moves.
TEST_F(AdoptionE2E, HeaderFileThatCannotBeOpenedCataloguesAndHatchesNothing) {
  HatchIntoKvUtil();
  // A directory where the header file should be.
  sys.WriteDos("D:\\FILEBASE\\HDR\\UTIL.HDR\\X", "");
  Put(Util("ORPHAN.TXT"), "orphan");
  Run({"QUI", "ADO"});

  EXPECT_TRUE(Index("UTIL").empty());
  EXPECT_EQ(sys.ReadDos(Util("ORPHAN.TXT")), "orphan");
  EXPECT_TRUE(LoggedWith('!', "Invalid FileBase Name!"));
  EXPECT_TRUE(sys.ListDos(kPassThru).empty());
  EXPECT_TRUE(sys.ListDos(kNetmail).empty());
  EXPECT_EQ(HistoryOf("ORPHAN.TXT").HisFlags(), 0);
  for (const EchoRecord& e : sys.Echoes()) EXPECT_EQ(e.EchoFilesHatched(), 0);
}

}  // namespace
}  // namespace kv
