/*
 * Tests the archiver table: its built-in records down to raw bytes, macro expansion of command
 * templates, detecting an archive type from a file's first bytes, and loading ARCHIVER.DAT. Each
 * test works through the ArchiveTest fixture's table_, env_ and file helpers, so files written
 * under the fixture root can also be reached by DOS paths such as C:\IN. Detect returns a table
 * record or nullptr, while TypeOfFile returns a type name and reports types for heads that Detect
 * rejects. LoadTable replaces the loaded records only when it succeeds, so later steps in a test
 * see what earlier calls loaded.
 */
#include "archive/kv_archive.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_fixture.h"

namespace kv {
namespace {

using testing::ArchiveTest;

// Each int is cast to char, so values above 127, such as 0xEA, keep their bit pattern in the
// string.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// The expected list checks both the names and their order, so the built-in table must already be
// sorted by name.
TEST_F(ArchiveTest, BuiltInTableIsSortedAndByteExact) {
  std::vector<std::string> names;
  for (const ArchiverRecord& r : table_->records()) names.push_back(r.TypeName());
  EXPECT_EQ(names, (std::vector<std::string>{"ARC", "ARJ", "LHA", "PAK", "RAR", "ZIP", "ZOO"}));

  const ArchiverRecord* lha = table_->FindType("LHA");
  ASSERT_NE(lha, nullptr);
  // Reads command slots straight from the raw record at a stride of 51 bytes from offset 5, which
  // checks the byte layout apart from Command(); an unused slot reads as empty.
  EXPECT_EQ(GetText(lha->raw, 5 + 51 * 0, 51), "LHA.EXE e /m /f %F %D\\");
  EXPECT_EQ(GetText(lha->raw, 5 + 51 * 4, 51), "LHA.EXE u /m /f /p /r %F %D\\*.*");
  EXPECT_EQ(GetText(lha->raw, 5 + 51 * 3, 51), "");
  EXPECT_EQ(GetU16(lha->raw, 739), 2);
  EXPECT_EQ(lha->raw[741], 1);
  std::vector<int> sig;
  // Reads ten 16-bit values from offset 719; only the first five are set and the rest must stay
  // zero.
  for (size_t i = 0; i < 10; ++i) sig.push_back(GetU16(lha->raw, 719 + 2 * i));
  EXPECT_EQ(sig, (std::vector<int>{45, 108, 104, 53, 45, 0, 0, 0, 0, 0}));

  const ArchiverRecord* pak = table_->FindType("PAK");
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->Command(3), "COMMAND.COM /C PKPAK.EXE -x %F<%C");
  EXPECT_EQ(pak->Command(6), "PKPAK.EXE -d %F @%S");
  EXPECT_EQ(pak->Command(1), "");
  EXPECT_FALSE(pak->KeepsPaths());
  // FindType("ZIP") is used without a null check because the name list above already proved that
  // ZIP is present.
  for (size_t slot : {2, 7, 13}) EXPECT_EQ(table_->FindType("ZIP")->Command(slot), "");
  // Names are compared exactly.
  EXPECT_EQ(table_->FindType("zip"), nullptr);
  // A prefix of a type name finds nothing, just as a lower-case name does.
  EXPECT_EQ(table_->FindType("ZI"), nullptr);
}

// Only upper-case F, D, A, C and S after a percent sign are macros, so "%X", "%f" and a trailing
// lone percent are copied. In "%%F" the first percent is copied and scanning resumes at the second
// one, which expands.
TEST_F(ArchiveTest, ExpandFillsMacrosFromTheFirstCharacterAfterThem) {
  ArchiveCommand cmd;
  cmd.file = "C:\\IN\\A.ZIP";
  cmd.dir = "C:\\WORK";
  cmd.add_list = "C:\\ADD.LST";
  cmd.comment = "COMMENT.TMP";
  cmd.delete_list = "%F";  // inserted text is not scanned again
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"PKUNZIP.EXE -o -d %F %D", "PKUNZIP.EXE -o -d C:\\IN\\A.ZIP C:\\WORK"},
      {"X %F%D", "X C:\\IN\\A.ZIPC:\\WORK"},
      {"%X %f 100%", "%X %f 100%"},
      {"%%F", "%C:\\IN\\A.ZIP"},
      {"A @%A <%C =%S", "A @C:\\ADD.LST <COMMENT.TMP =%F"},
      {"", ""},
  };
  // The template is streamed into each failure message, so a failing case names itself.
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(cmd.Expand(c.tmpl, &out).ok()) << c.tmpl;
    EXPECT_EQ(out, c.want) << c.tmpl;
  }
}

TEST_F(ArchiveTest, ExpandRefusesValuesThatDoNotFitOrHoldBlanks) {
  ArchiveCommand cmd;
  std::string out;
  cmd.file = std::string(65, 'F');
  EXPECT_TRUE(cmd.Expand("%F", &out).ok());
  cmd.file = std::string(66, 'F');
  // 65 characters fit in %F and 66 do not. The length is checked only when the macro appears,
  // which is why "X %D" below still succeeds while the 66-character file is set.
  EXPECT_FALSE(cmd.Expand("X %F", &out).ok());
  // An unused macro is not looked at.
  EXPECT_TRUE(cmd.Expand("X %D", &out).ok());
  cmd.add_list = std::string(30, 'A');
  EXPECT_TRUE(cmd.Expand("%A", &out).ok());
  cmd.add_list = std::string(31, 'A');
  // %A allows 30 characters, and the error message must name the macro that overflowed.
  Status s = cmd.Expand("%A", &out);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("%A"), std::string::npos);
  // A value holding a blank, a tab or a newline makes the expansion fail.
  for (const char* bad : {"C:\\MY FILES", "C:\\A\tB", "C:\\A\nB"}) {
    cmd.dir = bad;
    EXPECT_FALSE(cmd.Expand("ZIP %D", &out).ok()) << bad;
  }
}

TEST_F(ArchiveTest, DetectAndTypeOfFileByFirstBytes) {
  struct Case {
    std::string head;
    const char* detect;  // nullptr = none
    const char* type;
  } cases[] = {
      {Bytes({80, 75, 3, 4, 20, 0}), "ZIP", "ZIP"},
      {Bytes({80, 75, 5, 6}), nullptr, "ZIP"},
      {Bytes({0x60, 0xEA, 1, 2}), "ARJ", "ARJ"},
      {Bytes({26, 8, 'A'}), "ARC", "ARC"},  // never PAK: same signature, ARC sorts first
      {Bytes({26, 2, 'A'}), nullptr, "ARC"},
      {Bytes({26, 11, 'A'}), nullptr, "PAK"},
      {"xx-lh5-rest", "LHA", "LZH"},
      {"xx-lh1-rest", nullptr, "LZH"},
      {"ZOO 2.10 Archive", "ZOO", "ZOO"},
      {"Rar!\x1a\x07", "RAR", "RAR"},
      {Bytes({80, 75, 3}), nullptr, "ZIP"},  // shorter than the signature
      {"xx-lh", nullptr, "LZH"},
      {"hello", nullptr, ""},
      {"", nullptr, ""},
  };
  // Each case gets its own file, F0, F1 and so on, so no case reads another case's bytes.
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "c/IN/F" + std::to_string(n++);
    Touch(name, c.head);
    const ArchiverRecord* r = table_->Detect(P(name));
    if (c.detect == nullptr) {
      EXPECT_EQ(r, nullptr) << name;
    } else {
      ASSERT_NE(r, nullptr) << name;
      EXPECT_EQ(r->TypeName(), c.detect);
    }
    // TypeOfFile is checked for every case, including those where Detect returns nullptr; for the
    // LHA heads it reports "LZH".
    EXPECT_EQ(TypeOfFile(&env_, P(name)), c.type) << name;
  }
  // A DOS path works as well; a missing file is no archive.
  Touch("c/IN/A.ZIP", Bytes({80, 75, 3, 4}));
  // Detect resolves a DOS path through the drive mapping, and the lower-case "a.zip" finds the
  // file written as A.ZIP.
  ASSERT_NE(table_->Detect("C:\\IN\\a.zip"), nullptr);
  EXPECT_EQ(table_->Detect("C:\\IN\\NONE.ZIP"), nullptr);
  EXPECT_EQ(TypeOfFile(&env_, P("c/IN/NONE")), "");
}

// CCC needs 'Q','R' at 88..89 and matches the first file. BBB's single byte at offset 90 lies past
// the 90 bytes examined (0..89), so it never matches even though byte 90 is 'Q'. AAA has no
// signature and is skipped rather than matching everything. Once byte 89 is 'Q', no record
// matches.
TEST_F(ArchiveTest, DetectSkipsEmptySignaturesAndLooksAtNinetyBytesOnly) {
  ArchiverRecord none, far, near;
  none.SetTypeName("AAA");
  far.SetTypeName("BBB");
  far.SetSignature(0, 'Q');
  far.SetSignatureOffset(90);
  near.SetTypeName("CCC");
  near.SetSignature(0, 'Q');
  near.SetSignature(1, 'R');
  near.SetSignatureOffset(88);
  table_->SetRecords({near, far, none});
  std::string data(100, 'Q');
  data[89] = 'R';
  Touch("c/IN/F", data);
  const ArchiverRecord* r = table_->Detect(P("c/IN/F"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->TypeName(), "CCC");
  data[89] = 'Q';
  Touch("c/IN/F", data);
  EXPECT_EQ(table_->Detect(P("c/IN/F")), nullptr);
}

TEST_F(ArchiveTest, LoadTableReadsWholeRecordsInNameOrder) {
  ArchiverRecord zoo, arj, zoo2;
  zoo.SetTypeName("ZOO");
  zoo.SetCommand(0, "first");
  zoo.raw[700] = 0x5A;  // an unnamed byte survives
  arj.SetTypeName("ARJ");
  zoo2.SetTypeName("ZOO");
  zoo2.SetCommand(0, "second");
  ASSERT_TRUE(WriteArchiverFile(&env_, P("prog/ARCHIVER.DAT"), {zoo, arj, zoo2}).ok());
  // A torn last record is not read.
  std::string data = Read("prog/ARCHIVER.DAT") + std::string(100, 'X');
  Touch("prog/ARCHIVER.DAT", data);
  ASSERT_TRUE(table_->LoadTable());
  std::vector<std::string> got;
  for (const ArchiverRecord& r : table_->records()) got.push_back(r.TypeName() + ":" + r.Command(0));
  // Records are sorted by name, and the two ZOO records keep their file order.
  EXPECT_EQ(got, (std::vector<std::string>{"ARJ:", "ZOO:first", "ZOO:second"}));
  EXPECT_EQ(table_->records().front().TypeName(), "ARJ");
  // FindType returns the ZOO record that came first in the file, which still carries the byte set
  // at offset 700.
  EXPECT_EQ(table_->FindType("ZOO")->raw[700], 0x5A);
  EXPECT_EQ(table_->FindType("ZIP"), nullptr);

  // Present but unreadable: false, table unchanged.
  std::filesystem::remove(P("prog/ARCHIVER.DAT"));
  // A directory in the file's place makes the read fail; the three records from the last
  // successful load stay.
  Mkdir("prog/ARCHIVER.DAT");
  EXPECT_FALSE(table_->LoadTable());
  EXPECT_EQ(table_->records().size(), 3u);

  // Missing: the built-in table.
  std::filesystem::remove(P("prog/ARCHIVER.DAT"));
  // With the file gone, LoadTable falls back to the seven built-in records and does not create the
  // file.
  ASSERT_TRUE(table_->LoadTable());
  EXPECT_EQ(table_->records().size(), 7u);
  EXPECT_FALSE(Exists("prog/ARCHIVER.DAT"));
}

}  // namespace
}  // namespace kv
