/*
 * Tests KvTxt, which holds a list of description lines. AddText wraps words at a width. AddLine
 * cuts each line to 45 characters and stops at 140 lines. Read loads lines from an area's TXT
 * file, starting at a byte offset and taking at most a given number of lines. Append writes the
 * lines as CR LF text, and TxtLength gives the offset where the next Read can start. ReadFile and
 * WriteFile handle a separate DOS text file. The fixture builds FB/TXT inside a temporary
 * directory before each test.
 */
#include "filebase/kvtxt.h"

#include <gtest/gtest.h>

#include <vector>

#include "filebase_fixture.h"

namespace kv {
namespace {

class KvTxtTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_ / "FB/TXT"); }
  // The path where these tests expect KvTxt to keep an area's text.
  std::string TxtPath(const std::string& stem) { return dir_ / ("FB/TXT/" + stem + ".TXT"); }

  test::TempDir dir_;
  FaultEnv env_;
  DosPaths paths_{&env_};
  // txt_ is declared after paths_, so paths_ is built before txt_ takes its address.
  KvTxt txt_{&paths_, dir_ / "FB"};
};

TEST_F(KvTxtTest, AddTextWrapsAtTheWidth) {
  // Five words of ten characters, single blanks: 54 characters.
  const std::string w = "abcdefghij";
  // Four words with their blanks fill 44 columns. Adding the fifth word would reach 45, so it
  // starts a second line. Every word keeps a trailing blank.
  txt_.AddText(w + " " + w + " " + w + " " + w + " " + w, true, 45);
  ASSERT_EQ(txt_.LineCount(), 2);
  EXPECT_EQ(txt_.Line(0), w + " " + w + " " + w + " " + w + " ");
  EXPECT_EQ(txt_.Line(0).size(), 44u);
  EXPECT_EQ(txt_.Line(1), w + " ");
}

struct WrapCase {
  const char* what;
  std::string text;
  size_t width;
  std::vector<std::string> lines;
};

TEST_F(KvTxtTest, AddTextCases) {
  // Text no longer than the width stays as one line with no blank added. Wrapped text gets a blank
  // after each word.
  const WrapCase cases[] = {
      {"fits: kept as it is", "short text", 45, {"short text"}},
      {"exactly the width", std::string(45, 'x'), 45, {std::string(45, 'x')}},
      {"two blanks give an empty word", "aaaa  bbbb cccc", 10, {"aaaa  ", "bbbb cccc "}},
      // line + word reaching the width wraps ("aaa bbb " + "cc" = 10).
      {"wrap when the sum reaches the width", "aaa bbb cc d", 10, {"aaa bbb ", "cc d "}},
      {"long word cut by AddLine", std::string(50, 'y') + " z", 45,
       {std::string(45, 'y'), "z "}},
      {"trailing blank gives an empty last word", std::string(44, 'q') + "  ", 45,
       {std::string(44, 'q') + " ", "  "}},
  };
  for (const WrapCase& c : cases) {
    // The clear flag empties the list first, so each case sees only its own lines.
    txt_.AddText(c.text, true, c.width);
    EXPECT_EQ(txt_.lines(), c.lines) << c.what;
  }
  // Without the clear flag lines are added to what is there.
  txt_.AddText("one", true);
  txt_.AddText("two", false);
  EXPECT_EQ(txt_.lines(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(KvTxtTest, AddLineKeepsFortyFiveCharactersAndAtMost140Lines) {
  std::string seventy(70, 'a');
  for (int i = 0; i < 70; ++i) seventy[i] = static_cast<char>('A' + i % 26);
  // AddLine returns the index of the new line.
  EXPECT_EQ(txt_.AddLine(seventy), 0);
  EXPECT_EQ(txt_.Line(0), seventy.substr(0, 45));

  for (int i = 1; i < 140; ++i) EXPECT_EQ(txt_.AddLine("x"), i);
  // At 140 lines AddLine returns -1 and adds nothing; AddText then adds nothing either.
  EXPECT_EQ(txt_.AddLine("dropped"), -1);
  EXPECT_EQ(txt_.LineCount(), 140);
  txt_.AddText(std::string(100, 'w') + " more words here", false);
  EXPECT_EQ(txt_.LineCount(), 140);
}

TEST_F(KvTxtTest, ReadLimits) {
  std::string text = "first\r\nsecond\r\n";
  test::WriteRaw(TxtPath("AREA"), text);
  const int64_t len = static_cast<int64_t>(text.size());

  txt_.AddLine("stale");
  // The line count must lie from 1 to 159. Offset 7 skips "first\r\n", which is 5 characters plus
  // 2. An offset equal to the file length reads no lines but succeeds.
  EXPECT_FALSE(txt_.Read("AREA", 0, 0));
  EXPECT_EQ(txt_.LineCount(), 0);  // cleared even when refused
  EXPECT_FALSE(txt_.Read("AREA", 0, 160));
  EXPECT_TRUE(txt_.Read("AREA", 0, 159));
  EXPECT_EQ(txt_.lines(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(txt_.Read("AREA", len, 3));
  EXPECT_EQ(txt_.LineCount(), 0);
  EXPECT_FALSE(txt_.Read("AREA", len + 1, 3));
  EXPECT_FALSE(txt_.Read("NONE", 0, 3));
  EXPECT_TRUE(txt_.Read("AREA", 7, 1));
  EXPECT_EQ(txt_.lines(), std::vector<std::string>{"second"});
}

TEST_F(KvTxtTest, ReadTakesDosTextLines) {
  // LF alone, CR LF, a lone CR kept, a long line continuing as the next
  // line (79 characters at a time), then Ctrl-Z ends the text.
  std::string long_line(100, 'L');
  std::string exact(79, 'E');
  // The 100-character line splits into 79 and 21 characters, and AddLine then cuts the 79 to 45.
  // The 79-character line gives no empty continuation line.
  std::string text = "one\ntwo\r\nc\rr\r\n" + long_line + "\r\n" + exact + "\r\nlast\x1Ahidden\r\n";
  test::WriteRaw(TxtPath("AREA"), text);
  ASSERT_TRUE(txt_.Read("AREA", 0, 20));
  EXPECT_EQ(txt_.lines(),
            (std::vector<std::string>{"one", "two", "c\rr", std::string(45, 'L'),
                                      std::string(21, 'L'), std::string(45, 'E'), "last"}));
  // The count stops reading.
  ASSERT_TRUE(txt_.Read("AREA", 0, 2));
  EXPECT_EQ(txt_.LineCount(), 2);
}

TEST_F(KvTxtTest, AppendTxtLengthAndReadRoundTrip) {
  EXPECT_EQ(txt_.TxtLength("AREA"), 0);
  EXPECT_FALSE(txt_.Append("AREA"));  // nothing to write
  EXPECT_FALSE(test::FileExists(TxtPath("AREA")));

  txt_.AddText("A first description that is long enough to be wrapped at 45", true);
  ASSERT_EQ(txt_.LineCount(), 2);
  ASSERT_TRUE(txt_.Append("AREA"));
  // The length after the first Append is the offset where the second record begins.
  int64_t second = txt_.TxtLength("AREA");
  EXPECT_EQ(test::ReadRaw(TxtPath("AREA")),
            "A first description that is long enough to \r\nbe wrapped at 45 \r\n");
  txt_.AddText("Second", true);
  ASSERT_TRUE(txt_.Append("AREA"));

  ASSERT_TRUE(txt_.Read("AREA", second, 1));
  EXPECT_EQ(txt_.lines(), std::vector<std::string>{"Second"});
  ASSERT_TRUE(txt_.Read("AREA", 0, 2));
  EXPECT_EQ(txt_.Line(1), "be wrapped at 45 ");
}

TEST_F(KvTxtTest, ReadFileWrapsEachLineAndWriteFileWritesDosText) {
  std::string diz = std::string("Short line\r\n") +
                    "A line of a FILE_ID.DIZ that is longer than forty-five characters\r\n";
  test::WriteRaw(dir_ / "FILE_ID.DIZ", diz);
  txt_.AddLine("stale");
  // ReadFile clears the stale line and wraps each file line at 45.
  ASSERT_TRUE(txt_.ReadFile(dir_ / "FILE_ID.DIZ"));
  EXPECT_EQ(txt_.lines(),
            (std::vector<std::string>{"Short line", "A line of a FILE_ID.DIZ that is longer than ",
                                      "forty-five characters "}));
  EXPECT_FALSE(txt_.ReadFile(dir_ / "MISSING.DIZ"));

  test::WriteRaw(dir_ / "OUT.DIZ", "old content that is longer than the new one");
  // The file is replaced, so nothing of the longer old content remains after the new text.
  ASSERT_TRUE(txt_.WriteFile(dir_ / "OUT.DIZ"));
  EXPECT_EQ(test::ReadRaw(dir_ / "OUT.DIZ"),
            "Short line\r\nA line of a FILE_ID.DIZ that is longer than \r\nforty-five characters "
            "\r\n");
}

}  // namespace
}  // namespace kv
