// Round trips through the DOS front-ends with Debian's real archivers, and
// the same operations with the archivers answered by a child-program
// double: the exact command lines, and what each exit code or signal makes
// of an operation.
#include "archive/archive_ops.h"

#include <signal.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "archive/clean_directory.h"
#include "archive_fixture.h"
#include "platform/clock.h"

namespace kv {
namespace {

using Names = std::vector<std::string>;

// Upper-cases archiver listings byte by byte, so that comparisons ignore how each archiver writes
// a name's case; the unsigned char cast keeps negative chars out of toupper.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Adds a source tree to the base fixture. BIG.TXT holds 300 lines of 45 bytes (13500 bytes),
// ZED.TXT holds its first 900 bytes, and there is a nested file, a file for adding later, two
// lists and a comment template. The clock is fixed so that the comment macros give known text.
class ArchiveOpsTest : public testing::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    for (const char* d : {"c/SRC", "c/SRC/SUB", "c/LISTS", "c/TPL"}) Mkdir(d);
    std::string big;
    for (int i = 0; i < 300; ++i) big += "the quick brown fox jumps over the lazy dog\r\n";
    Touch("c/SRC/BIG.TXT", big);
    Touch("c/SRC/ZED.TXT", big.substr(0, 900));
    Touch("c/SRC/SUB/C.TXT", "sub file\r\n");
    Touch("c/SRC/NEW.TXT", "added later\r\n");
    // The add list names a DOS path ending in CR LF. The delete list names a lower-case name, and
    // the tests expect ZED.TXT to be gone after it is used.
    Touch("c/LISTS/ADD.LST", "C:\\SRC\\NEW.TXT\r\n");
    Touch("c/LISTS/DEL.LST", "zed.txt\r\n");
    // As the expected comments further down show, %B%, %D%, %F% and %T% become the system name,
    // the date as MM-DD-YY, the archive's file name and the time, each set between spaces, while
    // %X% and the lone "100%" stay as written.
    Touch("c/TPL/CMT.TPL", "Uploaded to %B% on %D%\r\nFile%F%at%T%%X% 100%\r\n");
    // 4 March 2026 05:06:07 local time.
    env_.SetNowSeconds(FromLocal(2026, 3, 4, 5, 6, 7));
  }

  // Output is discarded, and the raw status of std::system is returned, so only zero means
  // success.
  int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
  // Makes an archive of SRC with a Debian archiver.
  void Make(const std::string& cmd) { ASSERT_EQ(Sh("cd " + P("c/SRC") + " && " + cmd), 0) << cmd; }
  // One member per line, upper-cased, in the order the archive holds them.
  std::string ZipNames(const std::string& rel) { return Upper(test::CommandOutput("unzip -Z1 " + P(rel))); }
  std::string List(const std::string& cmd, const std::string& rel) {
    return Upper(test::CommandOutput(cmd + " " + P(rel)));
  }
  // Looks a type up by name in the built-in table; the result is null for an unknown name.
  const ArchiverRecord* Type(const char* name) { return table_->FindType(name); }
};

// Each step works on what the one before it left. The flat extraction needs a cleaned WORK.
// INNER.ZIP is made in WORK after that. The add and delete steps change TEST.ZIP in place, and the
// second delete fails only because the first one already removed ZED.TXT.
TEST_F(ArchiveOpsTest, ZipExtractEmbeddedAddDeleteAndComment) {
  Make("zip -q " + P("c/IN/TEST.ZIP") + " BIG.TXT ZED.TXT SUB/C.TXT");
  const ArchiverRecord* zip = table_->Detect("C:\\IN\\TEST.ZIP");
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->TypeName(), "ZIP");

  arc_.file = "C:\\IN\\TEST.ZIP";
  arc_.dir = "C:\\WORK";
  EXPECT_EQ(Extract(ctx_, arc_, zip, nullptr), 0);
  EXPECT_EQ(Tree("c/WORK"), (Names{"BIG.TXT", "SUB", "SUB/C.TXT", "ZED.TXT"}));
  EXPECT_EQ(Read("c/WORK/SUB/C.TXT"), "sub file\r\n");
  // Into a type that keeps no paths: slot 1, names without paths.
  ASSERT_TRUE(CleanDirectory(ctx_, "C:\\WORK"));
  // Passing a target type that keeps no paths selects the flat extraction, so SUB/C.TXT arrives as
  // C.TXT.
  EXPECT_EQ(Extract(ctx_, arc_, zip, Type("ARC")), 0);
  EXPECT_EQ(Tree("c/WORK"), (Names{"BIG.TXT", "C.TXT", "ZED.TXT"}));

  // An archive inside the archive.
  Make("zip -q " + P("c/WORK/INNER.ZIP") + " NEW.TXT");
  arc_.dir = "C:\\EMBED";
  // INNER.ZIP lies in the work directory, and its contents appear in arc_.dir, which now names
  // EMBED.
  EXPECT_EQ(ExtractEmbedded(ctx_, arc_), 0);
  EXPECT_EQ(Tree("c/EMBED"), Names{"NEW.TXT"});
  EXPECT_NE(LogText().find("Embedded  : INNER.ZIP found"), std::string::npos);

  // Lists of DOS paths (CR LF) to add and of names to delete.
  EXPECT_TRUE(AddFiles(ctx_, arc_, "%C:\\LISTS\\ADD.LST", zip));
  EXPECT_TRUE(DeleteFiles(ctx_, arc_, "%C:\\LISTS\\DEL.LST", zip));
  // ZED.TXT is gone and NEW.TXT comes last, after the members that were already in the archive.
  EXPECT_EQ(ZipNames("c/IN/TEST.ZIP"), "BIG.TXT\nSUB/C.TXT\nNEW.TXT\n");
  EXPECT_NE(LogText().find("Added     : %C:\\LISTS\\ADD.LST to C:\\IN\\TEST.ZIP"), std::string::npos);
  EXPECT_NE(LogText().find("Deleted   : %C:\\LISTS\\DEL.LST From C:\\IN\\TEST.ZIP"),
            std::string::npos);
  // Nothing left to delete: a failure, logged.
  EXPECT_FALSE(DeleteFiles(ctx_, arc_, "%C:\\LISTS\\DEL.LST", zip));
  EXPECT_NE(LogText().find("Error     : Delete File Fail : C:\\IN\\TEST.ZIP"), std::string::npos);

  uint16_t flags = 0;
  // On success flags receives kHisCommentInserted; COMMENT.TMP in ProgramDir is the temporary
  // comment file, which must not remain afterwards.
  EXPECT_TRUE(InsertComment(ctx_, arc_, "%C:\\TPL\\CMT.TPL", zip, true, &flags));
  EXPECT_EQ(flags, kHisCommentInserted);
  EXPECT_FALSE(Exists("prog/COMMENT.TMP"));
  std::string comment = test::CommandOutput("unzip -z " + P("c/IN/TEST.ZIP"));
  EXPECT_NE(comment.find("Uploaded to  Sys  on  03-04-26 "), std::string::npos) << comment;
  EXPECT_NE(comment.find("File TEST.ZIP at 05:06:07 %X% 100%"), std::string::npos) << comment;
}

TEST_F(ArchiveOpsTest, ArjExtractConvertToZipCommentAddAndDelete) {
  Make("arj a -y " + P("c/IN/TEST.ARJ") + " BIG.TXT ZED.TXT SUB/C.TXT");
  const ArchiverRecord* arj = table_->Detect("C:\\IN\\TEST.ARJ");
  ASSERT_NE(arj, nullptr);
  EXPECT_EQ(arj->TypeName(), "ARJ");
  arc_.file = "C:\\IN\\TEST.ARJ";
  arc_.dir = "C:\\WORK";
  // The target type ZIP keeps paths, so the tree, SUB included, is extracted as it is.
  EXPECT_EQ(Extract(ctx_, arc_, arj, Type("ZIP")), 0);
  EXPECT_EQ(Tree("c/WORK"), (Names{"BIG.TXT", "SUB", "SUB/C.TXT", "ZED.TXT"}));

  arc_.file = "C:\\IN\\TEST.ZIP";
  int rc = -1;
  // Packs what the work directory holds into arc_.file with the given type, and stores the
  // archiver's exit code in rc.
  EXPECT_TRUE(ConvertArchive(ctx_, arc_, Type("ZIP"), &rc));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ZipNames("c/IN/TEST.ZIP"), "BIG.TXT\nSUB/C.TXT\nZED.TXT\n");
  EXPECT_EQ(test::CommandOutput("unzip -p " + P("c/IN/TEST.ZIP") + " SUB/C.TXT"), "sub file\r\n");

  arc_.file = "C:\\IN\\TEST.ARJ";
  EXPECT_TRUE(InsertComment(ctx_, arc_, "%C:\\TPL\\CMT.TPL", arj, true));
  EXPECT_NE(test::CommandOutput("arj l " + P("c/IN/TEST.ARJ")).find("Uploaded to  Sys  on  03-04-26 "),
            std::string::npos);
  EXPECT_TRUE(AddFiles(ctx_, arc_, "%C:\\LISTS\\ADD.LST", arj));
  EXPECT_TRUE(DeleteFiles(ctx_, arc_, "%C:\\LISTS\\DEL.LST", arj));
  std::string names = List("arj l", "c/IN/TEST.ARJ");
  EXPECT_NE(names.find("NEW.TXT"), std::string::npos);
  EXPECT_NE(names.find("BIG.TXT"), std::string::npos);
  EXPECT_EQ(names.find("ZED.TXT"), std::string::npos);
}

TEST_F(ArchiveOpsTest, LhaExtractAddAndDelete) {
  Make("jlha a " + P("c/IN/TEST.LZH") + " BIG.TXT ZED.TXT");
  const ArchiverRecord* lha = table_->Detect("C:\\IN\\TEST.LZH");
  ASSERT_NE(lha, nullptr);
  EXPECT_EQ(lha->TypeName(), "LHA");
  arc_.file = "C:\\IN\\TEST.LZH";
  arc_.dir = "C:\\WORK";
  EXPECT_EQ(Extract(ctx_, arc_, lha, nullptr), 0);
  EXPECT_EQ(Tree("c/WORK"), (Names{"BIG.TXT", "ZED.TXT"}));
  EXPECT_TRUE(DeleteFiles(ctx_, arc_, "%C:\\LISTS\\DEL.LST", lha));
  // LHA's add command takes a file, not a list: the file named goes in.
  EXPECT_TRUE(AddFiles(ctx_, arc_, "C:\\SRC\\NEW.TXT", lha));
  std::string names = List("lhasa l", "c/IN/TEST.LZH");
  EXPECT_NE(names.find("BIG.TXT"), std::string::npos);
  EXPECT_NE(names.find("NEW.TXT"), std::string::npos);
  EXPECT_EQ(names.find("ZED.TXT"), std::string::npos);
  // A converted tree keeps its paths.
  ASSERT_TRUE(CleanDirectory(ctx_, "C:\\WORK"));
  Mkdir("c/WORK/SUB");
  Touch("c/WORK/SUB/C.TXT", "sub file\r\n");
  Touch("c/WORK/ONE.TXT", "one\r\n");
  arc_.file = "C:\\IN\\NEW.LZH";
  int rc = -1;
  EXPECT_TRUE(ConvertArchive(ctx_, arc_, lha, &rc));
  names = List("lhasa l", "c/IN/NEW.LZH");
  EXPECT_NE(names.find("SUB/C.TXT"), std::string::npos) << names;
  EXPECT_NE(names.find("ONE.TXT"), std::string::npos);
}

TEST_F(ArchiveOpsTest, ArcExtractAddDeleteAndNoComment) {
  Make("arc a " + P("c/IN/TEST.ARC") + " BIG.TXT ZED.TXT");
  const ArchiverRecord* arc = table_->Detect("C:\\IN\\TEST.ARC");
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->TypeName(), "ARC");
  arc_.file = "C:\\IN\\TEST.ARC";
  arc_.dir = "C:\\WORK";
  EXPECT_EQ(Extract(ctx_, arc_, arc, nullptr), 0);
  EXPECT_EQ(Tree("c/WORK"), (Names{"BIG.TXT", "ZED.TXT"}));
  EXPECT_TRUE(AddFiles(ctx_, arc_, "%C:\\LISTS\\ADD.LST", arc));
  EXPECT_TRUE(DeleteFiles(ctx_, arc_, "%C:\\LISTS\\DEL.LST", arc));
  std::string names = List("arc l", "c/IN/TEST.ARC");
  EXPECT_NE(names.find("NEW.TXT"), std::string::npos);
  EXPECT_EQ(names.find("ZED.TXT"), std::string::npos);

  // The PAK comment line spells "-x": it fails and extracts nothing here.
  std::string before = test::CommandOutput("ls -A " + P("prog"));
  EXPECT_FALSE(InsertComment(ctx_, arc_, "%C:\\TPL\\CMT.TPL", Type("PAK"), true));
  // Both the table form and the fixed form fail. The ProgramDir listing taken before is compared
  // with the one after, which shows that nothing was extracted there and no temporary file was
  // left.
  EXPECT_FALSE(InsertCommentFixed(ctx_, "C:\\IN\\TEST.ARC", "%C:\\TPL\\CMT.TPL", "ARC", true));
  EXPECT_EQ(test::CommandOutput("ls -A " + P("prog")), before);
  EXPECT_NE(LogText().find("ERROR    : Comment File : C:\\IN\\TEST.ARC"), std::string::npos);

  // ARC archives hold no directories: converting a tree fails, nothing is lost.
  Mkdir("c/WORK/SUB");
  Touch("c/WORK/SUB/C.TXT");
  arc_.file = "C:\\IN\\NEW.ARC";
  int rc = 0;
  EXPECT_FALSE(ConvertArchive(ctx_, arc_, arc, &rc));
  EXPECT_NE(rc, 0);
}

// The list setting is passed by pointer and rewritten: "%" becomes "!" for ARJ and "@" for ZIP,
// and the log then shows the rewritten form.
TEST_F(ArchiveOpsTest, FixedFamily) {
  Make("zip -q " + P("c/IN/TEST.ZIP") + " BIG.TXT ZED.TXT");
  Make("arj a -y " + P("c/IN/TEST.ARJ") + " BIG.TXT");
  Make("jlha a " + P("c/IN/TEST.LZH") + " BIG.TXT");

  std::string setting = "%C:\\LISTS\\ADD.LST";
  EXPECT_TRUE(AddFilesFixed(ctx_, "C:\\IN\\TEST.ARJ", &setting, "ARJ"));
  EXPECT_EQ(setting, "!C:\\LISTS\\ADD.LST");
  EXPECT_NE(List("arj l", "c/IN/TEST.ARJ").find("NEW.TXT"), std::string::npos);

  // LHA has no list form: nothing runs, the archive stays as it was.
  std::string lzh = Read("c/IN/TEST.LZH");
  setting = "%C:\\LISTS\\ADD.LST";
  EXPECT_TRUE(AddFilesFixed(ctx_, "C:\\IN\\TEST.LZH", &setting, "LHA"));
  EXPECT_EQ(Read("c/IN/TEST.LZH"), lzh);
  setting = "%C:\\LISTS\\DEL.LST";
  // Unlike the add, which reports true without running anything, the LHA delete from a list
  // reports false.
  EXPECT_FALSE(DeleteFilesFixed(ctx_, "C:\\IN\\TEST.LZH", &setting, "LHA"));

  setting = "%C:\\LISTS\\DEL.LST";
  EXPECT_TRUE(DeleteFilesFixed(ctx_, "C:\\IN\\TEST.ZIP", &setting, "ZIP"));
  EXPECT_EQ(setting, "@C:\\LISTS\\DEL.LST");
  EXPECT_EQ(ZipNames("c/IN/TEST.ZIP"), "BIG.TXT\n");
  EXPECT_NE(LogText().find("Deleted   : @C:\\LISTS\\DEL.LST From C:\\IN\\TEST.ZIP"),
            std::string::npos);

  uint16_t flags = 0;
  EXPECT_TRUE(InsertCommentFixed(ctx_, "C:\\IN\\TEST.ZIP", "%C:\\TPL\\CMT.TPL", "ZIP", true, &flags));
  EXPECT_EQ(flags, kHisCommentInserted);
  EXPECT_NE(test::CommandOutput("unzip -z " + P("c/IN/TEST.ZIP")).find("File TEST.ZIP at"), std::string::npos);

  Touch("c/WORK/ONE.TXT", "one\r\n");
  // ConvertFixed goes by the extension: .TXT or no extension means no conversion, ZXX and RAR
  // fail, and ZIP packs the work directory's ONE.TXT into NEW.ZIP.
  EXPECT_EQ(ConvertFixed(ctx_, "C:\\IN\\NEW.TXT"), ConvertResult::kNoConversion);
  EXPECT_EQ(ConvertFixed(ctx_, "C:\\IN\\NEW"), ConvertResult::kNoConversion);
  EXPECT_EQ(ConvertFixed(ctx_, "C:\\IN\\NEW.ZXX"), ConvertResult::kFailed);
  EXPECT_EQ(ConvertFixed(ctx_, "C:\\IN\\NEW.RAR"), ConvertResult::kFailed);  // no RAR writer
  EXPECT_EQ(ConvertFixed(ctx_, "C:\\IN\\NEW.ZIP"), ConvertResult::kConverted);
  EXPECT_EQ(ZipNames("c/IN/NEW.ZIP"), "ONE.TXT\n");
}

// The table shows the command chosen for each type name. AXX gets ARC's add and delete commands,
// and ZXX gets ZOO's, but neither gets a comment command; GZ gets none at all. The convert
// commands are looked up under "LZH", not "LHA", and AXX has no convert command.
TEST(FixedCommandsTest, ChosenByFirstAndThirdCharacters) {
  struct Case {
    const char* type;
    const char* add;
    const char* del;
    const char* comment;
  } cases[] = {
      {"ARJ", "ARJ a -e %s %s", "ARJ d %s %s", "COMMAND.COM /C ARJ.EXE c %s -z%s"},
      {"ARC", "PKARC -a %s %s", "PKARC -d %s %s", "COMMAND.COM /C PKARC.EXE -x %s<%s"},
      {"AXX", "PKARC -a %s %s", "PKARC -d %s %s", ""},
      {"LHA", "LHA a %s %s", "LHA -d %s %s", ""},
      {"PAK", "PKPAK -a %s %s", "PKPAK -d %s %s", "COMMAND.COM /C PKPAK.EXE -x %s<%s"},
      {"RAR", "RAR.EXE a -std %s %s", "RAR.EXE d -std %s %s",
       "COMMAND.COM /C RAR.EXE c -std %s =%s"},
      {"ZIP", "PKZIP.EXE -u %s %s", "PKZIP -d %s %s", "COMMAND.COM /C PKZIP.EXE -k -z %s <%s"},
      {"ZOO", "ZOO -a %s %s", "ZOO -D %s %s", "COMMAND.COM /C ZOO.EXE -c %s %s"},
      {"ZXX", "ZOO -a %s %s", "ZOO -D %s %s", ""},
      {"GZ", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixedAddCommand(c.type), c.add) << c.type;
    EXPECT_EQ(FixedDeleteCommand(c.type), c.del) << c.type;
    EXPECT_EQ(FixedCommentCommand(c.type), c.comment) << c.type;
  }
  EXPECT_EQ(FixedConvertCommand("ZIP"), "PKZIP.EXE -u -r %s %s");
  EXPECT_EQ(FixedConvertCommand("ZOO"), "ZOO.EXE a %s %s");
  EXPECT_EQ(FixedConvertCommand("ARC"), "PKARC.EXE a %s %s");
  EXPECT_EQ(FixedConvertCommand("ARJ"), "ARJ.EXE a -r -e %s %s");
  EXPECT_EQ(FixedConvertCommand("LZH"), "LHA.EXE u /p /r %s %s");
  EXPECT_EQ(FixedConvertCommand("AXX"), "");
}

// A stored ZIP written byte by byte, so it can hold names no archiver writes.
std::string CraftZip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const std::string& link_name = "", const std::string& link_target = "") {
  // u16 appends two bytes little-endian; u32 appends the low half and then the high half, so a
  // value is written least significant byte first.
  auto u16 = [](std::string& s, unsigned v) { s.push_back(char(v & 255)), s.push_back(char(v >> 8)); };
  auto u32 = [&](std::string& s, unsigned long v) { u16(s, v & 0xFFFF), u16(s, (v >> 16) & 0xFFFF); };
  std::string out, central;
  auto all = entries;
  if (!link_name.empty()) all.push_back({link_name, link_target});
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& [name, data] = all[i];
    // When a link is asked for, only the last entry is the link, and its data is the link's
    // target.
    bool is_link = !link_name.empty() && i + 1 == all.size();
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    unsigned long off = out.size();
    // Local header of a stored entry: the CRC and two equal sizes, because the data is not
    // compressed, then the name and the data themselves. off records where the header starts, for
    // the central record.
    u32(out, 0x04034b50), u16(out, 10), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    u32(out, crc), u32(out, data.size()), u32(out, data.size());
    u16(out, name.size()), u16(out, 0);
    out += name + data;
    // The central record repeats the header's fields. The value shifted into the high 16 bits of
    // the external attributes is a Unix file mode: a symbolic link for the link entry, a plain
    // file otherwise.
    u32(central, 0x02014b50), u16(central, 0x0314), u16(central, 10), u16(central, 0);
    u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, crc), u32(central, data.size()), u32(central, data.size());
    u16(central, name.size()), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, (is_link ? 0120777ul : 0100644ul) << 16), u32(central, off);
    central += name;
  }
  // The end record gives the entry count twice, the central directory's size and its offset, which
  // lets a reader find the entries.
  unsigned long cd_off = out.size();
  out += central;
  u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, all.size()), u16(out, all.size());
  u32(out, central.size()), u32(out, cd_off), u16(out, 0);
  return out;
}

// A stored ARC entry (CRC-16 as ARC computes it).
std::string ArcEntry(const std::string& name, const std::string& data) {
  // CRC-16 over the data, starting at zero, shifting right with the constant 0xA001, one byte at a
  // time.
  unsigned crc = 0;
  for (unsigned char b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  std::string out = "\x1a\x02";
  // The name field is 13 bytes, padded with NULs; resize also cuts a longer name, and
  // "/tmp/KVEVIL" (11 bytes) fits.
  std::string n = name;
  n.resize(13, '\0');
  out += n;
  auto u32 = [&](unsigned long v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 255));
  };
  // The data size, four zero bytes, the CRC low byte first, then the size again, followed by the
  // data itself.
  u32(data.size());
  out += std::string("\0\0\0\0", 4);
  out.push_back(char(crc & 255)), out.push_back(char(crc >> 8));
  u32(data.size());
  return out + data;
}

// Names with parent steps, an absolute name and a symbolic link must not place anything outside
// WORK. The link makes the return code nonzero, yet OK.TXT is still extracted.
TEST_F(ArchiveOpsTest, NamesInArchivesNeverLeaveTheWorkDirectory) {
  std::string abs = P("c/ABS.TXT");
  Touch("c/IN/EVIL.ZIP", CraftZip({{"../EVIL.TXT", "e"},
                                   {"../../EVIL2.TXT", "e"},
                                   {abs, "a"},
                                   {"OK.TXT", "ok"}},
                                  "LINK", "/etc/passwd"));
  const ArchiverRecord* zip = table_->Detect("C:\\IN\\EVIL.ZIP");
  ASSERT_NE(zip, nullptr);
  arc_.file = "C:\\IN\\EVIL.ZIP";
  arc_.dir = "C:\\WORK";
  int rc = Extract(ctx_, arc_, zip, nullptr);
  EXPECT_NE(rc, 0);  // the link was refused
  EXPECT_NE(LogText().find("Error     : Extract Return Code : " + std::to_string(rc)),
            std::string::npos);
  EXPECT_FALSE(Exists("c/EVIL.TXT"));
  // Two parent steps from c/WORK lead to the fixture root, so EVIL2.TXT is checked there.
  EXPECT_FALSE(Exists("EVIL2.TXT"));
  EXPECT_FALSE(Exists("c/ABS.TXT"));
  EXPECT_FALSE(Exists("c/WORK/LINK"));
  EXPECT_EQ(Read("c/WORK/OK.TXT"), "ok");
  for (const std::string& n : Tree("c/WORK")) {
    EXPECT_FALSE(std::filesystem::is_symlink(P("c/WORK/" + n))) << n;
  }

  ::unlink("/tmp/KVEVIL");
  Touch("c/IN/EVIL.ARC", ArcEntry("../EVIL", "e") + ArcEntry("/tmp/KVEVIL", "a") +
                             ArcEntry("OK2.TXT", "ok") + std::string("\x1a\0", 2));
  ASSERT_TRUE(CleanDirectory(ctx_, "C:\\WORK"));
  arc_.file = "C:\\IN\\EVIL.ARC";
  Extract(ctx_, arc_, table_->FindType("ARC"), nullptr);
  EXPECT_FALSE(Exists("c/EVIL"));
  EXPECT_FALSE(Exists("c/EVIL.TXT"));
  struct stat st;
  EXPECT_NE(::lstat("/tmp/KVEVIL", &st), 0);
  EXPECT_EQ(Read("c/WORK/OK2.TXT"), "ok");
}

// BAD.ZIP begins like a ZIP, so it is detected as one, but its body is filler and the extraction
// must fail.
TEST_F(ArchiveOpsTest, FailuresAreReportedWithTheirExitCodes) {
  Touch("c/IN/BAD.ZIP", std::string("PK\3\4") + std::string(60, 'x'));
  const ArchiverRecord* zip = table_->Detect("C:\\IN\\BAD.ZIP");
  ASSERT_NE(zip, nullptr);
  arc_.file = "C:\\IN\\BAD.ZIP";
  arc_.dir = "C:\\WORK";
  int rc = Extract(ctx_, arc_, zip, nullptr);
  EXPECT_NE(rc, 0);
  EXPECT_NE(LogText().find("Error     : Extract Return Code : " + std::to_string(rc)),
            std::string::npos);
  // RAR and ZOO cannot be written: a clear failure, never success.
  Touch("c/WORK/ONE.TXT");
  arc_.file = "C:\\IN\\NEW.RAR";
  EXPECT_FALSE(ConvertArchive(ctx_, arc_, Type("RAR"), &rc));
  EXPECT_NE(rc, 0);
  arc_.file = "C:\\IN\\NEW.ZOO";
  EXPECT_FALSE(ConvertArchive(ctx_, arc_, Type("ZOO"), &rc));
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(Exists("c/IN/NEW.RAR"));
  // A macro value longer than its field: refused and logged, nothing run.
  arc_.file = "C:\\IN\\" + std::string(60, 'L') + ".ZIP";
  EXPECT_NE(Extract(ctx_, arc_, zip, nullptr), 0);
  EXPECT_NE(LogText().find("%F longer than 65 characters"), std::string::npos);
}

// The signature file built here matches the marker's hex bytes at any offset in any file, so a
// file holding the marker counts as a find.
TEST_F(ArchiveOpsTest, VirusScanStopsAtTheFirstFind) {
  if (Sh("command -v clamscan") != 0) GTEST_SKIP() << "clamscan (Debian package clamav) missing";
  // A signature database made here: no download.
  const std::string marker = "KESTOVA-TEST-SIGNATURE-0123456789";
  std::string hex;
  for (unsigned char c : marker) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  Touch("T.NDB", "Kestova.Test.Marker:0:*:" + hex + "\n");
  std::string args = "--no-summary -d " + P("T.NDB");
  // The arguments must fit the record's width, or SetVirusScanArgs would refuse them.
  ASSERT_LT(args.size(), SystemRecord::kVirusScanArgsWidth);
  ctx_.sys.SetVirusScanners(0, "clamscan");
  ASSERT_TRUE(ctx_.sys.SetVirusScanArgs(0, args));
  // Slot 2 creates C:\RAN only if scanning goes on past slot 0, so whether c/RAN exists shows
  // whether a find stopped the scanning.
  ctx_.sys.SetVirusScanners(2, "touch");  // shows whether a later slot ran
  ctx_.sys.SetVirusScanArgs(2, "C:\\RAN");

  Touch("c/WORK/CLEAN.TXT", "nothing here\r\n");
  EXPECT_EQ(VirusScan(ctx_), 0);
  EXPECT_TRUE(Exists("c/RAN"));
  EXPECT_NE(LogText().find("Success   : Virus Scan Return Code : 0"), std::string::npos);

  std::filesystem::remove(P("c/RAN"));
  Touch("c/WORK/BAD.TXT", "xx" + marker + "yy");
  EXPECT_EQ(VirusScan(ctx_), 1);
  EXPECT_NE(LogText().find("Error     : Virus Execution : 1,possible virus?"), std::string::npos);
  EXPECT_FALSE(Exists("c/RAN"));

  // Embedded: nothing to scan in an empty directory; a find is reported as embedded.
  EXPECT_EQ(VirusScanEmbedded(ctx_), 0);
  Touch("c/EMBED/BAD2.TXT", marker);
  EXPECT_EQ(VirusScanEmbedded(ctx_), 1);
  EXPECT_NE(LogText().find("Error     : (Embedded) Virus Execution : 1,possible virus?"),
            std::string::npos);
  // With no work directory there is nothing to scan, and the result is -1.
  ctx_.sys.SetWorkDir("");
  EXPECT_EQ(VirusScan(ctx_), -1);
}

// ---------------------------------------------------------------------------
// With a child-program double in place of the archivers: nothing real runs.

using Argv = std::vector<std::string>;

// Every archiver run goes to the child double and is recorded. The archives are placeholder bytes,
// since nothing real reads them. WORK holds ONE.TXT and an empty SUB, so each conversion names
// exactly two entries.
class ArchiveChildTest : public ArchiveOpsTest {
 protected:
  void SetUp() override {
    ArchiveOpsTest::SetUp();
    children().HideOthers();
    AnswerFrontEnds(0, 0);
    for (const char* f : {"c/IN/TEST.ZIP", "c/IN/TEST.ARJ", "c/IN/TEST.LZH"}) Touch(f, "archive");
    Mkdir("c/WORK/SUB");
    Touch("c/WORK/ONE.TXT", "one\r\n");
  }
  ChildDouble& children() { return env_.children(); }
  // Every front-end exits with exit_code, or is killed by sig.
  void AnswerFrontEnds(int exit_code, int sig, ChildDouble::Action action = {}) {
    for (const std::string& name : FrontEndNames()) {
      if (sig != 0) {
        children().Kill(FrontEnd(name), sig, action);
      } else {
        children().Exit(FrontEnd(name), exit_code, action);
      }
    }
  }
  std::string FrontEnd(const std::string& name) const {
    return std::string(KV_BINARY_DIR) + "/bin/" + name;
  }
  // The values of an operation on an archive, in the work directory.
  static ArchiveCommand Arc(const std::string& file) {
    ArchiveCommand a;
    a.dir = "C:\\WORK";
    a.file = file;
    return a;
  }
  static ArchiveCommand Into(const std::string& dir) {
    ArchiveCommand a;
    a.dir = dir;
    return a;
  }
  bool LoggedSince(size_t from, const std::string& text) {
    return LogText().find(text, from) != std::string::npos;
  }
};

// Each case must start exactly one child, with the DOS paths turned into host paths. Table
// commands name the program with ".EXE", while some fixed ones name it without. The ZIP delete
// list is passed without a prefix, the LHA directory keeps its trailing slash, and only the
// comment reads the comment file on standard input.
TEST_F(ArchiveChildTest, TableAndFixedCommandLinesReachTheFrontEndsAsHostPaths) {
  std::string comment_seen;
  // The comment file is read while the child runs, because it is deleted afterwards.
  children().Exit(FrontEnd("PKZIP"), 0, [&](const ChildCommand& c) {
    if (!c.in_path.empty()) env_.ReadFileToString(c.in_path, &comment_seen);
  });
  struct Case {
    const char* what;
    std::function<bool()> run;
    const char* front_end;
    Argv argv;
    std::string in_path = "";  // standard input (the comment file)
  } cases[] = {
      {"extract ZIP",
       [&] { return Extract(ctx_, Arc("C:\\IN\\TEST.ZIP"), Type("ZIP"), nullptr) == 0; },
       "PKUNZIP", {"PKUNZIP.EXE", "-o", "-d", P("c/IN/TEST.ZIP"), P("c/WORK")}},
      {"extract ZIP for a type without paths",
       [&] {
         return Extract(ctx_, Arc("C:\\IN\\TEST.ZIP"), Type("ZIP"), Type("ARC")) == 0;
       },
       "PKUNZIP", {"PKUNZIP.EXE", "-o", P("c/IN/TEST.ZIP"), P("c/WORK")}},
      {"extract LHA into a directory given with its backslash",
       [&] { return Extract(ctx_, Arc("C:\\IN\\TEST.LZH"), Type("LHA"), nullptr) == 0; },
       "LHA", {"LHA.EXE", "e", "/m", "/f", P("c/IN/TEST.LZH"), P("c/WORK") + "/"}},
      {"convert to ZIP: the work directory's entries, sorted",
       [&] {
         int rc = -1;
         return ConvertArchive(ctx_, Arc("C:\\IN\\NEW.ZIP"), Type("ZIP"), &rc) && rc == 0;
       },
       "PKZIP", {"PKZIP.EXE", "-u", "-r", P("c/IN/NEW.ZIP"), P("c/WORK/ONE.TXT"), P("c/WORK/SUB")}},
      {"add a list to an ARJ",
       [&] {
         return AddFiles(ctx_, Arc("C:\\IN\\TEST.ARJ"), "%C:\\LISTS\\ADD.LST", Type("ARJ"));
       },
       "ARJ", {"ARJ.EXE", "a", "-e", "-y", P("c/IN/TEST.ARJ"), "!" + P("c/LISTS/ADD.LST")}},
      {"add a list to a ZIP",
       [&] {
         return AddFiles(ctx_, Arc("C:\\IN\\TEST.ZIP"), "%C:\\LISTS\\ADD.LST", Type("ZIP"));
       },
       "PKZIP", {"PKZIP.EXE", "-a", P("c/IN/TEST.ZIP"), "@" + P("c/LISTS/ADD.LST")}},
      {"delete a list from a ZIP",
       [&] {
         return DeleteFiles(ctx_, Arc("C:\\IN\\TEST.ZIP"), "%C:\\LISTS\\DEL.LST",
                            Type("ZIP"));
       },
       "PKZIP", {"PKZIP.EXE", "-d", P("c/IN/TEST.ZIP"), P("c/LISTS/DEL.LST")}},
      {"comment a ZIP through the command interpreter",
       [&] {
         return InsertComment(ctx_, Arc("C:\\IN\\TEST.ZIP"), "%C:\\TPL\\CMT.TPL",
                              Type("ZIP"), true);
       },
       "PKZIP", {"PKZIP.EXE", "-k", "-z", P("c/IN/TEST.ZIP")}, kCommentFile},
      {"fixed: add to an ARJ",
       [&] {
         std::string setting = "%C:\\LISTS\\ADD.LST";
         return AddFilesFixed(ctx_, "C:\\IN\\TEST.ARJ", &setting, "ARJ");
       },
       "ARJ", {"ARJ", "a", "-e", P("c/IN/TEST.ARJ"), "!" + P("c/LISTS/ADD.LST")}},
      {"fixed: delete from a ZIP",
       [&] {
         std::string setting = "%C:\\LISTS\\DEL.LST";
         return DeleteFilesFixed(ctx_, "C:\\IN\\TEST.ZIP", &setting, "ZIP");
       },
       "PKZIP", {"PKZIP", "-d", P("c/IN/TEST.ZIP"), "@" + P("c/LISTS/DEL.LST")}},
      {"fixed: comment an ARJ",
       [&] {
         return InsertCommentFixed(ctx_, "C:\\IN\\TEST.ARJ", "%C:\\TPL\\CMT.TPL", "ARJ", true);
       },
       "ARJ", {"ARJ.EXE", "c", P("c/IN/TEST.ARJ"), std::string("-z") + kCommentFile}},
      {"fixed: convert to ARJ",
       [&] { return ConvertFixed(ctx_, "C:\\IN\\NEW.ARJ") == ConvertResult::kConverted; },
       "ARJ", {"ARJ.EXE", "a", "-r", "-e", P("c/IN/NEW.ARJ"), P("c/WORK/ONE.TXT"), P("c/WORK/SUB")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    children().ClearCommands();
    EXPECT_TRUE(c.run());
    ASSERT_EQ(children().commands().size(), 1u);
    const ChildCommand& cmd = children().commands()[0];
    EXPECT_EQ(cmd.program, FrontEnd(c.front_end));
    EXPECT_EQ(cmd.argv, c.argv);
    EXPECT_EQ(cmd.in_path, c.in_path);
    EXPECT_EQ(cmd.out_path, "");
  }
  // The archiver read the comment made from the template; it is gone now.
  EXPECT_EQ(comment_seen, "Uploaded to  Sys  on  03-04-26 \r\nFile TEST.ZIP at 05:06:07 %X% 100%\r\n");
  EXPECT_FALSE(Exists("prog/COMMENT.TMP"));
}

// Each answer is applied to six operations in turn. A kill is reported as kSignalBase plus the
// signal, and a missing front-end is reported as ENOENT. Every failure must be logged, and no
// failure may pass for success.
TEST_F(ArchiveChildTest, ExitCodesAndSignalsDecideEveryOperation) {
  struct Answer {
    const char* what;
    int exit_code;
    int sig;
    bool missing;  // no archiver to be found at all
    int rc;        // what the operation then reports
  } answers[] = {
      {"exit 0", 0, 0, false, 0},
      {"exit 3", 3, 0, false, 3},
      {"killed by SIGKILL", 0, SIGKILL, false, kSignalBase + SIGKILL},
      {"killed by SIGSEGV", 0, SIGSEGV, false, kSignalBase + SIGSEGV},
      {"missing", 0, 0, true, ENOENT},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.what);
    // A fresh double for each answer, so that the answers and records of the round before do not
    // carry over.
    ChildDouble fresh;
    children() = fresh;
    children().HideOthers();
    if (!a.missing) AnswerFrontEnds(a.exit_code, a.sig);
    const bool ok = a.rc == 0;
    // The log's length now, so that the checks below see only the lines of this round.
    const size_t from = LogText().size();

    EXPECT_EQ(Extract(ctx_, Arc("C:\\IN\\TEST.ZIP"), Type("ZIP"), nullptr), a.rc);
    EXPECT_EQ(LoggedSince(from, "Error     : Extract Return Code : " + std::to_string(a.rc)), !ok);
    int result = -1;
    EXPECT_EQ(ConvertArchive(ctx_, Arc("C:\\IN\\NEW.ZIP"), Type("ZIP"), &result), ok);
    EXPECT_EQ(result, a.rc);
    EXPECT_EQ(AddFiles(ctx_, Arc("C:\\IN\\TEST.ZIP"), "%C:\\LISTS\\ADD.LST", Type("ZIP")),
              ok);
    EXPECT_EQ(LoggedSince(from, "Added     : %C:\\LISTS\\ADD.LST to C:\\IN\\TEST.ZIP"), ok);
    EXPECT_EQ(LoggedSince(from, "Error     : AddFile Fail To C:\\IN\\TEST.ZIP"), !ok);
    EXPECT_EQ(DeleteFiles(ctx_, Arc("C:\\IN\\TEST.ZIP"), "%C:\\LISTS\\DEL.LST",
                          Type("ZIP")),
              ok);
    EXPECT_EQ(LoggedSince(from, "Error     : Delete File Fail : C:\\IN\\TEST.ZIP"), !ok);
    uint16_t flags = 0;
    EXPECT_EQ(InsertComment(ctx_, Arc("C:\\IN\\TEST.ZIP"), "%C:\\TPL\\CMT.TPL",
                            Type("ZIP"), true, &flags),
              ok);
    EXPECT_EQ(flags, ok ? kHisCommentInserted : 0);
    EXPECT_EQ(LoggedSince(from, "Error     : Comment File : C:\\IN\\TEST.ZIP"), !ok);
    EXPECT_FALSE(Exists("prog/COMMENT.TMP"));
    EXPECT_EQ(ConvertFixed(ctx_, "C:\\IN\\NEW.ARJ"),
              ok ? ConvertResult::kConverted : ConvertResult::kFailed);

    // A signal is said by name of the program, never taken for success.
    EXPECT_EQ(LoggedSince(from, "Error     : PKUNZIP.EXE ended by signal " + std::to_string(a.sig)),
              a.sig != 0);
    // Extract, ConvertArchive, AddFiles, DeleteFiles, InsertComment and ConvertFixed each start
    // one child; none is recorded when no front-end is found.
    EXPECT_EQ(children().commands().size(), a.missing ? 0u : 6u);
  }
}

// The extraction action writes what an archiver would leave, and INNER.ARJ starts with bytes that
// detection takes for an ARJ, as the ARJ run that follows shows. WORK is recreated empty first, so
// the scanners see only these two files.
TEST_F(ArchiveChildTest, EmbeddedArchivesAndVirusScannersRunOnWhatTheArchiverLeft) {
  // The archive holds a text file and an ARJ; the ARJ holds one more file.
  children().Exit(FrontEnd("PKUNZIP"), 0, [&](const ChildCommand& c) {
    Touch("c/WORK/README.TXT", "read me\r\n");
    Touch("c/WORK/INNER.ARJ", std::string("\x60\xEA", 2) + "inner archive");
    EXPECT_EQ(c.argv.back(), P("c/WORK"));
  });
  children().Exit(FrontEnd("ARJ"), 0,
                  [&](const ChildCommand&) { Touch("c/EMBED/DEEP.TXT", "deep\r\n"); });
  std::filesystem::remove_all(P("c/WORK"));
  Mkdir("c/WORK");
  ASSERT_EQ(Extract(ctx_, Arc("C:\\IN\\TEST.ZIP"), Type("ZIP"), nullptr), 0);
  EXPECT_EQ(ExtractEmbedded(ctx_, Into("C:\\EMBED")), 0);
  EXPECT_EQ(children().argvs(),
            (std::vector<Argv>{{"PKUNZIP.EXE", "-o", "-d", P("c/IN/TEST.ZIP"), P("c/WORK")},
                               {"ARJ.EXE", "x", "-r", "-y", P("c/WORK/INNER.ARJ"), P("c/EMBED")}}));
  EXPECT_TRUE(LogText().find("Embedded  : INNER.ARJ found") != std::string::npos);

  // An embedded extraction killed half-way fails the whole.
  children().Kill(FrontEnd("ARJ"), SIGTERM);
  EXPECT_EQ(ExtractEmbedded(ctx_, Into("C:\\EMBED")), 1);
  EXPECT_TRUE(LogText().find("Error     : Embedded Extract Return Code : " +
                             std::to_string(kSignalBase + SIGTERM)) != std::string::npos);

  // Scanners: each over the work directory's entries, until one finds
  // something (an exit code or a signal).
  ctx_.sys.SetVirusScanners(0, "SCANONE");
  ctx_.sys.SetVirusScanArgs(0, "/ALL");
  ctx_.sys.SetVirusScanners(2, "SCANTWO");
  ctx_.sys.SetVirusScanArgs(2, "-r");
  struct Scan {
    const char* what;
    int first_exit;
    int first_sig;
    int rc;
    size_t runs;
  } scans[] = {
      {"both clean", 0, 0, 0, 2},
      {"the first finds", 1, 0, 1, 1},
      {"the first killed", 0, SIGKILL, kSignalBase + SIGKILL, 1},
  };
  for (const Scan& s : scans) {
    SCOPED_TRACE(s.what);
    children().ClearCommands();
    if (s.first_sig != 0) {
      children().Kill("SCANONE", s.first_sig);
    } else {
      children().Exit("SCANONE", s.first_exit);
    }
    children().Exit("SCANTWO", 0);
    EXPECT_EQ(VirusScan(ctx_), s.rc);
    ASSERT_EQ(children().commands().size(), s.runs);
    EXPECT_EQ(children().argvs()[0],
              (Argv{"SCANONE", "/ALL", P("c/WORK/INNER.ARJ"), P("c/WORK/README.TXT")}));
    if (s.runs > 1) {
      EXPECT_EQ(children().argvs()[1],
                (Argv{"SCANTWO", "-r", P("c/WORK/INNER.ARJ"), P("c/WORK/README.TXT")}));
    }
    EXPECT_EQ(LogText().find("Error     : Virus Execution : " + std::to_string(s.rc) +
                             ",possible virus?") != std::string::npos,
              s.rc != 0);
  }
  // A scanner set up without arguments gets none, not an empty one.
  ctx_.sys.SetVirusScanArgs(0, "");
  children().Exit("SCANONE", 0);
  children().ClearCommands();
  EXPECT_EQ(VirusScan(ctx_), 0);
  EXPECT_EQ(children().argvs()[0], (Argv{"SCANONE", P("c/WORK/INNER.ARJ"), P("c/WORK/README.TXT")}));
}

// Member names from a hostile archive are never read as archiver options:
// a delete that would name one is refused whole and runs nothing.
TEST_F(ArchiveOpsTest, MemberNamesNeverReachAnArchiverAsOptions) {
  const std::string attack = "-TT=touch PWNED;:.NFO";
  Touch("c/SRC/" + attack, "x");
  Touch("c/SRC/-Tn.NFO", "x");
  Touch("c/LISTS/NFO.LST", "*.NFO\r\n");
  struct Case {
    const char* type;
    std::string archive;  // below c/IN
    std::string make;     // run in c/SRC
    std::string list;     // lists the members
  };
  const Case cases[] = {
      {"ZIP", "A.ZIP", "zip -q ARCH BIG.TXT -- '" + attack + "' -Tn.NFO", "unzip -Z1"},
      {"ARJ", "A.ARJ", "arj a -y ARCH BIG.TXT -- '" + attack + "' -Tn.NFO", "lsar"},
      {"LHA", "A.LZH", "jlha a ARCH BIG.TXT '" + attack + "' -Tn.NFO", "lsar"},
      {"ARC", "A.ARC", "arc a ARCH BIG.TXT ./-Tn.NFO", "lsar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string host = P("c/IN/" + c.archive);
    std::string make = c.make;
    // Puts the archive's host path in place of the ARCH placeholder of the make command.
    make.replace(make.find("ARCH"), 4, host);
    Make(make);
    const std::string before = test::CommandOutput(c.list + " " + host);
    // Asserts that the member made it into the archive, since otherwise the refusal below would
    // prove nothing.
    ASSERT_NE(before.find("-Tn.NFO"), std::string::npos) << before;
    arc_.file = "C:\\IN\\" + c.archive;
    EXPECT_FALSE(DeleteFiles(ctx_, arc_, "%C:\\LISTS\\NFO.LST", Type(c.type)));
    EXPECT_EQ(test::CommandOutput(c.list + " " + host), before);
    for (const char* dir : {"prog", "c/SRC", "c/IN", "c"}) {
      EXPECT_FALSE(Exists(std::string(dir) + "/PWNED")) << dir;
    }
  }
  EXPECT_NE(LogText().find("Error     : Delete File Fail : C:\\IN\\A.ZIP"), std::string::npos);

  // A work directory holding such a name is not packed either.
  Touch("c/WORK/-Tn.NFO", "x");
  Touch("c/WORK/ONE.TXT", "one");
  arc_.dir = "C:\\WORK";
  for (const char* type : {"ZIP", "ARJ", "LHA", "ARC"}) {
    SCOPED_TRACE(type);
    // LHA archives take the extension LZH.
    arc_.file = std::string("C:\\IN\\NEW.") + (std::string(type) == "LHA" ? "LZH" : type);
    int rc = 0;
    EXPECT_FALSE(ConvertArchive(ctx_, arc_, Type(type), &rc));
    EXPECT_NE(rc, 0);
  }
}

}  // namespace
}  // namespace kv
