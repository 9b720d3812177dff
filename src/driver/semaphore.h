// The run semaphore DONTSCAN.NOW in the program directory. It is created
// exclusively, names the host and process of its run, and stays locked while
// the run lasts, so a file left by a run that died can be told from one held
// by a live run.
#pragma once

#include <memory>
#include <string>

namespace kv {

class Env;
class LockedFile;

class Semaphore {
 public:
  enum class Result {
    kTaken,      // created
    kTakenOver,  // a file left by a dead run of this host was taken over
    kBusy,       // another run is active (or the file cannot be judged)
    kError,      // the file could not be created
  };

  static constexpr const char* kFileName = "DONTSCAN.NOW";

  // Takes the semaphore in dir (a host directory; an existing file is
  // found through env without regard to case). On kTaken/kTakenOver *held
  // is set; *detail gets the old content (take-over) or the reason (error).
  static Result Take(Env* env, const std::string& dir, std::unique_ptr<Semaphore>* held,
                     std::string* detail);

  // Releases when not yet released.
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Deletes the file and drops the lock; false when the file could not be
  // deleted.
  bool Release();
  const std::string& path() const { return path_; }

 private:
  Semaphore(Env* env, std::unique_ptr<LockedFile> file, std::string path);
  Env* env_;
  std::unique_ptr<LockedFile> file_;
  std::string path_;
};

// True when DONTSCAN.NOW in dir means that a run is active (what makes a run
// end with code 11), false when there is none or it is a dead run's.
bool SemaphoreActive(Env* env, const std::string& dir);

// "host pid" of this process, the content of a semaphore it creates.
std::string SemaphoreOwnerText();

}  // namespace kv
