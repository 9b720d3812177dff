// The bad-files area: where rejected files (duplicates, files of refused
// TICs) are kept, catalogued so the sysop can see them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct RunContext;

// The single description line of a file moved to the bad-files area.
inline constexpr std::string_view kBadFilesDescription = "Description not Available";

// Moves the file (DOS path) into the directory of ctx.bad_files_area under
// its own name, keeping its date, and catalogues it there: an unsorted
// index record, a header record (area "BAD_FILES", header flags 0x2000)
// and kBadFilesDescription. True only when the file really moved; every
// refusal is logged with '!'. A file of the same name already there is
// never replaced.
bool MoveToBadFiles(RunContext& ctx, std::string_view dos_path);

// Helpers shared with the import.

// The last component of a DOS or host path.
std::string_view DosBaseName(std::string_view path);
// ASCII upper case, as a DOS directory search shows names.
std::string DosUpper(std::string_view text);
// The time stamp a file-base entry takes for a file modified at mtime: its
// DOS directory date and time (two-second steps), held to 32 bits.
int32_t FileBaseDateOf(int64_t mtime);
// A time held to what a 32-bit field stores.
int32_t Clamp32(int64_t seconds);

}  // namespace kv
