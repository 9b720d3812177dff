// DupeBase: the duplicate database KVDUPE.DAT in the program directory, a
// plain sequence of 8-byte records (file CRC-32, area key) in the order they
// were added. One instance lives for the run.
//
// Find keeps the records in memory, sorted, and before each lookup checks
// the file's size and time: records appended since (by this run or by any
// other program) are read from the tail; a file that shrank or was rewritten
// is read again in full. So a lookup costs a stat, not a scan of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_paths.h"
#include "platform/env.h"
#include "platform/status.h"
#include "support/kept_files.h"

namespace kv {

struct RunContext;

class DupeBase {
 public:
  static constexpr std::string_view kFileName = "KVDUPE.DAT";
  static constexpr size_t kRecordSize = 8;

  // program_dir is a host directory; the database is usable when it is an
  // existing directory. With paths, an existing file is found without
  // regard to case. max_entries is DupeMaxEntries (0: no limit).
  DupeBase(Env* env, const std::string& program_dir, uint32_t max_entries,
           const DosPaths* paths = nullptr);
  DupeBase(const DupeBase&) = delete;
  DupeBase& operator=(const DupeBase&) = delete;

  // The run's set-up: the database in ctx.program_dir with DupeMaxEntries.
  // When it is unusable, logs "Error Initializing Duplicate Database" ('!');
  // otherwise, when DupeMaxEntries is not 0, trims it once (a failed trim is
  // logged with '!' and the run goes on with the untrimmed file).
  static std::unique_ptr<DupeBase> Open(RunContext& ctx);

  bool enabled() const { return enabled_; }
  const std::string& path() const { return path_; }
  uint32_t max_entries() const { return max_entries_; }

  // Callers keep the key of the area they work on here.
  uint32_t current_key = 0;

  // Whether a record with this file CRC and, unless any_area, this area
  // key exists. False when the database is unusable or cannot be read.
  bool Find(uint32_t file_crc, uint32_t area_key, bool any_area);
  // Appends one record.
  Status Add(uint32_t file_crc, uint32_t area_key);
  // A record to append later: Find sees it at once, WritePending appends
  // every such record (in one write), after what it depends on is on disk.
  void AddPending(uint32_t file_crc, uint32_t area_key);
  Status WritePending();
  // Forgets the records to append (their files were not catalogued).
  void DropPending() {
    pending_.clear();
    pending_keys_.clear();
  }
  size_t pending() const { return pending_.size() / kRecordSize; }
  // Keeps only the last max_entries records, replacing the file in one
  // step. Nothing to do when the limit is 0 or not exceeded.
  Status Trim();

 private:
  static uint64_t Key(uint32_t crc, uint32_t area) {
    return (static_cast<uint64_t>(crc) << 32) | area;
  }
  // Brings the in-memory records up to the file.
  Status Refresh();
  Status Reload();
  void AddToCache(uint64_t key);
  void ResetCache();

  Env* env_;
  std::string path_;
  bool enabled_ = false;
  uint32_t max_entries_;
  // Appends go through a file kept open for the run.
  std::unique_ptr<KeptFile> file_;

  // What the cache was built from.
  bool cached_ = false;
  uint64_t cached_bytes_ = 0;   // whole records taken from the file
  uint64_t seen_size_ = 0;
  int64_t seen_mtime_ = 0;
  uint64_t last_record_ = 0;    // the record before cached_bytes_, raw
  std::vector<uint64_t> sorted_;  // (crc << 32 | key), sorted
  std::vector<uint64_t> recent_;  // small sorted run of newer records
  std::string pending_;           // records not yet written, as the file holds them
  std::vector<uint64_t> pending_keys_;  // the same, sorted
};

using dupebase = DupeBase;

}  // namespace kv
