#include "driver/semaphore.h"

// The semaphore needs a lock that lives as long as the run and dies with its
// process, which the file seam of Env does not offer; it is the one place
// outside the platform layer that opens a file itself.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos_paths.h"
#include "platform/env.h"

namespace kv {

namespace {

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

// The semaphore's host path; an existing file is found without regard to
// case, as DOS would.
std::string SemaphorePath(const std::string& dir) {
  DosPaths paths(Env::Default());
  std::string spelled = (dir.empty() ? std::string(".") : dir) + "/" + Semaphore::kFileName;
  if (auto host = paths.ToHost(spelled)) return *host;
  return spelled;
}

std::string ReadAll(int fd) {
  std::string data;
  char buf[256];
  off_t off = 0;
  for (;;) {
    ssize_t n = pread(fd, buf, sizeof buf, off);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
    off += n;
    if (data.size() > 4096) break;
  }
  return data;
}

bool WriteAll(int fd, const std::string& text) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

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
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  if (fstat(fd, &a) != 0 || lstat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string SemaphoreOwnerText() { return HostName() + " " + std::to_string(getpid()) + "\n"; }

Semaphore::Result Semaphore::Take(const std::string& dir, std::unique_ptr<Semaphore>* held,
                                  std::string* detail) {
  const std::string path = SemaphorePath(dir);
  // A few rounds cover a file that disappears between two steps.
  for (int round = 0; round < 5; ++round) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !WriteAll(fd, SemaphoreOwnerText())) {
        // Someone else locked the new file first: treat it as theirs.
        close(fd);
        return Result::kBusy;
      }
      held->reset(new Semaphore(fd, path));
      return Result::kTaken;
    }
    if (errno != EEXIST) {
      if (detail) *detail = std::strerror(errno);
      return Result::kError;
    }
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // released meanwhile
      return Result::kBusy;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a live run holds it
      close(fd);
      return Result::kBusy;
    }
    if (!SameFile(fd, path)) {  // released and perhaps created anew
      close(fd);
      continue;
    }
    std::string old = ReadAll(fd);
    if (!IsDeadRunOfThisHost(old) || !WriteAll(fd, SemaphoreOwnerText())) {
      close(fd);
      return Result::kBusy;
    }
    if (detail) {
      while (!old.empty() && (old.back() == '\n' || old.back() == '\r')) old.pop_back();
      *detail = old;
    }
    held->reset(new Semaphore(fd, path));
    return Result::kTakenOver;
  }
  return Result::kBusy;
}

Semaphore::~Semaphore() { Release(); }

bool Semaphore::Release() {
  if (fd_ < 0) return true;
  // Deleted while still locked, so nobody takes over a file about to go.
  bool ok = unlink(path_.c_str()) == 0;
  close(fd_);
  fd_ = -1;
  return ok;
}

bool SemaphoreActive(const std::string& dir) {
  const std::string path = SemaphorePath(dir);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno != ENOENT;
  bool active = true;
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) active = !IsDeadRunOfThisHost(ReadAll(fd));
  close(fd);
  return active;
}

}  // namespace kv
