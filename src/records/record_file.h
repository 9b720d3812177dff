// RecordFile<R>: a file of fixed-size records (FAREAS.DAT, FECHO.DAT,
// NODES.DAT...) reached through Env. R is a record type with `kSize` and
// `raw`.
//
// The file is handled in whole records only: a torn tail (a last record
// shorter than kSize) is never read as a record and never rewritten, and an
// append starts at the last whole-record boundary, replacing such a tail.
// Reads go to the file every time, so a scan sees every record rewritten or
// appended before it reaches it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace kv {

// Opens for reading and writing without truncating; creates a missing file.
Status OpenForUpdate(Env* env, const std::string& path, std::unique_ptr<RandomFile>* f);

// Writes rec at the last whole-record boundary of the file (records of
// rec.size() bytes), replacing a torn tail, and returns the record's index
// there. With sync the record is on disk before it returns. A record that
// cannot be written whole is cut off again.
Status AppendWholeRecord(Env* env, const std::string& path, std::string_view rec,
                         uint64_t* index = nullptr, bool sync = false);

template <typename Raw>
std::string_view RawBytes(const Raw& raw) {
  return std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
}

template <class R>
class RecordFile {
 public:
  static constexpr size_t kSize = R::kSize;

  RecordFile() = default;
  RecordFile(RecordFile&&) = default;
  RecordFile& operator=(RecordFile&&) = default;

  // mode: kRead, kReadWrite (existing file), or kAppend/kCreateTruncate/
  // kCreateExclusive to create it (all opened for reading and writing at
  // whole-record positions).
  Status Open(Env* env, const std::string& host_path, OpenMode mode) {
    file_.reset();
    path_ = host_path;
    writable_ = mode != OpenMode::kRead;
    // Appends are positioned writes, so the file is never opened O_APPEND.
    if (mode == OpenMode::kAppend) return OpenForUpdate(env, host_path, &file_);
    return env->Open(host_path, mode, &file_);
  }
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Number of whole records.
  Status Count(uint64_t* n) {
    if (!file_) return Status::IOError(path_ + ": not open");
    uint64_t size = 0;
    Status s = file_->Size(&size);
    if (s.ok()) *n = size / kSize;
    return s;
  }

  // Record `index`; NotFound when the file has no whole record there.
  Status Read(uint64_t index, R* rec) {
    if (!file_) return Status::IOError(path_ + ": not open");
    std::string data;
    Status s = file_->Read(index * kSize, kSize, &data);
    if (!s.ok()) return s;
    if (data.size() < kSize) return Status::NotFound(path_ + ": no record " + std::to_string(index));
    std::memcpy(rec->raw.data(), data.data(), kSize);
    return Status::OK();
  }

  // Writes rec over the whole record `index` (rewrite in place).
  Status Rewrite(uint64_t index, const R& rec) {
    uint64_t n = 0;
    Status s = Count(&n);
    if (!s.ok()) return s;
    if (index >= n) return Status::Invalid(path_ + ": no record " + std::to_string(index));
    return WriteAt(index, rec);
  }

  // Writes rec after the last whole record; *index (when given) gets its
  // position.
  Status Append(const R& rec, uint64_t* index = nullptr) {
    uint64_t n = 0;
    Status s = Count(&n);
    if (!s.ok()) return s;
    s = WriteAt(n, rec);
    if (s.ok() && index != nullptr) *index = n;
    return s;
  }

  // Calls fn(index, record) for every whole record in file order until fn
  // returns false. Records are read in blocks; a write through this object
  // during the scan that may touch records ahead makes the scan read on
  // from the file again.
  template <class Fn>
  Status Scan(Fn&& fn) {
    if (!file_) return Status::IOError(path_ + ": not open");
    constexpr size_t kBlock = std::max<size_t>(1, (64 * 1024) / kSize);
    uint64_t index = 0;
    std::string data;
    R rec;
    for (;;) {
      Status s = file_->Read(index * kSize, kBlock * kSize, &data);
      if (!s.ok()) return s;
      size_t whole = data.size() / kSize;
      if (whole == 0) return Status::OK();
      const uint64_t block_end = index + whole;
      uint64_t generation = generation_;
      for (size_t k = 0; k < whole; ++k) {
        std::memcpy(rec.raw.data(), data.data() + k * kSize, kSize);
        if (!fn(index, static_cast<const R&>(rec))) return Status::OK();
        ++index;
        if (generation_ == generation) continue;
        // One rewrite of a record already passed (the usual case) leaves
        // the rest of the block valid; anything else is read again.
        const bool one_behind = generation_ == generation + 1 && last_write_ < index;
        generation = generation_;
        if (!one_behind && index < block_end) break;
      }
    }
  }

  // The first record for which pred(record) holds; NotFound when none.
  template <class Pred>
  Status FindFirst(Pred&& pred, R* rec, uint64_t* index = nullptr) {
    bool found = false;
    Status s = Scan([&](uint64_t i, const R& r) {
      if (!pred(r)) return true;
      *rec = r;
      if (index != nullptr) *index = i;
      found = true;
      return false;
    });
    if (!s.ok()) return s;
    return found ? Status::OK() : Status::NotFound(path_ + ": no such record");
  }

  Status ReadAll(std::vector<R>* out) {
    out->clear();
    return Scan([&](uint64_t, const R& r) {
      out->push_back(r);
      return true;
    });
  }

  Status Close() {
    if (!file_) return Status::OK();
    Status s = file_->Close();
    file_.reset();
    return s;
  }

 private:
  Status WriteAt(uint64_t index, const R& rec) {
    if (!writable_) return Status::IOError(path_ + ": opened for reading");
    R copy = rec;
    if constexpr (requires(R& r) { r.NormalizeForWrite(); }) copy.NormalizeForWrite();
    ++generation_;
    last_write_ = index;
    return file_->Write(index * kSize,
                        std::string_view(reinterpret_cast<const char*>(copy.raw.data()), kSize));
  }

  std::unique_ptr<RandomFile> file_;
  std::string path_;
  bool writable_ = false;
  uint64_t generation_ = 0;
  uint64_t last_write_ = 0;
};

// Every whole record of a file; a missing file gives NotFound.
template <class R>
Status ReadRecordFile(Env* env, const std::string& host_path, std::vector<R>* out) {
  RecordFile<R> f;
  Status s = f.Open(env, host_path, OpenMode::kRead);
  if (!s.ok()) return s;
  return f.ReadAll(out);
}

}  // namespace kv
