// KVTICIN.DAT: the inbound TICs whose processing began and did not end.
#include "tic/tic_journal.h"

#include <gtest/gtest.h>

#include "outbound_fixture.h"

namespace kv {
namespace {

TEST(TicProgressText, RecordsReadBackAsWritten) {
  struct Case {
    TicProgress p;
    const char* line;
  } cases[] = {
      {{"A.TIC", "A.ZIP", 1234, "1A2B3C4D", "KV-UTIL", false, {}},
       "A.TIC A.ZIP 1234 1A2B3C4D KV-UTIL"},
      {{"B.TIC", "B.ZIP", 0, "-", "PASS", true, {}}, "B.TIC B.ZIP 0 - PASS *"},
      {{"C.TIC", "C.ZIP", 7, "-", "X", false, {"1:2/3", "2:5020/1042.1"}},
       "C.TIC C.ZIP 7 - X 1:2/3 2:5020/1042.1"},
      {{"D.TIC", "D.ZIP", 7, "-", "X", true, {"1:2/3"}}, "D.TIC D.ZIP 7 - X * 1:2/3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FormatTicProgress(c.p), c.line);
    TicProgress back;
    ASSERT_TRUE(ParseTicProgress(c.line, &back));
    EXPECT_TRUE(back.SameTic(c.p));
    EXPECT_EQ(back.delivered, c.p.delivered);
    EXPECT_EQ(back.sent, c.p.sent);
  }
  for (const char* bad : {"", "A.TIC A.ZIP 12 -", "A.TIC A.ZIP 12x - TAG",
                          "A.TIC A.ZIP 99999999999999999999999 - TAG"}) {
    TicProgress p;
    EXPECT_FALSE(ParseTicProgress(bad, &p)) << bad;
  }
}

class TicJournalTest : public testing::OutboundTest {};

TEST_F(TicJournalTest, ARecordLivesFromBeginToEndAndSurvivesTheRun) {
  const TicProgress a{"A.TIC", "A.ZIP", 10, "-", "T", false, {}};
  {
    TicJournal j(ctx_);
    ASSERT_TRUE(j.Begin(a).ok());
    TicProgress sent = a;
    sent.sent = {"1:2/3"};
    ASSERT_TRUE(j.Update(sent).ok());
  }
  EXPECT_EQ(Read("KVTICIN.DAT"), "A.TIC A.ZIP 10 - T 1:2/3\r\n");

  // The next run finds it; Begin of the same TIC keeps what it says, of
  // another file under the same name starts afresh.
  TicJournal next(ctx_);
  next.Load();
  ASSERT_NE(next.Find("a.tic"), nullptr);
  ASSERT_TRUE(next.Begin(a).ok());
  EXPECT_EQ(next.Find("A.TIC")->sent, std::set<std::string>{"1:2/3"});
  TicProgress other = a;
  other.size = 11;
  ASSERT_TRUE(next.Begin(other).ok());
  EXPECT_TRUE(next.Find("A.TIC")->sent.empty());

  // Records of TICs gone from the inbound are dropped; the last End
  // removes the file.
  ASSERT_TRUE(next.Begin({"B.TIC", "B.ZIP", 1, "-", "T", false, {}}).ok());
  next.Prune({"B.TIC"});
  EXPECT_EQ(next.Find("A.TIC"), nullptr);
  ASSERT_TRUE(next.End("B.TIC").ok());
  EXPECT_FALSE(Exists("KVTICIN.DAT"));
}

}  // namespace
}  // namespace kv
