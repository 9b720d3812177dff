/*
 * Opens record files for update without truncating and appends single records at whole-record
 * positions, cutting back a write that fails.
 */
#include "records/record_file.h"

namespace kv {

Status OpenForUpdate(Env* env, const std::string& path, std::unique_ptr<RandomFile>* f) {
  Status s = env->Open(path, OpenMode::kReadWrite, f);
  if (!s.IsNotFound()) return s;
  s = env->Open(path, OpenMode::kCreateExclusive, f);
  // If the file appeared between the two opens, it is opened as it is.
  if (s.IsExists()) s = env->Open(path, OpenMode::kReadWrite, f);
  return s;
}

Status AppendWholeRecord(Env* env, const std::string& path, std::string_view rec,
                         uint64_t* index, bool sync) {
  std::unique_ptr<RandomFile> f;
  Status s = OpenForUpdate(env, path, &f);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = f->Size(&size);
  if (!s.ok()) return s;
  // With 902-byte records a 2000-byte file gives n = 2, so the record goes at 1804, over the
  // 196-byte tail.
  const uint64_t n = size / rec.size();
  s = f->Write(n * rec.size(), rec);
  if (s.ok() && sync) s = f->Sync();
  // A record that did not fit (a full disk) leaves no torn tail behind.
  if (!s.ok()) f->Truncate(n * rec.size());
  Status c = f->Close();
  if (s.ok()) s = c;
  if (s.ok() && index != nullptr) *index = n;
  return s;
}

}  // namespace kv
