// FaultEnv: an Env double for tests of every subsystem. It forwards to a
// real Env and, when told to, fixes the clock, runs out of disk space,
// refuses to open, rename or delete chosen paths, and reports a chosen free
// space or read-only mount. Paths are host paths compared as given (use the
// path DosPaths returns); a path ending in '/' stands for everything below
// that directory.
//
//   FaultEnv env;                        // wraps Env::Default()
//   env.SetNowSeconds(821731530);        // the clock stands still ...
//   env.AdvanceMicros(1500000);          // ... until moved (or SleepMillis)
//   env.SetWriteBudget(100);             // the 101st byte written fails NoSpace
//   env.FailOpen(dir + "/A.ZIP");        // Open fails (unreadable / cannot create)
//   env.FailRename(dir + "/A.ZIP");      // as source or destination
//   env.FailDelete(dir + "/A.ZIP");
//   env.SetFreeSpace(dir + "/", 9999);   // FreeSpace below dir
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/env.h"

namespace kv {

class FaultEnv : public EnvWrapper {
 public:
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

  // Every Open of the path (any mode) fails with IOError (EACCES).
  void FailOpen(const std::string& path) { fail_open_.insert(path); }
  // Rename and RenameReplace fail (IOError, EACCES) when the path is the
  // source or the destination.
  void FailRename(const std::string& path) { fail_rename_.insert(path); }
  // Delete and RemoveDir of the path fail (IOError, EACCES).
  void FailDelete(const std::string& path) { fail_delete_.insert(path); }
  // FreeSpace answers bytes for the path (or below it, with a trailing
  // '/'); the longest matching setting wins. "/" covers every absolute path.
  void SetFreeSpace(const std::string& path, uint64_t bytes) { free_[path] = bytes; }
  // IsReadOnlyMount answers true for the path (or below it).
  void SetReadOnlyMount(const std::string& path) { read_only_.insert(path); }
  // Drops every fault (the clock stays as it is).
  void ClearFaults();

  // Calls that failed because of a fault set here.
  int injected_failures() const { return injected_; }

  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<RandomFile>* file) override;
  Status Delete(const std::string& path) override;
  Status RemoveDir(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status RenameReplace(const std::string& from, const std::string& to) override;
  Status FreeSpace(const std::string& path, uint64_t* bytes) override;
  bool IsReadOnlyMount(const std::string& path) override;
  int64_t NowMicros() override;
  void SleepMillis(int ms) override;

 private:
  class FaultFile;
  // Bytes of a write of n that fit the budget (all when there is none).
  uint64_t Allow(uint64_t n);
  Status Injected(const std::string& what);

  bool fixed_clock_ = false;
  int64_t now_ = 0;
  bool has_budget_ = false;
  uint64_t budget_ = 0;
  uint64_t written_ = 0;
  int injected_ = 0;
  std::set<std::string> fail_open_, fail_rename_, fail_delete_, read_only_;
  std::map<std::string, uint64_t> free_;
};

}  // namespace kv
