// Reading the BBS's listing files for uploads: which lines are entries,
// which continue a description, and where descriptions begin in the two
// layouts.
#include "filebase/uploads.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

// Holds only the name and description lines of one parsed entry. The defaulted == lets EXPECT_EQ
// compare whole vectors of entries against the expected ones.
struct Entry {
  std::string name;
  std::vector<std::string> desc;
  bool operator==(const Entry&) const = default;
};

// Turns the BBS type into its layout with UploadListingFor, parses the text with it, and copies
// just the name and description of each listed file, so the cases need to spell out only those two
// fields.
std::vector<Entry> Parse(const std::string& text, int bbs_type) {
  std::vector<Entry> out;
  for (const ListedFile& f : ParseUploadListing(text, UploadListingFor(bbs_type))) {
    out.push_back({f.name, f.desc});
  }
  return out;
}

// A directory-listing line: name, size, date and the first description
// line in their columns.
std::string DirLine(const std::string& name, const std::string& desc) {
  std::string line = name;
  // Pads the name to 12 columns, or cuts a longer one. With the 21 characters of size and date
  // after it, the description starts at column 12 + 21 = 33, which is the type-1 description
  // column.
  line.resize(12, ' ');
  return line + "     1234  01-13-25  " + desc;
}
// 31 blanks and "| " put a continuation's text at column 33 as well, so the parser keeps it as a
// description line.
std::string DirMore(const std::string& desc) { return std::string(31, ' ') + "| " + desc; }

std::string FilesBbsLine(const std::string& name, const std::string& desc) {
  std::string line = name;
  // Padding to 14 starts the description at column 14, one past the type-2 description column of
  // 13. This is the "further on" layout in the cases below.
  line.resize(14, ' ');
  return line + desc;
}

TEST(UploadListingTest, LayoutsOfTheBbsTypes) {
  EXPECT_EQ(UploadListingFor(1).desc_column, 33u);
  EXPECT_EQ(UploadListingFor(2).desc_column, 13u);
  // BBS types 0 and 3 both report bbs_type 0.
  EXPECT_EQ(UploadListingFor(0).bbs_type, 0);
  EXPECT_EQ(UploadListingFor(3).bbs_type, 0);
  // The directory layout puts the description where the listing writer
  // does.
  EXPECT_EQ(DirLine("A.ZIP", "x").find('x'), 33u);
}

TEST(UploadListingTest, EntriesAndTheirDescriptions) {
  struct Case {
    const char* what;
    int bbs_type;
    std::string text;
    std::vector<Entry> want;
  };
  // In the long-line case the line is 33 + 100 + 8 = 141 characters. It is cut at 126, so 126 - 33
  // = 93 'd's remain, and "TAIL.ZIP" is neither a description nor a new entry. In the short-line
  // case "SHORT.ZIP   123" ends at column 15 and the all-blank line at column 33, so neither adds
  // text, yet neither ends the entry before "kept".
  const std::vector<Case> cases = {
      {"entry with a continuation line", 1,
       DirLine("NEW.ZIP", "First line") + "\r\n" + DirMore("Second line") + "\r\n",
       {{"NEW.ZIP", {"First line", "Second line"}}}},
      {"include lines and blank-led lines are never entries", 1,
       "%C:\\KV\\TEMPLATE\\UPLOADS.HDR\r\n" + DirLine("A.ZIP", "A") + "\r\n" +
           "%C:\\KV\\TEMPLATE\\UPLOADS.FTR\r\n" + DirMore("after an include line") + "\r\n",
       {{"A.ZIP", {"A"}}}},
      {"an entry line ends the one before", 1,
       DirLine("A.ZIP", "A") + "\r\n" + DirLine("B.ZIP", "B") + "\r\n" + DirMore("B2") + "\r\n",
       {{"A.ZIP", {"A"}}, {"B.ZIP", {"B", "B2"}}}},
      {"an empty line ends the entry", 1,
       DirLine("A.ZIP", "A") + "\r\n\r\n" + DirMore("lost") + "\r\n", {{"A.ZIP", {"A"}}}},
      {"lines that end before the description column add nothing", 1,
       "SHORT.ZIP   123\r\n" + std::string(33, ' ') + "\r\n" + DirMore("kept") + "\r\n",
       {{"SHORT.ZIP", {"kept"}}}},
      {"LF line ends and no final line end", 1, DirLine("A.ZIP", "A") + "\n" + DirMore("A2"),
       {{"A.ZIP", {"A", "A2"}}}},
      {"Ctrl-Z ends the text", 1,
       DirLine("A.ZIP", "A") + "\r\n\x1A" + DirLine("B.ZIP", "B") + "\r\n", {{"A.ZIP", {"A"}}}},
      {"a long line is cut, its rest dropped", 1,
       DirLine("A.ZIP", std::string(100, 'd') + "TAIL.ZIP") + "\r\n",
       {{"A.ZIP", {std::string(126 - 33, 'd')}}}},
      {"the first word is the name, whatever it holds", 1,
       DirLine("..\\X.ZIP", "up") + "\r\n" + "-----------\r\n",
       {{"..\\X.ZIP", {"up"}}, {"-----------", {}}}},
      {"FILES.BBS layout as the listing writer makes it: one blank after the name", 2,
       "ABCDEFGH.ZIP First line\r\n" + std::string(13, ' ') + "Second line\r\n",
       {{"ABCDEFGH.ZIP", {"First line", "Second line"}}}},
      {"FILES.BBS layout with the description further on", 2,
       FilesBbsLine("NEW.ZIP", "First line") + "\r\n" + std::string(14, ' ') + "Second line\r\n" +
           FilesBbsLine("OTHER.ARJ", "Other") + "\r\n",
       {{"NEW.ZIP", {"First line", "Second line"}}, {"OTHER.ARJ", {"Other"}}}},
  };
  for (const Case& c : cases) {
    // Names the failing case in the test output.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parse(c.text, c.bbs_type), c.want);
  }
}

}  // namespace
}  // namespace kv
