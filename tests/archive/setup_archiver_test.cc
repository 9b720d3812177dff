// kestova-setup and ARCHIVER.DAT: written from [[archiver]] tables only,
// the built-in table as editable text, and a dump that writes back the same
// bytes (unknown ones too).
#include <gtest/gtest.h>

#include "archive/kv_archive.h"
#include "platform/env.h"
#include "schema.h"
#include "setup.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

// Joins every diagnostic, one per line, to be streamed into assertion failures.
std::string Errors(const setup::Diagnostics& d) {
  std::string s;
  for (const auto& x : d) s += x.ToString() + "\n";
  return s;
}

// Concatenates the raw bytes of each built-in record in table order, which is the expected content
// of a built ARCHIVER.DAT.
std::string BuiltInBytes() {
  std::string out;
  for (const ArchiverRecord& r : BuiltInArchivers()) {
    out.append(reinterpret_cast<const char*>(r.raw.data()), r.raw.size());
  }
  return out;
}

TEST(SetupArchiverTest, WrittenOnlyFromArchiverTables) {
  setup::BuiltSystem plain, with;
  setup::Diagnostics d;
  ASSERT_TRUE(setup::BuildConfig(test::TestSystem::SampleConfig(), "c.toml", "/base", &plain, &d))
      << Errors(d);
  // The sample config alone builds no ARCHIVER.DAT; appending the built-in archiver text must
  // produce exactly the built-in bytes.
  EXPECT_EQ(plain.Find("ARCHIVER.DAT"), nullptr);
  std::string config = test::TestSystem::SampleConfig() + "\n" + setup::BuiltInArchiverConfig();
  ASSERT_TRUE(setup::BuildConfig(config, "c.toml", "/base", &with, &d)) << Errors(d);
  const setup::BuiltFile* f = with.Find("ARCHIVER.DAT");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->bytes, BuiltInBytes());
}

TEST(SetupArchiverTest, DumpWritesBackTheSameBytes) {
  test::TestSystem sys;
  ASSERT_EQ(sys.SetupSample(), "");
  std::string bytes = BuiltInBytes();
  // The two changed bytes lie outside any command text, so the round trip through dump, build and
  // write must carry them as they are.
  bytes[742 + 600] = 'Q';  // a byte after a command's NUL
  bytes[742 * 3 + 10] = '\x7f';
  ASSERT_TRUE(Env::Default()->WriteStringToFile(sys.Path("ARCHIVER.DAT"), bytes).ok());
  std::string dump;
  std::vector<std::string> warnings;
  ASSERT_TRUE(setup::DumpConfig(Env::Default(), sys.dir(), &dump, &warnings).ok());
  // The streamed warnings[0] is evaluated only when the expectation fails, that is, when warnings
  // holds at least one entry.
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  EXPECT_NE(dump.find("TypeName = 'LHA'"), std::string::npos);
  test::TempDir other;
  setup::BuiltSystem b;
  setup::Diagnostics d;
  ASSERT_TRUE(setup::BuildConfig(dump, "dump.toml", other.path(), &b, &d)) << Errors(d) << dump;
  ASSERT_TRUE(setup::WriteSystem(Env::Default(), other.path(), b, {}).ok());
  std::string back;
  ASSERT_TRUE(Env::Default()->ReadFileToString(other.Path("ARCHIVER.DAT"), &back).ok());
  EXPECT_EQ(back, bytes);

  // Kestova reads what was written, in name order.
  DosPaths paths(Env::Default());
  // The table reads the directory written from the dump; it must load all seven records with ARC
  // sorted first.
  KVArchive table(&paths, other.path());
  ASSERT_TRUE(table.LoadTable());
  ASSERT_EQ(table.records().size(), 7u);
  EXPECT_EQ(table.records().front().TypeName(), "ARC");
  EXPECT_EQ(table.FindType("LHA")->SignatureOffset(), 2);
}

}  // namespace
}  // namespace kv
