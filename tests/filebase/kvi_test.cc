#include "filebase/kvi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "filebase_fixture.h"

namespace kv {
namespace {

using test::Le16;
using test::Le32;
using test::Padded;

// One index record as the BBS software writes it, byte by byte.
std::string HandRecord(const std::string& name, int32_t date, uint16_t flags, int32_t number) {
  std::string r = Padded(name, 13) + Le32(static_cast<uint32_t>(date)) + Le16(flags) +
                  Le32(static_cast<uint32_t>(number));
  EXPECT_EQ(r.size(), 23u);
  return r;
}

IndexRecord Rec(const std::string& name, int32_t date, uint16_t flags = 0x2000,
                int32_t number = 0) {
  IndexRecord r;
  EXPECT_TRUE(r.SetFileName(name));
  r.SetFileDate(date);
  r.SetFlags(flags);
  r.SetHeaderNumber(number);
  return r;
}

class KviTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "FB/IDX");
  }
  std::string IdxPath(const std::string& stem) { return dir_ / ("FB/IDX/" + stem + ".IDX"); }
  std::string Base() { return dir_ / "FB"; }

  std::vector<std::string> Names(KVI& kvi) {
    std::vector<std::string> out;
    kvi.Rewind();
    while (kvi.HasNext()) out.push_back(kvi.Next()->FileName());
    return out;
  }
  std::vector<int32_t> Numbers(KVI& kvi) {
    std::vector<int32_t> out;
    kvi.Rewind();
    while (kvi.HasNext()) out.push_back(kvi.Next()->HeaderNumber());
    return out;
  }

  test::TempDir dir_;
  FaultEnv env_;
  DosPaths paths_{&env_};
};

TEST_F(KviTest, HandWrittenIndexReadsLikeOneWrittenByCode) {
  // Flag bits this program never sets (0x0001, 0x0100) must survive.
  std::string hand = HandRecord("B.ZIP", 100, 0x2101, 7) + HandRecord("A.ARJ", -5, 0x8000, 0) +
                     HandRecord("LONGNAME.TXT", 0x7FFFFFFF, 0x4001, 123456);
  test::WriteRaw(IdxPath("HAND"), hand);

  KVI kvi(&paths_, Base());
  ASSERT_TRUE(kvi.Load("HAND", 0, 0).ok());
  ASSERT_EQ(kvi.Count(), 3);
  kvi.Rewind();
  KviEntry* e = kvi.Next();
  EXPECT_EQ(e->FileName(), "B.ZIP");
  EXPECT_EQ(e->FileDate(), 100);
  EXPECT_EQ(e->Flags(), 0x2101);
  EXPECT_EQ(e->HeaderNumber(), 7);
  e = kvi.Next();
  EXPECT_EQ(e->FileName(), "A.ARJ");
  EXPECT_EQ(e->FileDate(), -5);
  EXPECT_EQ(e->Flags(), 0x8000);
  e = kvi.Next();
  EXPECT_EQ(e->FileName(), "LONGNAME.TXT");
  EXPECT_EQ(e->HeaderNumber(), 123456);

  // The same records inserted by code and saved give the same bytes.
  KVI made(&paths_, Base());
  made.Insert(Rec("B.ZIP", 100, 0x2101, 7), 0, 0);
  made.Insert(Rec("A.ARJ", -5, 0x8000, 0), 0, 0);
  made.Insert(Rec("LONGNAME.TXT", 0x7FFFFFFF, 0x4001, 123456), 0, 0);
  ASSERT_TRUE(made.Save("CODE").ok());
  EXPECT_EQ(test::ReadRaw(IdxPath("CODE")), hand);

  // And a load and save changes no byte.
  ASSERT_TRUE(kvi.Save("HAND").ok());
  EXPECT_EQ(test::ReadRaw(IdxPath("HAND")), hand);
}

TEST_F(KviTest, SaveDropsDeletedEntriesAndKeepsOtherBytes) {
  std::string a = HandRecord("A.ZIP", 1, 0x2000 | 0x0002, 0);
  std::string b = HandRecord("B.ZIP", 2, 0x2000 | 0x0040, 1);  // deleted
  std::string c = HandRecord("C.ZIP", 3, 0x8000 | 0x0400, 2);
  // A name field with bytes after its NUL: carried as they are.
  std::string d = HandRecord("D.ZIP", 4, 0x2000, 3);
  d[8] = 'x';
  test::WriteRaw(IdxPath("AREA"), a + b + c + d);

  KVI kvi(&paths_, Base());
  ASSERT_TRUE(kvi.Load("AREA", 0, 0).ok());
  ASSERT_TRUE(kvi.Save("AREA").ok());
  EXPECT_EQ(test::ReadRaw(IdxPath("AREA")), a + c + d);
  EXPECT_EQ(kvi.Count(), 4);  // the list itself still holds the deleted entry
}

struct SortCase {
  const char* what;
  int key, order;
  std::vector<std::pair<std::string, int32_t>> in;
  std::vector<std::string> names;
};

TEST_F(KviTest, LoadSortsByKeyAndOrder) {
  const std::vector<std::pair<std::string, int32_t>> bac = {{"B", 0}, {"A", 0}, {"C", 0}};
  const std::vector<std::pair<std::string, int32_t>> dates = {
      {"D100", 100}, {"D300", 300}, {"D200", 200}};
  const SortCase cases[] = {
      {"names ascending", 1, 1, bac, {"A", "B", "C"}},
      {"names descending", 1, 2, bac, {"C", "B", "A"}},
      {"file order", 0, 1, bac, {"B", "A", "C"}},
      {"unknown key keeps file order", 7, 1, bac, {"B", "A", "C"}},
      {"dates newest first", 2, 1, dates, {"D300", "D200", "D100"}},
      {"dates oldest first", 2, 0, dates, {"D100", "D200", "D300"}},
      // Byte-wise: '_' (0x5F) sorts after 'Z' and before 'a'; lower case is
      // left as it stands.
      {"byte order", 1, 1, {{"a.zip", 0}, {"_X.ZIP", 0}, {"Z.ZIP", 0}}, {"Z.ZIP", "_X.ZIP", "a.zip"}},
      // A prefix sorts first.
      {"prefix", 1, 1, {{"AB.ZIP", 0}, {"AB", 0}}, {"AB", "AB.ZIP"}},
  };
  for (const SortCase& c : cases) {
    std::string raw;
    for (const auto& [n, d] : c.in) raw += HandRecord(n, d, 0x2000, 0);
    test::WriteRaw(IdxPath("SORT"), raw);
    KVI kvi(&paths_, Base());
    ASSERT_TRUE(kvi.Load("SORT", c.key, c.order).ok()) << c.what;
    EXPECT_EQ(kvi.Current(), nullptr) << c.what;  // cursor before the first entry
    EXPECT_EQ(Names(kvi), c.names) << c.what;
  }
}

TEST_F(KviTest, LoadGivesExactlyTheOrderOfRepeatedInsertion) {
  // Many equal names and dates: equal keys must keep their file order.
  std::mt19937 rng(42);
  std::vector<IndexRecord> recs;
  std::string raw;
  for (int i = 0; i < 600; ++i) {
    std::string name = std::string(1, static_cast<char>('A' + rng() % 5)) + ".ZIP";
    if (rng() % 4 == 0) name = "A" + name;
    IndexRecord r = Rec(name, static_cast<int32_t>(rng() % 7) - 3, 0x2000, i);
    recs.push_back(r);
    raw.append(reinterpret_cast<const char*>(r.raw.data()), 23);
  }
  test::WriteRaw(IdxPath("RAND"), raw);
  for (int key : {0, 1, 2}) {
    for (int order : {1, 2, 0}) {
      KVI by_insert(&paths_, Base());
      for (const IndexRecord& r : recs) by_insert.Insert(r, key, order);
      KVI loaded(&paths_, Base());
      ASSERT_TRUE(loaded.Load("RAND", key, order).ok());
      EXPECT_EQ(Numbers(loaded), Numbers(by_insert)) << "key " << key << " order " << order;
    }
  }
}

TEST_F(KviTest, InsertPlacesAfterEqualKeysAndBecomesCurrent) {
  KVI kvi(&paths_, Base());
  kvi.Insert(Rec("B", 0, 0, 1), 1, 1);
  kvi.Insert(Rec("D", 0, 0, 2), 1, 1);
  KviEntry* e = kvi.Insert(Rec("B", 0, 0, 3), 1, 1);
  EXPECT_EQ(kvi.Current(), e);
  kvi.Insert(Rec("A", 0, 0, 4), 1, 1);
  kvi.Insert(Rec("Z", 0, 0, 5), 1, 1);
  EXPECT_EQ(Numbers(kvi), (std::vector<int32_t>{4, 1, 3, 2, 5}));
  EXPECT_EQ(kvi.Count(), 5);
}

TEST_F(KviTest, LoadTellsMissingFromUnreadableAndTorn) {
  KVI kvi(&paths_, Base());
  kvi.Insert(Rec("OLD", 0), 0, 0);

  Status s = kvi.Load("NONE", 1, 1);
  EXPECT_TRUE(s.IsNotFound()) << s.ToString();
  EXPECT_EQ(kvi.Count(), 0);

  // A torn last record: the file is damaged, not empty.
  test::WriteRaw(IdxPath("TORN"), HandRecord("A", 0, 0, 0) + "xyz");
  kvi.Insert(Rec("OLD", 0), 0, 0);
  s = kvi.Load("TORN", 1, 1);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.IsNotFound());
  EXPECT_EQ(kvi.Count(), 0);

  // Unreadable.
  test::WriteRaw(IdxPath("LOCKED"), HandRecord("A", 0, 0, 0));
  env_.FailOpen(IdxPath("LOCKED"));
  s = kvi.Load("LOCKED", 1, 1);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.IsNotFound());
  EXPECT_EQ(kvi.Count(), 0);

  // A drive that is not mapped holds nothing.
  KVI unmapped(&paths_, "Q:\\FB");
  EXPECT_TRUE(unmapped.Load("AREA", 1, 1).IsNotFound());
}

TEST_F(KviTest, FilesAreFoundThroughDriveMapWithoutRegardToCase) {
  std::filesystem::create_directories(dir_ / "c/files/idx");
  test::WriteRaw(dir_ / "c/files/idx/area.idx", HandRecord("X.ZIP", 5, 0x2000, 0));
  paths_.MapDrive('C', dir_ / "c");
  KVI kvi(&paths_, "C:\\FILES");
  ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
  EXPECT_EQ(Names(kvi), std::vector<std::string>{"X.ZIP"});
  ASSERT_TRUE(kvi.Save("AREA").ok());
  EXPECT_EQ(test::ReadRaw(dir_ / "c/files/idx/area.idx"), HandRecord("X.ZIP", 5, 0x2000, 0));
}

TEST_F(KviTest, FailedSaveLeavesTheIndexAsItWas) {
  std::string old = HandRecord("A", 0, 0x2000, 0) + HandRecord("B", 0, 0x2000, 1);
  test::WriteRaw(IdxPath("AREA"), old);
  KVI kvi(&paths_, Base());
  ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
  kvi.Insert(Rec("C", 0, 0x2000, 2), 1, 1);
  env_.Fail(FaultEnv::Op::kRenameReplace, IdxPath("AREA"));
  EXPECT_FALSE(kvi.Save("AREA").ok());
  EXPECT_EQ(test::ReadRaw(IdxPath("AREA")), old);
  EXPECT_EQ(test::DirNames(dir_ / "FB/IDX"), std::set<std::string>{"AREA.IDX"});
}

TEST_F(KviTest, CountNameAndRemoveNameIgnoreCaseAndMatchWholeNames) {
  KVI kvi(&paths_, Base());
  for (const char* n : {"AFOO.ZIP", "BAR.ZIP", "FOO.ZIP", "foo.zip"}) kvi.Insert(Rec(n, 0), 0, 0);
  EXPECT_EQ(kvi.CountName("FOO.ZIP"), 2);
  EXPECT_EQ(kvi.CountName("Foo.Zip"), 2);
  EXPECT_EQ(kvi.CountName("OO.ZIP"), 0);

  // Not AFOO.ZIP, which merely contains the name.
  EXPECT_TRUE(kvi.RemoveName("foo.ZIP"));
  EXPECT_EQ(Names(kvi), (std::vector<std::string>{"AFOO.ZIP", "BAR.ZIP", "foo.zip"}));
  EXPECT_EQ(kvi.Count(), 3);
  EXPECT_FALSE(kvi.RemoveName("OO.ZIP"));
  EXPECT_EQ(kvi.Count(), 3);
}

TEST_F(KviTest, RemovingTheCurrentEntryKeepsIterationGoing) {
  KVI kvi(&paths_, Base());
  EXPECT_EQ(kvi.Next(), nullptr);  // empty list: the cursor stays before it
  for (const char* n : {"A", "B", "C", "D"}) kvi.Insert(Rec(n, 0), 1, 1);

  std::vector<std::string> seen;
  kvi.Rewind();
  while (kvi.HasNext()) {
    KviEntry* e = kvi.Next();
    seen.push_back(e->FileName());
    if (e->FileName() == "A" || e->FileName() == "C") kvi.Remove(e);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(Names(kvi), (std::vector<std::string>{"B", "D"}));
  EXPECT_EQ(kvi.Count(), 2);

  // Next at the last entry stays there.
  kvi.Rewind();
  kvi.Next();
  kvi.Next();
  EXPECT_EQ(kvi.Next()->FileName(), "D");

  kvi.Clear();
  EXPECT_EQ(kvi.Count(), 0);
  EXPECT_EQ(kvi.First(), nullptr);
  EXPECT_FALSE(kvi.HasNext());
}

// Every entry's raw bytes in list order: two lists are the same when these
// are.
std::vector<std::string> RawList(KVI& kvi) {
  std::vector<std::string> out;
  kvi.Rewind();
  while (kvi.HasNext()) {
    const KviEntry* e = kvi.Next();
    out.emplace_back(reinterpret_cast<const char*>(e->raw.data()), IndexRecord::kSize);
  }
  return out;
}

TEST_F(KviTest, RefreshKeepsItsOwnSavedListAndSeesEveryOtherChange) {
  // Sorted by name.
  const std::string a = HandRecord("A.ZIP", 10, 0x2000, 0);
  const std::string b = HandRecord("B.ZIP", 40, 0x2000, 3);
  const std::string c = HandRecord("C.ZIP", 30, 0x2000, 2);
  const std::string m = HandRecord("M.ZIP", 20, 0x2000, 1);
  struct Change {
    const char* what;
    std::function<void(const std::string& path)> write;  // another writer's change
  };
  const Change changes[] = {
      // Same size and, within a second, the same time stamp: only the
      // bytes tell.
      {"a date rewritten in place",
       [&](const std::string& p) { test::WriteRaw(p, a + b + HandRecord("C.ZIP", 31, 0x2000, 2) + m); }},
      {"a name rewritten in place",
       [&](const std::string& p) { test::WriteRaw(p, a + b + HandRecord("BB.ZIP", 30, 0x2000, 2) + m); }},
      {"an entry flagged deleted",
       [&](const std::string& p) { test::WriteRaw(p, a + b + HandRecord("C.ZIP", 30, 0x2040, 2) + m); }},
      {"an entry appended unsorted",
       [&](const std::string& p) { test::AppendRaw(p, HandRecord("B.ZIP", 5, 0x2000, 4)); }},
      {"an entry removed", [&](const std::string& p) { test::WriteRaw(p, a + b + m); }},
      {"the same entries in another order",
       [&](const std::string& p) { test::WriteRaw(p, m + a + b + c); }},
      {"emptied", [&](const std::string& p) { test::WriteRaw(p, ""); }},
  };
  for (const Change& change : changes) {
    // The area as the last import saved it.
    test::WriteRaw(IdxPath("AREA"), a + c + m);
    KVI kvi(&paths_, Base());
    ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
    kvi.Insert(Rec("B.ZIP", 40, 0x2000, 3), 1, 1);
    ASSERT_TRUE(kvi.Save("AREA").ok());
    ASSERT_EQ(test::ReadRaw(IdxPath("AREA")), a + b + c + m);

    // Unchanged: the very same entries stay, ready for the next import.
    const KviEntry* first = kvi.First();
    ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok()) << change.what;
    EXPECT_EQ(kvi.First(), first) << change.what;
    EXPECT_EQ(kvi.Current(), nullptr) << change.what;  // rewound
    EXPECT_EQ(Names(kvi), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP", "M.ZIP"}));

    change.write(IdxPath("AREA"));
    ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok()) << change.what;
    KVI fresh(&paths_, Base());
    ASSERT_TRUE(fresh.Load("AREA", 1, 1).ok());
    EXPECT_EQ(RawList(kvi), RawList(fresh)) << change.what;
    EXPECT_EQ(kvi.Count(), fresh.Count()) << change.what;
    // The name index follows the new list.
    EXPECT_EQ(kvi.CountName("b.zip"), fresh.CountName("B.ZIP")) << change.what;
    EXPECT_EQ(kvi.RemoveName("C.ZIP"), fresh.RemoveName("C.ZIP")) << change.what;
  }
}

TEST_F(KviTest, RefreshReloadsWhatMemoryChangedWithoutSaving) {
  const std::string a = HandRecord("A.ZIP", 10, 0x2000, 0);
  const std::string b = HandRecord("B.ZIP", 20, 0x2000, 1);
  const std::string deleted = HandRecord("D.ZIP", 30, 0x2040, 2);
  struct Case {
    const char* what;
    int key = 1, order = 1;  // the rule Refresh is asked for
    std::function<void(KVI&)> change;
  };
  const Case cases[] = {
      {"nothing changed", 1, 1, [](KVI&) {}},
      {"an entry inserted, not saved", 1, 1,
       [](KVI& k) { k.Insert(Rec("C.ZIP", 0), 1, 1); }},
      {"an entry removed, not saved", 1, 1, [](KVI& k) { k.RemoveName("A.ZIP"); }},
      {"an entry flagged deleted, not saved", 1, 1,
       [](KVI& k) { k.SetFlags(k.First(), 0x2040); }},
      // Dates newest first: the list is out of the rule's order.
      {"another sort rule", 2, 1, [](KVI&) {}},
  };
  for (const Case& c : cases) {
    test::WriteRaw(IdxPath("AREA"), a + b);
    KVI kvi(&paths_, Base());
    ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
    c.change(kvi);
    ASSERT_TRUE(kvi.Refresh("AREA", c.key, c.order).ok()) << c.what;
    KVI fresh(&paths_, Base());
    ASSERT_TRUE(fresh.Load("AREA", c.key, c.order).ok());
    EXPECT_EQ(RawList(kvi), RawList(fresh)) << c.what;
  }

  // A deleted entry read from the file is kept by Load and dropped by
  // Save, so after the save the list is no longer the file: reloaded.
  test::WriteRaw(IdxPath("AREA"), a + deleted + b);
  KVI kvi(&paths_, Base());
  ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok());
  EXPECT_EQ(kvi.Count(), 3);
  ASSERT_TRUE(kvi.Save("AREA").ok());
  ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok());
  EXPECT_EQ(Names(kvi), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(kvi.CountName("D.ZIP"), 0);
}

TEST_F(KviTest, RefreshFailsLikeLoad) {
  KVI kvi(&paths_, Base());
  kvi.Insert(Rec("OLD", 0), 0, 0);
  EXPECT_TRUE(kvi.Refresh("NONE", 1, 1).IsNotFound());
  EXPECT_EQ(kvi.Count(), 0);

  test::WriteRaw(IdxPath("AREA"), HandRecord("A", 0, 0x2000, 0));
  ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok());
  test::AppendRaw(IdxPath("AREA"), "xyz");  // torn by another writer
  Status s = kvi.Refresh("AREA", 1, 1);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.IsNotFound());
  EXPECT_EQ(kvi.Count(), 0);

  test::WriteRaw(IdxPath("AREA"), HandRecord("A", 0, 0x2000, 0));
  ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok());
  // Changed by another writer (so it must be read) and unreadable.
  test::WriteRaw(IdxPath("AREA"), HandRecord("B", 0, 0x2000, 0));
  env_.FailOpen(IdxPath("AREA"));
  s = kvi.Refresh("AREA", 1, 1);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.IsNotFound());
  EXPECT_EQ(kvi.Count(), 0);
}

TEST_F(KviTest, NameLookupsFollowInsertsAndRemovals) {
  // Unsorted, so duplicates keep the order they were added in.
  KVI kvi(&paths_, Base());
  for (int i = 0; i < 3; ++i) kvi.Insert(Rec(i == 1 ? "dup.zip" : "DUP.ZIP", 0, 0x2000, i), 0, 0);
  kvi.Insert(Rec("OTHER.ZIP", 0, 0x2000, 9), 0, 0);
  EXPECT_EQ(kvi.CountName("Dup.Zip"), 3);
  EXPECT_TRUE(kvi.RemoveName("DUP.ZIP"));
  EXPECT_EQ(Numbers(kvi), (std::vector<int32_t>{1, 2, 9}));
  // Entries added and removed after the index was built.
  KviEntry* late = kvi.Insert(Rec("DUP.ZIP", 0, 0x2000, 7), 0, 0);
  EXPECT_EQ(kvi.CountName("dup.zip"), 3);
  kvi.Remove(late);
  EXPECT_EQ(kvi.CountName("DUP.ZIP"), 2);
  EXPECT_TRUE(kvi.RemoveName("DUP.ZIP"));
  EXPECT_TRUE(kvi.RemoveName("DUP.ZIP"));
  EXPECT_FALSE(kvi.RemoveName("DUP.ZIP"));
  EXPECT_EQ(Numbers(kvi), (std::vector<int32_t>{9}));
  // A load starts the index afresh.
  test::WriteRaw(IdxPath("AREA"), HandRecord("DUP.ZIP", 0, 0x2000, 5));
  ASSERT_TRUE(kvi.Load("AREA", 0, 0).ok());
  EXPECT_EQ(kvi.CountName("DUP.ZIP"), 1);
  EXPECT_EQ(kvi.CountName("OTHER.ZIP"), 0);
}

TEST_F(KviTest, RemoveNameTakesTheFirstInListOrderNotInAddingOrder) {
  // Entries of one name added after the name index exists; the sort rule
  // puts an earlier or a later one first.
  struct Case {
    const char* what;
    int order;                  // dates: 0 oldest first, 1 newest first
    std::vector<int32_t> dates;  // of entries 1, 2, 3 in adding order
    int32_t removed;            // the entry that must go
  };
  const Case cases[] = {
      {"the last added sorts first", 0, {5, 3, 1}, 3},
      {"the first added sorts first", 0, {1, 3, 5}, 1},
      {"the middle one sorts first", 1, {3, 5, 1}, 2},
  };
  for (const Case& c : cases) {
    KVI kvi(&paths_, Base());
    kvi.Insert(Rec("OTHER.ZIP", 2, 0x2000, 9), 2, c.order);
    EXPECT_FALSE(kvi.RemoveName("X.ZIP"));  // builds the index
    for (int i = 0; i < 3; ++i) kvi.Insert(Rec("X.ZIP", c.dates[i], 0x2000, i + 1), 2, c.order);
    ASSERT_TRUE(kvi.RemoveName("x.zip")) << c.what;
    std::vector<int32_t> left = Numbers(kvi);
    EXPECT_EQ(std::count(left.begin(), left.end(), c.removed), 0) << c.what;
    EXPECT_EQ(left.size(), 3u) << c.what;
  }
}

TEST_F(KviTest, BinaryInsertionKeepsTheOrderOfAWalkThroughRemovalsAndFlags) {
  // A model list placed by walking it, as every entry was placed before:
  // the kept order must give the same list through any mix of changes.
  std::mt19937 rng(7);
  for (int key : {1, 2}) {
    for (int order : {1, 2}) {
      std::vector<IndexRecord> model;
      std::string raw;
      for (int i = 0; i < 500; ++i) {
        IndexRecord r = Rec("F" + std::to_string(rng() % 300) + ".ZIP",
                            static_cast<int32_t>(rng() % 40), 0x2000, i);
        raw.append(reinterpret_cast<const char*>(r.raw.data()), 23);
      }
      test::WriteRaw(IdxPath("MIX"), raw);
      KVI kvi(&paths_, Base());
      ASSERT_TRUE(kvi.Load("MIX", key, order).ok());
      kvi.Rewind();
      while (kvi.HasNext()) model.push_back(*kvi.Next());
      for (int step = 0; step < 2000; ++step) {
        const std::string name = "F" + std::to_string(rng() % 300) + ".ZIP";
        switch (rng() % 3) {
          case 0: {
            IndexRecord r = Rec(name, static_cast<int32_t>(rng() % 40), 0x2000, 1000 + step);
            auto at = std::find_if(model.begin(), model.end(), [&](const IndexRecord& e) {
              return KVI::GoesBefore(r, e, key, order);
            });
            model.insert(at, r);
            kvi.Insert(r, key, order);
            break;
          }
          case 1: {
            auto at = std::find_if(model.begin(), model.end(),
                                   [&](const IndexRecord& e) { return e.FileName() == name; });
            EXPECT_EQ(kvi.RemoveName(name), at != model.end());
            if (at != model.end()) model.erase(at);
            break;
          }
          default:
            kvi.Rewind();
            if (kvi.HasNext()) {
              KviEntry* e = kvi.Next();
              kvi.SetFlags(e, static_cast<uint16_t>(e->Flags() ^ 0x0400));
              model.front().SetFlags(e->Flags());
            }
            break;
        }
      }
      std::vector<std::string> want;
      for (const IndexRecord& r : model) {
        want.emplace_back(reinterpret_cast<const char*>(r.raw.data()), 23);
      }
      EXPECT_EQ(RawList(kvi), want) << "key " << key << " order " << order;
    }
  }
}

TEST_F(KviTest, RefreshReadsTheFileOnlyAfterAChange) {
  int reads = 0;
  env_.Before(FaultEnv::Op::kOpen, IdxPath("AREA"), [&](const FaultEnv::Call&) { ++reads; });
  const std::string a = HandRecord("A.ZIP", 10, 0x2000, 0);
  const std::string b = HandRecord("B.ZIP", 20, 0x2000, 1);
  struct Case {
    const char* what;
    bool watched;      // a directory watcher reports the changes
    int64_t age;       // seconds since the file was written, as the clock says
    int reads;         // for three Refreshes of an unchanged file
  } cases[] = {
      // The directory is watched from its second look on: the first
      // Refresh cannot trust the load's time stamp yet.
      {"watched, just written", true, 0, 1},
      {"not watched, just written", false, 0, 3},
      {"not watched, written long ago", false, 100, 0},
  };
  for (const Case& c : cases) {
    env_.NoDirWatcher(!c.watched);
    env_.UseRealClock();
    test::WriteRaw(IdxPath("AREA"), a);
    DosPaths paths(&env_);
    KVI kvi(&paths, Base());
    ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
    env_.SetNowSeconds(env_.target()->NowSeconds() + c.age);
    reads = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok()) << c.what;
    EXPECT_EQ(reads, c.reads) << c.what;
    // Another writer's change of the same size, within the time stamp's
    // grain, is read in every case.
    test::WriteRaw(IdxPath("AREA"), b);
    ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok()) << c.what;
    EXPECT_EQ(Names(kvi), std::vector<std::string>{"B.ZIP"}) << c.what;
  }
}

TEST_F(KviTest, EntriesNotYetSavedSurviveAnotherWritersChange) {
  const std::string a = HandRecord("A.ZIP", 10, 0x2000, 0);
  const std::string c = HandRecord("C.ZIP", 30, 0x2000, 2);
  test::WriteRaw(IdxPath("AREA"), a + c);
  KVI kvi(&paths_, Base());
  ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
  // A batch: an entry replaced, one added, one flagged; nothing saved.
  ASSERT_TRUE(kvi.RemoveName("C.ZIP"));
  kvi.Insert(Rec("C.ZIP", 31, 0x2000, 5), 1, 1);
  kvi.Insert(Rec("B.ZIP", 20, 0x2000, 6), 1, 1);
  kvi.SetFlags(kvi.First(), 0x2400);
  kvi.MarkUnsaved();
  ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok());
  EXPECT_EQ(Names(kvi), (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP"}));
  EXPECT_EQ(test::ReadRaw(IdxPath("AREA")), a + c) << "nothing written yet";

  // Another program adds an entry meanwhile: its entry and the batch's.
  test::AppendRaw(IdxPath("AREA"), HandRecord("D.ZIP", 40, 0x2000, 3));
  ASSERT_TRUE(kvi.Refresh("AREA", 1, 1).ok());
  EXPECT_TRUE(kvi.unsaved());
  ASSERT_TRUE(kvi.Save("AREA", /*sync=*/false).ok());
  EXPECT_FALSE(kvi.unsaved());
  EXPECT_EQ(test::ReadRaw(IdxPath("AREA")), HandRecord("A.ZIP", 10, 0x2400, 0) +
                                                HandRecord("B.ZIP", 20, 0x2000, 6) +
                                                HandRecord("C.ZIP", 31, 0x2000, 5) +
                                                HandRecord("D.ZIP", 40, 0x2000, 3));

  // An area whose index does not exist yet keeps its first entries too.
  KVI fresh(&paths_, Base());
  EXPECT_TRUE(fresh.Refresh("NEW", 1, 1).IsNotFound());
  fresh.Insert(Rec("N.ZIP", 1, 0x2000, 0), 1, 1);
  fresh.MarkUnsaved();
  EXPECT_TRUE(fresh.Refresh("NEW", 1, 1).IsNotFound());
  EXPECT_EQ(Names(fresh), std::vector<std::string>{"N.ZIP"});
}

TEST_F(KviTest, UndoToDropsOnlyTheChangesAfterTheMark) {
  const std::string a = HandRecord("A.ZIP", 10, 0x2000, 0);
  const std::string b = HandRecord("B.ZIP", 20, 0x2000, 1);
  test::WriteRaw(IdxPath("AREA"), a + b);
  KVI kvi(&paths_, Base());
  ASSERT_TRUE(kvi.Load("AREA", 1, 1).ok());
  kvi.Insert(Rec("C.ZIP", 30, 0x2000, 2), 1, 1);  // an earlier file of the batch
  kvi.MarkUnsaved();
  const size_t mark = kvi.ChangeMark();
  ASSERT_TRUE(kvi.RemoveName("B.ZIP"));            // the failed file's replacement
  kvi.Insert(Rec("B.ZIP", 21, 0x2000, 3), 1, 1);
  ASSERT_TRUE(kvi.UndoTo(mark, "AREA", 1, 1).ok());
  EXPECT_EQ(Numbers(kvi), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(kvi.unsaved());
}

}  // namespace
}  // namespace kv
