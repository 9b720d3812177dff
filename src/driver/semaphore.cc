#include "driver/semaphore.h"

#include <cerrno>
#include <cstring>

#include "platform/dos_paths.h"
#include "platform/env.h"
#include "platform/file_lock.h"

namespace kv {

namespace {

// The semaphore's host path; an existing file is found without regard to
// case, as DOS would.
std::string SemaphorePath(Env* env, const std::string& dir) {
  DosPaths paths(env);
  std::string spelled = (dir.empty() ? std::string(".") : dir) + "/" + Semaphore::kFileName;
  if (auto host = paths.ToHost(spelled)) return *host;
  return spelled;
}

constexpr size_t kReadLimit = 4096;

// A file of this host naming a process that no longer exists.
bool IsDeadRunOfThisHost(const std::string& content) {
  std::string host;
  long pid = 0;
  size_t sp = content.find(' ');
  if (sp == std::string::npos) return false;
  host = content.substr(0, sp);
  std::string rest = content.substr(sp + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  if (rest.empty() || rest.size() > 10) return false;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (host != HostName() || pid <= 0) return false;
  return ProcessIsGone(pid);
}

// A file that no live run of ours owns. An empty one (nobody holds it
// locked when this is asked) is one whose writer is gone before it could
// name itself: a run that just made it holds the lock before it writes.
bool IsAbandoned(const std::string& content) {
  return content.empty() || IsDeadRunOfThisHost(content);
}

}  // namespace

std::string SemaphoreOwnerText() {
  return HostName() + " " + std::to_string(CurrentProcessId()) + "\n";
}

Semaphore::Result Semaphore::Take(Env* env, const std::string& dir,
                                  std::unique_ptr<Semaphore>* held, std::string* detail) {
  const std::string path = SemaphorePath(env, dir);
  // A file that does not name its run (a full disk) would keep every later
  // run out: it goes while still locked.
  auto unwritable = [&] {
    if (detail) *detail = std::string("cannot write: ") + std::strerror(errno);
    env->Delete(path);
    return Result::kError;
  };
  // A few rounds cover a file that disappears between two steps.
  for (int round = 0; round < 5; ++round) {
    std::unique_ptr<LockedFile> file;
    Status s = LockedFile::CreateNew(path, 0644, &file);
    if (s.ok()) {
      // Someone else locked the new file first: it is theirs now.
      if (!file->TryLock(LockedFile::Lock::kExclusive)) return Result::kBusy;
      if (!file->Rewrite(SemaphoreOwnerText())) return unwritable();
      held->reset(new Semaphore(env, std::move(file), path));
      return Result::kTaken;
    }
    if (!s.IsExists()) {
      if (detail) *detail = std::strerror(s.sys_errno());
      return Result::kError;
    }
    s = LockedFile::OpenExisting(path, /*writable=*/true, &file);
    if (!s.ok()) {
      if (s.IsNotFound()) continue;  // released meanwhile
      return Result::kBusy;
    }
    if (!file->TryLock(LockedFile::Lock::kExclusive)) return Result::kBusy;  // a live run holds it
    if (!file->IsStillAt(path)) continue;  // released and perhaps created anew
    std::string old = file->ReadHead(kReadLimit);
    if (!IsAbandoned(old)) return Result::kBusy;
    if (!file->Rewrite(SemaphoreOwnerText())) return unwritable();
    if (detail) {
      while (!old.empty() && (old.back() == '\n' || old.back() == '\r')) old.pop_back();
      *detail = old.empty() ? std::string("an empty file") : old;
    }
    held->reset(new Semaphore(env, std::move(file), path));
    return Result::kTakenOver;
  }
  return Result::kBusy;
}

Semaphore::Semaphore(Env* env, std::unique_ptr<LockedFile> file, std::string path)
    : env_(env), file_(std::move(file)), path_(std::move(path)) {}

Semaphore::~Semaphore() { Release(); }

bool Semaphore::Release() {
  if (!file_) return true;
  // Deleted while still locked, so nobody takes over a file about to go.
  bool ok = env_->Delete(path_).ok();
  file_.reset();
  return ok;
}

bool SemaphoreActive(Env* env, const std::string& dir) {
  const std::string path = SemaphorePath(env, dir);
  std::unique_ptr<LockedFile> file;
  Status s = LockedFile::OpenExisting(path, /*writable=*/false, &file);
  if (!s.ok()) return !s.IsNotFound();
  bool active = true;
  if (file->TryLock(LockedFile::Lock::kShared)) {
    active = !IsAbandoned(file->ReadHead(kReadLimit));
  }
  return active;
}

}  // namespace kv
