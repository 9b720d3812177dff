/*
 * Turns command-line arguments into operation bits and the zic and help flags by searching each
 * upper-cased argument for keywords from a fixed table. The search is for a substring, so a
 * leading "-", "/" or "!" and any trailing letters are ignored. An argument holding no keyword
 * changes nothing.
 */
#include "driver/switches.h"

#include <cctype>

#include "run/run_context.h"

namespace kv {

namespace {

// What a matched keyword does: set its bit, set zic, select everything and stop, or request the
// usage screen.
enum class Action { kBit, kZic, kAll, kHelp };

struct Keyword {
  const char* text;
  Action action;
  // Used only with kBit; the other actions carry 0.
  uint16_t bit;
};

// Searched in this order; the first keyword an argument contains wins, so
// "-AGEDELETES" is AGE and never DEL.
constexpr Keyword kKeywords[] = {
    {"MGR", Action::kBit, kSwMgr},  {"UPL", Action::kBit, kSwUpl},
    {"ECH", Action::kBit, kSwEch},  {"REQ", Action::kBit, kSwReq},
    {"UPD", Action::kBit, kSwUpd},  {"ADO", Action::kBit, kSwAdo},
    {"BAS", Action::kBit, kSwBas},  {"MOV", Action::kBit, kSwMov},
    {"AGE", Action::kBit, kSwAge},  {"DEL", Action::kBit, kSwDel},
    {"ANN", Action::kBit, kSwAnn},  {"NAS", Action::kBit, kSwNas},
    {"EGA", Action::kBit, kSwEga},  {"QUI", Action::kBit, kSwQui},
    {"HIS", Action::kBit, kSwHis},  {"ZIC", Action::kZic, 0},
    {"ALL", Action::kAll, 0},       {"?", Action::kHelp, 0},
    {"HELP", Action::kHelp, 0},
};

}  // namespace

Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches sw;
  if (args.empty()) {
    // No arguments mean the same as ALL: every operation plus compressed TICs.
    sw.operations = kSwAll;
    sw.zic = true;
    return sw;
  }
  for (const std::string& arg : args) {
    std::string up = arg;
    // Upper-casing makes matching case insensitive: "/movement" becomes "/MOVEMENT", which
    // contains "MOV" and sets kSwMov.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Keyword& k : kKeywords) {
      if (up.find(k.text) == std::string::npos) continue;
      switch (k.action) {
        case Action::kBit:
          sw.operations |= k.bit;
          break;
        case Action::kZic:
          sw.zic = true;
          break;
        case Action::kAll:
          sw.operations |= kSwAll;
          sw.zic = true;
          // Because the scan stops here, "-All -?" never shows help, while "-? -All" does, since
          // its help flag is set first.
          return sw;  // later arguments are not examined
        case Action::kHelp:
          // Help leaves the bits already set; the run checks help before it uses them.
          sw.help = true;
          break;
      }
      // Leaves the keyword loop at the first match, so one argument sets at most one bit or flag.
      break;
    }
  }
  return sw;
}

std::string_view UsageText() {
  // A static constexpr view over a literal, so the returned string_view stays valid after the
  // call.
  static constexpr std::string_view kUsage =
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
  return kUsage;
}

}  // namespace kv
