/*
 * Wraps a real Env and puts each guarded call through Enter, which counts the call, runs
 * before-hooks, applies the crash stop and then the first matching fault. Only when Enter lets the
 * call through does it reach the target Env, and only then does Leave run the after-hooks. Files
 * opened here are wrapped in FaultFile, which charges every write to the shared byte budget and
 * crash counter. Watchers are wrapped so LoseDirChanges can inject a kLost change. RunChild hands
 * a command to the ChildDouble when it decides the program, and to the target otherwise.
 */
#include "testutil/fault_env.h"

#include <algorithm>
#include <cerrno>

namespace kv {
namespace {

// The setting p names path: every path when p is empty, the same path, or
// p ends in '/' and path is that directory or lies below it.
bool Names(const std::string& p, const std::string& path) {
  // An empty setting matches every path; a setting without a trailing '/' matches only the
  // identical path.
  if (p.empty() || p == path) return true;
  if (p.back() != '/') return false;
  // Plain prefix test: "/a/" covers "/a/b/c".
  if (path.compare(0, p.size(), p) == 0) return true;
  // The directory itself: setting "/a/" and path "/a" give sizes 2 + 1 == 3, and "/a/" begins with
  // "/a", so it matches.
  return path.size() + 1 == p.size() && p.compare(0, path.size(), path) == 0;
}

bool Covers(const std::set<std::string>& set, const std::string& path) {
  // Exact hit first; otherwise every setting is tried as a directory or wildcard.
  if (set.count(path) != 0) return true;
  for (const std::string& p : set) {
    if (Names(p, path)) return true;
  }
  return false;
}

// Shared empty target for the path or destination of calls that have none. Call holds references,
// so this must outlive every Call built from it.
const std::string kNoPath;

}  // namespace

// Forwards to the real file, charging writes to the Env's budget.
class FaultEnv::FaultFile final : public RandomFile {
 public:
  FaultFile(FaultEnv* env, std::string path, std::unique_ptr<RandomFile> base)
      : env_(env), path_(std::move(path)), base_(std::move(base)) {}

  // Reads are never counted, stopped or budgeted.
  Status Read(uint64_t off, size_t n, std::string* out) override {
    return base_->Read(off, n, out);
  }
  Status Write(uint64_t off, std::string_view data) override {
    // The crash stop is checked before the budget, so a refused write neither stores nor charges
    // anything.
    if (env_->StopsWrite(path_)) return Stopped();
    // With 30 bytes of budget left, a 50-byte write stores 30 and returns NoSpace; any later write
    // stores 0 and fails the same way.
    uint64_t fit = env_->Allow(data.size());
    Status s = base_->Write(off, data.substr(0, fit));
    // A failure from the real file is returned as it is, in preference to NoSpace.
    if (s.ok() && fit < data.size()) return NoSpace();
    return s;
  }
  Status Append(std::string_view data) override {
    if (env_->StopsWrite(path_)) return Stopped();
    uint64_t fit = env_->Allow(data.size());
    Status s = base_->Append(data.substr(0, fit));
    if (s.ok() && fit < data.size()) return NoSpace();
    return s;
  }
  Status Size(uint64_t* size) override { return base_->Size(size); }
  Status Truncate(uint64_t size) override {
    if (env_->StopsWrite(path_)) return Stopped();
    return base_->Truncate(size);
  }
  Status Sync() override {
    if (env_->StopsWrite(path_)) return Stopped();
    // Counted as a write, but forwarded only when real syncs are on.
    return env_->real_syncs() ? base_->Sync() : Status::OK();
  }
  Status Close() override {
    // The real close happens first, so a fault set for kClose is reported for a file that is
    // closed anyway. Enter also runs the kClose before-hooks only after the close.
    Status s = base_->Close();
    Status fault;
    if (env_->Enter({Op::kClose, path_, kNoPath, OpenMode::kRead}, &fault)) return fault;
    env_->Leave({Op::kClose, path_, kNoPath, OpenMode::kRead});
    return s;
  }

 private:
  // StopsWrite has already counted this refusal in injected_.
  Status Stopped() { return Status::IOError(path_ + ": stopped", EIO); }
  Status NoSpace() {
    // Running out of budget counts as an injected failure.
    ++env_->injected_;
    return Status::NoSpace(path_, ENOSPC);
  }
  FaultEnv* env_;
  std::string path_;
  std::unique_ptr<RandomFile> base_;
};

// times of -1 never reaches 0, because Enter decrements only positive counts, so the fault stays
// for good.
void FaultEnv::Fail(Op op, const std::string& path, int error, int times) {
  faults_.push_back({op, path, kAnyMode, error, times});
}

void FaultEnv::FailOpen(const std::string& path, Modes modes, int times) {
  faults_.push_back({Op::kOpen, path, modes, EACCES, times});
}

void FaultEnv::FailRename(const std::string& path) {
  // Concerns matches renames by source or destination, so one setting per kind covers both sides.
  Fail(Op::kRename, path);
  Fail(Op::kRenameReplace, path);
}

void FaultEnv::FailDelete(const std::string& path) {
  Fail(Op::kDelete, path);
  Fail(Op::kRemoveDir, path);
}

// Only faults, hooks, budget, read-only and free-space settings and listing order are reset. The
// clock, counters, crash stop, watcher settings and child answers stay.
void FaultEnv::ClearFaults() {
  has_budget_ = false;
  faults_.clear();
  hooks_.clear();
  read_only_.clear();
  free_.clear();
  reverse_listings_ = false;
}

void FaultEnv::Before(Op op, const std::string& path, Action action, int times) {
  hooks_.push_back({op, path, kAnyMode, std::move(action), times, false});
}

void FaultEnv::After(Op op, const std::string& path, Action action, int times) {
  hooks_.push_back({op, path, kAnyMode, std::move(action), times, true});
}

void FaultEnv::BeforeOpen(const std::string& path, Modes modes, Action action, int times) {
  hooks_.push_back({Op::kOpen, path, modes, std::move(action), times, false});
}

namespace {

// A fault or hook set for (op, path, modes) concerns the call.
bool Concerns(FaultEnv::Op op, const std::string& path, FaultEnv::Modes modes,
              const FaultEnv::Call& call) {
  if (op != call.op) return false;
  // Only opens are filtered by mode; the kRead placeholder mode of other calls is never examined.
  if (op == FaultEnv::Op::kOpen && (modes & FaultEnv::Mode(call.mode)) == 0) return false;
  if (Names(path, call.path)) return true;
  // For renames the destination matches as well as the source.
  return (op == FaultEnv::Op::kRename || op == FaultEnv::Op::kRenameReplace) &&
         Names(path, call.to);
}

}  // namespace

void FaultEnv::RunHooks(const Call& call, bool after) {
  // Hooks do not nest: calls made by an action skip hooks, but Enter still counts them and can
  // still fail them.
  if (in_hook_) return;
  // Taken out first: an action may set hooks of its own.
  std::vector<Action> due;
  // Copies of the actions are collected, so a push_back into hooks_ made by an action cannot
  // invalidate this loop.
  for (Hook& h : hooks_) {
    if (h.after != after || h.times == 0 || !Concerns(h.op, h.path, h.modes, call)) continue;
    // Every matching hook runs, in the order it was set, unlike faults, where only the first match
    // applies.
    if (h.times > 0) --h.times;
    due.push_back(h.action);
  }
  in_hook_ = true;
  for (const Action& a : due) a(call);
  in_hook_ = false;
}

bool FaultEnv::IsWrite(const Call& call) {
  switch (call.op) {
    case Op::kOpen:
      // A kReadWrite open is not counted as a write; only modes that create, truncate or append
      // are.
      return call.mode == OpenMode::kCreateTruncate || call.mode == OpenMode::kCreateExclusive ||
             call.mode == OpenMode::kAppend;
    case Op::kDelete:
    case Op::kCreateDir:
    case Op::kRemoveDir:
    case Op::kRename:
    case Op::kRenameReplace:
    case Op::kChmod:
    case Op::kSetMTime:
      return true;
    default:
      return false;
  }
}

bool FaultEnv::StopsWrite(const std::string& path) {
  for (const std::string& p : uncounted_) {
    // Writes below an uncounted prefix return before writes_ is touched, so they neither move the
    // crash point nor get stopped.
    if (path.compare(0, p.size(), p) == 0) return false;
  }
  ++writes_;
  // stop_at_ of 0 disables the stop. With 7, writes 1 to 6 pass, and the 7th and every later one
  // is refused and counted as injected.
  if (stop_at_ == 0 || writes_ < stop_at_) return false;
  ++injected_;
  return true;
}

bool FaultEnv::Enter(const Call& call, Status* fault) {
  // Counted before anything can fail it, so calls() includes refused calls.
  ++calls_[static_cast<size_t>(call.op)];
  RunHooks(call, false);
  // Before-hooks have already run even when the stop or a fault then refuses the call.
  if (IsWrite(call) && StopsWrite(call.path)) {
    *fault = Status::IOError(call.path + ": stopped", EIO);
    return true;
  }
  // The first matching fault in the order set answers the call. After-hooks do not run for a
  // refused call, since Leave is skipped.
  for (Fault& f : faults_) {
    if (f.times == 0 || !Concerns(f.op, f.path, f.modes, call)) continue;
    if (f.times > 0) --f.times;
    ++injected_;
    std::string what = call.path;
    if (!call.to.empty()) what += " -> " + call.to;
    *fault = Status::IOError(what + ": injected", f.error);
    return true;
  }
  return false;
}

template <class Real>
Status FaultEnv::Guarded(Op op, const std::string& path, const std::string& to, Real real) {
  // Non-open calls carry kRead only as a filler, because Concerns checks the mode only for kOpen.
  const Call call{op, path, to, OpenMode::kRead};
  Status s;
  if (Enter(call, &s)) return s;
  s = real();
  // After-hooks run whether the real call succeeded or not.
  Leave(call);
  return s;
}

uint64_t FaultEnv::Allow(uint64_t n) {
  uint64_t fit = n;
  if (has_budget_) {
    // Clamps to what is left: budget 30 and n 50 give fit 30 and a budget of 0.
    fit = n < budget_ ? n : budget_;
    budget_ -= fit;
  }
  // Only bytes that actually fit are added to bytes_written.
  written_ += fit;
  return fit;
}

Status FaultEnv::Open(const std::string& path, OpenMode mode, std::unique_ptr<RandomFile>* file) {
  const Call call{Op::kOpen, path, kNoPath, mode};
  Status s;
  if (Enter(call, &s)) return s;
  std::unique_ptr<RandomFile> base;
  s = target()->Open(path, mode, &base);
  // Only a successful open is wrapped; on failure *file is left untouched.
  if (s.ok()) *file = std::make_unique<FaultFile>(this, path, std::move(base));
  Leave(call);
  return s;
}

Status FaultEnv::Stat(const std::string& path, FileInfo* info) {
  return Guarded(Op::kStat, path, kNoPath, [&] { return target()->Stat(path, info); });
}

Status FaultEnv::ListDir(const std::string& dir, std::vector<FileInfo>* entries) {
  return Guarded(Op::kListDir, dir, kNoPath, [&] { return target()->ListDir(dir, entries); });
}

Status FaultEnv::ListNames(const std::string& dir, std::vector<std::string>* names) {
  return Guarded(Op::kListNames, dir, kNoPath, [&] {
    Status s = target()->ListNames(dir, names);
    if (reverse_listings_) std::reverse(names->begin(), names->end());
    return s;
  });
}

Status FaultEnv::Delete(const std::string& path) {
  return Guarded(Op::kDelete, path, kNoPath, [&] { return target()->Delete(path); });
}

Status FaultEnv::CreateDir(const std::string& path) {
  return Guarded(Op::kCreateDir, path, kNoPath, [&] { return target()->CreateDir(path); });
}

Status FaultEnv::RemoveDir(const std::string& path) {
  return Guarded(Op::kRemoveDir, path, kNoPath, [&] { return target()->RemoveDir(path); });
}

Status FaultEnv::Rename(const std::string& from, const std::string& to) {
  return Guarded(Op::kRename, from, to, [&] { return target()->Rename(from, to); });
}

Status FaultEnv::RenameReplace(const std::string& from, const std::string& to) {
  return Guarded(Op::kRenameReplace, from, to, [&] { return target()->RenameReplace(from, to); });
}

Status FaultEnv::Chmod(const std::string& path, uint32_t mode) {
  return Guarded(Op::kChmod, path, kNoPath, [&] { return target()->Chmod(path, mode); });
}

Status FaultEnv::SetMTime(const std::string& path, int64_t mtime) {
  return Guarded(Op::kSetMTime, path, kNoPath, [&] { return target()->SetMTime(path, mtime); });
}

Status FaultEnv::FreeSpace(const std::string& path, uint64_t* bytes) {
  return Guarded(Op::kFreeSpace, path, kNoPath, [&] {
    const std::string* best = nullptr;
    // Longest matching setting wins: with "/" and "/data/" both set, "/data/x" takes the "/data/"
    // value. *bytes is written only when a better match is found.
    for (const auto& [p, b] : free_) {
      if (Names(p, path) && (best == nullptr || p.size() > best->size())) {
        best = &p;
        *bytes = b;
      }
    }
    if (best != nullptr) return Status::OK();
    // With no setting that matches, the real free space is reported.
    return target()->FreeSpace(path, bytes);
  });
}

bool FaultEnv::IsReadOnlyMount(const std::string& path) {
  // Not counted, hooked or faulted: a read-only setting or the real mount answers.
  return Covers(read_only_, path) || target()->IsReadOnlyMount(path);
}

int64_t FaultEnv::NowMicros() { return fixed_clock_ ? now_ : target()->NowMicros(); }

void FaultEnv::SleepMillis(int ms) {
  if (fixed_clock_) {
    // A fixed clock never sleeps. 250 ms advance it by 250000 µs, and zero or negative ms leave it
    // unchanged.
    if (ms > 0) now_ += int64_t{ms} * 1000;
    return;
  }
  target()->SleepMillis(ms);
}

Status FaultEnv::GetCurrentDir(std::string* dir) {
  return Guarded(Op::kGetCurrentDir, kNoPath, kNoPath,
                 [&] { return target()->GetCurrentDir(dir); });
}

Status FaultEnv::SetCurrentDir(const std::string& dir) {
  return Guarded(Op::kSetCurrentDir, dir, kNoPath, [&] { return target()->SetCurrentDir(dir); });
}

class FaultEnv::FaultWatcher : public DirWatcher {
 public:
  FaultWatcher(FaultEnv* env, std::unique_ptr<DirWatcher> inner)
      : env_(env), inner_(std::move(inner)), seen_(env->lost_generation_) {}
  Status Watch(const std::string& dir, int* watch) override { return inner_->Watch(dir, watch); }
  void Unwatch(int watch) override { inner_->Unwatch(watch); }
  Status Poll(std::vector<DirChange>* changes) override {
    Status s = inner_->Poll(changes);
    if (s.ok() && seen_ != env_->lost_generation_) {
      seen_ = env_->lost_generation_;
      // Put in front of the real changes, with watch id -1. Several LoseDirChanges between two
      // polls give a single kLost.
      changes->insert(changes->begin(), DirChange{DirChange::Kind::kLost, -1, {}});
    }
    return s;
  }

 private:
  FaultEnv* env_;
  std::unique_ptr<DirWatcher> inner_;
  int seen_;
};

Status FaultEnv::NewDirWatcher(std::unique_ptr<DirWatcher>* watcher) {
  // Refused with ENOSYS before the target is asked.
  if (no_watcher_) return Status::IOError("no directory watcher", ENOSYS);
  std::unique_ptr<DirWatcher> inner;
  Status s = target()->NewDirWatcher(&inner);
  if (!s.ok()) return s;
  *watcher = std::make_unique<FaultWatcher>(this, std::move(inner));
  return Status::OK();
}

Status FaultEnv::SyncFileSystem(const std::string& path) {
  // Counted even when the stop refuses it. It does not go through Enter, so it has no hooks or
  // faults.
  ++fs_syncs_;
  if (StopsWrite(path)) return Status::IOError(path + ": stopped", EIO);
  return real_syncs_ ? target()->SyncFileSystem(path) : Status::OK();
}

Status FaultEnv::RealPath(const std::string& path, std::string* resolved) {
  return Guarded(Op::kRealPath, path, kNoPath, [&] { return target()->RealPath(path, resolved); });
}

bool FaultEnv::IsExecutable(const std::string& path) {
  ++calls_[static_cast<size_t>(Op::kIsExecutable)];
  // Only counted; the double answers for programs it decides, and the target answers for all the
  // others.
  if (children_.Decides(path)) return children_.IsExecutable(path);
  return target()->IsExecutable(path);
}

int FaultEnv::RunChild(const ChildCommand& cmd, std::string* why) {
  const Call call{Op::kRunChild, cmd.program, kNoPath, OpenMode::kRead};
  ++calls_[static_cast<size_t>(Op::kRunChild)];
  // Before-hooks and the crash stop apply, but no set fault is checked for RunChild.
  RunHooks(call, false);
  if (StopsWrite(cmd.program)) {
    if (why != nullptr) *why = "stopped";
    return EIO;
  }
  // Recorded after the stop check, so a refused run leaves no command line. A run that goes to the
  // real program is recorded too.
  children_.Record(cmd);
  int rc = children_.Decides(cmd.program) ? children_.Run(cmd, why) : target()->RunChild(cmd, why);
  Leave(call);
  return rc;
}

}  // namespace kv
