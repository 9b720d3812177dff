#include "support/file_copy.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/drives_host.h"

namespace kv {
namespace {

// The directory above a host path ("" when there is none above it).
std::string Parent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return (path == "." || path.empty()) ? "" : ".";
  if (slash == 0) return end > 1 ? "/" : "";
  return path.substr(0, slash);
}

// Whether dst names the file src_info describes: the same object on disk,
// whatever spelling, link or second drive mapping leads to it.
bool SameFile(Env* env, const std::string& src, const FileInfo& src_info, const std::string& dst) {
  if (src == dst) return true;
  FileInfo di;
  if (!env->StatTarget(dst, &di).ok()) return false;  // no destination yet
  if (src_info.ino == 0 && src_info.dev == 0) return false;  // the Env cannot tell
  return di.ino == src_info.ino && di.dev == src_info.dev;
}

bool IsCrossDevice(const Status& s) { return s.sys_errno() == EXDEV; }

// Free bytes on the file system of a host path: the path itself, else the
// nearest directory above it that answers.
bool FreeSpaceOf(Env* env, const std::string& host_path, uint64_t* bytes) {
  std::string p = host_path.empty() ? "." : host_path;
  while (!p.empty()) {
    if (env->FreeSpace(p, bytes).ok()) return true;
    p = Parent(p);
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- FileCopy

FileCopy::FileCopy(Env* env, const DosPaths* paths)
    : env_(env), paths_(paths), buffer_size_(kBufferSize) {
  try {
    buffer_.reserve(buffer_size_);
    ready_ = true;
  } catch (const std::bad_alloc&) {
    ready_ = false;
  }
}

FileCopy::FileCopy(Env* env, const DosPaths* paths, size_t buffer_size, bool verify,
                   int* alloc_error)
    : env_(env), paths_(paths), verify_(verify), buffer_size_(buffer_size) {
  *alloc_error = 0;
  try {
    buffer_.reserve(buffer_size_);
    ready_ = true;
  } catch (const std::bad_alloc&) {
    *alloc_error = kCopyNoBuffer1;
  }
}

int FileCopy::Copy(std::string_view src, std::string_view dst, bool keep_date) {
  return Transfer(src, dst, false, keep_date);
}

int FileCopy::Move(std::string_view src, std::string_view dst, bool keep_date) {
  return Transfer(src, dst, true, keep_date);
}

int FileCopy::Transfer(std::string_view src, std::string_view dst, bool move, bool keep_date) {
  if (!ready_) return kCopyNotReady;

  // A source on an unmapped drive does not exist: nothing to do.
  std::optional<std::string> src_host = paths_->ToHost(src);
  if (!src_host) return kCopyOk;
  FileInfo si;
  Status s = env_->Stat(*src_host, &si);
  if (s.IsNotFound()) return kCopyOk;
  // Only plain files are copied: a link would copy whatever it points to.
  if (!s.ok() || !si.is_regular) return kCopyNoSource;

  std::optional<std::string> dst_host = paths_->ToHostForCreate(dst);
  if (!dst_host) return kCopyNoDest;  // an unmapped drive holds nothing
  // A file copied or moved onto itself: truncating the destination would
  // destroy the source.
  if (SameFile(env_, *src_host, si, *dst_host)) return kCopyOk;

  if (move) {
    // A move never replaces a file, whether it renames or copies.
    if (env_->Exists(*dst_host)) return kCopyRenameFailed;
    char a = DosPaths::DriveOf(src);
    char b = DosPaths::DriveOf(dst);
    // One drive: the same letter, or (without letters) whatever the host
    // says; a rename across file systems fails with EXDEV and is copied.
    if (a == b) {
      Status r = env_->Rename(*src_host, *dst_host);
      if (r.ok()) return kCopyOk;
      if (!IsCrossDevice(r)) return kCopyRenameFailed;
    }
  }

  uint64_t free_bytes = 0;
  if (FreeSpaceOf(env_, *dst_host, &free_bytes) && si.size > free_bytes) return kCopyNoSpace;

  int rc = CopyData(*src_host, *dst_host, move);
  if (rc != kCopyOk) return rc;
  if (move && !env_->Delete(*src_host).ok()) return kCopyDeleteFailed;
  if (keep_date && !env_->SetMTime(*dst_host, si.mtime).ok()) return kCopyDateFailed;
  return kCopyOk;
}

int FileCopy::CopyData(const std::string& src, const std::string& dst, bool exclusive) {
  std::unique_ptr<RandomFile> in;
  if (!env_->Open(src, OpenMode::kRead, &in).ok()) return kCopyNoSource;

  std::unique_ptr<RandomFile> out;
  // The destination is never the source here: Transfer checked identity.
  OpenMode mode = exclusive ? OpenMode::kCreateExclusive : OpenMode::kCreateTruncate;
  // An empty file made to hold the name is written as it is: truncating it
  // would gain nothing, and some file systems write a file truncated on
  // open out to disk when it is closed, a sync the batch's sync makes.
  FileInfo there;
  if (!exclusive && env_->Stat(dst, &there).ok() && there.is_regular && there.size == 0) {
    mode = OpenMode::kReadWrite;
  }
  Status opened = env_->Open(dst, mode, &out);
  if (exclusive && opened.IsExists()) return kCopyRenameFailed;
  if (!opened.ok()) return kCopyNoDest;

  int rc = kCopyOk;
  uint64_t off = 0;
  for (;;) {
    if (!in->Read(off, buffer_size_, &buffer_).ok()) {
      rc = kCopyNoSource;
      break;
    }
    if (buffer_.empty()) break;
    if (!out->Write(off, buffer_).ok()) {
      rc = kCopyNoDest;
      break;
    }
    off += buffer_.size();
  }
  if (rc == kCopyOk && verify_ && !out->Sync().ok()) rc = kCopyNoDest;
  Status closed = out->Close();
  if (rc == kCopyOk && !closed.ok()) rc = kCopyNoDest;
  out.reset();
  in.reset();
  buffer_.clear();
  if (rc != kCopyOk) env_->Delete(dst);  // no partial file stays behind
  return rc;
}

int CopyFile(Env* env, const DosPaths& paths, std::string_view src, std::string_view dst,
             bool move, bool keep_date, bool verify) {
  int alloc_error = 0;
  FileCopy copier(env, &paths, 16384, verify, &alloc_error);
  if (alloc_error != 0) return alloc_error;
  return copier.Transfer(src, dst, move, keep_date);
}

// ------------------------------------------------------------------ Drives

Drives::Drives(Env* env, const DosPaths* paths, std::string_view cdrom_letters,
               int64_t min_free_k)
    : env_(env), paths_(paths), min_free_k_(min_free_k) {
  for (int i = 2; i < 26; ++i) {
    char letter = static_cast<char>('A' + i);
    if (cdrom_letters.find(letter) != std::string_view::npos) {
      entries_[i].cdrom = true;
      continue;
    }
    Query(i);
    if (entries_[i].free_k() != 0) ++count_;
  }
}

int Drives::Index(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

void Drives::Query(int index) {
  Entry& e = entries_[index];
  if (e.cdrom) return;  // never queried
  char letter = static_cast<char>('A' + index);
  std::string root = paths_->DriveRoot(letter);
  if (root.empty()) return;  // not mapped: nothing on it
  if (env_->IsReadOnlyMount(root)) {
    e = Entry{};
    e.cdrom = true;
    return;
  }
  DriveSpace space;
  if (SpaceOfDrive(*paths_, letter, &space).ok()) {
    e.free_bytes = space.free_bytes;
    e.total_bytes = space.total_bytes;
  }
}

namespace {

bool MoreThan(uint64_t free_k, int64_t min_k) {
  if (min_k < 0) return true;
  return free_k > static_cast<uint64_t>(min_k);
}

}  // namespace

bool Drives::HasRoom(char letter) {
  int i = Index(letter);
  if (i < 0) return false;
  Query(i);
  const Entry& e = entries_[i];
  return !e.cdrom && MoreThan(e.free_k(), min_free_k_);
}

bool Drives::HasRoom(std::string_view dos_path) {
  char letter = DosPaths::DriveOf(dos_path);
  if (letter != 0) return HasRoom(letter);
  if (IsCdromPath(*paths_, dos_path, "")) return false;
  DriveSpace space;
  if (!SpaceOfDosPath(*paths_, dos_path, &space).ok()) return false;
  return MoreThan(space.free_bytes / 1000, min_free_k_);
}

bool Drives::IsCdrom(char letter) const {
  int i = Index(letter);
  return i >= 0 && entries_[i].cdrom;
}

bool Drives::IsCdrom(std::string_view dos_path) const {
  char letter = DosPaths::DriveOf(dos_path);
  if (letter != 0) return IsCdrom(letter);
  return IsCdromPath(*paths_, dos_path, "");
}

const Drives::Entry& Drives::entry(char letter) const {
  static const Entry kNone{};
  int i = Index(letter);
  return i < 0 ? kNone : entries_[i];
}

}  // namespace kv
