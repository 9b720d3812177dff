// The archiver table: which archive types exist, how their files are
// recognised and which command lines do the work. One object per run,
// loaded from ARCHIVER.DAT in ProgramDir or built in when that file is
// missing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "archive/archiver_record.h"
#include "platform/dos_paths.h"
#include "platform/status.h"

namespace kv {

// One archive operation's values for the macros of a command template: the
// caller builds it and hands it to the operation, which fills a template of
// the table with it.
struct ArchiveCommand {
  // Longest value each macro may carry; a longer one is refused, never cut.
  static constexpr size_t kMaxDir = 65;   // %D, %F
  static constexpr size_t kMaxName = 30;  // %A, %C, %S

  std::string dir;          // %D: directory the archiver works in
  std::string file;         // %F: the archive
  std::string comment;      // %C: comment file
  std::string add_list;     // %A: add list (or a single file)
  std::string delete_list;  // %S: delete list

  // Expands %A %C %D %F %S (upper case only) in a template; any other "%"
  // stays. A value that is longer than its field, or holds a blank or a
  // control character, makes it fail: such a value would change the
  // command line.
  Status Expand(std::string_view tmpl, std::string* out) const;
};

class KVArchive {
 public:
  static constexpr const char* kFileName = "ARCHIVER.DAT";

  // program_dir: host path of ProgramDir, where ARCHIVER.DAT lives.
  KVArchive(const DosPaths* paths, std::string program_dir);

  // Reads ARCHIVER.DAT, or builds the built-in table when it does not
  // exist. False (table unchanged) when it exists but cannot be read.
  bool LoadTable();
  // Replaces the table by the built-in one.
  void LoadBuiltIn();
  // Replaces the table by these records, kept in ascending name order
  // (records of equal names in the given order).
  void SetRecords(std::vector<ArchiverRecord> records);

  // The first record named exactly so.
  const ArchiverRecord* FindType(std::string_view name) const;
  // The type of a file (DOS or host path) by its signature; none when the
  // file is no known archive or cannot be read.
  const ArchiverRecord* Detect(std::string_view path) const;

  const std::vector<ArchiverRecord>& records() const { return records_; }
  const DosPaths* paths() const { return paths_; }

 private:
  const DosPaths* paths_;
  std::string program_dir_;
  std::vector<ArchiverRecord> records_;
};

// The built-in table in the order it is created (ZIP, ARJ, ARC, ZOO, PAK,
// RAR, LHA); KVArchive keeps it sorted by name.
std::vector<ArchiverRecord> BuiltInArchivers();

// Fixed recognition of files received from other systems, independent of
// the table: "ZIP", "ARJ", "LZH", "ZOO", "ARC", "PAK", "RAR", or "" when no
// rule holds or the file cannot be read. host_path is a host path.
std::string TypeOfFile(Env* env, const std::string& host_path);
// The same rules on the first bytes of a file.
std::string TypeOfBytes(std::string_view head);

// Signature match of one record against the first bytes of a file.
bool SignatureMatches(const ArchiverRecord& rec, std::string_view head);

// Reads and writes whole ARCHIVER.DAT files (a short tail is ignored).
Status ReadArchiverFile(Env* env, const std::string& host_path, std::vector<ArchiverRecord>* out);
Status WriteArchiverFile(Env* env, const std::string& host_path,
                         const std::vector<ArchiverRecord>& records);

}  // namespace kv
