// Archive work done through the archiver table's command lines (the
// table-driven family), through fixed command lines per archive type (the
// fixed family, for adopted files and received requests), and the virus
// scan of extracted files. The table-driven operations take the macro
// values of their command line as an ArchiveCommand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archiver_record.h"
#include "archive/kv_archive.h"

namespace kv {

struct RunContext;

// History flag set when a comment went into the archive.
inline constexpr uint16_t kHisCommentInserted = 0x0040;
// The comment file, made in the current directory (ProgramDir).
inline constexpr const char* kCommentFile = "COMMENT.TMP";

// Table-driven family. ctx.archivers is the table; `cmd` carries the
// values of the macros (%F the archive, %D the directory...).

// Extracts %F into %D with slot 0 of source, or slot 1 when target is
// another type that keeps no paths. 0 = success (also when the slot is
// empty and nothing ran).
int Extract(RunContext& ctx, const ArchiveCommand& cmd, const ArchiverRecord* source,
            const ArchiverRecord* target);
// Extracts every archive found among the plain files of WorkDir into %D of
// `into` (EmbeddedDir). 0 = success, 1 = failure.
int ExtractEmbedded(RunContext& ctx, const ArchiveCommand& into);
// Packs %D into the new archive %F with slot 4 of target. *result is the
// run's exit code (0 when nothing ran).
bool ConvertArchive(RunContext& ctx, const ArchiveCommand& cmd, const ArchiverRecord* target,
                    int* result);
// Adds to %F what the list named by setting (a leading "%" marks a list)
// holds.
bool AddFiles(RunContext& ctx, const ArchiveCommand& cmd, std::string_view setting,
              const ArchiverRecord* rec);
// Deletes what the list named by setting holds from %F.
bool DeleteFiles(RunContext& ctx, const ArchiveCommand& cmd, std::string_view setting,
                 const ArchiverRecord* rec);
// Writes COMMENT.TMP from a comment setting: the setting's own text, or
// with a leading "%" the template file it names, macros filled in for
// archive_path. True when COMMENT.TMP exists afterwards.
bool BuildCommentFile(RunContext& ctx, std::string_view setting, std::string_view archive_path);
// Puts the comment of setting into %F with slot 3 through the command
// interpreter; sets kHisCommentInserted in *his_flags (when given) on
// success.
bool InsertComment(RunContext& ctx, const ArchiveCommand& cmd, std::string_view setting,
                   const ArchiverRecord* rec, bool silent, uint16_t* his_flags = nullptr);

// Fixed family: the type is chosen by the first and third characters of a
// type name (or, for ConvertFixed, of the new archive's extension).

enum class ConvertResult {
  kConverted,
  kFailed,
  kNoConversion,  // the extension names no type of the table: nothing ran,
                  // the original must be kept
};
// Packs WorkDir into new_archive.
ConvertResult ConvertFixed(RunContext& ctx, std::string_view new_archive);
// A setting with a leading "%" gets the list marker ("!" for ARJ, "@"
// otherwise) in its place, in the caller's text.
bool AddFilesFixed(RunContext& ctx, std::string_view archive, std::string* setting,
                   std::string_view type);
bool DeleteFilesFixed(RunContext& ctx, std::string_view archive, std::string* setting,
                      std::string_view type);
bool InsertCommentFixed(RunContext& ctx, std::string_view archive, std::string_view setting,
                        std::string_view type, bool silent, uint16_t* his_flags = nullptr);

// Runs every configured scanner over WorkDir; stops at the first that
// reports a find. 0 = clean, -1 when WorkDir is not set.
int VirusScan(RunContext& ctx);
// The same over EmbeddedDir; 0 when it holds no plain file.
int VirusScanEmbedded(RunContext& ctx);

// The fixed command lines (empty = none), exposed for the tests.
std::string FixedConvertCommand(std::string_view extension);
std::string FixedAddCommand(std::string_view type);
std::string FixedDeleteCommand(std::string_view type);
std::string FixedCommentCommand(std::string_view type);

}  // namespace kv
