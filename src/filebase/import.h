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
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct RunContext;
struct AreaRecord;
struct EchoRecord;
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

// What the import needs to know of the received file and where it goes.
struct ImportRequest {
  // The target file area.
  const AreaRecord* area = nullptr;
  // The file echo the file came through: its HomeArea names the header's
  // area, its tag gives the echo key, EchoFlags 0x0020 prefers the
  // FILE_ID.DIZ and DescSuffix adds a line. Null for a file that came by no
  // echo: the header then names the area itself and carries echo key 0.
  const EchoRecord* echo = nullptr;

  std::string tic_path;       // the TIC it came with (shown only)
  std::string file_name;      // the name it arrived under
  std::string final_name;     // its name in the area; empty: file_name
  std::string from_addr;      // the sender's address
  std::string crc_text;       // the CRC the TIC gives (compared, shown only)
  std::string source_path;    // the received file, DOS path
  std::string replaces_name;  // an entry this file replaces; may be empty

  // An index list made with FileBaseDir; the import loads it with the
  // area's FileBaseName, SortKey and SortOrder (KVI::Refresh: a list kept
  // from an earlier import into the same area is reused while the index
  // file is unchanged) and saves it.
  KVI* index = nullptr;
  // The entry goes into the index list, which the caller saves later with
  // those of other files (KVI::unsaved), and the duplicate record waits in
  // ctx.dupes until the caller writes it (DupeBase::WritePending), after
  // the index: so a crash never leaves a file recorded as a duplicate of
  // itself with no entry in its area.
  bool defer_index_save = false;
  // The received file's CRC-32 when the caller has it already; computed
  // here when not given.
  std::optional<uint32_t> known_crc;
  // The description buffers the caller owns: the TIC's (in; the echo's
  // DescSuffix line may be added), and the archive's FILE_ID.DIZ (out,
  // empty on entry).
  KvTxt* desc = nullptr;
  KvTxt* diz = nullptr;
  // The directories the work directories must not hold, kept by a run that
  // imports many files; null: resolved for each emptying.
  ProtectedDirs* protected_dirs = nullptr;
  // A file that came without a TIC (a file this system requested): there
  // is no CRC text to compare and no description of its own, so the
  // archive's FILE_ID.DIZ describes it when it holds one (read into `diz`),
  // else `desc`, and no description is added to the archive.
  bool without_tic = false;
  // An orphan being adopted: the file already lies in the area directory
  // (source_path names it there, file_name is its name). Set without_tic
  // too. Nothing is copied; an archive is always extracted, for its
  // FILE_ID.DIZ; the entry takes the file's own date; a conversion that
  // fails leaves the file as it is, and it is catalogued so. The area may
  // be inactive (AreaFlags 0x40, a CD-ROM): the file is then catalogued
  // but never converted, changed, moved or deleted, not even as a
  // duplicate.
  bool in_place = false;
  // The file echo takes the file up again after a run that stopped during
  // its processing: what that run left in the area directory (a copy under
  // a temporary name, a file kept aside) is cleared away first, and a
  // duplicate that lies in the area under the final name with the same
  // size and CRC is that run's own import: kImported, nothing done again.
  bool resumed = false;
};

// What the import did.
struct ImportOutcome {
  ImportResult result = ImportResult::kRefused;
  std::string final_name;   // the name in the area
  std::string dest_path;    // the file in the area (DOS path)
  // The received file as it now lies in the inbound: after a conversion the
  // converted archive (the original is gone), else the file as it arrived.
  std::string source_path;
  bool converted = false;
  uint32_t crc = 0;   // of the catalogued file
  uint64_t size = 0;  // of the catalogued file
  // HisFlags bits 0x0004, 0x0008, 0x0010 and 0x0040 of what was done.
  uint16_t his_flags = 0;
  // The echo's DescSuffix line was appended to the description in use.
  bool suffix_appended = false;
};

// Imports the received file into the area (or adopts a file already
// there, see in_place). Uses ctx.archivers, ctx.copier,
// ctx.dupes (may be null: no duplicate check), ctx.stats,
// ctx.bad_files_area and ctx.sys (WorkDir, EmbeddedDir, FileBaseDir,
// UseBadFilesArea). On kImported the file lies in the area directory as
// dest_path and its entry is in the file base; the received file
// (source_path of the outcome) is still there for the caller to forward and
// remove. On any other result nothing was catalogued and the received file
// is as it arrived, except for duplicates, which were moved or deleted as
// the result says.
ImportOutcome ImportFile(RunContext& ctx, const ImportRequest& request);

}  // namespace kv
