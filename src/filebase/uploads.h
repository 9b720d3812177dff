// User uploads (switch UPL): the BBS notes every file a caller uploads in
// the area's listing file (ListingPath); this operation catalogues each
// listed file that has no file-base entry yet, with the description the
// listing gives it. The listing itself is left as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RunContext;

// Longest listing line taken; the rest of a longer line is dropped.
inline constexpr size_t kUploadLineWidth = 126;

// The two listing layouts, by BbsType.
struct UploadListing {
  int bbs_type = 1;
  // Where descriptions start on entry and continuation lines (0-based).
  size_t desc_column = 33;
  // Blanks at the start of the text taken from the column are dropped:
  // FILES.BBS lines put the description one blank after the name's 12
  // columns, other writers further on.
  bool skip_blanks = false;
};
// The layout of a BbsType; bbs_type is 0 for a type that has none.
UploadListing UploadListingFor(int bbs_type);

// One entry of a listing: the file name (the entry line's first word) and
// its description lines.
struct ListedFile {
  std::string name;
  std::vector<std::string> desc;
};

// The entries of a listing's text (DOS text: CR LF or LF, Ctrl-Z ends it).
// An entry line begins with neither a blank nor "%"; the lines after it
// that begin with a blank continue its description; anything else (an
// include line, an empty line) ends it.
std::vector<ListedFile> ParseUploadListing(std::string_view text, const UploadListing& layout);

// The UPL operation for ctx.sys.BbsType() 1 (directory listings) or 2
// (FILES.BBS listings); nothing for other types. Every area with the
// upload flag (AreaFlags2 0x08) whose listing can be read: each listed
// name that is a plain 8.3 name of a regular file in the area directory
// and has no index entry is catalogued (no duplicate check), logged
// "Upload    : NAME Area : AREA" with '+'.
void ReadUploads(RunContext& ctx);

}  // namespace kv
