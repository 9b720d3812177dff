// Listings of the file areas for the BBS: directory listing files with a
// header and a footer expanded from templates (BbsType 1), or FILES.BBS
// files (BbsType 2). Only the areas the change list DIRWRITE.$$$ names are
// rewritten; the list goes once every chosen area's listing is written,
// and otherwise keeps the names of the areas that failed.
//
// Every listing and expanded template is written to a temporary file and
// renamed into place, so the BBS never reads half a listing and a failed
// write keeps the old one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RunContext;
struct AreaRecord;
class KvTxt;

// What one area's listing counted, for the header and footer macros.
struct ListingTotals {
  int64_t files = 0;   // entries listed
  uint64_t bytes = 0;  // sum of their sizes
  int32_t first = 0;   // earliest index date among them
  int32_t last = 0;    // latest index date among them
};

// The values of the template macros of one area.
struct MacroValues {
  std::string sysname, location, phone, sysop;
  std::string areaname, areadesc;
  std::string files, bytes, kbytes;
  std::string first, last;  // empty for an area with no listed entries
  std::string update;
  // FIRST and LAST of an area with no listed entries show nothing: their
  // macros are blanked. Any other macro whose value is empty stays as it
  // is written in the template.
  bool no_entries = false;
};

// The values for one area: the system record's texts, the area's name and
// description, its totals and today's date (now).
MacroValues MakeMacroValues(const RunContext& ctx, const AreaRecord& area,
                            const ListingTotals& totals, int64_t now);

// Characters of one template line, line end included, at most.
inline constexpr size_t kTemplateLineMax = 255;

// The characters of one template line (without its line end) with every
// macro expanded. limit is the most characters the line may hold: a value
// placed before the first column or at limit or beyond is cut there, and a
// value placed past the end of the text extends it with blanks.
std::string ExpandTemplateLine(std::string_view line, const MacroValues& values,
                               size_t limit = kTemplateLineMax);

// A whole template's text expanded line by line; each line keeps its own
// line end (CR LF, LF or none for a last line without one).
std::string ExpandTemplateText(std::string_view text, const MacroValues& values);

// The change-list lines that choose areas: those of 3 characters or more,
// each once, in their first order.
std::vector<std::string> ChoosingLines(const std::vector<std::string>& change_list);
// True when the area is listed: AreaFlags2 0x02 is clear and one of the
// choosing lines occurs within its AreaName.
bool AreaChosen(const AreaRecord& area, const std::vector<std::string>& choosing_lines);

// The directory-listing lines of one entry (each with CR LF): name padded
// to 12, size right-aligned in 7, the date MM-DD-YY of shown_date, then the
// first description line; each further line continues below it, after 31
// blanks and "| ".
void AppendDirEntry(std::string* out, std::string_view name, uint32_t size, int64_t shown_date,
                    const KvTxt& desc);

enum class TemplateKind { kHeader = 1, kFooter = 2 };

// Expands the area's HeaderTemplate or FooterTemplate into
// "TemplateDir\FileBaseName.HDR" (or ".FTR"). Nothing is done when the
// template directory or the template does not exist; a template that is
// the output file itself is refused with a '!' line. False only when the
// output could not be written.
bool ExpandTemplate(RunContext& ctx, const AreaRecord& area, const ListingTotals& totals,
                    TemplateKind which);

// The listing operation for BbsType 1 (directory listings and templates).
void WriteDirListings(RunContext& ctx);
// The listing operation for BbsType 2 (FILES.BBS).
void WriteFilesBbs(RunContext& ctx);
// The BAS operation: WriteDirListings for BbsType 1, WriteFilesBbs for 2,
// nothing for any other value.
void WriteListings(RunContext& ctx);

}  // namespace kv
