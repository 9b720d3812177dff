/*
 * Keeps files open between appends and reopens them when their path stops naming the file held.
 * Ready stats the path; when the inode and device match the held file it reuses it, with the stat
 * size as the write position, and otherwise it opens the file again (append mode for text,
 * read-write or exclusive create for records). The append methods write at that size; a failed
 * write cuts the file back and drops the handle so the next call reopens it. KeptFiles holds at
 * most kMaxOpen of these by path and closes the least recently used one when full.
 */
#include "support/kept_files.h"

#include <algorithm>

namespace kv {

KeptFile::KeptFile(Env* env, std::string host_path, Kind kind)
    : env_(env), path_(std::move(host_path)), kind_(kind) {}

Status KeptFile::Ready(uint64_t* size) {
  FileInfo info;
  Status s = env_->Stat(path_, &info);
  // The same file as the one held (an Env that cannot tell which file a
  // name holds gets it opened again every time).
  if (s.ok() && file_ && (ino_ != 0 || dev_ != 0) && info.ino == ino_ && info.dev == dev_) {
    *size = info.size;
    return Status::OK();
  }
  // A stat failure other than not found is returned; not found falls through to opening the file
  // afresh.
  if (!s.ok() && !s.IsNotFound()) return s;
  file_.reset();
  std::unique_ptr<RandomFile> f;
  if (kind_ == Kind::kText) {
    s = env_->Open(path_, OpenMode::kAppend, &f);
  } else {
    // Records are written in place: never O_APPEND, never truncated.
    s = env_->Open(path_, OpenMode::kReadWrite, &f);
    if (s.IsNotFound()) {
      s = env_->Open(path_, OpenMode::kCreateExclusive, &f);
      // Another program created the file between the two opens, so the file it made is opened for
      // writing.
      if (s.IsExists()) s = env_->Open(path_, OpenMode::kReadWrite, &f);
    }
  }
  if (!s.ok()) return s;
  // Stat again after opening, so the inode, device and size describe the file actually opened and
  // not the one seen before.
  s = env_->Stat(path_, &info);
  if (!s.ok()) return s;
  file_ = std::move(f);
  ino_ = info.ino;
  dev_ = info.dev;
  *size = info.size;
  return Status::OK();
}

Status KeptFile::AppendRecords(std::string_view recs, size_t record_size, uint64_t* index) {
  if (record_size == 0 || recs.empty() || recs.size() % record_size != 0) {
    return Status::Invalid(path_ + ": not whole records");
  }
  uint64_t size = 0;
  Status s = Ready(&size);
  if (!s.ok()) return s;
  // Counts the whole records present. For example, size 250 with record_size 100 gives n = 2, so
  // the write starts at 200, overwrites the 50-byte torn tail, and *index is 2.
  const uint64_t n = size / record_size;
  s = file_->Write(n * record_size, recs);
  if (!s.ok()) {
    // What did not fit (a full disk) leaves no torn tail behind.
    file_->Truncate(n * record_size);
    file_.reset();  // opened afresh for the next try
    return s;
  }
  if (index != nullptr) *index = n;
  return Status::OK();
}

Status KeptFile::AppendText(std::string_view text, uint64_t* offset) {
  uint64_t size = 0;
  Status s = Ready(&size);
  if (!s.ok()) return s;
  // A text file goes through its append handle; a records file given text gets it at the stat
  // size.
  s = kind_ == Kind::kText ? file_->Append(text) : file_->Write(size, text);
  if (!s.ok()) {
    file_->Truncate(size);
    file_.reset();
    return s;
  }
  if (offset != nullptr) *offset = size;
  return Status::OK();
}

Status KeptFile::Size(uint64_t* size) {
  *size = 0;
  FileInfo info;
  Status s = env_->Stat(path_, &info);
  if (s.IsNotFound()) return Status::OK();
  if (!s.ok()) return s;
  *size = info.size;
  return Status::OK();
}

Status KeptFile::Truncate(uint64_t size) {
  uint64_t now = 0;
  Status s = Ready(&now);
  if (!s.ok()) return s;
  // Only shrinks: a size at or above the current length leaves the file as it is.
  if (now <= size) return Status::OK();
  return file_->Truncate(size);
}

Status KeptFile::Sync() { return file_ ? file_->Sync() : Status::OK(); }

Status KeptFile::Close() {
  if (!file_) return Status::OK();
  Status s = file_->Close();
  file_.reset();
  return s;
}

KeptFile& KeptFiles::Get(Env* env, const std::string& host_path, KeptFile::Kind kind) {
  for (Slot& slot : slots_) {
    if (slot.file->path() == host_path) {
      // Each hit raises the shared counter, so used orders the slots by last access.
      slot.used = ++clock_;
      return *slot.file;
    }
  }
  // Full: the slot with the smallest used is closed and erased, which destroys its KeptFile, so
  // any reference Get returned for it earlier must not be used afterwards.
  if (slots_.size() >= kMaxOpen) {
    auto oldest = std::min_element(slots_.begin(), slots_.end(),
                                   [](const Slot& a, const Slot& b) { return a.used < b.used; });
    oldest->file->Close();
    slots_.erase(oldest);
  }
  slots_.push_back(Slot{std::make_unique<KeptFile>(env, host_path, kind), ++clock_});
  return *slots_.back().file;
}

Status KeptFiles::CloseAll() {
  // Keeps the first failed close but still closes every file before clearing the slots.
  Status first;
  for (Slot& slot : slots_) {
    Status s = slot.file->Close();
    if (first.ok() && !s.ok()) first = s;
  }
  slots_.clear();
  return first;
}

}  // namespace kv
