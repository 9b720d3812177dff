// Import of one received file into a file area: the area checks, the
// duplicate rule, the archive work (extraction, embedded archives, virus
// scan, conversion, archive changes, FILE_ID.DIZ), the copy into the area
// directory and the file-base entry.
//
// The file reaches the area first, under a temporary name that is then
// renamed; only then is it catalogued, so an entry never names a file that
// is not there, and a failed copy leaves the received file where it was.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

struct RunContext;
struct AreaRecord;
struct EchoRecord;
struct TicRecord;
struct HistoryRecord;
class KVI;
class KvTxt;
class ProtectedDirs;

// What became of the file.
enum class ImportResult {
  kImported,          // in the area directory and catalogued
  kMissing,           // SourcePath is not there (nothing is said)
  kRefused,           // missing area directory, inactive area, bad name or size
  kDuplicateMoved,    // a duplicate, moved to the bad-files area
  kDuplicateDeleted,  // a duplicate, deleted
  kDuplicateKept,     // a duplicate that could be neither moved nor deleted
  kArchiveError,      // an archive step, the virus scan or the CRC failed
  kCopyFailed,        // the copy into the area directory failed
  kFileBaseError,     // the area's file base could not be read or written
};

// True when the caller may go on with the file (forward, announce, remove).
inline bool Imported(ImportResult r) { return r == ImportResult::kImported; }
// True for the three duplicate results.
inline bool IsDuplicate(ImportResult r) {
  return r == ImportResult::kDuplicateMoved || r == ImportResult::kDuplicateDeleted ||
         r == ImportResult::kDuplicateKept;
}

struct ImportJob {
  // The target file area.
  const AreaRecord* area = nullptr;
  // The file echo the file came through: its HomeArea names the header's
  // area, its tag gives the echo key, EchoFlags 0x0020 prefers the
  // FILE_ID.DIZ and DescSuffix adds a line. Null for a file that came by no
  // echo: the header then names the area itself and carries echo key 0.
  const EchoRecord* echo = nullptr;
  // In: TicPath, FileName, FinalName, FromAddr (the sender's address),
  // CrcText, SourcePath, ReplacesName. Out: DestPath (the file in the
  // area); after a conversion also SourcePath and FinalName, which then
  // carry the new extension.
  TicRecord* tic = nullptr;
  // An index list made with FileBaseDir; the import loads it with the
  // area's FileBaseName, SortKey and SortOrder (KVI::Refresh: a list kept
  // from an earlier import into the same area is reused while the index
  // file is unchanged) and saves it.
  KVI* index = nullptr;
  // The description: the TIC's (in), and the archive's FILE_ID.DIZ (out,
  // empty on entry).
  KvTxt* desc = nullptr;
  KvTxt* diz = nullptr;
  // HisFlags bits 0x0004, 0x0008, 0x0010 and 0x0040 are set here; may be
  // null.
  HistoryRecord* history = nullptr;
  // The directories the work directories must not hold, kept by a run that
  // imports many files; null: resolved for each emptying.
  ProtectedDirs* protected_dirs = nullptr;
};

// Imports the file tic->SourcePath into the area. Uses ctx.archivers (its
// macro fields are set here), ctx.copier, ctx.dupes (may be null: no
// duplicate check), ctx.stats, ctx.bad_files_area and ctx.sys (WorkDir,
// EmbeddedDir, FileBaseDir, UseBadFilesArea). On kImported the file
// lies in the area directory as DestPath and its entry is in the file base;
// the received file (SourcePath) is still there for the caller to forward
// and remove. On any other result nothing was catalogued and the received
// file is as it arrived, except for duplicates, which were moved or deleted
// as the result says.
ImportResult ImportFile(RunContext& ctx, ImportJob& job);

}  // namespace kv
