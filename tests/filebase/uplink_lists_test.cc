// Area lists of uplinks: what a list line gives, and how the descriptions
// reach FECHO.DAT.
#include "filebase/uplink_lists.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_paths.h"
#include "records/echo_record.h"
#include "run/run_context.h"
#include "support/screen.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

struct Entry {
  // The defaulted == lets EXPECT_EQ compare whole vectors of entries.
  std::string tag, desc;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Parse(const std::string& text) {
  std::vector<Entry> out;
  // Only tag and description are kept from each parsed entry.
  for (const ListedEcho& e : ParseAreaList(text)) out.push_back({e.tag, e.desc});
  return out;
}

// "AREA TAG", blanks up to column col, then text.
std::string Line(const std::string& tag, size_t col, const std::string& text) {
  std::string line = "AREA " + tag;
  // Blanks are added only up to col; a longer prefix is not cut, and the text follows it directly.
  // E.g. "AREA NEWFILES" is 13 characters, so 27 blanks put the text at index 40.
  if (line.size() < col) line.resize(col, ' ');
  return line + text;
}

TEST(AreaListTest, WhatALineGives) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Entry> want;
  };
  const std::string tag35(35, 'T');
  // The description is taken from column 28 on, past any blanks. With a 35-character tag, its
  // characters 24 to 35 sit at columns 28 to 39, so the description starts with 12 T's while the
  // tag is cut to 30. A line needs a word after the first to give a tag, and text from column 28
  // to give a description. In the 99-character case the first line is exactly 39 + 60 characters,
  // and "X SECOND..." is parsed as a new line with SECOND as its tag.
  const std::vector<Case> cases = {
      {"description after the blanks behind column 28", Line("NEWFILES", 40, "New utilities"),
       {{"NEWFILES", "New utilities"}}},
      {"description at column 28", Line("NODEDIFF", 28, "Nodelist differences") + "\r\n",
       {{"NODEDIFF", "Nodelist differences"}}},
      {"comment lines", "% FILEECHO.NA of 2:5020/100\r\n%" + Line("HIDDEN", 30, "x") + "\r\n", {}},
      {"no description text: short line, or blanks to its end",
       "AREA SHORT\r\n" + Line("BLANKS", 60, "") + "\r\n" + std::string(28, 'x') + "\r\n", {}},
      {"one word gives no tag", std::string(40, 'W') + "\r\n", {}},
      {"control characters are removed", Line("CTRL", 30, "Bell\x07 and\ttab\x1B[1m"),
       {{"CTRL", "Bell andtab[1m"}}},
      {"only control characters is no description", Line("CTRL", 30, "\x07\x08"), {}},
      {"descriptions are cut at 64", Line("LONG", 28, std::string(70, 'd')),
       {{"LONG", std::string(64, 'd')}}},
      {"tags are cut at 30", "AREA " + tag35 + " text",
       {{std::string(30, 'T'), std::string(12, 'T') + " text"}}},
      {"the rest of a line beyond 99 characters is the next line",
       Line("FIRST", 39, std::string(60, 'a')) + "X " + "SECOND" + std::string(30, ' ') + "more",
       {{"FIRST", std::string(60, 'a')}, {"SECOND", "more"}}},
      {"LF line ends, a tag twice", Line("TWICE", 30, "first") + "\n" + Line("TWICE", 30, "second"),
       {{"TWICE", "first"}, {"TWICE", "second"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.text), c.want);
  }
}

TEST(AreaListTest, OnlyTheFirst650EntriesCount) {
  // Comment lines interleaved every 100 entries do not count toward the 650.
  std::string text = "% header\r\n";
  for (int i = 0; i < 700; ++i) {
    text += Line("ECHO" + std::to_string(i), 30, "Echo number " + std::to_string(i)) + "\r\n";
    if (i % 100 == 0) text += "% comment\r\n";
  }
  std::vector<ListedEcho> got = ParseAreaList(text);
  ASSERT_EQ(got.size(), 650u);
  EXPECT_EQ(got.front().tag, "ECHO0");
  EXPECT_EQ(got.back().tag, "ECHO649");
}

class ListDescriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.env = &env;
    ctx.paths = &paths;
    ctx.program_dir = dir.path();
    ctx.quiet = true;
    ctx.console = &console;
  }
  void WriteEchoes(const std::vector<std::pair<std::string, std::string>>& echoes) {
    std::string data;
    for (const auto& [tag, desc] : echoes) {
      EchoRecord e;
      e.SetEchoTag(tag);
      e.SetEchoDesc(desc);
      // The check after the import shows a rewritten record keeps this byte.
      e.raw[EchoRecord::kSize - 1] = 0x5A;  // a byte no field names
      data.append(reinterpret_cast<const char*>(e.raw.data()), EchoRecord::kSize);
    }
    ASSERT_TRUE(test::WriteFileAll(dir.Path("FECHO.DAT"), data));
  }
  std::vector<EchoRecord> Echoes() {
    std::string data = test::ReadFileOrEmpty(dir.Path("FECHO.DAT"));
    std::vector<EchoRecord> out(data.size() / EchoRecord::kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      // The cast to long avoids mixing size_t with the iterator's signed difference type.
      std::copy_n(data.begin() + static_cast<long>(i * EchoRecord::kSize), EchoRecord::kSize,
                  out[i].raw.begin());
    }
    return out;
  }

  // paths and console hold pointers to env and out, which are declared before them and so are
  // built first.
  test::TempDir dir{"kvlists"};
  FaultEnv env;
  DosPaths paths{&env};
  StringOut out;
  Console console{&out, nullptr};
  RunContext ctx;
};

TEST_F(ListDescriptionsTest, EchoesOfListedTagsGetTheirDescriptionsAndNothingElseIsWritten) {
  // "newfiles" is lower case but matches NEWFILES in the list, so tags compare without regard to
  // case.
  WriteEchoes({{"newfiles", "Old text"}, {"SAME", "Unchanged"}, {"OTHER", "Not listed"}});
  const std::string before = test::ReadFileOrEmpty(dir.Path("FECHO.DAT"));
  ASSERT_TRUE(test::WriteFileAll(dir.Path("AREAS.NA"),
                                 Line("NEWFILES", 40, "New utilities") + "\r\n" +
                                     Line("NEWFILES", 40, "Second occurrence") + "\r\n" +
                                     Line("SAME", 30, "Unchanged") + "\r\n"));
  const uint64_t written = env.bytes_written();
  // The return counts changed records. NEWFILES appears twice in the list and only its first
  // description is used; SAME already matches and OTHER is not listed, so neither is written.
  EXPECT_EQ(ImportListDescriptions(ctx, dir.Path("AREAS.NA")), 1);
  // One record written: the one that changed.
  EXPECT_EQ(env.bytes_written() - written, EchoRecord::kSize);

  std::vector<EchoRecord> echoes = Echoes();
  ASSERT_EQ(echoes.size(), 3u);
  EXPECT_EQ(echoes[0].EchoDesc(), "New utilities");
  EXPECT_EQ(echoes[0].EchoTag(), "newfiles");
  EXPECT_EQ(echoes[0].raw[EchoRecord::kSize - 1], 0x5A);
  const std::string after = test::ReadFileOrEmpty(dir.Path("FECHO.DAT"));
  EXPECT_EQ(after.substr(EchoRecord::kSize), before.substr(EchoRecord::kSize));
  EXPECT_NE(out.text.find(".NO UpDate: " + dir.Path("AREAS.NA")), std::string::npos);
  EXPECT_NE(out.text.find("Modified  : newfiles\n"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("Modified  : SAME"), std::string::npos);

  // The same list again changes nothing and writes nothing.
  const uint64_t again = env.bytes_written();
  // With all descriptions already equal, nothing is written and 0 is returned.
  EXPECT_EQ(ImportListDescriptions(ctx, dir.Path("AREAS.NA")), 0);
  EXPECT_EQ(env.bytes_written(), again);
}

TEST_F(ListDescriptionsTest, MissingListOrEchoFileChangesNothing) {
  // A missing list returns 0 and prints nothing.
  EXPECT_EQ(ImportListDescriptions(ctx, dir.Path("NONE.NA")), 0);
  EXPECT_TRUE(out.text.empty());
  ASSERT_TRUE(test::WriteFileAll(dir.Path("AREAS.NA"), Line("NEWFILES", 40, "New") + "\r\n"));
  // With a list but no FECHO.DAT, 0 is returned and the file stays empty.
  EXPECT_EQ(ImportListDescriptions(ctx, dir.Path("AREAS.NA")), 0);
  EXPECT_FALSE(test::ReadFileOrEmpty(dir.Path("FECHO.DAT")).size());
}

}  // namespace
}  // namespace kv
