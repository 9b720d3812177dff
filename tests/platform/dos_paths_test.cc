/*
 * Tests the mapping of DOS drive paths to host paths without regard to case, the drive map file,
 * 8.3 name checks, DOS wildcard matching, FindFiles directory searches and packed DOS date and
 * time. DosPathsTest maps drive C to the temporary directory "c", which holds
 * c/Files/New/readme.TXT. FindFilesTest builds on it with a directory "c/in" full of case twins,
 * invalid names, links and a pipe. PackedDateTest fixes the time zone, so local-time packing gives
 * the same numbers on any host.
 */
#include "platform/dos_paths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform_fixture.h"

namespace kv {
namespace {

using testing::TempDirTest;

class DosPathsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("c/Files/New");
    Touch("c/Files/New/readme.TXT");
    // The drive is mapped as lower-case 'c' while the tests write "C:", so the drive letter is
    // matched without regard to case.
    paths_.MapDrive('c', P("c"));
  }
  DosPaths paths_{Env::Default()};
};

TEST_F(DosPathsTest, DriveMapFileSkipsCommentsAndNamesBadLines) {
  Touch("DRIVES.CFG",
        "; drive map\r\n"
        "# another comment\n"
        "\n"
        "D: " + P("d") + "/\r\n"
        "bogus line\n"
        "e:/srv/e\n"
        "F:\n");
  DosPaths p(Env::Default());
  // Loading fails on the malformed line, yet the lines before and after it still take effect: D, E
  // and F are all read.
  Status s = p.LoadDriveMap(P("DRIVES.CFG"));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("line 5"), std::string::npos) << s.message();
  EXPECT_EQ(p.DriveRoot('d'), P("d"));  // trailing slash dropped
  EXPECT_EQ(p.DriveRoot('E'), "/srv/e");
  EXPECT_EQ(p.DriveRoot('F'), "");
  EXPECT_EQ(p.DriveRoot('C'), "");

  DosPaths none(Env::Default());
  // A missing map file is not an error; it just maps no drives.
  EXPECT_TRUE(none.LoadDriveMap(P("MISSING.CFG")).ok());
  EXPECT_EQ(none.DriveRoot('C'), "");
}

// A component that exists takes its spelling on disk. A missing one keeps its spelling for ToHost
// but is upper-cased for ToHostForCreate, as new.tic becomes NEW.TIC. Empty and "." components are
// dropped, and ".." stops at the drive root.
TEST_F(DosPathsTest, MapsDrivePathsWithoutRegardToCase) {
  const std::string readme = P("c/Files/New/readme.TXT");
  struct Case {
    const char* dos;
    std::string host;
    std::string create;
  } cases[] = {
      {"C:\\FILES\\NEW\\README.TXT", readme, readme},
      {"c:/files/new/readme.txt", readme, readme},
      {"C:\\Files\\New\\readme.TXT", readme, readme},
      {"C:FILES\\NEW", P("c/Files/New"), P("c/Files/New")},
      {"C:\\FILES\\\\NEW\\.\\README.TXT", readme, readme},
      {"C:\\FILES\\NEW\\new.tic", P("c/Files/New/new.tic"), P("c/Files/New/NEW.TIC")},
      {"C:\\FILES\\NOSUCH\\new.tic", P("c/Files/NOSUCH/new.tic"), P("c/Files/NOSUCH/NEW.TIC")},
      {"C:\\newdir", P("c/newdir"), P("c/NEWDIR")},
      {"C:", P("c"), P("c")},
      {"C:\\", P("c"), P("c")},
      // A path never climbs out of its drive.
      {"C:\\..\\..\\FILES\\..\\..\\etc", P("c/etc"), P("c/ETC")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths_.ToHost(c.dos).value_or("<none>"), c.host) << c.dos;
    EXPECT_EQ(paths_.ToHostForCreate(c.dos).value_or("<none>"), c.create) << c.dos;
  }
}

// An unmapped drive gives no host path for either call, and FindFiles fails with nothing found.
TEST_F(DosPathsTest, UnmappedDriveHasNothingOnIt) {
  for (const char* dos : {"D:\\FILES", "d:/x", "Z:", "q:readme.txt"}) {
    EXPECT_FALSE(paths_.ToHost(dos).has_value()) << dos;
    EXPECT_FALSE(paths_.ToHostForCreate(dos).has_value()) << dos;
  }
  std::vector<DosEntry> found;
  EXPECT_FALSE(FindFiles(paths_, "D:\\IN\\*.*", SearchKind::kFiles, &found).ok());
  EXPECT_TRUE(found.empty());
}

TEST_F(DosPathsTest, PathsWithoutDriveAreHostPaths) {
  // Absolute host path, written with either separator.
  std::string back = P("C/FILES/NEW/README.TXT");
  std::replace(back.begin(), back.end(), '/', '\\');
  // With no drive letter, the whole absolute host path is matched without regard to case, and
  // backslashes count as separators.
  EXPECT_EQ(paths_.ToHost(back).value(), P("c/Files/New/readme.TXT"));
  EXPECT_EQ(paths_.ToHost(P("c/files")).value(), P("c/Files"));

  // Relative paths are relative to the current directory.
  char old[4096];
  // The working directory is saved so the later chdir can put it back.
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(P("c").c_str()), 0);
  // Relative answers stay relative. ".." is kept as written rather than stopping anywhere, and "."
  // stays ".".
  EXPECT_EQ(paths_.ToHost("FILES\\NEW\\README.TXT").value(), "Files/New/readme.TXT");
  EXPECT_EQ(paths_.ToHostForCreate("files\\new\\out.log").value(), "Files/New/OUT.LOG");
  EXPECT_EQ(paths_.ToHost("..\\c\\FILES").value(), "../c/Files");
  EXPECT_EQ(paths_.ToHost(".").value(), ".");
  std::vector<DosEntry> found;
  EXPECT_TRUE(FindFiles(paths_, "FILES\\NEW\\*.TXT", SearchKind::kFiles, &found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].host_path, "Files/New/readme.TXT");
  ASSERT_EQ(::chdir(old), 0);

  EXPECT_EQ(paths_.ToHost("").value(), "");
}

// An exact spelling is taken as it is. Otherwise the smallest name in byte order wins: 'A' (0x41)
// sorts before 'a' (0x61), so "Abc" finds ABC ahead of aBc and abc.
TEST_F(DosPathsTest, ExactSpellingWinsElseFirstInByteOrder) {
  Mkdir("c/twin");
  Touch("c/twin/abc");
  Touch("c/twin/ABC");
  Touch("c/twin/aBc");
  EXPECT_EQ(paths_.ToHost("C:\\TWIN\\abc").value(), P("c/twin/abc"));
  EXPECT_EQ(paths_.ToHost("C:\\TWIN\\aBc").value(), P("c/twin/aBc"));
  EXPECT_EQ(paths_.ToHost("C:\\TWIN\\Abc").value(), P("c/twin/ABC"));
}

TEST_F(DosPathsTest, DriveOfAndJoin) {
  // DriveOf upper-cases the letter and returns 0 unless the path starts with a letter and a colon.
  EXPECT_EQ(DosPaths::DriveOf("c:\\x"), 'C');
  EXPECT_EQ(DosPaths::DriveOf("D:"), 'D');
  EXPECT_EQ(DosPaths::DriveOf("\\x"), 0);
  EXPECT_EQ(DosPaths::DriveOf("1:\\x"), 0);
  EXPECT_EQ(DosPaths::DriveOf(""), 0);
  EXPECT_EQ(DosPaths::Join("C:\\IN", "A.TIC"), "C:\\IN\\A.TIC");
}

// A valid name has a base of one to eight characters and, after a single dot, an extension of one
// to three. Lower case is allowed. Blanks, control characters, DEL and the listed punctuation are
// rejected, and so is a leading or trailing dot.
TEST(DosNames, Valid83Names) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"A", true},           {"README", true},       {"FILE.ZIP", true},
      {"12345678.123", true}, {"lower.txt", true},    {"A-B_C$~!.@#", true},
      {"", false},           {".", false},           {"..", false},
      {".profile", false},   {"NOEXT.", false},      {"123456789", false},
      {"A.1234", false},     {"TWO.DOTS.X", false},  {"HAS SPACE", false},
      {"TAB\tX", false},     {"CTL\x01", false},     {"A/B", false},
      {"A\\B", false},       {"C:X", false},         {"*.*", false},
      {"A?.TXT", false},     {"A|B", false},         {"A<B", false},
      {"A+B", false},        {"DEL\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValid83Name(c.name), c.valid) << c.name;
}

// The base and the extension are matched apart and without regard to case. A '*' ends its part, so
// "A*Z" matches ABC. A lone "*" needs a name with no extension, and "FOO.*" also matches plain
// FOO. A '?' may match nothing at the end of a part, as in FOO? against FOO, but not before other
// letters, so Z?C misses ZC. A name that is not 8.3 never matches.
TEST(DosNames, WildcardMatchesAsDosSearchDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "README", true},      {"*.*", "A.ZIP", true},
      {"*.TIC", "ABC.TIC", true},   {"*.tic", "abc.TIC", true},
      {"*.TIC", "ABC.TXT", false},  {"*.TIC", "ABC", false},
      {"*", "README", true},        {"*", "README.TXT", false},
      {"*.", "README", true},       {"*.", "README.TXT", false},
      {"FOO.*", "FOO", true},       {"FOO.*", "FOO.BAR", true},
      {"FOO.*", "FOOD.BAR", false}, {"FOO?.*", "FOO.BAR", true},
      {"FOO?.*", "FOOD.BAR", true}, {"FOO?.*", "FOODS.BAR", false},
      {"*.Z?C", "X.ZIC", true},     {"*.Z?C", "X.ZC", false},
      {"*.Z?C", "X.ZIP", false},    {"A*Z.*", "ABC.D", true},  // after '*' ignored
      {"????????.???", "12345678.123", true},
      {"KV??????.TIC", "KV123456.TIC", true},
      {"KV??????.TIC", "KX123456.TIC", false},
      {"README.TXT", "readme.txt", true},
      {"*.*", "TOOLONGNAME.TXT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

class FindFilesTest : public DosPathsTest {
 protected:
  void SetUp() override {
    DosPathsTest::SetUp();
    Mkdir("c/in/subdir");
    Mkdir("c/in/sub.tic");
    for (const char* n : {"b.tic", "A.TIC", "long_name_file.tic", "two.dots.tic",
                          "has space.tic", "c.txt", "Dup.tic", "DUP.TIC", "dUP.TIC"}) {
      // Each file holds its own name, so A.TIC is five bytes long.
      Touch(std::string("c/in/") + n, n);
    }
    // LINK.TIC and PIPE.TIC match *.TIC but never appear in any result, so file links and pipes
    // are left out.
    ASSERT_EQ(::symlink(P("c/in/A.TIC").c_str(), P("c/in/LINK.TIC").c_str()), 0);
    ASSERT_EQ(::symlink(P("c/in/subdir").c_str(), P("c/in/DIRLINK").c_str()), 0);
    ASSERT_EQ(::mkfifo(P("c/in/PIPE.TIC").c_str(), 0644), 0);
  }
  static std::vector<std::string> Names(const std::vector<DosEntry>& v) {
    std::vector<std::string> r;
    for (const DosEntry& e : v) r.push_back(e.name);
    return r;
  }
};

TEST_F(FindFilesTest, ReturnsValidNamesUpperCasedInNameOrder) {
  std::vector<DosEntry> found;
  std::vector<std::string> invalid;
  ASSERT_TRUE(FindFiles(paths_, "c:\\IN\\*.TIC", SearchKind::kFiles, &found, &invalid).ok());
  // Names come back upper-cased and in name order. DUP.TIC is both the exact spelling and the
  // smallest in byte order among its twins. The other twins are reported as invalid, along with
  // the names that are not 8.3.
  EXPECT_EQ(Names(found), (std::vector<std::string>{"A.TIC", "B.TIC", "DUP.TIC"}));
  EXPECT_EQ(found[1].host_path, P("c/in/b.tic"));
  // Of the case twins the exact spelling is the one ToHost would open.
  EXPECT_EQ(found[2].host_path, P("c/in/DUP.TIC"));
  EXPECT_EQ(found[2].host_path, paths_.ToHost("C:\\IN\\DUP.TIC").value());
  // The test does not depend on the order of invalid names, so they are sorted first.
  std::sort(invalid.begin(), invalid.end());
  EXPECT_EQ(invalid, (std::vector<std::string>{"Dup.tic", "dUP.TIC", "has space.tic",
                                               "long_name_file.tic", "two.dots.tic"}));
}

TEST_F(FindFilesTest, DirectoriesOnlyWhenAskedLinksNever) {
  std::vector<DosEntry> found;
  ASSERT_TRUE(FindFiles(paths_, "C:\\IN\\*.*", SearchKind::kFiles, &found).ok());
  EXPECT_EQ(Names(found), (std::vector<std::string>{"A.TIC", "B.TIC", "C.TXT", "DUP.TIC"}));

  ASSERT_TRUE(FindFiles(paths_, "C:\\IN\\*.*", SearchKind::kFilesAndDirs, &found).ok());
  // With kFilesAndDirs, directories appear, including SUB.TIC, which *.TIC also matches.
  EXPECT_EQ(Names(found), (std::vector<std::string>{"A.TIC", "B.TIC", "C.TXT", "DIRLINK",
                                                    "DUP.TIC", "SUB.TIC", "SUBDIR"}));
  // Index 5 is SUBDIR: directory bit 0x10, not a link. Plain files carry the archive bit 0x20.
  EXPECT_EQ(found[5].attr, 0x10);
  EXPECT_FALSE(found[5].link);
  EXPECT_EQ(found[0].attr, 0x20);
  // A link to a directory shows as one, marked so walks can keep out.
  EXPECT_EQ(found[3].attr, 0x10);
  EXPECT_TRUE(found[3].link);
  // A directory is found by its own name, as a DOS directory test does.
  ASSERT_TRUE(FindFiles(paths_, "C:\\in", SearchKind::kFilesAndDirs, &found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "IN");
  EXPECT_EQ(found[0].attr, 0x10);
}

// c.txt is a valid name, and the invalid names do not match *.TXT, so nothing is reported.
TEST_F(FindFilesTest, ReportsOnlyInvalidNamesThePatternWouldMatch) {
  std::vector<DosEntry> found;
  std::vector<std::string> invalid;
  ASSERT_TRUE(FindFiles(paths_, "C:\\IN\\*.TXT", SearchKind::kFiles, &found, &invalid).ok());
  EXPECT_EQ(Names(found), std::vector<std::string>{"C.TXT"});
  EXPECT_TRUE(invalid.empty());
}

TEST_F(FindFilesTest, SizeDateAndAttributes) {
  // An odd second is set. The entry keeps the exact mtime, while the packed form drops it to the
  // even second.
  ASSERT_TRUE(Env::Default()->SetMTime(P("c/in/A.TIC"), 821731531).ok());
  ASSERT_EQ(::chmod(P("c/in/A.TIC").c_str(), 0444), 0);
  std::vector<DosEntry> found;
  ASSERT_TRUE(FindFiles(paths_, "C:\\IN\\a.tic", SearchKind::kFiles, &found).ok());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].mtime, 821731531);
  EXPECT_EQ(found[0].packed, PackDosDateTime(821731531));
  // Mode 0444 adds the read-only bit 0x01 to the archive bit, giving 0x21.
  EXPECT_EQ(found[0].attr, 0x21);
}

TEST_F(FindFilesTest, MissingDirectoryIsNotFound) {
  std::vector<DosEntry> found;
  // A missing directory gives NotFound and leaves the list empty.
  EXPECT_TRUE(FindFiles(paths_, "C:\\NOWHERE\\*.*", SearchKind::kFiles, &found).IsNotFound());
  EXPECT_TRUE(found.empty());
}

class PackedDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "EST5EDT", 1);
    ::tzset();
  }
};

TEST_F(PackedDateTest, KnownValuesAndRoundTrips) {
  // 15 January 1996 13:45:30 EST.
  EXPECT_EQ(PackDosDateTime(821731530), 0x202F6DAFu);
  EXPECT_EQ(UnpackDosDateTime(0x202F6DAFu), 821731530);
  // Odd seconds fall to the even second below.
  EXPECT_EQ(UnpackDosDateTime(PackDosDateTime(821731531)), 821731530);
  // Summer time: 4 July 1996 12:00:00 EDT.
  EXPECT_EQ(UnpackDosDateTime(PackDosDateTime(836496000)), 836496000);
  // The low half holds the time with the hour at bit 11. Noon local summer time, with zero minutes
  // and seconds, packs to exactly 12 << 11.
  EXPECT_EQ(PackDosDateTime(836496000) & 0xFFFF, 12u << 11);
  // The earliest DOS moment.
  EXPECT_EQ(PackDosDateTime(315550800), 0x00210000u);
  EXPECT_EQ(UnpackDosDateTime(0x00210000u), 315550800);
  EXPECT_EQ(UnpackDosDateTime(0), 315550800);  // unset fields read as the first
}

TEST_F(PackedDateTest, YearsOutsideDosRangeAreClamped) {
  EXPECT_EQ(PackDosDateTime(0), 0x00210000u);
  EXPECT_EQ(PackDosDateTime(315550799), 0x00210000u);
  // The last packed value is year offset 127, month 12, day 31, 23:59, and seconds field 29,
  // counted in two-second steps.
  const uint32_t last = (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  // Any time past the range, here 2^40 seconds, clamps to that last value.
  EXPECT_EQ(PackDosDateTime(int64_t{1} << 40), last);
  LocalTime t = ToLocal(UnpackDosDateTime(last));
  EXPECT_EQ(t.year, 2107);
  // Seconds field 29 reads back as 58, and year offset 127 as 2107. Packing that result again
  // gives the same value.
  EXPECT_EQ(t.second, 58);
  EXPECT_EQ(PackDosDateTime(UnpackDosDateTime(last)), last);
}

}  // namespace
}  // namespace kv
