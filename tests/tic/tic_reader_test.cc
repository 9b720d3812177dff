// Reading inbound TIC files: line rules, keywords, descriptions, Seenby
// exclusion, and TICs refused because a value does not fit or a name is
// not a plain 8.3 name.
#include "tic/tic_reader.h"

#include <strings.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "platform/platform_fixture.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "run/run_context.h"
#include "support/log.h"
#include "testutil/fault_env.h"

namespace kv {
namespace {

constexpr int64_t kNow = 1772719447;  // 5 March 2026, 09:04:07 EST

class TicReaderTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Drive C maps to the temporary "c" directory, so the reader is given both a host path and the
    // DOS path "C:\IN\X.TIC" that it records and logs.
    Mkdir("c/IN");
    env_.SetNowSeconds(kNow);
    paths_.MapDrive('C', P("c"));
    // The log writes to KV.LOG, which LogText reads back; the missing-TIC test checks that this
    // file is never created.
    log_ = std::make_unique<TLog>(&env_, 1, P("KV.LOG"), "Kestova v1.0", "-+!#*");
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.log = log_.get();
    ctx_.quiet = true;

    // The tag is stored in mixed case, and the lookup below compares without regard to case, so
    // "Area nodediff" still finds this echo.
    echo_.SetEchoTag("NodeDiff");
    // Slots 0 and 4 hold the same manager link, so a Seenby of 2:200/10 excludes both {0, 4}. Slot
    // 1 lacks the manager flag and is never excluded.
    Link(0, 2, 200, 10, 0, EchoRecord::kLinkManager);
    Link(1, 2, 200, 20, 0, EchoRecord::kLinkMaySend);  // not added by the area manager
    Link(2, 2, 200, 30, -1, EchoRecord::kLinkManager);  // point stored as -1
    Link(3, 2, 200, 40, 5, EchoRecord::kLinkManager | EchoRecord::kLinkMaySend);
    Link(4, 2, 200, 10, 0, EchoRecord::kLinkManager);  // the same node again
  }

  // Fills one link slot of echo_ field by field; flags are EchoRecord link bits, or-ed together
  // where a slot has two.
  void Link(size_t slot, int16_t zone, int16_t net, int16_t node, int16_t point, uint8_t flags) {
    echo_.SetLinkZone(slot, zone);
    echo_.SetLinkNet(slot, net);
    echo_.SetLinkNode(slot, node);
    echo_.SetLinkPoint(slot, point);
    echo_.SetLinkFlags(slot, flags);
  }

  // Writes the TIC and reads it as the inbound processor does: record and
  // buffer cleared, TicPath set.
  Status ReadTic(const std::string& text) {
    // Every call overwrites the same file, so each read sees only the text passed in.
    Touch("c/IN/X.TIC", text);
    // Both are cleared so the checks see only what this read produced.
    desc_.Clear();
    lookups_.clear();
    TicReader reader(ctx_);
    TicFile file;
    Status s = reader.Read(P("c/IN/X.TIC"), "C:\\IN\\X.TIC",
                           [this](const std::string& tag) {
                             lookups_.push_back(tag);
                             return strcasecmp(tag.c_str(), echo_.EchoTag().c_str()) == 0
                                        ? &echo_
                                        : nullptr;
                           },
                           &file);
    // Copied even when Read fails, so the refusal tests can check what was taken in before reading
    // stopped.
    tic_ = file.tic;
    // Description lines are handed to the buffer one at a time, in the order the reader returned
    // them.
    for (const std::string& line : file.desc) desc_.AddLine(line);
    return s;
  }

  // Lists the excluded slot indexes in ascending order, so results compare directly with vectors
  // such as {0, 4}.
  std::vector<size_t> Excluded() const {
    std::vector<size_t> slots;
    for (size_t i = 0; i < TicRecord::kLinkSlots; ++i) {
      if (tic_.LinkExcluded(i)) slots.push_back(i);
    }
    return slots;
  }

  std::string LogText() { return Read("KV.LOG"); }

  FaultEnv env_;
  DosPaths paths_{&env_};
  std::unique_ptr<TLog> log_;
  RunContext ctx_;
  KvTxt desc_{&paths_, ""};
  TicRecord tic_;
  EchoRecord echo_;
  std::vector<std::string> lookups_;
};

// Every keyword the reader takes, plus a Path line and an unknown "Created" line it must ignore;
// each variant in the next test rebuilds this text.
const char* const kTicLines[] = {
    "Area nodediff",
    "Origin 2:200/1 extra words are ignored",
    "From 2:200/10",
    "To 2:200/5",
    "File nodediff.a26",
    "Replaces nodediff.a19",
    "Magic nodediff",
    "CRC 0012ABCD",
    "Desc Weekly nodelist difference",
    "Path 2:200/1 1772719447 Thu Mar 05 09:04:07 2026 EST",
    "Seenby 2:200/10",
    "Created by another program",
    "Pw SeCrEt",
};

// Changes the case of the first word only, stopping at the first blank, so values keep their case:
// "Pw SeCrEt" becomes "PW SeCrEt" under toupper.
std::string Keyword(std::string line, int (*change)(int)) {
  for (char& c : line) {
    if (c == ' ') break;
    c = static_cast<char>(change(static_cast<unsigned char>(c)));
  }
  return line;
}

TEST_F(TicReaderTest, KeywordCaseLineEndsAndLeadingBlanksDoNotMatter) {
  struct Variant {
    const char* name;
    std::string (*line)(const std::string&);
    const char* eol;
  } variants[] = {
      {"mixed case, CR LF", [](const std::string& l) { return l; }, "\r\n"},
      {"upper case, LF", [](const std::string& l) { return Keyword(l, ::toupper); }, "\n"},
      {"lower case, CR LF", [](const std::string& l) { return Keyword(l, ::tolower); }, "\r\n"},
      {"leading blanks", [](const std::string& l) { return "   " + l; }, "\r\n"},
  };
  // All four spellings must give identical results, down to the single lookup and the excluded
  // slots.
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    std::string text;
    for (const char* l : kTicLines) text += v.line(l) + v.eol;
    ASSERT_TRUE(ReadTic(text).ok());
    EXPECT_EQ(tic_.AreaTag(), "NODEDIFF");
    // The Area value is upper-cased before the lookup, so "nodediff" is asked for once, as
    // "NODEDIFF".
    EXPECT_EQ(lookups_, std::vector<std::string>{"NODEDIFF"});
    EXPECT_EQ(tic_.OriginAddr(), "2:200/1");
    EXPECT_EQ(tic_.FromAddr(), "2:200/10");
    EXPECT_EQ(tic_.ToAddr(), "2:200/5");
    EXPECT_EQ(tic_.FileName(), "NODEDIFF.A26");
    EXPECT_EQ(tic_.FinalName(), "NODEDIFF.A26");
    EXPECT_EQ(tic_.ReplacesName(), "NODEDIFF.A19");
    EXPECT_EQ(tic_.MagicName(), "NODEDIFF");
    EXPECT_EQ(tic_.CrcText(), "0012ABCD");
    EXPECT_EQ(tic_.Password(), "SeCrEt");
    EXPECT_EQ(desc_.lines(), std::vector<std::string>{"Weekly nodelist difference"});
    // The single "Seenby 2:200/10" line matches both manager slots that hold that address.
    EXPECT_EQ(Excluded(), (std::vector<size_t>{0, 4}));
    EXPECT_EQ(tic_.TicPath(), "C:\\IN\\X.TIC");  // set by the caller, kept
    // Reading leaves SourcePath empty.
    EXPECT_EQ(tic_.SourcePath(), "");
  }
}

TEST_F(TicReaderTest, OnlyTheFirstAreaLineCounts) {
  // The second Area line neither replaces the tag nor triggers a second lookup.
  ASSERT_TRUE(ReadTic("Area nodediff\r\nArea OTHER\r\nSeenby 2:200/10\r\n").ok());
  EXPECT_EQ(tic_.AreaTag(), "NODEDIFF");
  EXPECT_EQ(lookups_, std::vector<std::string>{"NODEDIFF"});
  EXPECT_EQ(Excluded(), (std::vector<size_t>{0, 4}));

  // An unknown area gives a null echo, so the Seenby line has no links to match.
  ASSERT_TRUE(ReadTic("Area unknown\r\nSeenby 2:200/10\r\n").ok());
  EXPECT_EQ(lookups_, std::vector<std::string>{"UNKNOWN"});
  EXPECT_TRUE(Excluded().empty());
}

TEST_F(TicReaderTest, LinesWithoutAValueAreSkipped) {
  // A keyword followed by nothing or only blanks sets nothing: "File   " leaves the name empty,
  // and a bare "Area" makes no lookup.
  ASSERT_TRUE(ReadTic("Pw\r\nFile   \r\nDesc\r\nArea\r\n\r\n   \r\nCRC 1234\r\n").ok());
  EXPECT_EQ(tic_.Password(), "");
  EXPECT_EQ(tic_.FileName(), "");
  EXPECT_EQ(tic_.CrcText(), "1234");
  EXPECT_EQ(desc_.LineCount(), 0);
  EXPECT_TRUE(lookups_.empty());
}

TEST_F(TicReaderTest, DescLinesAreWrappedAt45) {
  std::string hundred;
  // Each word, "abcdefgh" plus a digit plus a blank, is 10 characters; replacing the last blank
  // with '!' gives 100.
  for (int i = 0; i < 10; ++i) hundred += std::string("abcdefgh") + char('0' + i) + " ";
  hundred.back() = '!';  // 100 characters, words of 9
  ASSERT_EQ(hundred.size(), 100u);
  std::string exact(45, 'e');
  ASSERT_TRUE(ReadTic("Desc " + hundred + "\r\nDesc second line\r\nDesc " + exact + "\r\n").ok());
  // Four words fill 40 characters, trailing blank included. A fifth would reach 49, past 45, so
  // the break falls after the blank. The last line holds the remaining 20 characters, and exactly
  // 45 characters stays one line.
  EXPECT_EQ(desc_.lines(),
            (std::vector<std::string>{"abcdefgh0 abcdefgh1 abcdefgh2 abcdefgh3 ",
                                      "abcdefgh4 abcdefgh5 abcdefgh6 abcdefgh7 ",
                                      "abcdefgh8 abcdefgh9! ", "second line", exact}));
  // The text starts right after the keyword and one blank.
  ASSERT_TRUE(ReadTic("Desc   indented\r\n").ok());
  // Of the three blanks, the first separates the keyword and the other two are kept.
  EXPECT_EQ(desc_.lines(), std::vector<std::string>{"  indented"});
}

TEST_F(TicReaderTest, LdescReplacesDescAndWinsOverLaterDesc) {
  ASSERT_TRUE(ReadTic("Desc short one\r\nDesc short two\r\nLdesc long one\r\n"
                      "Ldesc " + std::string(50, 'L') + "\r\nDesc ignored\r\n").ok());
  // The first Ldesc discards both earlier Desc lines. The 50-character Ldesc is cut to 45 rather
  // than wrapped, and the later Desc is dropped.
  EXPECT_EQ(desc_.lines(), (std::vector<std::string>{"long one", std::string(45, 'L')}));

  ASSERT_TRUE(ReadTic("Ldesc first\r\nDesc ignored\r\nLdesc second\r\n").ok());
  // Once an Ldesc has been seen, Desc lines are ignored, even between Ldesc lines.
  EXPECT_EQ(desc_.lines(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TicReaderTest, AtMost140DescriptionLines) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "Ldesc line " + std::to_string(i) + "\r\n";
  text += "Pw after\r\n";
  ASSERT_TRUE(ReadTic(text).ok());
  EXPECT_EQ(desc_.LineCount(), 140);
  EXPECT_EQ(desc_.Line(139), "line 139");
  EXPECT_EQ(tic_.Password(), "after");  // reading goes on after the buffer is full
}

TEST_F(TicReaderTest, SeenbyExcludesAreaManagerLinksAfterTheAreaLineOnly) {
  // Before the Area line no echo is loaded: nothing to exclude.
  ASSERT_TRUE(ReadTic("Seenby 2:200/10\r\nArea NODEDIFF\r\nSeenby 2:200/20\r\n").ok());
  // The first Seenby comes before any echo is loaded, and the second names slot 1, which has no
  // manager flag.
  EXPECT_TRUE(Excluded().empty());  // 2:200/20 is not an area-manager link

  ASSERT_TRUE(ReadTic("Area NODEDIFF\r\nSeenby 2:200/40.5\r\nSeenby 2:200/10\r\n").ok());
  // Exclusions add up over Seenby lines. Slot 3 carries the manager flag together with another
  // flag and still counts.
  EXPECT_EQ(Excluded(), (std::vector<size_t>{0, 3, 4}));
}

TEST_F(TicReaderTest, SeenbyComparesTheExactAddressText) {
  struct Case {
    const char* seenby;
    std::vector<size_t> excluded;
  } cases[] = {
      {"2:200/30", {2}},      // stored point -1 counts as 0
      {"2:200/30.0", {}},     // point 0 spelled out is another text
      {"2:200/40", {}},       // the point is part of the text
      {"2:200/40.5", {3}},
      {"2:200/10@fidonet", {}},
      {"2:200/10\x07", {0, 4}},  // control characters are removed first
  };
  // Each case is a fresh read, so exclusions never carry over from the previous case.
  for (const Case& c : cases) {
    ASSERT_TRUE(ReadTic(std::string("Area NODEDIFF\r\nSeenby ") + c.seenby + "\r\n").ok());
    EXPECT_EQ(Excluded(), c.excluded) << c.seenby;
  }
}

TEST_F(TicReaderTest, ExclusionLastsForTheCurrentFileOnly) {
  // Raw bytes of the echo record; the exclusion marks are kept in the TIC record, so these must
  // compare equal afterwards.
  const auto before = echo_.raw;
  ASSERT_TRUE(ReadTic("Area NODEDIFF\r\nSeenby 2:200/10\r\n").ok());
  EXPECT_EQ(Excluded(), (std::vector<size_t>{0, 4}));
  EXPECT_EQ(echo_.raw, before);  // the stored links are untouched

  // The same echo read again without a Seenby line excludes nothing.
  ASSERT_TRUE(ReadTic("Area NODEDIFF\r\n").ok());
  EXPECT_TRUE(Excluded().empty());
}

TEST_F(TicReaderTest, LineRules) {
  // A last line without line end is read.
  ASSERT_TRUE(ReadTic("File a.zip\r\nPw last").ok());
  EXPECT_EQ(tic_.Password(), "last");

  // Ctrl-Z ends the file.
  ASSERT_TRUE(ReadTic("File a.zip\r\n\x1aPw hidden\r\n").ok());
  // Ctrl-Z stops reading, so the Pw line after it is never reached.
  EXPECT_EQ(tic_.FileName(), "A.ZIP");
  EXPECT_EQ(tic_.Password(), "");

  // The characters beyond the 255th are read as the next line.
  ASSERT_TRUE(ReadTic("Ldesc " + std::string(249, 'x') + "Pw SPLIT\r\n").ok());
  // "Ldesc " plus 249 x's is exactly 255 characters, so "Pw SPLIT" begins a line of its own.
  EXPECT_EQ(tic_.Password(), "SPLIT");
  EXPECT_EQ(desc_.lines(), std::vector<std::string>{std::string(45, 'x')});

  // Path lines and unknown keywords are ignored; a tab is no separator.
  ASSERT_TRUE(ReadTic("Path 2:200/1 1 x\r\nFiles other.zip\r\nFile\tb.zip\r\nDate 1\r\n").ok());
  // A tab is not a separator, so "File\tb.zip" is read as an unknown keyword, as is "Files"; no
  // file name is set.
  EXPECT_EQ(tic_.FileName(), "");
  EXPECT_EQ(desc_.LineCount(), 0);
}

TEST_F(TicReaderTest, ControlCharactersLeaveDescriptions) {
  ASSERT_TRUE(ReadTic("Desc Hello\x07 world\t!\x1b[2J\r\n").ok());
  // BEL, tab and ESC are removed, while the "[2J" that followed ESC stays as plain text.
  EXPECT_EQ(desc_.lines(), std::vector<std::string>{"Hello world![2J"});
  ASSERT_TRUE(ReadTic("Ldesc \x01line\x0c one\r\n").ok());
  EXPECT_EQ(desc_.lines(), std::vector<std::string>{"line one"});
}

TEST_F(TicReaderTest, ValuesThatDoNotFitMakeTheTicUnusable) {
  struct Case {
    std::string line;
    const char* reason;
  } cases[] = {
      {"Area " + std::string(32, 'A'), "Area value longer than 31 characters"},
      {"File LONGNAME12.ZIP", "File value longer than 13 characters"},
      {"File LONGNAME1.ZIP", "File LONGNAME1.ZIP is not a plain 8.3 name"},
      {"Origin " + std::string(31, '1'), "Origin value longer than 30 characters"},
      {"From " + std::string(31, '1'), "From value longer than 30 characters"},
      {"To " + std::string(31, '1'), "To value longer than 30 characters"},
      {"CRC " + std::string(21, 'F'), "CRC value longer than 20 characters"},
      {"Replaces " + std::string(24, 'R'), "Replaces value longer than 23 characters"},
      {"Magic " + std::string(24, 'M'), "Magic value longer than 23 characters"},
      {"File ..\\EVIL.ZIP", "File ..\\EVIL.ZIP is not a plain 8.3 name"},
      {"File C:EVIL.ZIP", "File C:EVIL.ZIP is not a plain 8.3 name"},
      {"File ../x", "File ../x is not a plain 8.3 name"},
      {"File LONGNAME1.Z", "File LONGNAME1.Z is not a plain 8.3 name"},
      {"Replaces A/B.ZIP", "Replaces A/B.ZIP is not a plain 8.3 name"},
      {"Magic FOO.BAR.BAZ", "Magic FOO.BAR.BAZ is not a plain 8.3 name"},
      // Control characters in what becomes a tag, an address or a name
      // (an escape sequence that would retitle a terminal, a tab, DEL).
      {"Area NEW\x1b]0;OWNED\x07", "Area value holds a control character"},
      {"File A\x1b.ZIP", "File value holds a control character"},
      {"Origin 2:5020/1\t", "Origin value holds a control character"},
      {"From 2:5020/1\x1b[2J", "From value holds a control character"},
      {"To 2:5020/\x7f" "1", "To value holds a control character"},
      {"CRC 1234\x08", "CRC value holds a control character"},
      {"Replaces OLD\x01.ZIP", "Replaces value holds a control character"},
      {"Magic NODE\x1bLIST", "Magic value holds a control character"},
      {"Pw se\x1b" "cret", "Pw value holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each bad line is followed by valid Area and Pw lines; an empty password afterwards shows
    // that reading stopped at the bad line.
    Status s = ReadTic(c.line + "\r\nArea NODEDIFF\r\nPw x\r\n");
    EXPECT_EQ(s.code(), Status::Code::kInvalid);
    EXPECT_EQ(s.message(), c.reason);
    // The log entry names the TIC by its DOS path, then gives the same reason the status carries.
    EXPECT_NE(LogText().find(std::string("!  09:04:07  Error     : Unusable TIC C:\\IN\\X.TIC, ") +
                             c.reason),
              std::string::npos);
    EXPECT_EQ(tic_.Password(), "");  // reading stopped there
  }
}

TEST_F(TicReaderTest, ValuesThatJustFitAreKeptWhole) {
  // Each value sits exactly at its limit, one character short of the lengths refused in the
  // previous test; "abcdefgh.zip" is a full 8.3 name.
  std::string area(31, 'A'), addr(30, '2'), crc(20, 'F'), pw(30, 'p');
  ASSERT_TRUE(ReadTic("Area " + area + "\r\nOrigin " + addr + "\r\nCRC " + crc +
                      "\r\nFile abcdefgh.zip\r\nPw " + pw + "\r\n").ok());
  EXPECT_EQ(tic_.AreaTag(), area);
  EXPECT_EQ(tic_.OriginAddr(), addr);
  EXPECT_EQ(tic_.CrcText(), crc);
  EXPECT_EQ(tic_.FileName(), "ABCDEFGH.ZIP");
  EXPECT_EQ(tic_.Password(), pw);
}

TEST_F(TicReaderTest, ATooLongPasswordIsRefusedWithoutShowingIt) {
  const std::string pw = "TopSecretPassword0123456789abcd";  // 31 characters
  Status s = ReadTic("Area NODEDIFF\r\nPw " + pw + "\r\n");
  EXPECT_EQ(s.code(), Status::Code::kInvalid);
  EXPECT_EQ(s.message(), "Pw value longer than 30 characters");
  // The status and the log give only the keyword and the limit; no part of the refused value
  // appears in KV.LOG.
  EXPECT_EQ(LogText().find("TopSecret"), std::string::npos);
  EXPECT_EQ(tic_.Password(), "");
}

TEST_F(TicReaderTest, AMissingTicIsSkippedWithoutAMessage) {
  TicReader reader(ctx_);
  TicFile file;
  // A null lookup is passed because a missing file is never parsed; Read reports NotFound and
  // writes nothing to the log.
  Status s = reader.Read(P("c/IN/NONE.TIC"), "C:\\IN\\NONE.TIC", nullptr, &file);
  EXPECT_TRUE(s.IsNotFound());
  EXPECT_FALSE(env_.Exists(P("KV.LOG")));
}

}  // namespace
}  // namespace kv
