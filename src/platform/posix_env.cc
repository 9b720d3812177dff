// The real Env on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <thread>

#include "platform/env.h"
#include "platform/process.h"

namespace kv {
namespace {

// Maps errno to the Status kinds callers branch on. ENOTDIR counts as NotFound because a missing
// parent and a file in place of a directory both mean the path is absent. Disk full and quota
// exceeded both become NoSpace.
Status ErrnoStatus(const std::string& what, int err) {
  if (err == ENOENT || err == ENOTDIR) return Status::NotFound(what, err);
  if (err == EEXIST) return Status::Exists(what, err);
  if (err == ENOSPC || err == EDQUOT) return Status::NoSpace(what, err);
  return Status::IOError(what, err);
}

// Reads and writes go through pread and pwrite at explicit offsets. The descriptor's own offset is
// used only by Append in append mode.
class PosixFile final : public RandomFile {
 public:
  PosixFile(std::string path, int fd, bool append_mode)
      : path_(std::move(path)), fd_(fd), append_mode_(append_mode) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Read(uint64_t off, size_t n, std::string* out) override {
    out->resize(n);
    size_t got = 0;
    // pread may return fewer bytes than asked, so it is called again; e.g. n = 100 at off 950 of a
    // 1000-byte file gets 50 bytes, then 0 ends the loop.
    while (got < n) {
      ssize_t r = ::pread(fd_, out->data() + got, n - got, static_cast<off_t>(off + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        // After an error, *out keeps the bytes already read.
        out->resize(got);
        return ErrnoStatus(path_, errno);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    out->resize(got);
    return Status::OK();
  }

  Status Write(uint64_t off, std::string_view data) override {
    size_t done = 0;
    // pwrite may write only part of the data, so it is called again for the rest. On an error
    // other than EINTR, part of the data may already be in the file.
    while (done < data.size()) {
      ssize_t r = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(path_, errno);
      }
      done += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  Status Append(std::string_view data) override {
    if (!append_mode_) {
      // Without O_APPEND write() would go to the descriptor's offset, which
      // pread/pwrite never move: the end of the file is asked for instead.
      uint64_t size = 0;
      Status s = Size(&size);
      if (!s.ok()) return s;
      return Write(size, data);
    }
    // With O_APPEND the kernel puts each write at the current end, even when another writer grew
    // the file in between.
    size_t done = 0;
    while (done < data.size()) {
      ssize_t r = ::write(fd_, data.data() + done, data.size() - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(path_, errno);
      }
      done += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return ErrnoStatus(path_, errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::OK();
  }

  Status Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return ErrnoStatus(path_, errno);
    return Status::OK();
  }

  Status Sync() override {
    if (::fsync(fd_) != 0) return ErrnoStatus(path_, errno);
    return Status::OK();
  }

  Status Close() override {
    // fd_ is cleared before the close, so the destructor never closes it a second time, even when
    // this close fails.
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return ErrnoStatus(path_, errno);
    return Status::OK();
  }

 private:
  std::string path_;
  int fd_;
  bool append_mode_;
};

void FillInfo(const struct stat& st, FileInfo* info) {
  info->size = static_cast<uint64_t>(st.st_size);
  info->mtime = static_cast<int64_t>(st.st_mtime);
  info->is_dir = S_ISDIR(st.st_mode);
  info->is_regular = S_ISREG(st.st_mode);
  info->is_symlink = S_ISLNK(st.st_mode);
  // Keeps the permission, setuid, setgid and sticky bits; the file type is carried by the three
  // flags above.
  info->mode = st.st_mode & 07777;
  info->mtime_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  info->ino = static_cast<uint64_t>(st.st_ino);
  info->dev = static_cast<uint64_t>(st.st_dev);
}

// File systems whose changes by other hosts no local watch reports.
bool IsNetworkFileSystem(const std::string& dir) {
  struct statfs sf;
  // A directory whose file system cannot be examined is treated as unwatchable.
  if (::statfs(dir.c_str(), &sf) != 0) return true;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x564C:      // NCP
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
      return true;
    default:
      return false;
  }
}

// The watch id is the inotify watch descriptor, and inotify gives back the same descriptor for a
// directory it already watches, so two paths of one directory share it.
class InotifyWatcher final : public DirWatcher {
 public:
  explicit InotifyWatcher(int fd) : fd_(fd) {}
  ~InotifyWatcher() override { ::close(fd_); }

  Status Watch(const std::string& dir, int* watch) override {
    // Checked first because inotify on these file systems misses changes made by other hosts,
    // which would leave a kept listing silently wrong.
    if (IsNetworkFileSystem(dir)) return Status::IOError(dir + ": changes are not reported", ENOTSUP);
    constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
    if (wd < 0) return ErrnoStatus(dir, errno);
    *watch = wd;
    return Status::OK();
  }

  void Unwatch(int watch) override { ::inotify_rm_watch(fd_, watch); }

  Status Poll(std::vector<DirChange>* changes) override {
    changes->clear();
    // Aligned so that each event header taken from the buffer is properly aligned.
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        // NewDirWatcher opened the descriptor non-blocking, so EAGAIN means no event is waiting
        // and ends the poll without error.
        if (errno == EAGAIN) return Status::OK();
        return ErrnoStatus("directory changes", errno);
      }
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        // Each event is a fixed header followed by len bytes of padded name, so the next event
        // starts after both.
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        DirChange c;
        c.watch = e->wd;
        // Checked first: the kernel dropped events, so every watched listing may be stale, and the
        // change names no watch.
        if (e->mask & IN_Q_OVERFLOW) {
          c.kind = DirChange::Kind::kLost;
          c.watch = -1;
        } else if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
          c.kind = DirChange::Kind::kGone;
        } else if (e->len > 0 && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
          c.kind = DirChange::Kind::kAdded;
          c.name = e->name;
        } else if (e->len > 0 && (e->mask & (IN_DELETE | IN_MOVED_FROM))) {
          c.kind = DirChange::Kind::kRemoved;
          c.name = e->name;
        } else if (e->len > 0 && (e->mask & IN_MODIFY)) {
          c.kind = DirChange::Kind::kModified;
          c.name = e->name;
        } else {
          // An event without a name, such as a write to the watched directory itself, is dropped.
          continue;
        }
        changes->push_back(std::move(c));
      }
      // A full buffer may have left more behind.
      if (static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) {
        return Status::OK();
      }
    }
  }

 private:
  int fd_;
};

class PosixEnv final : public Env {
 public:
  Status Open(const std::string& path, OpenMode mode, std::unique_ptr<RandomFile>* file) override {
    // Close-on-exec for every file, so programs started by exec do not inherit the descriptor.
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead: flags |= O_RDONLY; break;
      case OpenMode::kReadWrite: flags |= O_RDWR; break;
      case OpenMode::kCreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
      case OpenMode::kCreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
      case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    // 0666 is reduced by the process umask for a file that gets created.
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return ErrnoStatus(path, errno);
    *file = std::make_unique<PosixFile>(path, fd, mode == OpenMode::kAppend);
    return Status::OK();
  }

  Status Stat(const std::string& path, FileInfo* info) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return ErrnoStatus(path, errno);
    info->name = path;
    FillInfo(st, info);
    return Status::OK();
  }

  Status ListDir(const std::string& dir, std::vector<FileInfo>* entries) override {
    entries->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ErrnoStatus(dir, errno);
    int dfd = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      FileInfo info;
      info.name = name;
      struct stat st;
      // Each entry is lstat'ed relative to the open directory. An entry that vanished after
      // readdir is skipped instead of failing the whole listing.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      FillInfo(st, &info);
      entries->push_back(std::move(info));
    }
    ::closedir(d);
    // readdir returns no set order; sorting by bytes gives the order the Env contract promises.
    std::sort(entries->begin(), entries->end(),
              [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    return Status::OK();
  }

  Status ListNames(const std::string& dir, std::vector<std::string>* names) override {
    Status s = ListNamesUnordered(dir, names);
    // Sorts only on success; an opendir failure leaves the list empty.
    if (s.ok()) std::sort(names->begin(), names->end());
    return s;
  }

  Status ListNamesUnordered(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ErrnoStatus(dir, errno);
    // Names only, with no stat per entry, which keeps very large directories cheap.
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      names->push_back(std::move(name));
    }
    ::closedir(d);
    return Status::OK();
  }

  Status StatTarget(const std::string& path, FileInfo* info) override {
    struct stat st;
    // stat follows a final link, unlike Stat; a dangling link is NotFound.
    if (::stat(path.c_str(), &st) != 0) return ErrnoStatus(path, errno);
    info->name = path;
    FillInfo(st, info);
    return Status::OK();
  }

  Status Delete(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }
  Status CreateDir(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }
  Status RemoveDir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }

  Status Rename(const std::string& from, const std::string& to) override {
    // RENAME_NOREPLACE makes the kernel refuse an existing destination in the same step as the
    // rename, leaving no gap between a check and the move.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0) {
      return Status::OK();
    }
    int err = errno;
    // EINVAL means the file system lacks the flag and ENOSYS means the kernel lacks renameat2. Any
    // other error, Exists included, is returned as the answer.
    if (err != EINVAL && err != ENOSYS) return ErrnoStatus(from + " -> " + to, err);
    // File systems without RENAME_NOREPLACE: link then unlink refuses too.
    if (::link(from.c_str(), to.c_str()) != 0) return ErrnoStatus(from + " -> " + to, errno);
    // Between link and unlink both names exist. If unlink fails, the file stays under both names
    // and an error is returned.
    if (::unlink(from.c_str()) != 0) return ErrnoStatus(from, errno);
    return Status::OK();
  }

  Status RenameReplace(const std::string& from, const std::string& to) override {
    // rename replaces the destination in one step when both names are on one file system.
    if (::rename(from.c_str(), to.c_str()) != 0) return ErrnoStatus(from + " -> " + to, errno);
    return Status::OK();
  }

  Status Chmod(const std::string& path, uint32_t mode) override {
    if (::chmod(path.c_str(), mode) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }

  Status SetMTime(const std::string& path, int64_t mtime) override {
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = 0;
    // Access and modification times both become mtime, in whole seconds.
    ts[1] = ts[0];
    // Flags 0 follows a final link, so the target's times change.
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return ErrnoStatus(path, errno);
    return Status::OK();
  }

  Status FreeSpace(const std::string& path, uint64_t* bytes) override {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return ErrnoStatus(path, errno);
    *bytes = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
    return Status::OK();
  }

  Status TotalSpace(const std::string& path, uint64_t* bytes) override {
    struct statvfs sv;
    if (::statvfs(path.c_str(), &sv) != 0) return ErrnoStatus(path, errno);
    *bytes = static_cast<uint64_t>(sv.f_blocks) * static_cast<uint64_t>(sv.f_frsize);
    return Status::OK();
  }

  bool IsReadOnlyMount(const std::string& path) override {
    struct statvfs sv;
    // A path that cannot be examined counts as writable.
    if (::statvfs(path.c_str(), &sv) != 0) return false;
    return (sv.f_flag & ST_RDONLY) != 0;
  }

  int64_t NowMicros() override {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    // E.g. 2 seconds and 5 microseconds give 2000005.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
  }

  void SleepMillis(int ms) override {
    // Zero or a negative value returns at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  Status GetCurrentDir(std::string* dir) override {
    char buf[PATH_MAX];
    // A current directory longer than PATH_MAX fails and comes back as an error Status.
    if (::getcwd(buf, sizeof buf) == nullptr) return ErrnoStatus("current directory", errno);
    *dir = buf;
    return Status::OK();
  }

  Status SetCurrentDir(const std::string& dir) override {
    if (::chdir(dir.c_str()) != 0) return ErrnoStatus(dir, errno);
    return Status::OK();
  }

  bool IsExecutable(const std::string& path) override {
    struct stat st;
    // stat follows links, and access checks execute permission with the real user and group ids.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  }
  int RunChild(const ChildCommand& cmd, std::string* why) override {
    return SpawnAndWait(cmd.program, cmd.argv, cmd.in_path, cmd.out_path, why);
  }
  Status RealPath(const std::string& path, std::string* resolved) override {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return ErrnoStatus(path, errno);
    *resolved = buf;
    return Status::OK();
  }
  Status SyncFileSystem(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ErrnoStatus(path, errno);
    const int rc = ::syncfs(fd);
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return rc == 0 ? Status::OK() : ErrnoStatus(path, err);
  }
  Status NewDirWatcher(std::unique_ptr<DirWatcher>* watcher) override {
    // Non-blocking, so Poll can empty the queue without waiting.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return ErrnoStatus("directory watcher", errno);
    *watcher = std::make_unique<InotifyWatcher>(fd);
    return Status::OK();
  }
};

}  // namespace

Env* Env::Default() {
  // A function-local static: built on the first call, with thread-safe start-up, and alive until
  // exit.
  static PosixEnv env;
  return &env;
}

Status Env::ListNames(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  std::vector<FileInfo> entries;
  // Costs a stat per entry through ListDir and keeps ListDir's sorted order.
  Status s = ListDir(dir, &entries);
  if (!s.ok()) return s;
  names->reserve(entries.size());
  for (FileInfo& e : entries) names->push_back(std::move(e.name));
  return Status::OK();
}

Status Env::ListNamesUnordered(const std::string& dir, std::vector<std::string>* names) {
  return ListNames(dir, names);
}

Status Env::StatTarget(const std::string& path, FileInfo* info) {
  Status s = Stat(path, info);
  if (!s.ok() || !info->is_symlink) return s;
  std::vector<std::string> names;
  // With no real stat, a link's target is judged only by whether it can be listed as a directory.
  // Size, times and mode stay those of the link itself.
  info->is_symlink = false;
  info->is_dir = ListNames(path, &names).ok();
  info->is_regular = !info->is_dir;
  return Status::OK();
}

// Without an override, a caller sees the total equal to the free space.
Status Env::TotalSpace(const std::string& path, uint64_t* bytes) { return FreeSpace(path, bytes); }

Status Env::GetCurrentDir(std::string*) {
  return Status::IOError("no current directory", ENOSYS);
}

Status Env::SetCurrentDir(const std::string& dir) { return Status::IOError(dir, ENOSYS); }

Status Env::RealPath(const std::string& path, std::string*) {
  return Status::IOError(path, ENOSYS);
}

Status Env::SyncFileSystem(const std::string& path) {
  return Status::IOError(path + ": cannot sync", ENOSYS);
}

Status Env::NewDirWatcher(std::unique_ptr<DirWatcher>*) {
  return Status::IOError("no directory watcher", ENOSYS);
}

std::string Env::CanonicalPath(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    std::string cwd;
    if (!GetCurrentDir(&cwd).ok()) return path;
    abs = cwd + "/" + abs;
  }
  // Fold "." and ".." lexically, then resolve the deepest existing prefix.
  std::vector<std::string> parts;
  // Folding is lexical: in "/x/link/../z", link is dropped without being followed, so the result
  // can differ from where the kernel would go through the link. E.g. "/x/./y/../z" gives the parts
  // x and z.
  size_t i = 0;
  // The loop runs to <= size so the part after the last slash is taken. A trailing slash gives an
  // empty part, which is skipped.
  while (i <= abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string comp = abs.substr(i, j - i);
    if (comp == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!comp.empty() && comp != ".") {
      parts.push_back(comp);
    }
    i = j + 1;
  }
  // Tries the longest prefix first and drops one part each time, down to "/" (keep 0). E.g. with
  // parts a, b, c where only /a exists, /a/b/c and /a/b fail, /a resolves to R, and b and c are
  // appended to give R/b/c.
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    // Built by appending: GCC 12 at -O3 takes "/" + std::string and
    // prefix = "/" for overlapping copies (-Wrestrict).
    std::string prefix;
    for (size_t k = 0; k < keep; ++k) {
      prefix += '/';
      prefix += parts[k];
    }
    if (prefix.empty()) prefix.push_back('/');
    std::string out;
    if (RealPath(prefix, &out).ok()) {
      for (size_t k = keep; k < parts.size(); ++k) {
        // Avoids a doubled slash when the resolved prefix is "/".
        if (out.back() != '/') out += '/';
        out += parts[k];
      }
      return out;
    }
  }
  // Reached only when even "/" cannot be resolved, e.g. when RealPath is the IOError default. The
  // absolute path then comes back unfolded.
  return abs;
}

bool Env::Exists(const std::string& path) {
  FileInfo info;
  // Stat is lstat, so a dangling link counts as existing.
  return Stat(path, &info).ok();
}

bool Env::IsDirectory(const std::string& path) {
  FileInfo info;
  return StatTarget(path, &info).ok() && info.is_dir;
}

bool Env::IsRegularFile(const std::string& path) {
  FileInfo info;
  // Stat is lstat, so a link to a regular file is not counted as one.
  return Stat(path, &info).ok() && info.is_regular;
}

Status Env::ReadFileToString(const std::string& path, std::string* data) {
  std::unique_ptr<RandomFile> f;
  Status s = Open(path, OpenMode::kRead, &f);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = f->Size(&size);
  if (!s.ok()) return s;
  // Reads as many bytes as the size had after the open. A file that grows in the meantime is cut
  // at that size, and one that shrinks yields fewer bytes.
  return f->Read(0, static_cast<size_t>(size), data);
}

Status Env::WriteStringToFile(const std::string& path, std::string_view data) {
  std::unique_ptr<RandomFile> f;
  Status s = Open(path, OpenMode::kCreateTruncate, &f);
  if (!s.ok()) return s;
  s = f->Write(0, data);
  Status c = f->Close();
  if (s.ok()) s = c;
  // A failed write or close removes the partial file. The truncation on open has already discarded
  // the old content.
  if (!s.ok()) Delete(path);
  return s;
}

Status Env::ReplaceFileAtomically(const std::string& path, std::string_view data, bool sync) {
  // A unique temporary name in the same directory, created exclusively.
  std::string tmp;
  std::unique_ptr<RandomFile> f;
  Status s;
  // Tries up to 1000 names built from the pid and a counter, e.g. "f.tmp4242_0", then
  // "f.tmp4242_1". Any result other than Exists stops the loop at once.
  for (int i = 0; i < 1000; ++i) {
    tmp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(i);
    s = Open(tmp, OpenMode::kCreateExclusive, &f);
    if (!s.IsExists()) break;
  }
  // If all 1000 names exist, s is still Exists here.
  if (!s.ok()) return s;
  // The replacement keeps the permissions of the file it replaces.
  FileInfo old;
  // A Chmod failure is ignored. When there is no regular old file, the new file keeps the 0666
  // Open gave it, less the umask.
  if (Stat(path, &old).ok() && old.is_regular) Chmod(tmp, old.mode);
  s = f->Write(0, data);
  // Syncing before the rename keeps a crash from leaving path naming a file whose data never
  // reached the disk.
  if (s.ok() && sync) s = f->Sync();
  Status c = f->Close();
  if (s.ok()) s = c;
  if (s.ok()) {
    s = RenameReplace(tmp, path);
  }
  // On any failure the temporary is removed and path is not touched.
  if (!s.ok()) Delete(tmp);
  return s;
}

}  // namespace kv
