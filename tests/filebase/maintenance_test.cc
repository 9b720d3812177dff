// File-base maintenance on a small system: the deletion check, age deletes
// and file movement, with their files, index, header and description
// records compared at their offsets.
#include "filebase/maintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filebase/filebase.h"
#include "records/area_record.h"
#include "small_system.h"
#include "support/dates.h"

namespace kv {
namespace {

using test::BaseEntry;
using test::kDay;
using test::kNow;

// A fixed timestamp long before kNow; it fills dates the code under test should not age by, and
// serves as the file mtime a move must keep.
constexpr int32_t k5Mar1996 = 826045200;
// Entries carrying this flag pair are expected to survive the deletion check, age deletion and
// movement, however old or missing their files are.
constexpr uint16_t kRequested = IndexRecord::kCreated | IndexRecord::kRequested;

// Narrowed to int32 because the record fields hold 32-bit dates; e.g. DaysAgo(30) is 1700000000 -
// 30 * 86400 = 1697408000.
int32_t DaysAgo(int64_t days) { return static_cast<int32_t>(kNow - days * kDay); }

// Returns 0 when stat fails. Tests compare inodes before and after a run to show an index file was
// left alone rather than replaced by a new file.
uint64_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

using MaintenanceTest = test::SmallSystem;

TEST(EntryAge, DueByCalendarDays) {
  // The calendar day of kNow as JDate numbers it; EntryDue takes it alongside kNow, so age is
  // counted in whole days.
  const int32_t today = JDate(kNow).day_number();
  struct Case {
    int64_t date;
    int64_t limit;
    bool due;
  };
  // Due means the entry's calendar-day age has reached the limit: 30 days is due at 30, 29 is not.
  // The pair after 30 days ago brackets the local midnight ending that day. With a limit of 0,
  // today's entry is already due. The last pair shows the age of 1980-01-01 is exactly 16,023
  // days.
  const Case cases[] = {
      {DaysAgo(30), 30, true},
      {DaysAgo(29), 30, false},
      // Days are local calendar days: 30 days ago at 18:13 EDT, and later
      // that evening, and just after its midnight.
      {DaysAgo(30) + 5 * 3600, 30, true},
      {DaysAgo(30) + 6 * 3600 + 47 * 60, 30, false},
      // A date of 0 is today; one before 1980 counts as 1 January 1980.
      {0, 30, false},
      {0, 0, true},
      {100, 30, true},
      {-5, 16023, true},  // 1980-01-01 lies 16,023 days before 11-14-23
      {-5, 16024, false},
  };
  for (const Case& c : cases) {
    // The date and limit are streamed so a failure names its case.
    EXPECT_EQ(EntryDue(c.date, kNow, today, c.limit), c.due) << c.date << " " << c.limit;
  }
}

TEST_F(MaintenanceTest, DeletionCheckFlagsEntriesWhoseFilesAreGone) {
  // Only areas with kCheckMissing are examined.
  AreaRecord checked = Area("CHECKED", "CHECKED");
  checked.SetAreaFlags(AreaRecord::kCheckMissing);
  AreaRecord unchecked = Area("UNCHECKED", "UNCHECK");
  // Flagged like CHECKED and given the same missing entry below, yet its index is expected to keep
  // its inode.
  AreaRecord bad = Area("BAD_FILES", "BADFILES");
  bad.SetAreaFlags(AreaRecord::kCheckMissing);
  // The area checked first is the first record of the file.
  WriteAreas({checked, unchecked, bad});
  std::vector<BaseEntry> entries(5);
  // The byte-for-byte comparison after the run shows these extra flag bits pass through untouched.
  entries[0] = {"PRESENT.ZIP", k5Mar1996, k5Mar1996, 1, {}, 0x2100};  // a bit we only carry
  entries[1] = {"MISSING.ZIP", k5Mar1996, k5Mar1996, 1, {}};
  // Requested entries stay even though no file exists for them.
  entries[2] = {"REQ.ZIP", k5Mar1996, k5Mar1996, 1, {}, kRequested};
  entries[3] = {"MIXED.ZIP", k5Mar1996, k5Mar1996, 1, {}};
  // A name with a path part is skipped with a '!' line and kept, not looked up.
  entries[4] = {"..\\EVIL.ZIP", k5Mar1996, k5Mar1996, 1, {}};
  WriteBase("CHECKED", "CHECKED", entries);
  PutFile("CHECKED", "PRESENT.ZIP");
  PutFile("CHECKED", "mixed.zip");  // names compare without regard to case
  // A file really sits where "..\\" would lead, so following the name would have found it; the
  // expected skip shows it is not followed.
  Write("c/AREAS/EVIL.ZIP", "outside the area");
  // These two bases hold only MISSING.ZIP's record, which would be deleted if their areas were
  // checked.
  WriteBase("UNCHECK", "UNCHECKED", {entries[1]});
  WriteBase("BADFILES", "BAD_FILES", {entries[1]});
  const std::string before = Read("c/FB/IDX/CHECKED.IDX");
  const std::string unchecked_before = Read("c/FB/IDX/UNCHECK.IDX");
  const uint64_t unchecked_inode = InodeOf(P("c/FB/IDX/UNCHECK.IDX"));
  const uint64_t bad_inode = InodeOf(P("c/FB/IDX/BADFILES.IDX"));

  CheckDeletions(ctx_);

  // Every record but MISSING.ZIP's, byte for byte.
  EXPECT_EQ(Read("c/FB/IDX/CHECKED.IDX"), before.substr(0, 23) + before.substr(46));
  // Logged also checks the mark at the start of the log line: '+' for a deletion, '!' for a skip,
  // '-' for start and end.
  EXPECT_TRUE(Logged("Deleted   : MISSING.ZIP From Area CHECKED", '+'));
  EXPECT_TRUE(Logged("Skipped   : ..\\EVIL.ZIP in Area CHECKED is not a valid DOS file name", '!'));
  EXPECT_TRUE(Logged("START     : DELETIONS", '-'));
  EXPECT_TRUE(Logged("END       : DELETIONS", '-'));
  // Areas without the check, and the bad-files area, are not rewritten.
  EXPECT_EQ(Read("c/FB/IDX/UNCHECK.IDX"), unchecked_before);
  EXPECT_EQ(InodeOf(P("c/FB/IDX/UNCHECK.IDX")), unchecked_inode);
  EXPECT_EQ(InodeOf(P("c/FB/IDX/BADFILES.IDX")), bad_inode);
  // Deletions leave the change list alone.
  EXPECT_FALSE(Exists("prog/DIRWRITE.$$$"));
  // The console shows one "Deleting Filebase Entry" line ahead of the first deletion, and the skip
  // in entry order.
  EXPECT_EQ(out_.text,
            "Beginning Deletion Checking...\n"
            "Deleting Filebase Entry\n"
            "Deleted   : MISSING.ZIP From Area CHECKED\n"
            "Skipped   : ..\\EVIL.ZIP in Area CHECKED is not a valid DOS file name\n"
            "Finished Deletion Checking\n");
}

TEST_F(MaintenanceTest, AgeDeletesEntriesAndFiles) {
  // AGING deletes by a 30-day age; INACTIVE is read-only with a 10-day age; NOAGE has no age set
  // and keeps everything.
  AreaRecord aging = Area("AGING", "AGING");
  aging.SetAgeDays(30);
  AreaRecord inactive = Area("INACTIVE", "INACTIVE");
  inactive.SetAgeDays(10);
  inactive.SetAreaFlags(AreaRecord::kReadOnly);
  AreaRecord never = Area("NOAGE", "NOAGE");
  WriteAreas({aging, inactive, never});
  std::vector<BaseEntry> entries(7);
  // Header dates are 0, which would count as today, yet D30.ZIP is expected gone: the age is taken
  // from the index date.
  entries[0] = {"D30.ZIP", DaysAgo(30), 0, 1, {}};
  entries[1] = {"D29.ZIP", DaysAgo(29), 0, 1, {}};
  // A date of 0 counts as today, so it is never due at 30 days.
  entries[2] = {"ZERO.ZIP", 0, 0, 1, {}};
  entries[3] = {"REQ.ZIP", DaysAgo(90), 0, 1, {}, kRequested};
  // A date of 100 counts as 1980, so it is due. No file is put for it, and its entry is deleted
  // all the same.
  entries[4] = {"D1980.ZIP", 100, 0, 1, {}};
  entries[5] = {"LOCKED.ZIP", DaysAgo(40), 0, 1, {}};
  entries[6] = {"LOWER.ZIP", DaysAgo(40), 0, 1, {}};
  WriteBase("AGING", "AGING", entries);
  // Only the lower-case file exists; the expected deletion shows the name is matched without
  // regard to case.
  PutFile("AGING", "lower.zip");  // found without regard to case
  for (const char* f : {"D30.ZIP", "D29.ZIP", "ZERO.ZIP", "REQ.ZIP", "LOCKED.ZIP"}) {
    PutFile("AGING", f);
  }
  // The failed delete must leave LOCKED.ZIP's entry in the index.
  env_.FailDelete(P("c/AREAS/AGING/LOCKED.ZIP"));
  WriteBase("INACTIVE", "INACTIVE", {{"OLD.ZIP", DaysAgo(20), 0, 1, {}}});
  PutFile("INACTIVE", "OLD.ZIP");
  // 2000 days old, but the area has no age limit.
  WriteBase("NOAGE", "NOAGE", {{"OLD.ZIP", DaysAgo(2000), 0, 1, {}}});
  PutFile("NOAGE", "OLD.ZIP");

  AgeDelete(ctx_);

  struct Case {
    const char* area;
    const char* name;
    bool entry_kept;
    bool file_kept;
  };
  const Case cases[] = {
      {"AGING", "D30.ZIP", false, false},
      {"AGING", "D29.ZIP", true, true},
      {"AGING", "ZERO.ZIP", true, true},
      {"AGING", "REQ.ZIP", true, true},
      {"AGING", "D1980.ZIP", false, false},
      // A file that cannot be deleted keeps its entry.
      {"AGING", "LOCKED.ZIP", true, true},
      {"AGING", "LOWER.ZIP", false, false},
      // An inactive area loses the entry and keeps the file.
      {"INACTIVE", "OLD.ZIP", false, true},
      {"NOAGE", "OLD.ZIP", true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = IndexNames(c.area);
    bool kept = std::find(names.begin(), names.end(), c.name) != names.end();
    EXPECT_EQ(kept, c.entry_kept) << c.area << " " << c.name;
    EXPECT_EQ(HasFile(c.area, c.name), c.file_kept) << c.area << " " << c.name;
  }
  // HasFile checks the exact spelling, so the lower-case file is checked by its own name.
  EXPECT_FALSE(HasFile("AGING", "lower.zip"));
  EXPECT_TRUE(Logged("Deleted   : D30.ZIP from Area AGING", '+'));
  EXPECT_TRUE(Logged("Deleted   : OLD.ZIP from Area INACTIVE", '+'));
  // The error names the file by its DOS path, built from the area directory.
  EXPECT_TRUE(Logged("Error     : Cannot delete C:\\AREAS\\AGING\\LOCKED.ZIP", '!'));
  // Each area that lost an entry is listed once, in area order, with CRLF ends; NOAGE changed
  // nothing and is absent.
  EXPECT_EQ(Read("prog/DIRWRITE.$$$"), "AGING\r\nINACTIVE\r\n");
  EXPECT_TRUE(Logged("END       : AGE DELETE", '-'));
}

class MoveTest : public test::SmallSystem {
 protected:
  // An area that moves its entries to the area named to once they are days old.
  AreaRecord Mover(const std::string& name, const std::string& to, int32_t days = 10) {
    AreaRecord a = Area(name, name);
    a.SetMoveToArea(to);
    a.SetMoveAfterDays(days);
    return a;
  }
  // The mtime is set so the move test can check that the copied file keeps it.
  void PutDated(const std::string& area, const std::string& name, int64_t mtime) {
    PutFile(area, name, "contents of " + name);
    ASSERT_TRUE(env_.SetMTime(P("c/AREAS/" + area + "/" + name), mtime).ok());
  }
};

TEST_F(MoveTest, DueEntriesMoveWithTheirFilesAndDescriptions) {
  // HOME and NOWHERE are not configured areas; the entries of NOMOVE and STAY.ZIP below are
  // expected to stay where they are.
  AreaRecord src = Mover("SRC", "DEST");
  AreaRecord home = Mover("HOMESRC", "HOME");
  AreaRecord nowhere = Mover("NOMOVE", "NOWHERE");
  AreaRecord dest = Area("DEST", "DEST");
  AreaRecord cd = Area("CDAREA", "CDAREA");
  cd.SetAreaFlags(AreaRecord::kReadOnly);
  WriteAreas({src, home, nowhere, dest, cd});

  std::vector<BaseEntry> s(5);
  // Index dates are all long past, but NEW.ZIP, only five days old by its header, is not moved:
  // the move age comes from the header date.
  s[0] = {"OLD.ZIP", k5Mar1996, DaysAgo(20), 1000, {"Old file", "second line"}};
  s[1] = {"NEW.ZIP", k5Mar1996, DaysAgo(5), 10, {"new"}};
  s[2] = {"REQ.ZIP", k5Mar1996, DaysAgo(20), 10, {"requested"}, kRequested};
  // No file is put for GHOST.ZIP, so only its records move and a CurveBall line is logged.
  s[3] = {"GHOST.ZIP", k5Mar1996, DaysAgo(20), 20, {"no file"}};
  // Its header names this area: moved all the same, to MoveToArea.
  s[4] = {"OWN.ZIP", k5Mar1996, DaysAgo(20), 30, {}};
  WriteBase("SRC", "SRC", s);
  PutDated("SRC", "OLD.ZIP", k5Mar1996);
  PutDated("SRC", "NEW.ZIP", k5Mar1996);
  PutDated("SRC", "REQ.ZIP", k5Mar1996);
  PutDated("SRC", "OWN.ZIP", k5Mar1996);

  std::vector<BaseEntry> h(4);
  // A header naming another area sends the entry there, not to MoveToArea; the header keeps naming
  // DEST.
  h[0] = {"BACK.ZIP", k5Mar1996, DaysAgo(20), 40, {"going home"}, IndexRecord::kCreated, "DEST"};
  h[1] = {"STAY.ZIP", k5Mar1996, DaysAgo(20), 50, {"at home"}};
  // NOSUCH is not an area: the move is refused with an error and the entry stays.
  h[2] = {"LOST.ZIP", k5Mar1996, DaysAgo(20), 60, {}, IndexRecord::kCreated, "NOSUCH"};
  // A read-only destination is refused with an error.
  h[3] = {"CD.ZIP", k5Mar1996, DaysAgo(20), 70, {}, IndexRecord::kCreated, "CDAREA"};
  WriteBase("HOMESRC", "HOMESRC", h);
  for (const char* f : {"BACK.ZIP", "STAY.ZIP", "LOST.ZIP", "CD.ZIP"})
    PutDated("HOMESRC", f, k5Mar1996);
  WriteBase("NOMOVE", "NOMOVE", {{"X.ZIP", k5Mar1996, DaysAgo(99), 1, {}}});
  PutDated("NOMOVE", "X.ZIP", k5Mar1996);
  WriteBase("DEST", "DEST", {{"EXIST.ZIP", k5Mar1996, k5Mar1996, 5, {"already here"}}});
  const std::string dest_hdr = Read("c/FB/HDR/DEST.HDR");
  const std::string dest_txt = Read("c/FB/TXT/DEST.TXT");
  const std::string dest_idx = Read("c/FB/IDX/DEST.IDX");

  MoveFiles(ctx_);

  EXPECT_EQ(IndexNames("SRC"), (std::vector<std::string>{"NEW.ZIP", "REQ.ZIP"}));
  EXPECT_EQ(IndexNames("HOMESRC"), (std::vector<std::string>{"STAY.ZIP", "LOST.ZIP", "CD.ZIP"}));
  EXPECT_EQ(IndexNames("NOMOVE"), (std::vector<std::string>{"X.ZIP"}));
  // Appended to the destination: the index records keep their date and
  // flags, the headers carry the time of the move and the new offsets.
  const int32_t off = static_cast<int32_t>(dest_txt.size());
  // DEST already had header record 0, so the appended index records point at headers 1 to 4.
  EXPECT_EQ(Read("c/FB/IDX/DEST.IDX"), dest_idx +
                                           test::IndexBytes("OLD.ZIP", k5Mar1996, 0x2000, 1) +
                                           test::IndexBytes("GHOST.ZIP", k5Mar1996, 0x2000, 2) +
                                           test::IndexBytes("OWN.ZIP", k5Mar1996, 0x2000, 3) +
                                           test::IndexBytes("BACK.ZIP", k5Mar1996, 0x2000, 4));
  const int32_t now = static_cast<int32_t>(kNow);
  // "Old file\r\n" is 10 bytes and "second line\r\n" 13, so GHOST.ZIP starts at off + 23; "no
  // file\r\n" adds 9, giving off + 32. OWN.ZIP has no lines, so BACK.ZIP starts at off + 32 as
  // well.
  EXPECT_EQ(Read("c/FB/HDR/DEST.HDR"),
            dest_hdr + test::HeaderBytes("SRC", "OLD.ZIP", 1000, now, off, 2) +
                test::HeaderBytes("SRC", "GHOST.ZIP", 20, now, off + 23, 1) +
                test::HeaderBytes("SRC", "OWN.ZIP", 30, now, off + 32, 0) +
                test::HeaderBytes("DEST", "BACK.ZIP", 40, now, off + 32, 1));
  EXPECT_EQ(Read("c/FB/TXT/DEST.TXT"),
            dest_txt + "Old file\r\nsecond line\r\nno file\r\ngoing home\r\n");
  // GHOST.ZIP is absent from this list because it had no file to move.
  for (const char* f : {"OLD.ZIP", "OWN.ZIP", "BACK.ZIP"}) {
    EXPECT_TRUE(HasFile("DEST", f)) << f;
  }
  EXPECT_EQ(Read("c/AREAS/DEST/OLD.ZIP"), "contents of OLD.ZIP");
  struct stat st;
  ASSERT_EQ(::stat(P("c/AREAS/DEST/OLD.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, k5Mar1996);
  EXPECT_FALSE(HasFile("SRC", "OLD.ZIP"));
  EXPECT_TRUE(HasFile("SRC", "REQ.ZIP"));
  EXPECT_TRUE(HasFile("HOMESRC", "STAY.ZIP"));
  // GHOST.ZIP counts as a move even though only its records moved.
  EXPECT_EQ(stats_.counters[KVStat::kMoved], 4);
  // Each move adds the destination, then the source, to the change list: three from SRC, then one
  // from HOMESRC.
  EXPECT_EQ(Read("prog/DIRWRITE.$$$"),
            "DEST\r\nSRC\r\nDEST\r\nSRC\r\nDEST\r\nSRC\r\nDEST\r\nHOMESRC\r\n");

  EXPECT_TRUE(Logged("Moved     : SRC : OLD.ZIP to DEST", '+'));
  EXPECT_TRUE(Logged("Moved     : HOMESRC : BACK.ZIP to DEST", '+'));
  EXPECT_TRUE(Logged("CurveBall : Base Entry Moved only, No File Exists!", '-'));
  EXPECT_TRUE(Logged("Error     : NOSUCH Is Not in our FileBase,Reconfigure", '!'));
  EXPECT_TRUE(Logged("Error      : Dest. Area is Setup as CD ROM : CDAREA", '!'));
  EXPECT_TRUE(Logged("START     : FILE MOVEMENT", '-'));
  EXPECT_TRUE(Logged("END       : FILE MOVEMENT", '-'));
  const std::string shown = out_.text;
  // The area heading is shown just before that area's first move.
  EXPECT_NE(shown.find("Processing SRC File Area\nMoved     : SRC : OLD.ZIP to DEST\n"),
            std::string::npos);
  EXPECT_NE(shown.find("Moved     : SRC : GHOST.ZIP to DEST\n"
                       "CurveBall : Base Entry Moved only, No File Exists!\n"),
            std::string::npos);
}

TEST_F(MoveTest, AMoveThatCannotBeDoneLeavesEverythingAsItWas) {
  // Each mover fails in a different way: a source rename that fails, a destination drive with no
  // free space, a destination directory that is gone, and a destination index that cannot be
  // opened.
  AreaRecord locked = Mover("LOCKED", "DEST");
  AreaRecord to_full = Mover("TOFULL", "FULL");
  AreaRecord to_gone = Mover("TOGONE", "GONE");
  AreaRecord to_bad_base = Mover("TOBAD", "BADBASE");
  AreaRecord dest = Area("DEST", "DEST");
  AreaRecord full = Area("FULL", "FULL");
  full.SetAreaDir("D:\\FULL");
  // The directory on the host backing D:\FULL must exist, so the failure comes from free space
  // alone.
  std::filesystem::create_directories(P("d/FULL"));
  AreaRecord gone = Area("GONE", "GONE");
  // Area created this directory; removing it leaves GONE configured without a directory.
  std::filesystem::remove(P("c/AREAS/GONE"));
  AreaRecord bad_base = Area("BADBASE", "BADBASE");
  WriteAreas({locked, to_full, to_gone, to_bad_base, dest, full, gone, bad_base});
  for (const char* a : {"LOCKED", "TOFULL", "TOGONE", "TOBAD"}) {
    WriteBase(a, a, {{"OLD.ZIP", k5Mar1996, DaysAgo(20), 10, {"desc"}}});
    // Each file holds its own area name, so a later read proves the right file stayed where it
    // was.
    PutFile(a, "OLD.ZIP", a);
  }
  WriteBase("DEST", "DEST", {{"EXIST.ZIP", k5Mar1996, k5Mar1996, 5, {"here"}}});
  WriteBase("BADBASE", "BADBASE", {{"EXIST.ZIP", k5Mar1996, k5Mar1996, 5, {"here"}}});
  const std::string dest_files =
      Read("c/FB/IDX/DEST.IDX") + Read("c/FB/HDR/DEST.HDR") + Read("c/FB/TXT/DEST.TXT");
  const uint64_t locked_inode = InodeOf(P("c/FB/IDX/LOCKED.IDX"));
  env_.FailRename(P("c/AREAS/LOCKED/OLD.ZIP"));
  // Free space is set for the drive path with and without a trailing slash.
  env_.SetFreeSpace(P("d"), 0);
  env_.SetFreeSpace(P("d") + "/", 0);
  // The drive table built in SetUp predates the zero free space, so it is built again.
  MakeDrives();
  // The destination's index cannot be written: the file goes back.
  env_.FailOpen(P("c/FB/IDX/BADBASE.IDX"));

  MoveFiles(ctx_);

  for (const char* a : {"LOCKED", "TOFULL", "TOGONE", "TOBAD"}) {
    EXPECT_EQ(IndexNames(a), std::vector<std::string>{"OLD.ZIP"}) << a;
    EXPECT_EQ(Read(std::string("c/AREAS/") + a + "/OLD.ZIP"), a) << a;
  }
  // The same inode shows LOCKED's index was left alone, not rewritten with the same bytes.
  EXPECT_EQ(InodeOf(P("c/FB/IDX/LOCKED.IDX")), locked_inode);
  EXPECT_EQ(Read("c/FB/IDX/DEST.IDX") + Read("c/FB/HDR/DEST.HDR") + Read("c/FB/TXT/DEST.TXT"),
            dest_files);
  // No file, temporary or final, is left in any destination directory.
  EXPECT_EQ(test::DirNamesOf(P("c/AREAS/DEST")), std::set<std::string>{});
  EXPECT_EQ(test::DirNamesOf(P("d/FULL")), std::set<std::string>{});
  EXPECT_EQ(test::DirNamesOf(P("c/AREAS/BADBASE")), std::set<std::string>{});
  EXPECT_EQ(IndexNames("BADBASE").size(), 1u);
  EXPECT_EQ(stats_.counters[KVStat::kMoved], 0);
  EXPECT_FALSE(Exists("prog/DIRWRITE.$$$"));
  EXPECT_TRUE(Logged("ERROR     : Copying OLD.ZIP to C:\\AREAS\\DEST", '!'));
  EXPECT_TRUE(Logged("Error      : Dest. Area is low on space : D:", '!'));
  EXPECT_TRUE(Logged("Error     : C:\\AREAS\\GONE does not exist, Area - GONE", '!'));
  EXPECT_TRUE(Logged("Error     : FileBase Problem - BADBASE", '!'));
  // No move is logged for any of the four areas.
  EXPECT_FALSE(Logged("Moved     :", '+'));
}

}  // namespace
}  // namespace kv
