/*
 * Checks ParseSwitches against a table of argument lists and the operation mask, zic flag and help
 * flag each should give, and checks UsageText byte for byte. The table records the scan rules:
 * case is ignored, a leading -, / or ! is optional, three letters are enough, each argument yields
 * at most one keyword, and unknown words are dropped silently. It also shows that ALL ends the
 * scan and that no arguments at all act as ALL.
 */
#include "driver/switches.h"

#include <gtest/gtest.h>

#include "run/run_context.h"

namespace kv {
namespace {

struct SwitchCase {
  // The arguments without the program name.
  std::vector<std::string> args;
  uint16_t operations;
  bool zic;
  bool help;
};

TEST(SwitchesTest, Table) {
  // The mask ALL gives. EGA and QUI are not in it, so the cases add them separately, and ALL also
  // sets zic.
  const uint16_t all = 0x2FFF;
  const SwitchCase cases[] = {
      {{}, all, true, false},                            // no arguments: ALL
      {{"-UpdateLists"}, kSwUpd, false, false},
      {{"-AgeDeletes"}, kSwAge, false, false},           // AGE before DEL
      {{"-Deletions"}, kSwDel, false, false},
      {{"/mgr"}, kSwMgr, false, false},
      {{"!mgr"}, kSwMgr, false, false},
      {{"mgrxyz"}, kSwMgr, false, false},
      {{"-History"}, kSwHis, false, false},
      {{"-Announcements"}, kSwAnn, false, false},
      {{"-Uploads", "-Adoptions", "-Bases"}, kSwUpl | kSwAdo | kSwBas, false, false},
      {{"-Echos", "-Requests", "-Movement", "-Nas"}, kSwEch | kSwReq | kSwMov | kSwNas, false,
       false},
      {{"-Zic"}, 0, true, false},
      {{"-FOO"}, 0, false, false},                       // ignored without a message
      {{"-EGA", "-ALL"}, all | kSwEga, true, false},
      {{"-ALL", "-EGA"}, all, true, false},              // ALL ends the scan
      {{"QUI", "ALL", "QUI"}, all | kSwQui, true, false},
      {{"-ALL", "-?"}, all, true, false},                // help after ALL is never seen
      {{"-?"}, 0, false, true},
      {{"help", "-ALL"}, all, true, true},               // help before ALL counts
      {{"-MGR", "/Help"}, kSwMgr, false, true},
      {{"-HELPALL"}, all, true, false},                  // ALL comes first in the table
      {{"-MgrAge"}, kSwMgr, false, false},               // one keyword per argument
      {{"-Ega"}, kSwEga, false, false},
      {{"-Quiet"}, kSwQui, false, false},
  };
  for (const SwitchCase& c : cases) {
    std::string name;
    // Joining the arguments into the trace names the failing case.
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    Switches s = ParseSwitches(c.args);
    EXPECT_EQ(s.operations, c.operations);
    EXPECT_EQ(s.zic, c.zic);
    EXPECT_EQ(s.help, c.help);
  }
}

TEST(SwitchesTest, UsageScreenBytes) {
  // Lines end with LF and the last line has none, so any change in spacing or wording fails.
  const std::string expected =
      "Sample Usage : KESTOVA </cmd> <-cmd> <!cmd>...\n"
      "Where <cmd> is any of the following(case insensitive,\"-,/,!\" optional)...\n"
      "Only first three letters of switch are required\n"
      "-Adoptions      : Enables File Area DOS Adoptions.\n"
      "-AgeDeletes     : Enables Age Deletions.\n"
      "-Announcements  : Enables Announcements.\n"
      "-Bases          : Enables FileBase Generation.\n"
      "-Deletions      : Enables Deletions(Missing File Deletes).\n"
      "-Echos          : Enables TIC processor.\n"
      "-Ega            : Disables VGA Palette Manipulation(DView)\n"
      "-History        : Enables History Trimming(To Configured #Days)\n"
      "-Mgr            : Enables Area Manager Operations.\n"
      "-Movement       : Enables File Movement Operations.\n"
      "-Nas            : Enables .NA/.NO Description Processing.\n"
      "-Quiet          : Runs program using stdout only, overriding all\n"
      "-Requests       : Enables Request Processing.\n"
      "-UpdateLists    : Enables Inbound Uplink List Copying.\n"
      "-Uploads        : Enables User Upload Processing.\n"
      "-Zic            : Enables Inbound Compressed TIC processing.\n"
      "-All            : Enables All Processing(Required for Ega Switch)\n"
      "-? or -HELP     : This Help Screen.";
  EXPECT_EQ(UsageText(), expected);
}

}  // namespace
}  // namespace kv
