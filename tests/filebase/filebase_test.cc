/*
 * Tests for adding entries to the file base. AddEntry spreads each entry over three files per
 * area: a 128-byte header record, an index of 23-byte records sorted by name, and the description
 * text. It also appends the area's name to a change list. Each test runs in a fresh temporary
 * directory, with HDR, IDX and TXT made in SetUp. One FaultEnv sits under the DosPaths that both
 * KVI and KvTxt use, so a fault set on it reaches their file access. Description text is queued on
 * txt_ before the AddEntry that records it.
 */
#include "filebase/filebase.h"

#include <gtest/gtest.h>

#include "filebase/crc.h"
#include "filebase_fixture.h"

namespace kv {
namespace {

using test::Le16;
using test::Le32;
using test::Padded;

class FileBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"FB/HDR", "FB/IDX", "FB/TXT"}) std::filesystem::create_directories(dir_ / d);
  }
  std::string Path(const std::string& rel) { return dir_ / rel; }

  // Builds an entry for area UTILS with the given file name, date, size and CRC. Every entry gets
  // the same echo key, sort settings and change list, so only these four values tell entries
  // apart.
  NewEntry Entry(const std::string& name, int32_t date, int32_t size, uint32_t crc) {
    NewEntry e;
    EXPECT_TRUE(e.header.SetAreaName("UTILS"));
    EXPECT_TRUE(e.header.SetFileName(name));
    e.header.SetEchoKey(AreaKey("UTIL-ECHO"));
    e.header.SetFileSize(size);
    e.header.SetFileDate(date);
    e.header.SetFileCrc(crc);
    e.index_name = name;
    e.sort_key = 1;
    e.sort_order = 1;
    e.change_list = dir_ / "DIRWRITE.$$$";
    e.change_list_area = "UTILS";
    return e;
  }

  test::TempDir dir_;
  FaultEnv env_;
  DosPaths paths_{&env_};
  KVI kvi_{&paths_, dir_ / "FB"};
  KvTxt txt_{&paths_, dir_ / "FB"};
};

TEST_F(FileBaseTest, AddingEntriesWritesAllThreeFilesAtTheirOffsets) {
  // A missing index is NotFound rather than an error, so the first add starts from an empty list.
  ASSERT_TRUE(kvi_.Load("UTILS", 1, 1).IsNotFound());

  txt_.AddText("First file", true);
  AddedEntry added;
  ASSERT_TRUE(AddEntry(kvi_, txt_, "UTILS", Entry("B.ZIP", 1000, 5000, 0xDEADBEEF), &added).ok());
  // The first entry of an area without a description file starts at 0.
  EXPECT_EQ(added.desc_offset, 0);
  EXPECT_EQ(added.header_number, 0);
  EXPECT_TRUE(added.change_list.ok());

  txt_.AddText("Second", true);
  txt_.AddLine("two lines");
  ASSERT_TRUE(AddEntry(kvi_, txt_, "UTILS", Entry("A.ZIP", 2000, 7, 1), &added).ok());
  // The second description starts after "First file\r\n", which is 12 bytes, so each line is
  // stored with CRLF.
  EXPECT_EQ(added.desc_offset, 12);  // "First file\r\n"
  EXPECT_EQ(added.header_number, 1);

  std::string hdr = test::ReadRaw(Path("FB/HDR/UTILS.HDR"));
  ASSERT_EQ(hdr.size(), 256u);
  // Header layout by offset: area name at 0 (31 bytes), file name at 31 (13), 32 zero bytes, echo
  // key at 76, size at 80, date at 84, description offset at 88, description line count at 92, CRC
  // at 94, three 16-bit zeros, and 24 zero bytes to reach 128.
  std::string expect = Padded("UTILS", 31) + Padded("B.ZIP", 13) + std::string(32, '\0') +
                       Le32(AreaKey("UTIL-ECHO")) + Le32(5000) + Le32(1000) + Le32(0) + Le16(1) +
                       Le32(0xDEADBEEF) + Le16(0) + Le16(0) + Le16(0) + std::string(24, '\0');
  ASSERT_EQ(expect.size(), 128u);
  EXPECT_EQ(hdr.substr(0, 128), expect);
  // The second record starts at 128. Its description offset at 88 is 12 and its line count at 92
  // is 2.
  EXPECT_EQ(hdr.substr(128 + 88, 4), Le32(12));
  EXPECT_EQ(hdr.substr(128 + 92, 2), Le16(2));

  // Sorted by name; flags 0x2000; record numbers.
  EXPECT_EQ(test::ReadRaw(Path("FB/IDX/UTILS.IDX")),
            Padded("A.ZIP", 13) + Le32(2000) + Le16(0x2000) + Le32(1) + Padded("B.ZIP", 13) +
                Le32(1000) + Le16(0x2000) + Le32(0));
  EXPECT_EQ(test::ReadRaw(Path("FB/TXT/UTILS.TXT")), "First file\r\nSecond\r\ntwo lines\r\n");
  // One area-name line per successful add, with duplicates kept.
  EXPECT_EQ(test::ReadRaw(Path("DIRWRITE.$$$")), "UTILS\r\nUTILS\r\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(ReadChangeList(&env_, Path("DIRWRITE.$$$"), &lines).ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"UTILS", "UTILS"}));

  // What was written reads back.
  HeaderRecord h;
  ASSERT_TRUE(ReadHeader(paths_, dir_ / "FB", "UTILS", 1, &h).ok());
  EXPECT_EQ(h.FileName(), "A.ZIP");
  ASSERT_TRUE(txt_.Read("UTILS", h.DescOffset(), h.DescLines()));
  EXPECT_EQ(txt_.lines(), (std::vector<std::string>{"Second", "two lines"}));
  // Record 2 would start at byte 256, past the 256-byte file, so it is not found.
  EXPECT_TRUE(ReadHeader(paths_, dir_ / "FB", "UTILS", 2, &h).IsNotFound());
}

TEST_F(FileBaseTest, RecordNumberOfADamagedHeaderFile) {
  // 300 bytes: two whole records and a torn one.
  std::string old(300, '\x55');
  test::WriteRaw(Path("FB/HDR/UTILS.HDR"), old);
  int32_t n = -1;
  ASSERT_TRUE(NextHeaderNumber(paths_, dir_ / "FB", "UTILS", &n).ok());
  EXPECT_EQ(n, 2);

  AddedEntry added;
  ASSERT_TRUE(AddEntry(kvi_, txt_, "UTILS", Entry("C.ZIP", 1, 1, 1), &added).ok());
  EXPECT_EQ(added.header_number, 2);
  std::string hdr = test::ReadRaw(Path("FB/HDR/UTILS.HDR"));
  // The new record goes at 2 * 128 = 256 and overwrites the torn tail, giving 3 * 128 = 384 bytes.
  ASSERT_EQ(hdr.size(), 384u);
  EXPECT_EQ(hdr.substr(0, 256), old.substr(0, 256));  // whole records untouched
  EXPECT_EQ(hdr.substr(256 + 31, 5), "C.ZIP");        // the record lies where its number says

  ASSERT_TRUE(NextHeaderNumber(paths_, dir_ / "FB", "NONE", &n).ok());
  EXPECT_EQ(n, 0);
}

TEST_F(FileBaseTest, NoIndexEntryWithoutItsHeaderRecord) {
  AddedEntry added;
  ASSERT_TRUE(AddEntry(kvi_, txt_, "UTILS", Entry("A.ZIP", 1, 1, 1), &added).ok());
  std::string idx = test::ReadRaw(Path("FB/IDX/UTILS.IDX"));
  std::string hdr = test::ReadRaw(Path("FB/HDR/UTILS.HDR"));

  // The header is written before the index. When opening it fails, the index on disk, the list in
  // memory and the change list all stay as they were.
  env_.FailOpen(Path("FB/HDR/UTILS.HDR"));
  txt_.AddText("lost", true);
  EXPECT_FALSE(AddEntry(kvi_, txt_, "UTILS", Entry("B.ZIP", 1, 1, 1), &added).ok());
  EXPECT_EQ(added.entry, nullptr);
  EXPECT_EQ(kvi_.Count(), 1);
  EXPECT_EQ(kvi_.CountName("B.ZIP"), 0);
  EXPECT_EQ(test::ReadRaw(Path("FB/IDX/UTILS.IDX")), idx);
  EXPECT_EQ(test::ReadRaw(Path("FB/HDR/UTILS.HDR")), hdr);
  EXPECT_EQ(test::ReadRaw(Path("DIRWRITE.$$$")), "UTILS\r\n");

  // When the index cannot be saved the list keeps what the disk holds.
  env_.ClearFaults();
  // This time the header write gets through, but replacing the index fails. The in-memory list is
  // rolled back to match the disk.
  env_.Fail(FaultEnv::Op::kRenameReplace, Path("FB/IDX/UTILS.IDX"));
  EXPECT_FALSE(AddEntry(kvi_, txt_, "UTILS", Entry("C.ZIP", 1, 1, 1), &added).ok());
  EXPECT_EQ(kvi_.Count(), 1);
  EXPECT_EQ(test::ReadRaw(Path("FB/IDX/UTILS.IDX")), idx);
}

TEST_F(FileBaseTest, RefusesNamesThatDoNotFit) {
  NewEntry e = Entry("A.ZIP", 1, 1, 1);
  // Thirteen characters leave no room in the 13-byte name field. The entry is refused before any
  // file is written.
  e.index_name = "THIRTEENCHARS";
  AddedEntry added;
  EXPECT_FALSE(AddEntry(kvi_, txt_, "UTILS", e, &added).ok());
  EXPECT_FALSE(test::FileExists(Path("FB/HDR/UTILS.HDR")));
}

TEST_F(FileBaseTest, DeletingAnEntryKeepsHeaderAndDescription) {
  AddedEntry a, b;
  txt_.AddText("one", true);
  ASSERT_TRUE(AddEntry(kvi_, txt_, "UTILS", Entry("A.ZIP", 1, 1, 1), &a).ok());
  txt_.AddText("two", true);
  ASSERT_TRUE(AddEntry(kvi_, txt_, "UTILS", Entry("B.ZIP", 1, 1, 1), &b).ok());
  std::string hdr = test::ReadRaw(Path("FB/HDR/UTILS.HDR"));
  std::string text = test::ReadRaw(Path("FB/TXT/UTILS.TXT"));

  // Deleting removes only the index record. The header record and the description text stay byte
  // for byte.
  ASSERT_TRUE(DeleteEntry(kvi_, a.entry, "UTILS").ok());
  KVI again(&paths_, dir_ / "FB");
  ASSERT_TRUE(again.Load("UTILS", 1, 1).ok());
  ASSERT_EQ(again.Count(), 1);
  EXPECT_EQ(again.First()->FileName(), "B.ZIP");
  EXPECT_EQ(test::ReadRaw(Path("FB/HDR/UTILS.HDR")), hdr);
  EXPECT_EQ(test::ReadRaw(Path("FB/TXT/UTILS.TXT")), text);
}

TEST_F(FileBaseTest, AppendIndexRecordLeavesSortingToLoad) {
  IndexRecord r;
  r.SetFileName("Z.ZIP");
  r.SetFlags(0x2000);
  // Records are appended unsorted (Z before A). Load sorts them by name.
  ASSERT_TRUE(AppendIndexRecord(paths_, dir_ / "FB", "BAD", r).ok());
  r.SetFileName("A.ZIP");
  ASSERT_TRUE(AppendIndexRecord(paths_, dir_ / "FB", "BAD", r).ok());
  ASSERT_TRUE(kvi_.Load("BAD", 1, 1).ok());
  EXPECT_EQ(kvi_.First()->FileName(), "A.ZIP");
}

}  // namespace
}  // namespace kv
