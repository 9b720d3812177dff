// A whole run: build/bin/kestova on the sample system with every operation
// selected, by "ALL" or by giving no argument at all, with something for
// several operations to do. Every operation reaches its turn in the fixed
// order, framed by its START and END lines, and history trimming ends the
// run.
#include <time.h>

#include <string>
#include <vector>

#include "e2e/operations_fixture.h"

namespace kv {
namespace {

// The operations of a run in their order, as their START and END lines name
// them (history trimming has no such lines).
const std::vector<std::string> kOrder = {
    "UPLINK LIST IMPORTING",  // UPD
    "FILE MANAGER",           // MGR
    "COMPRESSED TICS",        // ZIC
    "FILE ECHO",              // ECH
    "DELETIONS",              // DEL
    "FILE MOVEMENT",          // MOV
    "USER UPLOADS",           // UPL
    "ORPHANS",                // ADO
    "AGE DELETE",             // AGE
    "REQUEST PROCESSING",     // REQ
    "FILEBASE GENERATION",    // BAS
};

class WholeRunE2E : public test::OperationsE2E,
                    public ::testing::WithParamInterface<std::vector<std::string>> {
 protected:
  // Work for the uplink lists, the uploads and the adoption, dated an hour
  // before the real clock (the program runs on it here).
  void GiveWork() {
    const int64_t hour_ago = ::time(nullptr) - 3600;
    sys.WriteDos("C:\\KV\\INBOUND\\FILEECHO.NA", "AREA KV-UTIL       Utilities\r\n");
    sys.WriteDos("D:\\FILES\\UPLOADS\\NEW.ZIP", "an upload");
    Date("D:\\FILES\\UPLOADS\\NEW.ZIP", hour_ago);
    sys.WriteDos("D:\\LISTINGS\\UPLOADS.DIR",
                 "NEW.ZIP     "
                 "        9"
                 "  01-13-25  "
                 "An upload of a caller\r\n");
    sys.WriteDos("D:\\FILES\\UTIL\\ORPHAN.TXT", "an orphan");
    Date("D:\\FILES\\UTIL\\ORPHAN.TXT", hour_ago);
  }
};

TEST_P(WholeRunE2E, EveryOperationRunsInItsTurn) {
  GiveWork();
  test::RunResult r = sys.Run(GetParam());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  // Each operation's START and END lines, in the fixed order.
  std::vector<std::string> got;
  for (const std::string& line : LogLines("")) {
    size_t at = line.find("START     : ");
    if (at == std::string::npos) at = line.find("END       : ");
    if (at != std::string::npos) got.push_back(line.substr(at));
  }
  std::vector<std::string> want;
  for (const std::string& name : kOrder) {
    want.push_back("START     : " + name);
    want.push_back("END       : " + name);
  }
  EXPECT_EQ(got, want) << sys.Log();

  // What the operations of this run had to do was done.
  EXPECT_EQ(sys.ListDos("C:\\KV\\UPLINKS"), std::vector<std::string>{"FILEECHO.NA"});
  EXPECT_EQ(IndexNames("UPLOADS"), std::vector<std::string>{"NEW.ZIP"});
  EXPECT_EQ(IndexNames("UTIL"), std::vector<std::string>{"ORPHAN.TXT"});
  EXPECT_EQ(DescOf("UPLOADS", "NEW.ZIP"), std::vector<std::string>{"An upload of a caller"});
  // The adopted file's area changed, so its listing was written after it.
  EXPECT_NE(sys.ReadDos("D:\\LISTINGS\\UTIL.DIR").find("ORPHAN.TXT"), std::string::npos);
  // History trimming comes last, after the adoption wrote its record.
  const std::string log = sys.Log();
  size_t trimmed = log.find("History   : Trimmed back 90 days");
  ASSERT_NE(trimmed, std::string::npos) << log;
  EXPECT_GT(trimmed, log.rfind("END       : "));
  EXPECT_EQ(History().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Selections, WholeRunE2E,
                         ::testing::Values(std::vector<std::string>{"QUI", "ALL"},
                                           std::vector<std::string>{}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& p) {
                           return p.param.empty() ? std::string("NoArgument")
                                                  : std::string("QuiAll");
                         });

}  // namespace
}  // namespace kv
