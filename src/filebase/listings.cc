/*
 * Writes per-area file listings for the areas named in the change list. For BbsType 1 it writes
 * DIR listings from the KVI in the area's sort order, with header records, description text and
 * expanded header and footer templates. For BbsType 2 it writes FILES.BBS listings from the raw
 * index records in file order. ListChosenAreas drives both: it reads the change list and
 * FAREAS.DAT, calls the per-area writer, then deletes the change list or rewrites it with the
 * areas that failed. Templates replace %NAME%, ^NAME^ and @NAME@ macros, placed at the opening
 * column, centred, or ending at the closing column.
 */
#include "filebase/listings.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>

#include "filebase/filebase.h"
#include "filebase/filebase_paths.h"
#include "filebase/filebase_records.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/ascii.h"
#include "records/area_record.h"
#include "records/record_file.h"
#include "run/run_context.h"
#include "support/dates.h"

namespace kv {
namespace {

// A name between two delimiters longer than this is not taken as a macro.
constexpr size_t kMacroNameMax = 10;
// Columns of the centred alignment, and the room a colour code takes in
// the text but not on the screen.
constexpr int64_t kScreenColumns = 80;
// Each @X found in the line adds this many columns to the centring computation.
constexpr int64_t kColourCodeWidth = 4;
constexpr size_t kNameColumns = 12;
// The widest first and further description line a FILES.BBS line takes.
constexpr size_t kFilesBbsFirstWidth = 255;
constexpr size_t kFilesBbsMoreWidth = 59;
constexpr std::string_view kCrLf = "\r\n";

// An entry is listed only when neither its unlisted nor its deleted flag is set.
bool Listed(uint16_t flags) {
  return (flags & (IndexRecord::kUnlisted | IndexRecord::kDeleted)) == 0;
}

// Longer names are not cut; they push the following columns right.
std::string PaddedName(std::string_view name) {
  std::string s(name);
  if (s.size() < kNameColumns) s.resize(kNameColumns, ' ');
  return s;
}

// The value of a macro name (upper case); nullopt for no macro. An empty
// value that is still to be placed (FIRST and LAST without entries) comes
// back as "" with *blank set.
std::optional<std::string_view> MacroValue(std::string_view name, const MacroValues& v,
                                           bool* blank) {
  *blank = false;
  if (name == "SYSNAME") return v.sysname;
  if (name == "LOCATION") return v.location;
  if (name == "PHONE") return v.phone;
  if (name == "SYSOP") return v.sysop;
  if (name == "AREANAME") return v.areaname;
  if (name == "AREADESC") return v.areadesc;
  if (name == "FILES") return v.files;
  if (name == "BYTES") return v.bytes;
  if (name == "KBYTES") return v.kbytes;
  if (name == "UPDATE") return v.update;
  // With no entries, FIRST and LAST are empty, and blank tells ExpandTemplateLine to still blank
  // out the macro instead of leaving its text.
  if (name == "FIRST" || name == "LAST") {
    *blank = v.no_entries;
    return name == "FIRST" ? v.first : v.last;
  }
  return std::nullopt;
}

// Places value at column start of buf; what falls before column 0 or at
// limit and beyond is cut, and a gap after the text is filled with blanks.
void Place(std::string& buf, int64_t start, std::string_view value, size_t limit) {
  // Example: with buf of size 10, start 12, value "AB" and limit 255, buf grows with blanks at 10
  // and 11, then holds 'A' at 12 and 'B' at 13.
  for (size_t k = 0; k < value.size(); ++k) {
    int64_t pos = start + static_cast<int64_t>(k);
    if (pos < 0) continue;
    if (static_cast<uint64_t>(pos) >= limit) break;
    size_t p = static_cast<size_t>(pos);
    if (p >= buf.size()) buf.resize(p + 1, ' ');
    buf[p] = value[k];
  }
}

int64_t ColourCodes(std::string_view text) {
  int64_t n = 0;
  // The search restarts one character after each match and covers the whole line, text after the
  // macro included.
  for (size_t at = text.find("@X"); at != std::string_view::npos; at = text.find("@X", at + 1)) {
    ++n;
  }
  return n;
}

// What became of one chosen area.
enum class AreaResult {
  kWritten,
  kNothing,  // no file base or no listing path: nothing to write
  kFailed,   // stays in the change list
};

// readable is false when the list could not be read; choosing holds its distinct lines of at least
// 3 characters.
struct ChangeList {
  std::string host;
  bool readable = true;
  std::vector<std::string> choosing;
};

ChangeList ReadChoosingLines(RunContext& ctx) {
  ChangeList list;
  list.host = ctx.ProgramFile(kChangeListName);
  std::vector<std::string> lines;
  Status s = ReadChangeList(ctx.env, list.host, &lines);
  // On a read failure choosing stays empty, so no area is chosen and SettleChangeList is skipped.
  if (!s.ok()) {
    list.readable = false;
    ctx.Report("Error     : Cannot read " + std::string(kChangeListName) + " : " + s.ToString(),
               '!');
    return list;
  }
  list.choosing = ChoosingLines(lines);
  return list;
}

// After the last area: the change list goes when every chosen area's
// listing was written; otherwise it names the areas that failed, so the
// next run writes them.
void SettleChangeList(RunContext& ctx, const ChangeList& list,
                      const std::vector<std::string>& failed) {
  if (failed.empty()) {
    Status s = ctx.env->Delete(list.host);
    // NotFound is not an error, because the list is gone either way.
    if (!s.ok() && !s.IsNotFound()) {
      ctx.Log("Error     : Cannot delete " + std::string(kChangeListName) + " : " + s.ToString(),
              '!');
    }
    return;
  }
  std::string text;
  for (const std::string& name : failed) {
    text += name;
    text += kCrLf;
  }
  // The failed names, each ending in CR LF, replace the list in one step.
  Status s = ctx.env->ReplaceFileAtomically(list.host, text);
  if (!s.ok()) {
    ctx.Log("Error     : Cannot rewrite " + std::string(kChangeListName) + " : " + s.ToString(),
            '!');
  }
}

// Reads FAREAS.DAT and the change list, lists each chosen area with
// list_one and settles the change list. Area names are shown on the status
// line, and in QuietMode on standard output when names_in_quiet.
void ListChosenAreas(RunContext& ctx, bool names_in_quiet,
                     const std::function<AreaResult(const AreaRecord&)>& list_one) {
  ChangeList list = ReadChoosingLines(ctx);
  std::vector<AreaRecord> areas;
  // The status is checked only after the loop, which runs over whatever areas holds.
  Status s = ReadRecordFile(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), &areas);
  std::vector<std::string> failed;
  std::unordered_set<std::string> failed_names;
  for (const AreaRecord& area : areas) {
    // Every area is shown, chosen or not.
    if (names_in_quiet || !ctx.quiet) ctx.Show(area.AreaName());
    if (!AreaChosen(area, list.choosing)) continue;
    // kNothing counts as done, like kWritten; only kFailed keeps an area in the list.
    if (list_one(area) != AreaResult::kFailed) continue;
    // An area name that fails twice is recorded once, in first-failure order.
    if (failed_names.insert(area.AreaName()).second) failed.push_back(area.AreaName());
  }
  // Without the areas or the list nothing was written: the list stays.
  if (!s.ok() || !list.readable) return;
  SettleChangeList(ctx, list, failed);
}

// The area's description file held open; none when it does not exist.
struct TextFile {
  // file stays null when the file is missing, cannot be opened, or its size cannot be read;
  // entries then get no description lines.
  std::unique_ptr<RandomFile> file;
  uint64_t size = 0;
};

TextFile OpenText(RunContext& ctx, std::string_view stem) {
  TextFile t;
  std::optional<std::string> host =
      ctx.Host(FileBaseDosPath(ctx.sys.FileBaseDir(), FileBaseFile::kText, stem));
  if (!host || !ctx.env->Open(*host, OpenMode::kRead, &t.file).ok() ||
      !t.file->Size(&t.size).ok()) {
    t.file.reset();
  }
  return t;
}

// Writes a listing in one step; false (reported) when it could not be.
bool WriteListingFile(RunContext& ctx, const std::string& dos, const std::string& text) {
  std::optional<std::string> host = ctx.paths->ToHostForCreate(dos);
  // An unmapped drive becomes a NotFound status, so it is reported like a failed write.
  Status s = host ? ctx.env->ReplaceFileAtomically(*host, text)
                  : Status::NotFound(dos + ": drive not mapped");
  if (!s.ok()) {
    ctx.Report("Error     : Cannot write " + dos + " : " + s.ToString(), '!');
    return false;
  }
  return true;
}

void ShowListingWindow(RunContext& ctx, const AreaRecord& area) {
  if (ctx.quiet) return;
  ctx.StatusWindow(4, area.FileBaseName());
  ctx.StatusWindow(5, area.ListingPath());
  ctx.StatusWindow(9, area.AreaName());
  ctx.StatusWindow(7, "Writing DIR File...");
}

void ReportMissingHeaders(RunContext& ctx, std::string_view stem, int missing) {
  if (missing == 0) return;
  ctx.Report("Error     : FileBase Problem - " + std::string(stem) + " : " +
                 std::to_string(missing) + " entries without a header record",
             '!');
}

// Gives a line of % followed by TemplateDir\STEM.ext with CR LF, the same DOS path that
// ExpandTemplate writes the expanded header or footer to.
std::string IncludeLine(const RunContext& ctx, std::string_view stem, std::string_view ext) {
  return "%" + ctx.sys.TemplateDir() + "\\" + std::string(stem) + std::string(ext) +
         std::string(kCrLf);
}

AreaResult WriteDirListing(RunContext& ctx, const AreaRecord& area, KVI& index, KvTxt& desc) {
  const std::string stem = area.FileBaseName();
  const std::string listing = area.ListingPath();
  if (stem.empty() || listing.empty()) return AreaResult::kNothing;
  // Loading with the area's own sort rule makes the listing follow that order.
  Status s = index.Load(stem, area.SortKey(), area.SortOrder());
  // A missing index means no file base, which is not a failure, so the area drops from the change
  // list.
  if (s.IsNotFound()) return AreaResult::kNothing;
  if (!s.ok()) {
    ctx.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
    return AreaResult::kFailed;
  }
  HeaderReader headers;
  s = headers.Open(*ctx.paths, ctx.sys.FileBaseDir(), stem);
  // The header file matters only when there are entries; an empty index still gets a listing
  // holding just the include lines.
  if (!s.ok() && index.Count() > 0) {
    ctx.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
    index.Clear();
    return AreaResult::kFailed;
  }
  TextFile txt = OpenText(ctx, stem);

  std::string out;
  if (!area.HeaderTemplate().empty()) out += IncludeLine(ctx, stem, ".HDR");
  ShowListingWindow(ctx, area);
  // Taken once, so every entry's shown date uses the same time.
  const int64_t now = ctx.Now();
  ListingTotals totals;
  int missing = 0;
  index.Rewind();
  while (index.HasNext()) {
    const KviEntry* e = index.Next();
    if (!Listed(e->Flags())) continue;
    HeaderRecord h;
    // An entry whose header record cannot be read is left out and counted for the report after the
    // write.
    if (!headers.is_open() || !headers.Read(e->HeaderNumber(), &h).ok()) {
      ++missing;
      continue;
    }
    const uint32_t size = static_cast<uint32_t>(h.FileSize());
    const int32_t date = e->FileDate();
    // first and last are the minimum and maximum index dates of the listed entries, not their list
    // order. For dates 300, 100 and 200, first is 100 and last is 300.
    if (totals.files == 0) {
      totals.first = totals.last = date;
    } else {
      totals.first = std::min(totals.first, date);
      totals.last = std::max(totals.last, date);
    }
    ++totals.files;
    totals.bytes += size;
    // desc.Read clears the buffer even when it fails. Without a description file the buffer must
    // be cleared, or the previous entry's lines would be repeated.
    if (txt.file) {
      desc.Read(*txt.file, txt.size, h.DescOffset(), h.DescLines());
    } else {
      desc.Clear();
    }
    // The shown date comes from the header record's date, passed through EffectiveEntryDate with
    // now, not from the index date used for the totals.
    AppendDirEntry(&out, e->FileName(), size, EffectiveEntryDate(h.FileDate(), now), desc);
  }
  if (!area.FooterTemplate().empty()) out += IncludeLine(ctx, stem, ".FTR");
  // The list is emptied before the write, since the same KVI serves the next area.
  index.Clear();

  // Templates are expanded only after the listing was written; a failed listing skips them.
  if (!WriteListingFile(ctx, listing, out)) return AreaResult::kFailed;
  ctx.Log("FileBase  : " + listing, '-');
  ReportMissingHeaders(ctx, stem, missing);

  // Either template failing keeps the area in the change list; ExpandTemplate returns true when it
  // has nothing to expand.
  bool ok = true;
  if (!area.HeaderTemplate().empty()) {
    ok &= ExpandTemplate(ctx, area, totals, TemplateKind::kHeader);
  }
  if (!area.FooterTemplate().empty()) {
    ok &= ExpandTemplate(ctx, area, totals, TemplateKind::kFooter);
  }
  return ok ? AreaResult::kWritten : AreaResult::kFailed;
}

// The description lines of one FILES.BBS entry: the first up to 255
// characters, the further ones up to 59, fewer when the file ends.
std::vector<std::string> FilesBbsLines(const TextFile& txt, int32_t offset, int count) {
  std::vector<std::string> lines;
  // An offset equal to the size passes and reads nothing, giving no lines.
  if (!txt.file || count <= 0 || offset < 0 || static_cast<uint64_t>(offset) > txt.size) {
    return lines;
  }
  // For count 3 this is 257 + 2 * 61 + 1 = 380 bytes.
  size_t want =
      (kFilesBbsFirstWidth + 2) + static_cast<size_t>(count - 1) * (kFilesBbsMoreWidth + 2) + 1;
  std::string chunk;
  if (!txt.file->Read(static_cast<uint64_t>(offset), want, &chunk).ok()) return lines;
  // used is the byte count of the first line, so the further lines are split from where it ended.
  // An empty chunk or a leading Ctrl-Z gives no first line and so no lines at all.
  size_t used = SplitDosLines(chunk, kFilesBbsFirstWidth, 1, &lines);
  if (lines.empty() || count == 1) return lines;
  SplitDosLines(std::string_view(chunk).substr(used), kFilesBbsMoreWidth, count - 1, &lines);
  return lines;
}

AreaResult WriteFilesBbsListing(RunContext& ctx, const AreaRecord& area) {
  // Printed for every chosen area, even one without a file base.
  ctx.Print("Processing " + area.AreaName() + "...\n");
  const std::string stem = area.FileBaseName();
  const std::string listing = area.ListingPath();
  if (stem.empty() || listing.empty()) return AreaResult::kNothing;
  const std::string base = ctx.sys.FileBaseDir();
  std::optional<std::string> index_host =
      ctx.Host(FileBaseDosPath(base, FileBaseFile::kIndex, stem));
  if (!index_host) return AreaResult::kNothing;
  // The records in file order, as they lie (binary).
  std::string records;
  Status s = ctx.env->ReadFileToString(*index_host, &records);
  if (s.IsNotFound()) return AreaResult::kNothing;
  if (!s.ok()) {
    ctx.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
    return AreaResult::kFailed;
  }
  // Bytes beyond the last whole record are ignored by the integer division.
  const size_t count = records.size() / IndexRecord::kSize;
  HeaderReader headers;
  s = headers.Open(*ctx.paths, base, stem);
  if (!s.ok() && count > 0) {
    ctx.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
    return AreaResult::kFailed;
  }
  TextFile txt = OpenText(ctx, stem);
  ShowListingWindow(ctx, area);

  std::string out;
  int missing = 0;
  IndexRecord rec;
  for (size_t i = 0; i < count; ++i) {
    // The raw record bytes are copied straight into rec, without going through a KVI.
    std::copy_n(records.data() + i * IndexRecord::kSize, IndexRecord::kSize, rec.raw.begin());
    if (!Listed(rec.Flags())) continue;
    HeaderRecord h;
    if (!headers.is_open() || !headers.Read(rec.HeaderNumber(), &h).ok()) {
      ++missing;
      continue;
    }
    out += PaddedName(rec.FileName());
    out += ' ';
    std::vector<std::string> lines = FilesBbsLines(txt, h.DescOffset(), h.DescLines());
    // An entry without description lines still ends its line.
    if (lines.empty()) out += kCrLf;
    for (size_t k = 0; k < lines.size(); ++k) {
      // Further lines are indented by the 12 name columns plus the blank, so they start under the
      // first description line.
      if (k > 0) out.append(kNameColumns + 1, ' ');
      out += lines[k];
      out += kCrLf;
    }
  }

  if (!WriteListingFile(ctx, listing, out)) return AreaResult::kFailed;
  ctx.Log("FileBase  : " + listing, '-');
  ReportMissingHeaders(ctx, stem, missing);
  return AreaResult::kWritten;
}

}  // namespace

// FIRST and LAST stay empty when no entry was listed.
MacroValues MakeMacroValues(const RunContext& ctx, const AreaRecord& area,
                            const ListingTotals& totals, int64_t now) {
  MacroValues v;
  v.sysname = ctx.sys.SystemName();
  v.location = ctx.sys.Location();
  v.phone = ctx.sys.Phone();
  v.sysop = ctx.sys.SysopName();
  v.areaname = area.AreaName();
  v.areadesc = area.AreaDesc();
  v.files = std::to_string(totals.files);
  v.bytes = std::to_string(totals.bytes);
  // kbytes divides by 1000, so 2500 bytes gives "2".
  v.kbytes = std::to_string(totals.bytes / 1000);
  v.no_entries = totals.files == 0;
  if (!v.no_entries) {
    v.first = DateOfTime(totals.first);
    v.last = DateOfTime(totals.last);
  }
  v.update = DateOfTime(now);
  return v;
}

// Scans for %, ^ or @, finds the same character again within 10 name characters, and looks up the
// name in upper case. A macro's whole field, delimiters included, is blanked and its value placed
// in the line: % starts at the opening column, @ ends at the closing column, and ^ is centred on
// 80 columns.
std::string ExpandTemplateLine(std::string_view line, const MacroValues& values, size_t limit) {
  std::string buf(line.substr(0, std::min(line.size(), limit)));
  size_t i = 0;
  while (i < buf.size()) {
    const char delim = buf[i];
    if (delim != '%' && delim != '^' && delim != '@') {
      ++i;
      continue;
    }
    const size_t close = buf.find(delim, i + 1);
    bool blank = false;
    std::optional<std::string_view> value;
    if (close != std::string::npos && close - i - 1 <= kMacroNameMax) {
      value = MacroValue(UpperAscii(std::string_view(buf).substr(i + 1, close - i - 1)), values,
                         &blank);
    }
    // An empty value other than FIRST or LAST without entries leaves the macro text in place.
    if (!value || (value->empty() && !blank)) {
      // Not a macro: the scan goes on after the name's first character.
      i += 2;
      continue;
    }
    const std::string text(*value);
    const int64_t len = static_cast<int64_t>(text.size());
    int64_t start = static_cast<int64_t>(i);
    if (delim == '@') {
      // Example: "@FILES@" opening at column 10 closes at 16; for value "42", start is 17 - 2 =
      // 15, so the value fills 15 and 16.
      start = static_cast<int64_t>(close) + 1 - len;
    } else if (delim == '^') {
      // Truncated toward zero, as the column always was.
      start = (kScreenColumns - len + kColourCodeWidth * ColourCodes(buf)) / 2;
    }
    // Blanking first means a shorter value leaves no remnant of the name. A longer value
    // overwrites the text after the field instead of shifting it.
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(i),
              buf.begin() + static_cast<std::ptrdiff_t>(close) + 1, ' ');
    Place(buf, start, text, limit);
    // The scan resumes at the former closing delimiter column.
    i = close;
  }
  return buf;
}

std::string ExpandTemplateText(std::string_view text, const MacroValues& values) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // A line as a read of at most 255 characters takes it: a longer line
    // goes on as the next.
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    // A line is cut at kTemplateLineMax bytes even without a newline, and the rest is handled as
    // the next line.
    end = std::min(end, pos + kTemplateLineMax);
    std::string_view chunk = text.substr(pos, end - pos);
    pos = end;
    std::string_view eol;
    // The line ending is kept exactly as it was: CR LF, a bare LF, or none.
    if (!chunk.empty() && chunk.back() == '\n') {
      eol = chunk.size() >= 2 && chunk[chunk.size() - 2] == '\r' ? chunk.substr(chunk.size() - 2)
                                                                 : chunk.substr(chunk.size() - 1);
    }
    std::string_view body = chunk.substr(0, chunk.size() - eol.size());
    // The line is a C string: it ends at a NUL.
    body = body.substr(0, std::min(body.size(), body.find('\0')));
    // The limit leaves room for the line ending, so the expanded line with it stays within
    // kTemplateLineMax.
    out += ExpandTemplateLine(body, values, kTemplateLineMax - eol.size());
    out += eol;
  }
  return out;
}

// Lines shorter than 3 characters are dropped, and a repeated line keeps only its first place. For
// "AB", "DOS" and "DOS", the result is just "DOS".
std::vector<std::string> ChoosingLines(const std::vector<std::string>& change_list) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& line : change_list) {
    if (line.size() < 3) continue;
    if (seen.insert(line).second) out.push_back(line);
  }
  return out;
}

bool AreaChosen(const AreaRecord& area, const std::vector<std::string>& choosing_lines) {
  if (area.HasFlag2(AreaRecord::kNoListing)) return false;
  const std::string name = area.AreaName();
  for (const std::string& line : choosing_lines) {
    // A line matches as a case-sensitive substring of the area name, so "DOS" chooses both "DOS
    // UTILS" and "MSDOS".
    if (name.find(line) != std::string::npos) return true;
  }
  return false;
}

void AppendDirEntry(std::string* out, std::string_view name, uint32_t size, int64_t shown_date,
                    const KvTxt& desc) {
  char num[16];
  // The size is right-aligned in 7 columns; a larger number widens the field.
  std::snprintf(num, sizeof num, "%7u", static_cast<unsigned>(size));
  *out += PaddedName(name);
  *out += "  ";
  *out += num;
  *out += "  ";
  *out += DateOfTime(shown_date);
  *out += "  ";
  for (int k = 0; k < desc.LineCount(); ++k) {
    // Each further description line is prefixed by 31 blanks and "| ".
    if (k > 0) *out += "                               | ";
    *out += desc.Line(k);
    *out += kCrLf;
  }
  // Without description lines the entry still ends after the date columns.
  if (desc.LineCount() == 0) *out += kCrLf;
}

bool ExpandTemplate(RunContext& ctx, const AreaRecord& area, const ListingTotals& totals,
                    TemplateKind which) {
  const bool header = which == TemplateKind::kHeader;
  const std::string dir = ctx.sys.TemplateDir();
  const std::string tmpl = header ? area.HeaderTemplate() : area.FooterTemplate();
  std::optional<std::string> dir_host = dir.empty() ? std::nullopt : ctx.Host(dir);
  // A missing template directory, an unmapped template, a non-regular file or an unreadable
  // template all count as nothing to do and return true. Only a failed write of the output returns
  // false.
  if (!dir_host || !ctx.env->IsDirectory(*dir_host)) return true;
  std::optional<std::string> tmpl_host = tmpl.empty() ? std::nullopt : ctx.Host(tmpl);
  FileInfo tmpl_info;
  if (!tmpl_host || !ctx.env->StatTarget(*tmpl_host, &tmpl_info).ok() || !tmpl_info.is_regular) {
    return true;
  }
  std::string text;
  if (!ctx.env->ReadFileToString(*tmpl_host, &text).ok()) return true;

  const std::string out_dos = dir + "\\" + area.FileBaseName() + (header ? ".HDR" : ".FTR");
  std::optional<std::string> out_host = ctx.paths->ToHostForCreate(out_dos);
  FileInfo out_info;
  // Writing the expansion over the template would lose its macros for good.
  if (out_host && ctx.env->StatTarget(*out_host, &out_info).ok() && out_info.ino != 0 &&
      out_info.ino == tmpl_info.ino && out_info.dev == tmpl_info.dev) {
    ctx.Report("Error     : Template " + tmpl + " is its own output " + out_dos + ", not expanded",
               '!');
    return true;
  }
  ctx.Show((header ? "Header    : " : "Footer    : ") + tmpl);
  // The update date uses a fresh ctx.Now(), separate from the time the listing's dates used.
  std::string expanded = ExpandTemplateText(text, MakeMacroValues(ctx, area, totals, ctx.Now()));
  return WriteListingFile(ctx, out_dos, expanded);
}

void WriteDirListings(RunContext& ctx) {
  ctx.Log("START     : FILEBASE GENERATION", '-');
  if (ctx.quiet) {
    ctx.Show("Generating DIR Files");
  } else {
    ctx.StatusWindow(8);
    ctx.StatusWindow(3, "Update Directory Listings");
    ctx.Show("Writing DIR Files to Disk");
    ctx.StatusWindow(5, "N/A");
  }
  // One KVI and one KvTxt serve every area in turn.
  KVI index(ctx.paths, ctx.sys.FileBaseDir());
  KvTxt desc(ctx.paths, ctx.sys.FileBaseDir());
  ListChosenAreas(ctx, true,
                  [&](const AreaRecord& area) { return WriteDirListing(ctx, area, index, desc); });
  if (ctx.quiet) {
    ctx.Show("Finished DIR File Writes...");
  } else {
    ctx.Show("Finished DIR File Writes");
    ctx.StatusWindow(8);
  }
  ctx.Log("END       : FILEBASE GENERATION", '-');
}

void WriteFilesBbs(RunContext& ctx) {
  if (!ctx.quiet) {
    ctx.StatusWindow(8);
    ctx.StatusWindow(3, "Update Directory Listings");
    ctx.Show("Writing DIR Files to Disk");
  }
  // Area names are not shown in QuietMode here.
  ListChosenAreas(ctx, false,
                  [&](const AreaRecord& area) { return WriteFilesBbsListing(ctx, area); });
  ctx.Show("Finished FILES.BBS File Writes");
}

void WriteListings(RunContext& ctx) {
  switch (ctx.sys.BbsType()) {
    case 1:
      WriteDirListings(ctx);
      break;
    case 2:
      WriteFilesBbs(ctx);
      break;
    // Any other BbsType writes nothing and leaves the change list untouched.
    default:
      break;
  }
}

}  // namespace kv
