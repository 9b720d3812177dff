// FECHO.DAT and FAREAS.DAT as one file-echo run sees them: every record is
// read once when the scan starts and kept in memory with an index by name,
// and every rewrite and append goes to the file and to the copy at once.
// Nothing else writes these files while the file echo runs, so the copy is
// what the file holds, and a lookup costs no file reading however many
// echoes and areas the system has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/status.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/record_file.h"

namespace kv {

template <class R>
class RecordCache {
 public:
  // Opens the file for reading and writing and reads every whole record.
  Status Open(Env* env, const std::string& host_path) {
    records_.clear();
    first_.clear();
    Status s = file_.Open(env, host_path, OpenMode::kReadWrite);
    if (s.ok()) s = file_.ReadAll(&records_);
    for (size_t i = 0; s.ok() && i < records_.size(); ++i) Index(i);
    return s;
  }

  // The first record whose name equals name without regard to case.
  std::optional<uint64_t> Find(std::string_view name) const {
    auto it = first_.find(Key(name));
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }
  const R& at(uint64_t index) const { return records_[index]; }
  const std::vector<R>& records() const { return records_; }
  size_t size() const { return records_.size(); }

  // The record at index, written in place.
  Status Rewrite(uint64_t index, const R& rec) {
    if (index >= records_.size()) return Status::Invalid("no record " + std::to_string(index));
    Status s = file_.Rewrite(index, rec);
    if (!s.ok()) return s;
    // Keep what the file now holds (the write normalises some fields).
    std::string old_name = Name(records_[index]);
    s = file_.Read(index, &records_[index]);
    if (Key(old_name) != Key(Name(records_[index]))) Reindex();
    return s;
  }

  // Appends after the last whole record; *index gets its position.
  Status Append(const R& rec, uint64_t* index) {
    uint64_t at = 0;
    Status s = file_.Append(rec, &at);
    if (!s.ok()) return s;
    records_.resize(at);  // a torn tail was replaced
    records_.push_back(rec);
    s = file_.Read(at, &records_.back());
    Index(at);
    if (index != nullptr) *index = at;
    return s;
  }

  static std::string Key(std::string_view name) { return UpperAscii(name); }

 private:
  static std::string Name(const R& rec) {
    if constexpr (requires { rec.EchoTag(); }) {
      return rec.EchoTag();
    } else {
      return rec.AreaName();
    }
  }
  void Index(size_t i) { first_.emplace(Key(Name(records_[i])), i); }
  void Reindex() {
    first_.clear();
    for (size_t i = 0; i < records_.size(); ++i) Index(i);
  }

  RecordFile<R> file_;
  std::vector<R> records_;
  std::unordered_map<std::string, uint64_t> first_;
};

using EchoTable = RecordCache<EchoRecord>;
using AreaTable = RecordCache<AreaRecord>;

}  // namespace kv
