/*
 * Implements LockedFile on a raw descriptor that is opened with O_NOFOLLOW and close-on-exec. The
 * later calls lock, read, rewrite and check that same descriptor, and closing it ends the flock
 * lock. The free functions give the host name, this process's id and an existence test for another
 * id that sends no signal.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kv {
namespace {

// ENOENT and EEXIST are the answers a caller acts on; the rest are errors.
Status OpenStatus(const std::string& path, int err) {
  if (err == ENOENT) return Status::NotFound(path, err);
  if (err == EEXIST) return Status::Exists(path, err);
  return Status::IOError(path, err);
}

}  // namespace

Status LockedFile::CreateNew(const std::string& path, uint32_t mode,
                             std::unique_ptr<LockedFile>* file) {
  // With O_EXCL the open fails with EEXIST even for a dangling link at path, which is why
  // CreateNew reports Exists for a link.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return OpenStatus(path, errno);
  file->reset(new LockedFile(fd));
  return Status::OK();
}

Status LockedFile::OpenExisting(const std::string& path, bool writable,
                                std::unique_ptr<LockedFile>* file) {
  int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return OpenStatus(path, errno);
  file->reset(new LockedFile(fd));
  return Status::OK();
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LockedFile::TryLock(Lock kind) {
  return ::flock(fd_, (kind == Lock::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
}

std::string LockedFile::ReadHead(size_t limit) {
  std::string data;
  char buf[256];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, off);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    off += n;
    // Reads 256-byte pieces, so the result can pass limit by up to 256 bytes. A read error ends
    // the loop the same way as the end of the file.
    if (data.size() > limit) break;
  }
  return data;
}

bool LockedFile::Rewrite(std::string_view text) {
  if (::ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    // Writes from offset 0 after the truncation, so leftover bytes of a longer old content cannot
    // remain.
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool LockedFile::IsStillAt(const std::string& path) {
  struct stat a, b;
  // lstat is used, so a link now standing at path never matches. Equal device and inode mean the
  // name still holds the file this descriptor opened.
  if (::fstat(fd_, &a) != 0 || ::lstat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string HostName() {
  char buf[256] = {};
  // One byte short of the buffer, so the zeroed last byte still ends the string if the name is
  // cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

int64_t CurrentProcessId() { return static_cast<int64_t>(::getpid()); }

bool ProcessIsGone(int64_t pid) {
  // Signal 0 only checks. EPERM means the process exists under another user, so only ESRCH counts
  // as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace kv
