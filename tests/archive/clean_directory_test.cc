#include "archive/clean_directory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "records/area_record.h"

namespace kv {
namespace {

using testing::ArchiveTest;
using Names = std::vector<std::string>;

TEST_F(ArchiveTest, CleanDirectoryEmptiesTheTreeAndKeepsTheDirectory) {
  Touch("c/WORK/A.TXT");
  Mkdir("c/WORK/SUB/DEEP");
  Touch("c/WORK/SUB/B.TXT");
  Touch("c/WORK/SUB/DEEP/C.TXT");
  ::chmod(P("c/WORK/SUB/DEEP").c_str(), 0555);  // read-only, as an archive may leave it
  // A link to a directory outside the tree: the link goes, the directory stays.
  Mkdir("outside");
  Touch("outside/KEEP.TXT");
  std::filesystem::create_directory_symlink(P("outside"), P("c/WORK/LINK"));
  std::filesystem::create_symlink(P("outside/KEEP.TXT"), P("c/WORK/SUB/FLINK"));
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);

  EXPECT_TRUE(CleanDirectory(ctx_, "C:\\WORK"));
  EXPECT_TRUE(Tree("c/WORK").empty());
  EXPECT_TRUE(Exists("c/WORK"));
  EXPECT_EQ(Tree("outside"), Names{"KEEP.TXT"});
  char after[4096];
  ASSERT_NE(::getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST_F(ArchiveTest, CleanDirectoryLeavesAMissingDirectoryAlone) {
  EXPECT_FALSE(CleanDirectory(ctx_, "C:\\NOWHERE"));
  EXPECT_FALSE(Exists("c/NOWHERE"));
  EXPECT_FALSE(CleanDirectory(ctx_, "Q:\\WORK"));  // drive not mapped
}

TEST_F(ArchiveTest, CleanDirectoryRefusesSystemDirectories) {
  AreaRecord area;
  area.SetAreaName("UTILS");
  area.SetAreaDir("C:\\AREAS\\UTILS");
  std::string rec(reinterpret_cast<const char*>(area.raw.data()), area.raw.size());
  Touch("prog/FAREAS.DAT", rec);
  Mkdir("c/AREAS/UTILS");
  Touch("c/AREAS/UTILS/FILE.ZIP");
  Touch("c/IN/NEW.TIC");
  Touch("c/FILES/X.IDX");
  Touch("prog/SYSINFO.DAT");
  // A link to the program directory names the program directory.
  std::filesystem::create_directory_symlink(P("prog"), P("c/PROGLINK"));
  struct Case {
    std::string dir;
    const char* why;
  } cases[] = {
      {"C:\\", "root of drive C:"},
      {"C:", "root of drive C:"},
      {"C:\\IN", "InboundDir"},
      {"C:\\FILES", "FileBaseDir"},
      {"C:\\AREAS", "area UTILS"},
      {"C:\\AREAS\\UTILS", "area UTILS"},
      {"C:\\PROGLINK", "ProgramDir"},
      {P("prog"), "ProgramDir"},
      {root_, "ProgramDir"},
      {"/", "root directory"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CleanDirectory(ctx_, c.dir)) << c.dir;
    EXPECT_NE(LogText().find(std::string("Not emptying ") + c.dir + ": "), std::string::npos)
        << c.dir;
    EXPECT_NE(LogText().find(c.why), std::string::npos) << c.dir;
  }
  EXPECT_TRUE(Exists("c/AREAS/UTILS/FILE.ZIP"));
  EXPECT_TRUE(Exists("c/IN/NEW.TIC"));
  EXPECT_TRUE(Exists("c/FILES/X.IDX"));
  EXPECT_TRUE(Exists("prog/SYSINFO.DAT"));
  // A directory inside an area directory holds no protected one.
  Mkdir("c/AREAS/UTILS/TMP");
  Touch("c/AREAS/UTILS/TMP/T");
  EXPECT_TRUE(CleanDirectory(ctx_, "C:\\AREAS\\UTILS\\TMP"));
  EXPECT_TRUE(Exists("c/AREAS/UTILS/FILE.ZIP"));
}

TEST_F(ArchiveTest, KeptProtectedDirsSeeAreasAndSettingsChangedDuringTheRun) {
  auto record = [](const std::string& name, const std::string& dir) {
    AreaRecord area;
    area.SetAreaName(name);
    area.SetAreaDir(dir);
    return std::string(reinterpret_cast<const char*>(area.raw.data()), area.raw.size());
  };
  Mkdir("c/AREAS/OLD");
  Touch("prog/FAREAS.DAT", record("OLD", "C:\\AREAS\\OLD"));
  ProtectedDirs keep;  // one for the whole run
  Touch("c/WORK/A.TXT");
  ASSERT_TRUE(CleanDirectory(ctx_, "C:\\WORK", &keep));

  // An area appended meanwhile (by the run's automatic creation or by the
  // sysop) whose directory lies in the work directory.
  Mkdir("c/WORK/NEWAREA");
  Touch("c/WORK/NEWAREA/FILE.ZIP");
  Touch("prog/FAREAS.DAT", record("OLD", "C:\\AREAS\\OLD") + record("NEW", "C:\\WORK\\NEWAREA"));
  EXPECT_FALSE(CleanDirectory(ctx_, "C:\\WORK", &keep));
  EXPECT_NE(LogText().find("Not emptying C:\\WORK: it holds area NEW"), std::string::npos);
  EXPECT_TRUE(Exists("c/WORK/NEWAREA/FILE.ZIP"));

  // The area moved elsewhere by rewriting its record in place: same size.
  Touch("prog/FAREAS.DAT", record("OLD", "C:\\AREAS\\OLD") + record("NEW", "C:\\AREAS\\NEWAREA"));
  EXPECT_TRUE(CleanDirectory(ctx_, "C:\\WORK", &keep));
  EXPECT_TRUE(Tree("c/WORK").empty());

  // A directory setting changed in the run's system record.
  Mkdir("c/WORK/PASS");
  ctx_.sys.SetPassThruDir("C:\\WORK\\PASS");
  EXPECT_FALSE(CleanDirectory(ctx_, "C:\\WORK", &keep));
  EXPECT_NE(LogText().find("Not emptying C:\\WORK: it holds PassThruDir"), std::string::npos);
  EXPECT_TRUE(Exists("c/WORK/PASS"));
  ctx_.sys.SetPassThruDir("C:\\PASS");
  EXPECT_TRUE(CleanDirectory(ctx_, "C:\\WORK", &keep));

  // The drive roots and the area directories stay refused with a kept set.
  EXPECT_FALSE(CleanDirectory(ctx_, "C:\\", &keep));
  EXPECT_NE(LogText().find("Not emptying C:\\: it is the root of drive C:"), std::string::npos);
  EXPECT_FALSE(CleanDirectory(ctx_, "C:\\AREAS\\OLD", &keep));
}

}  // namespace
}  // namespace kv
