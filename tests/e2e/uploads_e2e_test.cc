// User uploads end to end: the sample system's UPLOADS area with files in
// its directory and a listing that the BBS extended, the driver run with
// QUI UPL, and the file base read back. Both listing layouts.
#include <string>
#include <vector>

#include "e2e/operations_fixture.h"
#include "filebase/crc.h"
#include "filebase/filebase_records.h"
#include "records/area_record.h"
#include "records/system_record.h"

namespace kv {
namespace {

using test::kOpsNow;
using test::RunResult;

constexpr char kListing[] = "D:\\LISTINGS\\UPLOADS.DIR";
constexpr char kUploads[] = "D:\\FILES\\UPLOADS";

struct Layout {
  int bbs_type;
  const char* name;
};

class UploadsE2E : public test::OperationsE2E, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    OperationsE2E::SetUp();
    ChangeSystem([](SystemRecord& s) { s.SetBbsType(static_cast<uint8_t>(GetParam().bbs_type)); });
  }
  bool DirType() const { return GetParam().bbs_type == 1; }

  // An entry line and its continuation lines in the layout of the BBS type.
  std::string Entry(const std::string& name, const std::vector<std::string>& desc) {
    std::string line = name;
    std::string out;
    if (DirType()) {
      line.resize(12, ' ');
      out = line + "     1234  01-13-25  " + (desc.empty() ? "" : desc[0]) + "\r\n";
      for (size_t i = 1; i < desc.size(); ++i)
        out += std::string(31, ' ') + "| " + desc[i] + "\r\n";
    } else {
      line.resize(14, ' ');
      out = line + (desc.empty() ? "" : desc[0]) + "\r\n";
      for (size_t i = 1; i < desc.size(); ++i) out += std::string(14, ' ') + desc[i] + "\r\n";
    }
    return out;
  }
  std::string File(const std::string& name) { return std::string(kUploads) + "\\" + name; }
};

TEST_P(UploadsE2E, ListedFilesWithoutAnEntryAreCatalogued) {
  const std::string upload = "An upload from a caller.";
  Put(File("NEW.ZIP"), upload, 600);
  Put(File("NOTE.TXT"), "a note", 600);
  Put(File("OLD.ZIP"), "catalogued by an earlier run", 600);
  Put(File("SUB\\INSIDE.TXT"), "in a directory of the area", 600);
  Put("D:\\FILES\\UTIL\\ELSE.ZIP", "in another area", 600);
  std::string listing;
  if (DirType()) listing += "%C:\\KV\\TEMPLATE\\UPLOADS.HDR\r\n";
  listing += Entry("OLD.ZIP", {"Old"});
  listing += Entry("NEW.ZIP", {"A new upload", "with a second line", "and a third"});
  listing += Entry("GHOST.ZIP", {"Listed, never arrived"});
  listing += Entry("SUB", {"A directory"});
  listing += Entry("..\\UTIL\\ELSE.ZIP", {"Not a name of this area"});
  listing += Entry("note.txt", {});
  if (DirType()) listing += "%C:\\KV\\TEMPLATE\\UPLOADS.FTR\r\n";
  sys.WriteDos(kListing, listing);
  // OLD.ZIP is catalogued by a run that saw only its line.
  sys.WriteDos(kListing, Entry("OLD.ZIP", {"Old"}));
  Run({"QUI", "UPL"});
  ASSERT_EQ(IndexNames("UPLOADS"), std::vector<std::string>{"OLD.ZIP"});
  sys.WriteDos(kListing, listing);

  RunResult r = Run({"QUI", "UPL"});

  // UPLOADS has no sort key: entries in the order they were made.
  EXPECT_EQ(IndexNames("UPLOADS"), (std::vector<std::string>{"OLD.ZIP", "NEW.ZIP", "NOTE.TXT"}));
  EXPECT_EQ(DescOf("UPLOADS", "NEW.ZIP"),
            (std::vector<std::string>{"A new upload", "with a second line", "and a third"}));
  EXPECT_TRUE(DescOf("UPLOADS", "NOTE.TXT").empty());
  std::optional<HeaderRecord> h = HeaderOf("UPLOADS", "NEW.ZIP");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->AreaName(), "UPLOADS");
  EXPECT_EQ(h->FileSize(), static_cast<int32_t>(upload.size()));
  EXPECT_EQ(h->FileDate(), kOpsNow - 600);
  EXPECT_EQ(h->FileCrc(), Crc32(upload));
  EXPECT_EQ(h->EchoKey(), 0u);
  EXPECT_EQ(Headers("UPLOADS").size(), 3u);

  EXPECT_TRUE(LoggedWith('+', "Upload    : NEW.ZIP Area : UPLOADS"));
  EXPECT_TRUE(LoggedWith('+', "Upload    : NOTE.TXT Area : UPLOADS"));
  EXPECT_FALSE(Logged("GHOST.ZIP"));
  EXPECT_FALSE(Logged("ELSE.ZIP"));
  EXPECT_EQ(LogLines("START     :").back(), "START     : USER UPLOADS");
  EXPECT_EQ(LogLines("END       :").back(), "END       : USER UPLOADS");
  // The listing stays as the BBS wrote it; the files stay where they are.
  EXPECT_EQ(sys.ReadDos(kListing), listing);
  EXPECT_EQ(sys.ReadDos(File("NEW.ZIP")), upload);
  // Quiet-mode texts belong to the directory-listing variant.
  EXPECT_EQ(r.out.find("Found NEW.ZIP, Adding to File Base...") != std::string::npos, DirType())
      << r.out;

  // Everything listed is catalogued now: a second run adds nothing.
  Run({"QUI", "UPL"});
  EXPECT_EQ(Index("UPLOADS").size(), 3u);
}

TEST_P(UploadsE2E, ListingThatCannotBeReadChangesNothing) {
  Put(File("NEW.ZIP"), "upload", 600);
  sys.WriteDos(kListing, Entry("NEW.ZIP", {"A new upload"}));
  env.FailOpen(*sys.Host(kListing));
  Run({"QUI", "UPL"});
  EXPECT_TRUE(Index("UPLOADS").empty());
  EXPECT_TRUE(Headers("UPLOADS").empty());
}

TEST_P(UploadsE2E, NothingWithoutTheUploadFlagOfTheSystem) {
  ChangeSystem([](SystemRecord& s) {
    s.SetSystemFlags(static_cast<uint8_t>(s.SystemFlags() & ~SystemRecord::kFlagUserUploads));
  });
  Put(File("NEW.ZIP"), "upload", 600);
  sys.WriteDos(kListing, Entry("NEW.ZIP", {"A new upload"}));
  Run({"QUI", "UPL"});
  EXPECT_TRUE(Index("UPLOADS").empty());
  EXPECT_FALSE(Logged("USER UPLOADS"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, UploadsE2E,
                         ::testing::Values(Layout{1, "DirListing"}, Layout{2, "FilesBbs"}),
                         [](const ::testing::TestParamInfo<Layout>& p) { return p.param.name; });

class UploadsOtherTypeE2E : public test::OperationsE2E {};

TEST_F(UploadsOtherTypeE2E, BbsTypeWithoutListingsDoesNothing) {
  ChangeSystem([](SystemRecord& s) { s.SetBbsType(3); });
  Put("D:\\FILES\\UPLOADS\\NEW.ZIP", "upload", 600);
  sys.WriteDos(kListing, "NEW.ZIP       A new upload\r\n");
  Run({"QUI", "UPL"});
  EXPECT_TRUE(Index("UPLOADS").empty());
  EXPECT_FALSE(Logged("USER UPLOADS"));
}

}  // namespace
}  // namespace kv
