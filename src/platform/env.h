// Env: the one seam between Kestova and the host file system and clock.
// Everything above the platform layer reaches files, directories, the
// current directory and the time only through an Env, so tests can swap in
// a double that injects faults (disk full, unreadable file, failed rename)
// or a fixed clock.
// All paths here are host paths; DOS paths are turned into host paths by
// DosPaths (platform/dos_paths.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kv {

struct FileInfo {
  std::string name;       // entry name (ListDir) or the path given (Stat)
  uint64_t size = 0;
  int64_t mtime = 0;      // seconds since 1970 UTC
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;  // the entry itself is a link (lstat)
  uint32_t mode = 0;        // permission bits
  int64_t mtime_nsec = 0;   // nanoseconds within mtime's second
  uint64_t ino = 0;         // inode and device: which object the name holds
  uint64_t dev = 0;         // (0 and 0 when the Env cannot tell)
};

// A child program to start and wait for.
struct ChildCommand {
  std::string program;            // host path of the program
  std::vector<std::string> argv;  // argv[0] included
  std::string in_path, out_path;  // redirections (host paths); empty = inherited
};

// A child killed by a signal returns kSignalBase + the signal number.
inline constexpr int kSignalBase = 128;

// An open file; closed by the destructor.
class RandomFile {
 public:
  virtual ~RandomFile() = default;
  // Reads up to n bytes at off; fewer at the end of the file.
  virtual Status Read(uint64_t off, size_t n, std::string* out) = 0;
  virtual Status Write(uint64_t off, std::string_view data) = 0;
  // Writes at the end of the file (whatever Read and Write did before).
  virtual Status Append(std::string_view data) = 0;
  virtual Status Size(uint64_t* size) = 0;
  virtual Status Truncate(uint64_t size) = 0;
  virtual Status Sync() = 0;
  // Reports a failed close (the data may not be on disk).
  virtual Status Close() = 0;
};

// A change of a watched directory (DirWatcher).
struct DirChange {
  enum class Kind {
    kAdded,    // `name` appeared (created, or renamed or moved in)
    kRemoved,  // `name` went (deleted, or renamed or moved away)
    kModified,  // the file `name` was written to
    kGone,     // the directory itself went (deleted, moved, unmounted)
    kLost,     // changes were lost (every watched directory may differ)
  };
  Kind kind = Kind::kAdded;
  int watch = -1;  // which watch (-1 with kLost)
  std::string name;
};

// Reports the names that appear in and leave directories, whoever changes
// them, so a list of names kept for a run stays exact without reading the
// directory again. Changes made by this process are reported too, and are
// there to be polled as soon as the call that made them returns.
class DirWatcher {
 public:
  virtual ~DirWatcher() = default;
  // Starts watching a directory; *watch identifies its changes (two paths
  // of one directory may share one). Fails when the changes there cannot be
  // reported (a network file system, no watches left).
  virtual Status Watch(const std::string& dir, int* watch) = 0;
  virtual void Unwatch(int watch) = 0;
  // The changes since the last poll, oldest first; none waiting is no error.
  virtual Status Poll(std::vector<DirChange>* changes) = 0;
};

enum class OpenMode {
  kRead,             // existing file, read only
  kReadWrite,        // existing file, read and write, no truncation
  kCreateTruncate,   // create or truncate, write
  kCreateExclusive,  // create; fails with Exists when the name exists
  kAppend,           // create when missing, writes go to the end
};

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide real environment.
  static Env* Default();

  virtual Status Open(const std::string& path, OpenMode mode,
                      std::unique_ptr<RandomFile>* file) = 0;
  // lstat: a symbolic link is reported as a link, not followed.
  virtual Status Stat(const std::string& path, FileInfo* info) = 0;
  // Entries of a directory except "." and "..", sorted by name (byte order).
  virtual Status ListDir(const std::string& dir, std::vector<FileInfo>* entries) = 0;
  // Only the names, same order; no stat per entry, so cheap on large
  // directories (case-insensitive name lookup). The default uses ListDir.
  virtual Status ListNames(const std::string& dir, std::vector<std::string>* names);
  // The same names in no set order, for one-pass scans that need none.
  // The default answers ListNames (so a double overriding ListNames sees
  // these calls too; EnvWrapper leaves it at that default).
  virtual Status ListNamesUnordered(const std::string& dir, std::vector<std::string>* names);
  // stat: follows a final link (what the link points at). The default
  // answers from Stat and, for a link, tells only whether it leads to a
  // listable directory.
  virtual Status StatTarget(const std::string& path, FileInfo* info);
  virtual Status Delete(const std::string& path) = 0;
  virtual Status CreateDir(const std::string& path) = 0;
  virtual Status RemoveDir(const std::string& path) = 0;
  // Never replaces an existing destination (fails with Exists).
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Renames over an existing destination (the program's own file replacement).
  virtual Status RenameReplace(const std::string& from, const std::string& to) = 0;
  virtual Status Chmod(const std::string& path, uint32_t mode) = 0;
  virtual Status SetMTime(const std::string& path, int64_t mtime) = 0;
  // Bytes available to this user on the file system holding path.
  virtual Status FreeSpace(const std::string& path, uint64_t* bytes) = 0;
  // Size of the file system holding path. The default answers FreeSpace.
  virtual Status TotalSpace(const std::string& path, uint64_t* bytes);
  virtual bool IsReadOnlyMount(const std::string& path) = 0;
  // Wall clock, microseconds since 1970 UTC.
  virtual int64_t NowMicros() = 0;
  virtual void SleepMillis(int ms) = 0;

  // The process's current directory (absolute). The defaults answer
  // IOError: an Env without a process behind it has none.
  virtual Status GetCurrentDir(std::string* dir);
  virtual Status SetCurrentDir(const std::string& dir);
  // Absolute path of an existing path with every link resolved (realpath).
  // The default answers IOError.
  virtual Status RealPath(const std::string& path, std::string* resolved);

  // A watcher of directory changes; the default has none (IOError), and
  // callers then look at the directories themselves.
  virtual Status NewDirWatcher(std::unique_ptr<DirWatcher>* watcher);
  // Everything written to the file system holding path is on disk when it
  // returns: one call in place of a sync of every file a batch wrote. The
  // default cannot (IOError).
  virtual Status SyncFileSystem(const std::string& path);

  // True for a regular file this user may execute (follows links).
  virtual bool IsExecutable(const std::string& path) = 0;
  // Starts a child program and waits for it. Returns its exit code, the
  // error number when it could not start, or kSignalBase + the signal that
  // ended it (*why then says so).
  virtual int RunChild(const ChildCommand& cmd, std::string* why) = 0;

  // Helpers built on the primitives above.
  bool Exists(const std::string& path);
  bool IsDirectory(const std::string& path);  // follows a final link
  bool IsRegularFile(const std::string& path);  // not a link
  Status ReadFileToString(const std::string& path, std::string* data);
  Status WriteStringToFile(const std::string& path, std::string_view data);
  // Writes a temporary file beside path and renames it over path. With
  // sync the new content is on disk before the rename; without, whoever
  // calls syncs the file system later (and until then a crash may leave
  // either file).
  Status ReplaceFileAtomically(const std::string& path, std::string_view data, bool sync = true);
  int64_t NowSeconds() { return NowMicros() / 1000000; }
  // Absolute path with every link resolved; for a path that does not
  // exist, the deepest existing ancestor resolved and the rest appended
  // with "." and ".." folded. Relative paths start at GetCurrentDir; when
  // that fails the path comes back as given.
  std::string CanonicalPath(const std::string& path);
};

// Forwards every call to a target Env; tests derive from it and override
// the calls they want to fail or fake.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  Status Open(const std::string& p, OpenMode m, std::unique_ptr<RandomFile>* f) override {
    return target_->Open(p, m, f);
  }
  Status Stat(const std::string& p, FileInfo* i) override { return target_->Stat(p, i); }
  Status ListDir(const std::string& d, std::vector<FileInfo>* e) override {
    return target_->ListDir(d, e);
  }
  Status ListNames(const std::string& d, std::vector<std::string>* n) override {
    return target_->ListNames(d, n);
  }
  Status StatTarget(const std::string& p, FileInfo* i) override { return target_->StatTarget(p, i); }
  Status Delete(const std::string& p) override { return target_->Delete(p); }
  Status CreateDir(const std::string& p) override { return target_->CreateDir(p); }
  Status RemoveDir(const std::string& p) override { return target_->RemoveDir(p); }
  Status Rename(const std::string& f, const std::string& t) override { return target_->Rename(f, t); }
  Status RenameReplace(const std::string& f, const std::string& t) override {
    return target_->RenameReplace(f, t);
  }
  Status Chmod(const std::string& p, uint32_t m) override { return target_->Chmod(p, m); }
  Status SetMTime(const std::string& p, int64_t t) override { return target_->SetMTime(p, t); }
  Status FreeSpace(const std::string& p, uint64_t* b) override { return target_->FreeSpace(p, b); }
  Status TotalSpace(const std::string& p, uint64_t* b) override { return target_->TotalSpace(p, b); }
  bool IsReadOnlyMount(const std::string& p) override { return target_->IsReadOnlyMount(p); }
  int64_t NowMicros() override { return target_->NowMicros(); }
  void SleepMillis(int ms) override { target_->SleepMillis(ms); }
  Status GetCurrentDir(std::string* d) override { return target_->GetCurrentDir(d); }
  Status SetCurrentDir(const std::string& d) override { return target_->SetCurrentDir(d); }
  Status RealPath(const std::string& p, std::string* r) override { return target_->RealPath(p, r); }
  Status SyncFileSystem(const std::string& p) override { return target_->SyncFileSystem(p); }
  Status NewDirWatcher(std::unique_ptr<DirWatcher>* w) override {
    return target_->NewDirWatcher(w);
  }
  bool IsExecutable(const std::string& p) override { return target_->IsExecutable(p); }
  int RunChild(const ChildCommand& c, std::string* why) override { return target_->RunChild(c, why); }

 private:
  Env* target_;
};

}  // namespace kv
