#include "filebase/kvi.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "filebase/filebase_paths.h"
#include "platform/ascii.h"

namespace kv {
namespace {

// strcmp of the two ASCIIZ name fields (read up to their width).
int CompareNames(const IndexRecord& a, const IndexRecord& b) {
  const char* pa = reinterpret_cast<const char*>(a.raw.data());
  const char* pb = reinterpret_cast<const char*>(b.raw.data());
  size_t la = strnlen(pa, IndexRecord::kFileNameWidth);
  size_t lb = strnlen(pb, IndexRecord::kFileNameWidth);
  int r = std::memcmp(pa, pb, std::min(la, lb));
  if (r != 0) return r;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// The name index's key: the name in upper case, as SameDosName compares.
std::string NameKey(std::string_view name) {
  return UpperAscii(name);
}

}  // namespace

KVI::KVI(const DosPaths* paths, std::string base_dir)
    : paths_(paths), base_dir_(std::move(base_dir)) {
  sentinel_.prev_ = sentinel_.next_ = &sentinel_;
  cursor_ = &sentinel_;
}

KVI::~KVI() = default;

bool KVI::GoesBefore(const IndexRecord& added, const IndexRecord& existing, int sort_key,
                     int sort_order) {
  if (sort_key == 1) {
    int c = CompareNames(existing, added);
    return sort_order == 1 ? c > 0 : c < 0;
  }
  if (sort_key == 2) {
    int32_t e = existing.FileDate(), n = added.FileDate();
    return sort_order == 1 ? e < n : e > n;
  }
  return false;
}

KviEntry* KVI::NewEntry(const IndexRecord& rec) {
  KviEntry* e;
  if (!free_.empty()) {
    e = free_.back();
    free_.pop_back();
  } else {
    e = &arena_.emplace_back();
  }
  e->raw = rec.raw;
  return e;
}

void KVI::LinkBefore(KviEntry* pos, KviEntry* e) {
  e->next_ = pos;
  e->prev_ = pos->prev_;
  pos->prev_->next_ = e;
  pos->prev_ = e;
  ++count_;
  if (by_name_built_) IndexName(e);
}

void KVI::Unlink(KviEntry* e) {
  if (by_name_built_) UnindexName(e);
  if (cursor_ == e) cursor_ = e->prev_;
  e->prev_->next_ = e->next_;
  e->next_->prev_ = e->prev_;
  e->prev_ = e->next_ = nullptr;
  --count_;
  free_.push_back(e);
}

Status KVI::ReadIndex(std::string_view file_base_name, std::string* host,
                      std::string* data) const {
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> h = paths_->ToHost(dos);
  if (!h) return Status::NotFound(dos);
  *host = *h;
  return paths_->env()->ReadFileToString(*host, data);
}

Status KVI::Load(std::string_view file_base_name, int sort_key, int sort_order) {
  Clear();
  std::string host, data;
  Status s = ReadIndex(file_base_name, &host, &data);
  if (!s.ok()) return s;
  if (data.size() % IndexRecord::kSize != 0) {
    return Status::Corruption(host + ": torn index record");
  }
  LoadData(data, sort_key, sort_order);
  return Status::OK();
}

Status KVI::Refresh(std::string_view file_base_name, int sort_key, int sort_order) {
  std::string host, data;
  Status s = ReadIndex(file_base_name, &host, &data);
  if (!s.ok()) {
    Clear();
    return s;
  }
  if (data.size() % IndexRecord::kSize != 0) {
    Clear();
    return Status::Corruption(host + ": torn index record");
  }
  if (ListIs(data, sort_key, sort_order)) {
    cursor_ = &sentinel_;
    return Status::OK();
  }
  Clear();
  LoadData(data, sort_key, sort_order);
  return Status::OK();
}

bool KVI::ListIs(const std::string& data, int sort_key, int sort_order) const {
  if (data.size() != static_cast<size_t>(count_) * IndexRecord::kSize) return false;
  const bool sorted = sort_key == 1 || sort_key == 2;
  const char* p = data.data();
  for (const KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    // Deleted entries too: Load keeps those the file holds.
    if (std::memcmp(e->raw.data(), p, IndexRecord::kSize) != 0) return false;
    // Load keeps file order among equal keys, so a list in the rule's
    // order is what it would make; one out of order is not.
    if (sorted && e->prev_ != &sentinel_ && GoesBefore(*e, *e->prev_, sort_key, sort_order)) {
      return false;
    }
    p += IndexRecord::kSize;
  }
  return true;
}

void KVI::LoadData(const std::string& data, int sort_key, int sort_order) {
  const size_t n = data.size() / IndexRecord::kSize;
  std::vector<IndexRecord> recs(n);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(recs[i].raw.data(), data.data() + i * IndexRecord::kSize, IndexRecord::kSize);
  }
  // Inserting one by one places each record after every entry that does
  // not go after it: a stable sort with the same rule gives that order.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  if (sort_key == 1 || sort_key == 2) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return GoesBefore(recs[a], recs[b], sort_key, sort_order);
    });
  }
  for (uint32_t i : order) LinkBefore(&sentinel_, NewEntry(recs[i]));
  cursor_ = &sentinel_;
}

Status KVI::Save(std::string_view file_base_name) const {
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> host = paths_->ToHostForCreate(dos);
  if (!host) return Status::NotFound(dos);
  std::string data;
  data.reserve(static_cast<size_t>(count_) * IndexRecord::kSize);
  for (const KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    if (e->deleted()) continue;
    data.append(reinterpret_cast<const char*>(e->raw.data()), IndexRecord::kSize);
  }
  return paths_->env()->ReplaceFileAtomically(*host, data);
}

KviEntry* KVI::Insert(const IndexRecord& rec, int sort_key, int sort_order) {
  KviEntry* pos = &sentinel_;
  if (sort_key == 1 || sort_key == 2) {
    for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
      if (GoesBefore(rec, *e, sort_key, sort_order)) {
        pos = e;
        break;
      }
    }
  }
  KviEntry* e = NewEntry(rec);
  LinkBefore(pos, e);
  cursor_ = e;
  return e;
}

KviEntry* KVI::Next() {
  if (cursor_->next_ != &sentinel_) cursor_ = cursor_->next_;
  return Current();
}

void KVI::BuildNameIndex() const {
  by_name_.clear();
  by_name_.reserve(static_cast<size_t>(count_));
  for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) IndexName(e);
  by_name_built_ = true;
}

void KVI::IndexName(KviEntry* e) const { by_name_.emplace(NameKey(e->FileName()), e); }

void KVI::UnindexName(KviEntry* e) {
  auto [lo, hi] = by_name_.equal_range(NameKey(e->FileName()));
  for (auto it = lo; it != hi; ++it) {
    if (it->second == e) {
      by_name_.erase(it);
      return;
    }
  }
}

KviEntry* KVI::FirstNamed(std::string_view name) {
  if (!by_name_built_) BuildNameIndex();
  auto [lo, hi] = by_name_.equal_range(NameKey(name));
  if (lo == hi) return nullptr;
  if (std::next(lo) == hi) return lo->second;
  // Several entries of the name: the first in list order.
  for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    for (auto it = lo; it != hi; ++it) {
      if (it->second == e) return e;
    }
  }
  return nullptr;
}

int KVI::CountName(std::string_view name) const {
  if (!by_name_built_) BuildNameIndex();
  return static_cast<int>(by_name_.count(NameKey(name)));
}

bool KVI::RemoveName(std::string_view name) {
  KviEntry* e = FirstNamed(name);
  if (e == nullptr) return false;
  Unlink(e);
  return true;
}

void KVI::Remove(KviEntry* entry) {
  if (entry == nullptr || entry == &sentinel_ || entry->next_ == nullptr) return;
  Unlink(entry);
}

void KVI::Clear() {
  sentinel_.prev_ = sentinel_.next_ = &sentinel_;
  cursor_ = &sentinel_;
  count_ = 0;
  arena_.clear();
  free_.clear();
  by_name_.clear();
  by_name_built_ = false;
}

}  // namespace kv
