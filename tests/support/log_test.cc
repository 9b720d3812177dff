// The log: line styles, marks, flags, the creation line and run headers.
#include "support/log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/platform_fixture.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

// Seconds since the Unix epoch. SetUp adds a quarter second to this when it sets the fake clock,
// and every expected line still shows 09:04:07, so the fraction never appears in the log.
constexpr int64_t k2026Mar05_090407 = 1772719447;  // Thursday, EST

// Each test gets a fresh temporary directory from TempDirTest. The log writes through a FaultEnv,
// so the tests can set and advance the clock and force opens to fail, while the file itself lands
// on disk where Read, chmod and stat can reach it.
class LogTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    env_.SetNowMicros(k2026Mar05_090407 * 1000000 + 250000);
    // path_ and the bare name passed to Touch and Read must name the same file, because the log
    // writes through one and the checks read through the other.
    path_ = P("KESTOVA.LOG");
  }
  // An existing log, so no creation line is written.
  void Existing() { Touch("KESTOVA.LOG", "old\r\n"); }
  // What the writes added after "old\r\n".
  std::string Added() {
    std::string all = Read("KESTOVA.LOG");
    // The check fails if a write rewrote the old line instead of appending. A file shorter than
    // five bytes is returned whole, so the failing expectation shows what was there.
    EXPECT_EQ(all.substr(0, 5), "old\r\n");
    return all.size() >= 5 ? all.substr(5) : all;
  }

  FaultEnv env_;
  std::string path_;
};

TEST_F(LogTest, FirstWriteCreatesTheFileWithItsCreationLine) {
  // The arguments are the environment, line style, path, title, and the set of mark characters
  // that get logged.
  TLog log(&env_, 1, path_, "Kestova v1.0", "-+#!*");
  EXPECT_FALSE(env_.Exists(path_));  // construction creates nothing
  log.Write("START     : FILE ECHO", '-');
  // The creation line and a blank line go in only because the file did not exist. The second write
  // below appends without repeating them. Style 1 lays a line out as the mark, two spaces, the
  // time, two spaces, then the text.
  EXPECT_EQ(Read("KESTOVA.LOG"),
            "* Log File Created on Thu Mar 05 09:04:07 2026 by Kestova v1.0\r\n"
            "\r\n"
            "-  09:04:07  START     : FILE ECHO\r\n");
  log.Write("second", '!');
  EXPECT_EQ(Read("KESTOVA.LOG"),
            "* Log File Created on Thu Mar 05 09:04:07 2026 by Kestova v1.0\r\n"
            "\r\n"
            "-  09:04:07  START     : FILE ECHO\r\n"
            "!  09:04:07  second\r\n");
}

TEST_F(LogTest, DefaultTitleWhenNoneGiven) {
  // With an empty title the creation line names a default system instead. The creation line still
  // begins with '*' even though the logged marks are only "-".
  TLog log(&env_, 1, path_, "", "-");
  log.Write("x", '-');
  EXPECT_EQ(Read("KESTOVA.LOG"),
            "* Log File Created on Thu Mar 05 09:04:07 2026 by Halvorne Log System\r\n"
            "\r\n"
            "-  09:04:07  x\r\n");
}

struct StyleCase {
  int style;
  char mark;
  int flags;
  const char* added;  // with marks "-!"
};

TEST_F(LogTest, LineStylesMarksAndFlags) {
  // Flag bit 1 adds a blank line after the entry and bit 2 a blank line before, so 3 gives both. A
  // mark missing from "-!" writes nothing. Styles 2 and 5 ignore both flags and marks. Style 3
  // always writes '>' with the day and month, and style 4 writes the mark with single spaces.
  const StyleCase cases[] = {
      {1, '-', 0, "-  09:04:07  T\r\n"},
      {1, '!', 3, "\r\n!  09:04:07  T\r\n\r\n"},
      {1, '-', 1, "-  09:04:07  T\r\n\r\n"},
      {1, '-', 2, "\r\n-  09:04:07  T\r\n"},
      {1, '+', 3, ""},  // mark not logged
      {2, '-', 3, "      T\r\n"},  // no flags in style 2
      {2, '+', 0, "      T\r\n"},  // and no mark test
      {3, '-', 3, "\r\n> 05-Mar 09:04:07 T\r\n\r\n"},
      {3, '+', 0, ""},
      {4, '!', 3, "\r\n! 09:04:07 T\r\n\r\n"},
      {4, '+', 0, ""},
      {5, '-', 3, "03-05-26 09:04:07 T\r\n"},
      {5, '+', 0, "03-05-26 09:04:07 T\r\n"},
      // Styles outside 1..5 are style 1.
      {0, '-', 0, "-  09:04:07  T\r\n"},
      {6, '-', 0, "-  09:04:07  T\r\n"},
      {-1, '+', 0, ""},
  };
  for (const StyleCase& c : cases) {
    // Touch resets the file for each case, so Added holds only what this case's single Write
    // produced.
    Existing();
    TLog log(&env_, c.style, path_, "Kestova", "-!");
    log.Write("T", c.mark, c.flags);
    EXPECT_EQ(Added(), c.added) << "style " << c.style << " mark " << c.mark << " flags "
                                << c.flags;
  }
}

TEST_F(LogTest, StyleOutsideRangeIsStyleOne) {
  // style() reports the value after clamping, so 0 and 99 read back as 1 while 5 stays 5.
  EXPECT_EQ(TLog(&env_, 0, path_, "", "").style(), 1);
  EXPECT_EQ(TLog(&env_, 99, path_, "", "").style(), 1);
  EXPECT_EQ(TLog(&env_, 5, path_, "", "").style(), 5);
}

struct HeaderCase {
  int style;
  const char* marks;
  const char* added;
};

TEST_F(LogTest, RunHeaderByStyle) {
  // In the table below, STARS and BOX stand for these 62- and 79-character rules and are expanded
  // before comparing. A rule line is written whatever the marks, but the dated line only when '-'
  // is logged. Styles 1 and 4 write nothing at all when it is not.
  const std::string stars(62, '*');
  const std::string box(79, '\xC4');
  const HeaderCase cases[] = {
      {1, "-", "\r\n----------  Thu Mar 2026, Kestova\r\n"},
      {1, "!", ""},
      // The star line comes first, plain, and the blank line before is dropped.
      {2, "-", "STARS\r\n03:05:26 (09:04) Kestova\r\n"},
      {2, "!", "STARS\r\n"},
      {3, "-", "\r\n> 05-Mar 09:04:07 Kestova\r\n"},
      {4, "-", "\r\n03-05-26 09:04:07  -  Kestova\r\n"},
      {4, "!", ""},
      {5, "-", "BOX\r\n03-05-26 09:04:07 Kestova\r\n"},
      {5, "!", "BOX\r\n"},
  };
  for (const HeaderCase& c : cases) {
    Existing();
    TLog log(&env_, c.style, path_, "Kestova", c.marks);
    log.WriteRunHeader('-', TLog::kBlankBefore);
    std::string want = c.added;
    if (size_t p = want.find("STARS"); p != std::string::npos) want.replace(p, 5, stars);
    if (size_t p = want.find("BOX"); p != std::string::npos) want.replace(p, 3, box);
    EXPECT_EQ(Added(), want) << "style " << c.style << " marks " << c.marks;
  }
}

TEST_F(LogTest, RunHeaderStyleTwoKeepsBlankLineAfter) {
  Existing();
  TLog log(&env_, 2, path_, "K", "-");
  // Adding kBlankAfter still drops the blank line before in style 2, but keeps the one after the
  // dated line.
  log.WriteRunHeader('-', TLog::kBlankBefore | TLog::kBlankAfter);
  EXPECT_EQ(Added(), std::string(62, '*') + "\r\n03:05:26 (09:04) K\r\n\r\n");
}

TEST_F(LogTest, WritePlainHasNoTimeAndNoMarkTest) {
  Existing();
  TLog log(&env_, 1, path_, "K", "");
  // WritePlain ignores the mark set. With marks "" the Write call after it adds nothing, yet the
  // plain line and its leading blank line appear.
  log.WritePlain("Files     :     12", TLog::kBlankBefore);
  log.Write("hidden", '-');
  EXPECT_EQ(Added(), "\r\nFiles     :     12\r\n");
}

TEST_F(LogTest, ReadOnlyLogIsMadeWritableAndAppendedTo) {
  Existing();
  // The file is made read-only first. The log still appends to it, and afterwards the owner-write
  // bit is set again.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  TLog log(&env_, 1, path_, "K", "-");
  log.Write("after", '-');
  EXPECT_EQ(Added(), "-  09:04:07  after\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(LogTest, ControlCharactersAreShownAsCaret) {
  Existing();
  TLog log(&env_, 1, path_, "K", "!");
  // The explicit length of 19 bytes keeps every control byte. Each byte below 0x20 becomes '^'
  // followed by that byte plus 0x40, so CR gives ^M, ESC gives ^[ and 0x01 gives ^A.
  log.Write(std::string("Bad name: A\r\nB\x1b[2J\x01", 19), '!');
  EXPECT_EQ(Added(), "!  09:04:07  Bad name: A^M^JB^[[2J^A\r\n");
  // The length of 7 includes the NUL, which shows as ^@. DEL (0x7F) and bytes of 0x80 and above
  // pass through unchanged.
  EXPECT_EQ(LogSafe(std::string("a\0b\tc\x7f\xc4", 7)), "a^@b^Ic\x7f\xc4");
}

TEST_F(LogTest, UnwritableLogLosesTheLineQuietly) {
  // The NODIR directory does not exist, so every open fails. The writes and the run header return
  // without error and leave no file.
  TLog log(&env_, 1, P("NODIR/KESTOVA.LOG"), "K", "-");
  log.Write("lost", '-');
  log.WriteRunHeader('-', 2);
  EXPECT_FALSE(env_.Exists(P("NODIR/KESTOVA.LOG")));

  // Here the directory exists, but FailOpen makes the open on this path fail, and the line is
  // dropped in the same way.
  env_.FailOpen(path_);
  TLog log2(&env_, 1, path_, "K", "-");
  log2.Write("lost", '-');
  EXPECT_FALSE(env_.Exists(path_));
}

TEST_F(LogTest, TimeIsTakenAtEachCall) {
  Existing();
  TLog log(&env_, 4, path_, "K", "-");
  log.Write("one", '-');
  // Moving the clock 61 seconds turns 09:04:07 into 09:05:08 on the second line. This shows the
  // time is read from the environment at each Write, not when the log is built.
  env_.AdvanceMicros(61 * 1000000LL);
  log.Write("two", '-');
  EXPECT_EQ(Added(), "- 09:04:07 one\r\n- 09:05:08 two\r\n");
}

}  // namespace
}  // namespace kv
