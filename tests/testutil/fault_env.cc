#include "testutil/fault_env.h"

#include <cerrno>

namespace kv {
namespace {

// The setting p names path: the same path, or p ends in '/' and path is
// that directory or lies below it.
bool Names(const std::string& p, const std::string& path) {
  if (p == path) return true;
  if (p.empty() || p.back() != '/') return false;
  if (path.compare(0, p.size(), p) == 0) return true;
  return path.size() + 1 == p.size() && p.compare(0, path.size(), path) == 0;
}

bool Covers(const std::set<std::string>& set, const std::string& path) {
  if (set.count(path) != 0) return true;
  for (const std::string& p : set) {
    if (Names(p, path)) return true;
  }
  return false;
}

}  // namespace

// Forwards to the real file, charging writes to the Env's budget.
class FaultEnv::FaultFile final : public RandomFile {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<RandomFile> base)
      : env_(env), path_(std::move(path)), base_(std::move(base)) {}

  Status Read(uint64_t off, size_t n, std::string* out) override { return base_->Read(off, n, out); }
  Status Write(uint64_t off, std::string_view data) override {
    uint64_t fit = env_->Allow(data.size());
    Status s = base_->Write(off, data.substr(0, fit));
    if (s.ok() && fit < data.size()) return NoSpace();
    return s;
  }
  Status Append(std::string_view data) override {
    uint64_t fit = env_->Allow(data.size());
    Status s = base_->Append(data.substr(0, fit));
    if (s.ok() && fit < data.size()) return NoSpace();
    return s;
  }
  Status Size(uint64_t* size) override { return base_->Size(size); }
  Status Truncate(uint64_t size) override { return base_->Truncate(size); }
  Status Sync() override { return base_->Sync(); }
  Status Close() override { return base_->Close(); }

 private:
  Status NoSpace() {
    ++env_->injected_;
    return Status::NoSpace(path_, ENOSPC);
  }
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<RandomFile> base_;
};

void FaultEnv::ClearFaults() {
  has_budget_ = false;
  fail_open_.clear();
  fail_rename_.clear();
  fail_delete_.clear();
  read_only_.clear();
  free_.clear();
}

uint64_t FaultEnv::Allow(uint64_t n) {
  uint64_t fit = n;
  if (has_budget_) {
    fit = n < budget_ ? n : budget_;
    budget_ -= fit;
  }
  written_ += fit;
  return fit;
}

Status FaultEnv::Injected(const std::string& what) {
  ++injected_;
  return Status::IOError(what, EACCES);
}

Status FaultEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<RandomFile>* file) {
  if (Covers(fail_open_, path)) return Injected(path);
  std::unique_ptr<RandomFile> base;
  Status s = target()->Open(path, mode, &base);
  if (!s.ok()) return s;
  *file = std::make_unique<FaultFile>(this, path, std::move(base));
  return Status::OK();
}

Status FaultEnv::Delete(const std::string& path) {
  if (Covers(fail_delete_, path)) return Injected(path);
  return target()->Delete(path);
}

Status FaultEnv::RemoveDir(const std::string& path) {
  if (Covers(fail_delete_, path)) return Injected(path);
  return target()->RemoveDir(path);
}

Status FaultEnv::Rename(const std::string& from, const std::string& to) {
  if (Covers(fail_rename_, from) || Covers(fail_rename_, to)) return Injected(from + " -> " + to);
  return target()->Rename(from, to);
}

Status FaultEnv::RenameReplace(const std::string& from, const std::string& to) {
  if (Covers(fail_rename_, from) || Covers(fail_rename_, to)) return Injected(from + " -> " + to);
  return target()->RenameReplace(from, to);
}

Status FaultEnv::FreeSpace(const std::string& path, uint64_t* bytes) {
  const std::string* best = nullptr;
  for (const auto& [p, b] : free_) {
    if (Names(p, path) && (best == nullptr || p.size() > best->size())) {
      best = &p;
      *bytes = b;
    }
  }
  if (best != nullptr) return Status::OK();
  return target()->FreeSpace(path, bytes);
}

bool FaultEnv::IsReadOnlyMount(const std::string& path) {
  return Covers(read_only_, path) || target()->IsReadOnlyMount(path);
}

int64_t FaultEnv::NowMicros() { return fixed_clock_ ? now_ : target()->NowMicros(); }

void FaultEnv::SleepMillis(int ms) {
  if (fixed_clock_) {
    if (ms > 0) now_ += int64_t{ms} * 1000;
    return;
  }
  target()->SleepMillis(ms);
}

}  // namespace kv
