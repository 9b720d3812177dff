// Files a run appends to again and again (the duplicate database, the
// history, an area's headers and descriptions, the change list), kept open
// between the appends instead of opened and closed for each one.
//
// Every append looks at the path first (one stat): its size is where the
// append goes, so what other programs appended meanwhile is kept, and when
// the path no longer names the file held (another program replaced, moved
// or removed it) the file is opened again, created when missing. So another
// program sees the same bytes as with a file opened for every append, and
// nothing goes into a file that is no longer there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace kv {

class KeptFile {
 public:
  // kRecords: fixed-size records written in place at the last whole-record
  // boundary (a torn tail is replaced); kText: text written at the end.
  enum class Kind { kRecords, kText };

  KeptFile(Env* env, std::string host_path, Kind kind);
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;

  const std::string& path() const { return path_; }
  Kind kind() const { return kind_; }

  // Writes rec as the next whole record; *index gets its number.
  Status AppendRecord(std::string_view rec, uint64_t* index = nullptr) {
    return AppendRecords(rec, rec.size(), index);
  }
  // Writes records of record_size bytes each after the last whole record;
  // *index gets the number of the first.
  Status AppendRecords(std::string_view recs, size_t record_size, uint64_t* index = nullptr);
  // Writes text at the end; *offset gets where it starts.
  Status AppendText(std::string_view text, uint64_t* offset = nullptr);
  // The file's length now; 0 when it does not exist.
  Status Size(uint64_t* size);
  // Cuts the file back to size (an append undone).
  Status Truncate(uint64_t size);
  // The file as it is now on disk.
  Status Sync();
  // Closes the file; the next append opens it again.
  Status Close();

 private:
  // The file open and its current size; created when missing.
  Status Ready(uint64_t* size);

  Env* env_;
  std::string path_;
  Kind kind_;
  std::unique_ptr<RandomFile> file_;
  uint64_t ino_ = 0;
  uint64_t dev_ = 0;
};

// The kept files of one run, by host path. A few are kept; past that the
// least recently used one is closed.
class KeptFiles {
 public:
  static constexpr size_t kMaxOpen = 16;

  KeptFiles() = default;
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;

  // The kept file of a host path (opened on its first append).
  KeptFile& Get(Env* env, const std::string& host_path, KeptFile::Kind kind);
  // Closes every file (a failed close is reported).
  Status CloseAll();

 private:
  struct Slot {
    std::unique_ptr<KeptFile> file;
    uint64_t used = 0;
  };
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
};

}  // namespace kv
