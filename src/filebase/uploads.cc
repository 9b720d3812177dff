/*
 * Catalogues uploaded files that an area's listing file names but the file base does not yet hold.
 * ReadUploads picks the listing layout for the BBS type and runs an Uploads object over every area
 * with the upload flag. ReadArea parses the listing with ParseUploadListing, keeps plain 8.3
 * names, refreshes the area index and passes each unindexed regular file to Catalogue. Catalogue
 * checks the size, computes the CRC and adds the entry through AddEntry. The index and description
 * objects are members reused across areas and files, so each use first refreshes or clears them.
 */
#include "filebase/uploads.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebase/bad_files.h"
#include "filebase/crc.h"
#include "filebase/filebase.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/run_context.h"

namespace kv {
namespace {

// The header stores the size as int32_t, so a file of 2147483648 bytes or more is refused rather
// than cast to a negative size.
constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

// The lines of DOS text, each cut to kUploadLineWidth characters.
std::vector<std::string> ListingLines(std::string_view text) {
  // Ctrl-Z ends DOS text, and anything after it is ignored.
  size_t eof = text.find('\x1A');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    // Removing a trailing CR makes CR LF and bare LF endings give the same line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final line without a line end is kept, but a trailing line end adds no empty line because
    // the loop stops once i reaches the size. Example: "A", CR, LF, "B" gives "A" and "B".
    lines.emplace_back(line.substr(0, kUploadLineWidth));
    i = end + 1;
  }
  return lines;
}

// The text of a line from the description column on; empty when the line
// ends before it.
std::string FromColumn(const std::string& line, const UploadListing& layout) {
  size_t from = layout.desc_column;
  // With skip_blanks, a line that is all blanks from the column gives npos, which the size test
  // below turns into an empty string.
  if (layout.skip_blanks) from = line.find_first_not_of(' ', from);
  // Example for layout 2: in "FOO.ZIP      Some text" the name fills columns 0 to 6 and blanks
  // fill 7 to 12, so the text taken from column 13 is "Some text".
  return from < line.size() ? line.substr(from) : std::string();
}

bool IsEntryLine(const std::string& line) {
  return !line.empty() && line[0] != ' ' && line[0] != '%';
}

}  // namespace

UploadListing UploadListingFor(int bbs_type) {
  switch (bbs_type) {
    // Type 1 takes text from column 33 as it stands; type 2 starts at column 13 and skips the
    // blanks there; any other type gets bbs_type 0, which ReadUploads treats as nothing to do.
    case 1: return {1, 33, false};
    case 2: return {2, 13, true};
    default: return {0, 0, false};
  }
}

std::vector<ListedFile> ParseUploadListing(std::string_view text, const UploadListing& layout) {
  std::vector<ListedFile> out;
  ListedFile* current = nullptr;
  for (const std::string& line : ListingLines(text)) {
    if (IsEntryLine(line)) {
      ListedFile& f = out.emplace_back();
      // The name runs to the first blank, or is the whole line when the line has none.
      f.name = line.substr(0, line.find(' '));
      std::string first = FromColumn(line, layout);
      // An entry line with no text at the column still makes an entry, only with no description
      // lines.
      if (!first.empty()) f.desc.push_back(std::move(first));
      // current is taken from the element just added, because emplace_back may move earlier
      // elements and would leave an older pointer dangling.
      current = &f;
    } else if (current != nullptr && !line.empty() && line[0] == ' ') {
      std::string more = FromColumn(line, layout);
      if (!more.empty()) current->desc.push_back(std::move(more));
    } else {
      // A '%' line, an empty line, or a blank-led line with no entry before it ends the current
      // entry, so later blank-led lines are not attached to it.
      current = nullptr;
    }
  }
  return out;
}

namespace {

class Uploads {
 public:
  Uploads(RunContext& ctx, const UploadListing& layout)
      : ctx_(ctx),
        layout_(layout),
        index_(ctx.paths, ctx.sys.FileBaseDir()),
        desc_(ctx.paths, ctx.sys.FileBaseDir()) {}

  void Run();

 private:
  // Standard output in quiet mode, for the directory-listing variant only.
  void Say(std::string_view text) {
    // Say prints only in quiet mode for type 1; the other cases show their own messages directly.
    if (ctx_.quiet && layout_.bbs_type == 1) ctx_.Show(text);
  }
  void ReadArea(AreaRecord area);
  void Catalogue(const AreaRecord& area, const std::string& dir, const ListedFile& listed,
                 const FileInfo& info);

  RunContext& ctx_;
  const UploadListing layout_;
  KVI index_;
  KvTxt desc_;
};

void Uploads::Run() {
  ctx_.Log("START     : USER UPLOADS", '-');
  ctx_.StatusWindow(8);
  ctx_.StatusWindow(3, "Searching for Uploads");
  std::vector<AreaRecord> areas;
  // An area file that cannot be read ends the run without the END log line.
  if (!ReadRecordFile(ctx_.env, ctx_.ProgramFile(AreaRecord::kFileName), &areas).ok()) return;
  for (const AreaRecord& area : areas) {
    if (area.HasFlag2(AreaRecord::kUploads)) ReadArea(area);
  }
  ctx_.Log("END       : USER UPLOADS", '-');
  if (ctx_.quiet) {
    Say("Finish User Upload Processing...");
  } else {
    ctx_.Show("Finished User Upload Processing");
    ctx_.StatusWindow(8);
  }
}

void Uploads::ReadArea(AreaRecord area) {
  std::optional<std::string> listing = ctx_.Host(area.ListingPath());
  if (area.ListingPath().empty() || !listing || !ctx_.env->IsRegularFile(*listing)) return;
  {
    // A listing the BBS may not write either is being changed by it.
    std::unique_ptr<RandomFile> probe;
    // The probe is closed at the end of this block, before the listing is read; an area whose
    // listing will not open for reading and writing is passed over in this run.
    if (!ctx_.env->Open(*listing, OpenMode::kReadWrite, &probe).ok()) return;
  }
  const std::string stem = area.FileBaseName();
  if (stem.empty()) return;
  if (layout_.bbs_type == 1) Say("Reading " + area.AreaName() + "...");
  ctx_.StatusWindow(9, area.AreaName());
  ctx_.StatusWindow(4, stem);

  // A listing that cannot be read whole changes nothing.
  std::string text;
  if (!ctx_.env->ReadFileToString(*listing, &text).ok()) return;
  std::vector<ListedFile> listed = ParseUploadListing(text, layout_);
  // Only a name of a file in the area: never a path that leads out of it.
  std::erase_if(listed, [](const ListedFile& f) { return !IsValid83Name(f.name); });
  // Nothing listed: the index is not read.
  if (listed.empty()) return;

  // NotFound is let through so an area with no index yet can still take uploads; any other error
  // is logged with '#' and the area is skipped.
  Status s = index_.Refresh(stem, area.SortKey(), area.SortOrder());
  if (!s.ok() && !s.IsNotFound()) {
    ctx_.Log("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '#');
    return;
  }
  std::string dir = area.AreaDir();
  // A trailing backslash is dropped, except on a one-character path such as "\", so joined paths
  // do not double it.
  if (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
  for (const ListedFile& file : listed) {
    // Only names with no entry in the index as refreshed above go on to be catalogued.
    if (index_.CountName(file.name) > 0) continue;
    std::optional<std::string> host = ctx_.Host(DosPaths::Join(dir, file.name));
    FileInfo info;
    // Files that are missing, cannot be mapped or are not regular are passed over without a
    // message.
    if (dir.empty() || !host || !ctx_.env->Stat(*host, &info).ok() || !info.is_regular) continue;
    Catalogue(area, dir, file, info);
  }
}

void Uploads::Catalogue(const AreaRecord& area, const std::string& dir, const ListedFile& listed,
                        const FileInfo& info) {
  // The name is upper-cased once and used alike for the path, the header and the index name.
  const std::string name = DosUpper(listed.name);
  Say("Found " + name + ", Adding to File Base...");
  ctx_.StatusWindow(5, name);
  if (!ctx_.quiet) ctx_.Show("Found & Adding File to Upload Base");
  const std::string stem = area.FileBaseName();
  const std::string problem = "Error     : FileBase Problem - " + stem;
  // The size is checked before the CRC pass, so an oversized file is never read.
  if (info.size > kMaxFileSize) {
    ctx_.Log(problem + " : " + name + " is too large for the file base", '#');
    return;
  }

  Say("Adding File...");
  Say(std::to_string(info.size));
  ctx_.StatusWindow(6, std::to_string(info.size));
  Say("Calculating Duplicate Database Info...");
  if (!ctx_.quiet) ctx_.Show("Calculating Duplicate Information");
  uint32_t crc = 0;
  // A failed CRC read logs the path and leaves the file base untouched.
  if (!Crc32File(ctx_.env, *ctx_.Host(DosPaths::Join(dir, name)), &crc).ok()) {
    ctx_.Log("Error     : Reading " + DosPaths::Join(dir, name), '#');
    return;
  }

  // desc_ is shared across files, so it is cleared before this file's lines go in.
  desc_.Clear();
  for (const std::string& line : listed.desc) desc_.AddLine(line);
  NewEntry entry;
  HeaderRecord& h = entry.header;
  h.SetFileName(name);
  h.SetAreaName(area.AreaName());
  h.SetFileSize(static_cast<int32_t>(info.size));
  h.SetFileDate(FileBaseDateOf(info.mtime));
  h.SetFileCrc(crc);
  entry.index_name = name;
  entry.sort_key = area.SortKey();
  entry.sort_order = area.SortOrder();
  AddedEntry added;
  Status s = AddEntry(index_, desc_, stem, std::move(entry), &added);
  if (!s.ok()) {
    ctx_.Log(problem, '#');
    // In quiet mode only type 1 shows the error, and with the area name; outside quiet mode the
    // log text itself is shown.
    if (ctx_.quiet && layout_.bbs_type == 1) {
      ctx_.Show("Error!    : FileBase Problem - " + area.AreaName());
    } else if (!ctx_.quiet) {
      ctx_.Show(problem);
    }
    // The list in memory goes back to what the disk holds.
    index_.Load(stem, area.SortKey(), area.SortOrder());
    return;
  }
  Say("Added New File to FileBase...");
  ctx_.StatusWindow(7, "Adding New Upload");
  ctx_.Log("Upload    : " + name + " Area : " + area.AreaName(), '+');
}

}  // namespace

void ReadUploads(RunContext& ctx) {
  const UploadListing layout = UploadListingFor(ctx.sys.BbsType());
  // Types without a layout do nothing at all, not even the START log line.
  if (layout.bbs_type == 0) return;
  Uploads uploads(ctx, layout);
  uploads.Run();
}

}  // namespace kv
