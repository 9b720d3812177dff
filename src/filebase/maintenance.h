// File-base maintenance: the deletion check (entries whose files left the
// area directory), age deletes (entries and files older than the area's
// limit) and file movement (files of a certain age to another area or back
// to the area they came from).
//
// Entries with the requested flag are never touched. Names from an index
// and area directories are checked before anything is deleted or moved: an
// entry whose name is not a plain 8.3 name is skipped with a '!' line. An
// index that cannot be read is never saved over.
#pragma once

#include <cstdint>

namespace kv {

struct RunContext;

// True when an entry dated date (seconds; 0 counts as now, dates before
// 1980 as 1 January 1980) is limit_days or more days older than today's day
// number.
bool EntryDue(int64_t date, int64_t now, int32_t today, int64_t limit_days);

// The DEL operation: in every area with the deletion check enabled
// (AreaFlags 0x80), flags deleted each entry whose file is not in the area
// directory and saves the index.
void CheckDeletions(RunContext& ctx);

// The AGE operation: in every area with AgeDays above 0, deletes each entry
// whose index date is due, and its file unless the area is inactive. A file
// that cannot be deleted keeps its entry.
void AgeDelete(RunContext& ctx);

// The MOV operation: in every area with a MoveToArea and MoveAfterDays,
// moves each entry whose header date is due to the destination area (HOME:
// the area its header names). The source entry goes only once the file was
// moved (or was missing already) and the destination's index, header and
// description are written; a move that fails leaves everything as it was.
void MoveFiles(RunContext& ctx);

}  // namespace kv
