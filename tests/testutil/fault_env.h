// FaultEnv: the Env double for tests of every subsystem. It forwards to a
// real Env and, when told to, fixes the clock, runs out of disk space,
// fails chosen calls on chosen paths, runs a test's code right before or
// after a call (another program's file appears, a file vanishes), counts
// the calls of each kind, and stands in for child programs.
//
// Paths are host paths compared as given (use the path DosPaths returns);
// a path ending in '/' stands for everything below that directory, and
// kAnyPath for every call, with a path or without one.
//
//   FaultEnv env;                          // wraps Env::Default()
//   env.SetNowSeconds(821731530);          // the clock stands still ...
//   env.AdvanceMicros(1500000);            // ... until moved (or SleepMillis)
//   env.SetWriteBudget(100);               // the 101st byte written fails NoSpace
//   env.FailOpen(dir + "/A.ZIP");          // Open fails (unreadable / cannot create)
//   env.FailOpen(p, FaultEnv::Mode(OpenMode::kReadWrite), 2);  // locked twice
//   env.FailRename(dir + "/A.ZIP");        // as source or destination
//   env.Fail(FaultEnv::Op::kRename, FaultEnv::kAnyPath, EXDEV);  // another file system
//   env.Fail(FaultEnv::Op::kGetCurrentDir);  // no current directory
//   env.BeforeOpen(p, FaultEnv::Mode(OpenMode::kCreateExclusive),
//                  [](const FaultEnv::Call& c) { /* another writer was first */ }, 1);
//   env.calls(FaultEnv::Op::kListNames);   // directory listings so far
//   env.children().Exit("PKZIP", 0, ...);  // see testutil/child_double.h
//   env.StopAtWrite(7);                    // a crash just before the 7th write
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testutil/child_double.h"

namespace kv {

// The bit of one open mode in a set of modes.
constexpr unsigned OpenModeBit(OpenMode m) { return 1u << static_cast<unsigned>(m); }

class FaultEnv : public EnvWrapper {
 public:
  // The calls counted, failed and hooked by kind. kClose is the Close of a
  // file opened through this Env (by the path it was opened by); its hooks
  // and faults come once the file is closed. kIsExecutable is only counted,
  // kRunChild counted and hooked (the child double answers it).
  enum class Op {
    kOpen, kClose, kStat, kListDir, kListNames, kDelete, kCreateDir, kRemoveDir,
    kRename, kRenameReplace, kChmod, kSetMTime, kFreeSpace, kGetCurrentDir,
    kSetCurrentDir, kRealPath, kIsExecutable, kRunChild,
  };
  static constexpr size_t kOpCount = static_cast<size_t>(Op::kRunChild) + 1;
  static inline const std::string kAnyPath;

  // A call as a hook sees it: `to` is the destination of a rename, `mode`
  // the mode of an open.
  struct Call {
    Op op;
    const std::string& path;
    const std::string& to;
    OpenMode mode;
  };
  using Action = std::function<void(const Call&)>;

  // Sets of open modes, for faults and hooks that concern some opens only.
  using Modes = unsigned;
  static constexpr Modes Mode(OpenMode m) { return OpenModeBit(m); }
  static constexpr Modes kAnyMode =
      OpenModeBit(OpenMode::kRead) | OpenModeBit(OpenMode::kReadWrite) |
      OpenModeBit(OpenMode::kCreateTruncate) | OpenModeBit(OpenMode::kCreateExclusive) |
      OpenModeBit(OpenMode::kAppend);
  static constexpr Modes kWriteModes = kAnyMode & ~OpenModeBit(OpenMode::kRead);

  explicit FaultEnv(Env* target = Env::Default()) : EnvWrapper(target) {}

  // Clock. Once set, the clock stands still; SleepMillis advances it
  // instead of sleeping.
  void SetNowMicros(int64_t micros) { now_ = micros; fixed_clock_ = true; }
  void SetNowSeconds(int64_t seconds) { SetNowMicros(seconds * 1000000); }
  void AdvanceMicros(int64_t micros) { now_ += micros; }
  void UseRealClock() { fixed_clock_ = false; }

  // Disk space. Writes through every file opened by this Env share one
  // budget of bytes, counted from this call; the write that would exceed
  // it stores what fits and fails with NoSpace (as a full disk does).
  void SetWriteBudget(uint64_t bytes) { budget_ = bytes; has_budget_ = true; }
  void ClearWriteBudget() { has_budget_ = false; }
  // Bytes written through this Env's files so far.
  uint64_t bytes_written() const { return written_; }

  // The next `times` calls of op on path (every one for -1) fail with
  // IOError(error) and never reach the real Env. A rename fails when path
  // is its source or its destination; a close fails after closing.
  void Fail(Op op, const std::string& path = kAnyPath, int error = EACCES,
            int times = -1);
  // Open of the path in one of modes fails.
  void FailOpen(const std::string& path, Modes modes = kAnyMode, int times = -1);
  // Rename and RenameReplace fail when the path is the source or the
  // destination.
  void FailRename(const std::string& path);
  // Delete and RemoveDir of the path fail.
  void FailDelete(const std::string& path);
  // FreeSpace answers bytes for the path (or below it, with a trailing
  // '/'); the longest matching setting wins. "/" covers every absolute path.
  void SetFreeSpace(const std::string& path, uint64_t bytes) { free_[path] = bytes; }
  // IsReadOnlyMount answers true for the path (or below it).
  void SetReadOnlyMount(const std::string& path) { read_only_.insert(path); }
  // ListNames hands its names out last to first: code that needs an order
  // must not take the listing's.
  void ReverseListings(bool on = true) { reverse_listings_ = on; }
  // Directory watchers: none at all (callers then look at the directories
  // themselves), or the next poll of every watcher made here reports that
  // changes were lost.
  void NoDirWatcher(bool on = true) { no_watcher_ = on; }
  void LoseDirChanges() { ++lost_generation_; }
  // Drops every fault and hook (the clock and the counters stay).
  void ClearFaults();

  // Runs action right before (or right after) the next `times` calls of op
  // on path (every one for -1). Calls an action makes through this Env
  // run no hooks.
  void Before(Op op, const std::string& path, Action action, int times = -1);
  void After(Op op, const std::string& path, Action action, int times = -1);
  // The same for opens in one of modes.
  void BeforeOpen(const std::string& path, Modes modes, Action action, int times = -1);

  // Calls of op made through this Env (whether they failed or not).
  int calls(Op op) const { return calls_[static_cast<size_t>(op)]; }
  void ResetCalls() { calls_.fill(0); }
  // Calls that failed because of a fault set here.
  int injected_failures() const { return injected_; }

  // A crash, deterministically: the nth write through this Env (counted
  // from 1) and every later one fail with IOError (EIO) and never reach
  // the disk, as if the process had died just before it; reads go on.
  // Writes are the opens that create or truncate (kCreateTruncate,
  // kCreateExclusive, kAppend), every Write, Append, Truncate and Sync of
  // a file opened here, Delete, CreateDir, RemoveDir, Rename,
  // RenameReplace, Chmod, SetMTime and RunChild (a child program changes
  // files of its own).
  void StopAtWrite(uint64_t n) { stop_at_ = n; }
  // Writes of files below path (a log, say, whose lines change nothing a
  // later run reads) are not counted and go on after the stop.
  void UncountedWrites(const std::string& path) { uncounted_.insert(path); }
  // Writes counted so far (those refused after the stop included).
  uint64_t writes() const { return writes_; }
  // True once a write was refused by the stop.
  bool stopped() const { return stop_at_ != 0 && writes_ >= stop_at_; }

  // Syncs (of a file, of a file system) are counted as writes but reach
  // the disk only when asked for: the tests stop runs, they do not cut the
  // power, and a real sync costs milliseconds each.
  void RealSyncs(bool on = true) { real_syncs_ = on; }
  bool real_syncs() const { return real_syncs_; }
  // File-system syncs asked for so far.
  int file_system_syncs() const { return fs_syncs_; }

  // Child programs: the double answers the programs it was told about.
  ChildDouble& children() { return children_; }

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<RandomFile>* file) override;
  Status Stat(const std::string& path, FileInfo* info) override;
  Status ListDir(const std::string& dir, std::vector<FileInfo>* entries) override;
  Status ListNames(const std::string& dir, std::vector<std::string>* names) override;
  Status Delete(const std::string& path) override;
  Status CreateDir(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status RenameReplace(const std::string& from, const std::string& to) override;
  Status Chmod(const std::string& path, uint32_t mode) override;
  Status SetMTime(const std::string& path, int64_t mtime) override;
  Status FreeSpace(const std::string& path, uint64_t* bytes) override;
  bool IsReadOnlyMount(const std::string& path) override;
  int64_t NowMicros() override;
  void SleepMillis(int ms) override;
  Status GetCurrentDir(std::string* dir) override;
  Status SetCurrentDir(const std::string& dir) override;
  Status RealPath(const std::string& path, std::string* resolved) override;
  bool IsExecutable(const std::string& path) override;
  int RunChild(const ChildCommand& cmd, std::string* why) override;
  Status NewDirWatcher(std::unique_ptr<DirWatcher>* watcher) override;
  Status SyncFileSystem(const std::string& path) override;

 private:
  class FaultFile;
  class FaultWatcher;
  struct Fault {
    Op op;
    std::string path;
    Modes modes;
    int error;
    int times;
  };
  struct Hook {
    Op op;
    std::string path;
    Modes modes;
    Action action;
    int times;
    bool after;
  };

  // Counts the call and runs its before-hooks; true (and the fault's
  // status in *fault) when a fault answers it.
  bool Enter(const Call& call, Status* fault);
  // Counts a write of path; true (the write must not happen) once the
  // run is stopped.
  bool StopsWrite(const std::string& path);
  static bool IsWrite(const Call& call);
  void Leave(const Call& call) { RunHooks(call, true); }
  void RunHooks(const Call& call, bool after);
  // Open, Delete...: the call between its hooks, unless a fault answers it.
  template <class Real>
  Status Guarded(Op op, const std::string& path, const std::string& to, Real real);
  // Bytes of a write of n that fit the budget (all when there is none).
  uint64_t Allow(uint64_t n);

  bool fixed_clock_ = false;
  int64_t now_ = 0;
  bool has_budget_ = false;
  uint64_t budget_ = 0;
  uint64_t written_ = 0;
  int injected_ = 0;
  bool reverse_listings_ = false;
  bool real_syncs_ = false;
  int fs_syncs_ = 0;
  bool no_watcher_ = false;
  int lost_generation_ = 0;
  bool in_hook_ = false;
  std::vector<Fault> faults_;
  std::vector<Hook> hooks_;
  std::set<std::string> read_only_;
  std::map<std::string, uint64_t> free_;
  std::array<int, kOpCount> calls_{};
  ChildDouble children_;
  uint64_t stop_at_ = 0;
  uint64_t writes_ = 0;
  std::set<std::string> uncounted_;
};

}  // namespace kv
