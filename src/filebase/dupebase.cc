/*
 * Keeps the duplicate database. Each 8-byte record becomes a 64-bit key with the CRC in the high
 * half and the area key in the low half, so one sorted vector answers both exact and any-area
 * lookups. Refresh compares the file's size and mtime with what it last saw, reads only the
 * appended tail when it can and reloads the whole file otherwise; tail keys go into the small
 * sorted recent_ run, which is merged into sorted_ every kRecentLimit keys. Pending records stay
 * in memory until WritePending appends them through the kept file, while Add appends at once and
 * leaves the next Find to pick the record up. Trim rewrites the file with only its newest records.
 */
#include "filebase/dupebase.h"

#include <algorithm>
#include <array>

#include "records/record_file.h"
#include "run/run_context.h"
#include "support/bytes.h"

namespace kv {
namespace {

// Newer records are merged into the sorted array once this many gathered.
constexpr size_t kRecentLimit = 4096;

uint64_t DecodeKey(const char* p) {
  Bytes b(reinterpret_cast<const uint8_t*>(p), DupeBase::kRecordSize);
  return (static_cast<uint64_t>(GetU32(b, 0)) << 32) | GetU32(b, 4);
}

bool Contains(const std::vector<uint64_t>& v, uint64_t key, bool any_area) {
  // For an any-area lookup, the search for the CRC with a zero low half lands on the first key
  // with that CRC, if there is one; only the high halves are then compared.
  if (!any_area) return std::binary_search(v.begin(), v.end(), key);
  auto it = std::lower_bound(v.begin(), v.end(), key & 0xFFFFFFFF00000000ull);
  return it != v.end() && (*it >> 32) == (key >> 32);
}

}  // namespace

DupeBase::DupeBase(Env* env, const std::string& program_dir, uint32_t max_entries,
                   const DosPaths* paths)
    : env_(env), max_entries_(max_entries) {
  // An empty program directory means the current one; the database is usable only when that
  // directory exists.
  std::string dir = program_dir.empty() ? std::string(".") : program_dir;
  enabled_ = env_->IsDirectory(dir);
  if (dir.back() != '/') dir += '/';
  path_ = dir + std::string(kFileName);
  if (paths != nullptr) {
    if (auto host = paths->ToHost(path_)) path_ = *host;
  }
  file_ = std::make_unique<KeptFile>(env_, path_, KeptFile::Kind::kRecords);
}

std::unique_ptr<DupeBase> DupeBase::Open(RunContext& ctx) {
  auto db = std::make_unique<DupeBase>(ctx.env, ctx.program_dir, ctx.sys.DupeMaxEntries(),
                                       ctx.paths);
  if (!db->enabled()) {
    ctx.Log("Error Initializing Duplicate Database", '!');
  } else if (db->max_entries() != 0) {
    Status s = db->Trim();
    if (!s.ok()) ctx.Log("Error     : Trimming Duplicate Database - " + s.ToString(), '!');
  }
  return db;
}

void DupeBase::ResetCache() {
  cached_ = false;
  cached_bytes_ = seen_size_ = 0;
  seen_mtime_ = 0;
  last_record_ = 0;
  sorted_.clear();
  recent_.clear();
}

void DupeBase::AddToCache(uint64_t key) {
  // Inserting at upper_bound keeps recent_ sorted, so it can be binary-searched as it is.
  recent_.insert(std::upper_bound(recent_.begin(), recent_.end(), key), key);
  // Once the run is full it is appended to sorted_ and merged in place, so the cost of each insert
  // stays small.
  if (recent_.size() >= kRecentLimit) {
    size_t mid = sorted_.size();
    sorted_.insert(sorted_.end(), recent_.begin(), recent_.end());
    std::inplace_merge(sorted_.begin(), sorted_.begin() + static_cast<ptrdiff_t>(mid),
                       sorted_.end());
    recent_.clear();
  }
}

Status DupeBase::Reload() {
  ResetCache();
  std::string data;
  Status s = env_->ReadFileToString(path_, &data);
  if (!s.ok()) return s;
  // A trailing partial record is ignored. last_record_ is taken before the sort, so it is the last
  // record in file order.
  const size_t n = data.size() / kRecordSize;
  sorted_.resize(n);
  for (size_t i = 0; i < n; ++i) sorted_[i] = DecodeKey(data.data() + i * kRecordSize);
  if (n > 0) last_record_ = sorted_[n - 1];
  std::sort(sorted_.begin(), sorted_.end());
  cached_bytes_ = n * kRecordSize;
  cached_ = true;
  return Status::OK();
}

Status DupeBase::Refresh() {
  FileInfo info;
  Status s = env_->Stat(path_, &info);
  if (!s.ok()) {
    ResetCache();
    return s;
  }
  // Same size and mtime: the cache is current and nothing is read.
  if (cached_ && info.size == seen_size_ && info.mtime == seen_mtime_) return Status::OK();
  // Rounded down to whole records: a file of 83 bytes gives 80.
  const uint64_t whole = info.size - info.size % kRecordSize;
  // A full reload happens when there is no cache, when the file shrank, or when the size is
  // unchanged but the mtime differs, meaning the file was rewritten in place.
  if (!cached_ || whole < cached_bytes_ || (info.size == seen_size_ && info.mtime != seen_mtime_)) {
    s = Reload();
  } else if (whole > cached_bytes_ || cached_bytes_ == 0) {
    // Read the tail, with the last record already known: when that record
    // changed, the file was rewritten rather than appended to.
    std::unique_ptr<RandomFile> f;
    s = env_->Open(path_, OpenMode::kRead, &f);
    if (s.ok()) {
      // The last known record is read again to check it: with 80 bytes cached, the read starts at
      // 72.
      const uint64_t from = cached_bytes_ == 0 ? 0 : cached_bytes_ - kRecordSize;
      std::string data;
      s = f->Read(from, static_cast<size_t>(whole - from), &data);
      if (s.ok() && data.size() != whole - from) s = Status::IOError(path_ + ": short read");
      if (s.ok()) {
        size_t pos = 0;
        if (cached_bytes_ != 0 && DecodeKey(data.data()) != last_record_) {
          s = Reload();
        } else {
          // The record read again for the check is already cached, so it is skipped.
          if (cached_bytes_ != 0) pos = kRecordSize;
          for (; pos + kRecordSize <= data.size(); pos += kRecordSize) {
            last_record_ = DecodeKey(data.data() + pos);
            AddToCache(last_record_);
          }
          cached_bytes_ = whole;
        }
      }
    }
  }
  // Any failure empties the cache, so the next Find rebuilds it from scratch.
  if (!s.ok()) {
    ResetCache();
    return s;
  }
  seen_size_ = info.size;
  seen_mtime_ = info.mtime;
  return Status::OK();
}

bool DupeBase::Find(uint32_t file_crc, uint32_t area_key, bool any_area) {
  if (!enabled_) return false;
  Status s = Refresh();
  // A missing file is created empty and the lookup answers false.
  if (s.IsNotFound()) {
    // A missing database is created empty, as the first lookup did.
    std::unique_ptr<RandomFile> f;
    if (OpenForUpdate(env_, path_, &f).ok()) f->Close();
    return false;
  }
  if (!s.ok()) return false;
  const uint64_t key = Key(file_crc, area_key);
  // Keys already read from the file, keys from its tail and keys not yet written are all searched.
  return Contains(sorted_, key, any_area) || Contains(recent_, key, any_area) ||
         Contains(pending_keys_, key, any_area);
}

void DupeBase::AddPending(uint32_t file_crc, uint32_t area_key) {
  if (!enabled_) return;
  std::array<uint8_t, kRecordSize> rec{};
  PutU32(rec, 0, file_crc);
  PutU32(rec, 4, area_key);
  pending_.append(RawBytes(rec));
  const uint64_t key = Key(file_crc, area_key);
  pending_keys_.insert(std::upper_bound(pending_keys_.begin(), pending_keys_.end(), key), key);
}

Status DupeBase::WritePending() {
  if (pending_.empty()) return Status::OK();
  if (!enabled_) return Status::Invalid("duplicate database not usable");
  // Whole records: the first goes at the last whole-record boundary, the
  // rest follow it.
  Status s = file_->AppendRecords(pending_, kRecordSize);
  if (!s.ok()) return s;
  // Pending records are cleared only after a successful append, so after a failure they remain for
  // another WritePending or for DropPending.
  pending_.clear();
  pending_keys_.clear();
  return Status::OK();
}

Status DupeBase::Add(uint32_t file_crc, uint32_t area_key) {
  if (!enabled_) return Status::Invalid("duplicate database not usable");
  std::array<uint8_t, kRecordSize> rec{};
  PutU32(rec, 0, file_crc);
  PutU32(rec, 4, area_key);
  // The cache picks the record up from the file on the next Find.
  return file_->AppendRecord(RawBytes(rec));
}

Status DupeBase::Trim() {
  if (!enabled_ || max_entries_ == 0) return Status::OK();
  FileInfo info;
  Status s = env_->Stat(path_, &info);
  if (s.IsNotFound()) return Status::OK();
  if (!s.ok()) return s;
  // For example, with a limit of 1000 and 1200 records, 8000 bytes are read starting at byte 1600.
  const uint64_t count = info.size / kRecordSize;
  if (count <= max_entries_) return Status::OK();
  std::unique_ptr<RandomFile> f;
  s = env_->Open(path_, OpenMode::kRead, &f);
  if (!s.ok()) return s;
  const uint64_t keep = static_cast<uint64_t>(max_entries_) * kRecordSize;
  std::string data;
  s = f->Read((count - max_entries_) * kRecordSize, static_cast<size_t>(keep), &data);
  if (!s.ok()) return s;
  if (data.size() != keep) return Status::IOError(path_ + ": short read");
  // The reader and the kept append file are closed and the cache is emptied before the file is
  // replaced, so the next Find reloads from the new file.
  f.reset();
  ResetCache();
  file_->Close();
  return env_->ReplaceFileAtomically(path_, data);
}

}  // namespace kv
