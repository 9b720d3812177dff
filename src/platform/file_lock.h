// LockedFile: a file held open under an advisory whole-file lock (flock).
// The lock ends when the object is destroyed or the process ends, however
// it ends, so a file left behind by a dead process can be told from one
// held by a live process. Links are never followed. With the host name and
// the test whether a process still exists, this is what the run semaphore
// needs beyond Env.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace kv {

class LockedFile {
 public:
  enum class Lock { kShared, kExclusive };

  // Creates path exclusively, read and write, with the given permission
  // bits: Exists when the name exists (a link included).
  static Status CreateNew(const std::string& path, uint32_t mode,
                          std::unique_ptr<LockedFile>* file);
  // Opens an existing file, read and write or read only: NotFound only when
  // nothing has the name.
  static Status OpenExisting(const std::string& path, bool writable,
                             std::unique_ptr<LockedFile>* file);

  ~LockedFile();  // closes; the lock ends
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Takes the lock without waiting; false when another open file holds a
  // lock that conflicts.
  bool TryLock(Lock kind);
  // The content from the start, read until past limit bytes or the end.
  std::string ReadHead(size_t limit);
  // Replaces the whole content.
  bool Rewrite(std::string_view text);
  // True while path names this very file (not a link, not a newer file).
  bool IsStillAt(const std::string& path);

 private:
  explicit LockedFile(int fd) : fd_(fd) {}
  int fd_;
};

// This host's name; "localhost" when it cannot be had.
std::string HostName();
// This process's id.
int64_t CurrentProcessId();
// True only when no process with the id exists on this host (one that
// exists but belongs to someone else counts as alive).
bool ProcessIsGone(int64_t pid);

}  // namespace kv
