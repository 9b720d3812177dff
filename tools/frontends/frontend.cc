/*
 * Provides the helpers the front-ends share. These are messages prefixed with the program name,
 * host path tests, and a work directory that removes itself. Run starts an archiver in a forked
 * child with a chosen working directory and standard input, optional capture of its output and
 * optional Landlock write confinement. Further helpers read DOS list files with drive mapping and
 * move extracted files to their destination under upper-case safe names. Others collect files to
 * add, and list archive members and select them by pattern.
 */
#include "frontend.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/dos_paths.h"
#include "platform/env.h"

namespace kv::fe {
namespace {

// Prefix of every message until SetName replaces it.
std::string g_name = "ARCHIVER";

// Confines the calling process (and what it runs) to writing below dir.
// Best effort: a kernel without Landlock leaves the other guards alone.
void ConfineWrites(const std::string& dir) {
#ifdef LANDLOCK_CREATE_RULESET_VERSION
  // Asks the kernel for its Landlock ABI version; an error (-1) or 0 leaves the process
  // unconfined.
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  // Only writing and creating rights are handled, so reading stays allowed everywhere.
  uint64_t handled = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                     LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                     LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                     LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                     LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  uint64_t truncate = 0;
#ifdef LANDLOCK_ACCESS_FS_REFER
  // Rights are added only when the kernel's ABI knows them, since an unknown bit makes the ruleset
  // call fail.
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) truncate = LANDLOCK_ACCESS_FS_TRUNCATE, handled |= truncate;
#endif
  // Zero-initialised so that no unset field reaches the kernel.
  struct landlock_ruleset_attr attr {};
  attr.handled_access_fs = handled;
  int rs = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (rs < 0) return;
  // A path that cannot be opened, or a rule the kernel rejects, is skipped; that path then gets no
  // write rights.
  auto allow = [&](const char* path, uint64_t access) {
    int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    struct landlock_path_beneath_attr pb {};
    pb.allowed_access = access;
    pb.parent_fd = fd;
    syscall(SYS_landlock_add_rule, rs, LANDLOCK_RULE_PATH_BENEATH, &pb, 0);
    ::close(fd);
  };
  // Every handled right applies below the work directory.
  allow(dir.c_str(), handled);
  // Existing files under /dev stay writable, but nothing can be created there.
  allow("/dev", LANDLOCK_ACCESS_FS_WRITE_FILE | truncate);
  // Landlock requires no_new_privs before an unprivileged process restricts itself; the
  // restriction also holds for the program it later executes.
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  syscall(SYS_landlock_restrict_self, rs, 0);
  ::close(rs);
#else
  (void)dir;
#endif
}

// Built on first use and kept for the life of the process.
const DosPaths& DriveMap() {
  static DosPaths* paths = [] {
    auto* p = new DosPaths(Env::Default());
    // Kestova runs its children in ProgramDir, where DRIVES.CFG lies.
    if (auto cfg = p->ToHost("DRIVES.CFG"); cfg && IsRegularFile(*cfg)) {
      // A load failure is only noted; the map is used all the same.
      Status s = p->LoadDriveMap(*cfg);
      if (!s.ok()) Note("DRIVES.CFG: " + s.message());
    }
    return p;
  }();
  return *paths;
}

}  // namespace

void SetName(std::string name) { g_name = std::move(name); }
const std::string& Name() { return g_name; }

int Fail(std::string_view msg, int code) {
  // %.*s prints the view by its length, since a string_view need not end in NUL.
  std::fprintf(stderr, "%s: %.*s\n", g_name.c_str(), static_cast<int>(msg.size()), msg.data());
  return code;
}
// Uses Fail for the message and drops the code.
void Note(std::string_view msg) { Fail(msg, 0); }

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> out;
  // argv[0] and empty arguments are dropped, so indices count only non-empty words.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') out.emplace_back(argv[i]);
  }
  return out;
}


// No normalisation: "../x" keeps its "..". If getcwd fails, the relative path comes back
// unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // lstat is used, so a symbolic link is neither a file nor a directory here.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TempDir::TempDir(const std::string& dir) {
  std::string tmpl = Absolute(dir.empty() ? "." : dir);
  if (tmpl.back() != '/') tmpl += '/';
  // mkdtemp replaces the six X's and makes the directory with mode 0700.
  tmpl += ".kvfe-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // path_ stays empty when mkdtemp fails.
  if (::mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat is used, so links are removed themselves and never followed.
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    if (DIR* d = ::opendir(path.c_str())) {
      // Names are gathered before any removal, so the directory is not changed while it is read.
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          names.emplace_back(e->d_name);
        }
      }
      ::closedir(d);
      for (const std::string& n : names) RemoveTree(path + "/" + n);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

int Run(const ToolRun& run) {
  int pipefd[2] = {-1, -1};
  // 127 stands for a tool that could not be started, the same code the child uses when exec fails.
  if (run.capture != nullptr && ::pipe(pipefd) != 0) return 127;
  // Flushed before fork so buffered output is not written twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    // The child leaves with 127 if it cannot enter the working directory.
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) _exit(127);
    if (!run.inherit_stdin) {
      // Unless told to inherit it, the child reads from the list file or from /dev/null, so it
      // cannot wait on terminal input.
      int in = ::open(run.stdin_path.empty() ? "/dev/null" : run.stdin_path.c_str(), O_RDONLY);
      if (in < 0) _exit(127);
      ::dup2(in, 0);
      ::close(in);
    }
    if (run.capture != nullptr) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    } else {
      // The archivers' chatter goes where the front-end's messages go.
      ::dup2(2, 1);
    }
    // Confinement is set up only in the child, after chdir, so the front-end itself stays
    // unconfined.
    if (!run.confine_to.empty()) {
      ::setenv("TMPDIR", run.confine_to.c_str(), 1);
      ConfineWrites(run.confine_to);
    }
    std::vector<char*> argv;
    for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  // The output is read to the end before waiting, so a child that writes more than the pipe holds
  // cannot block.
  if (run.capture != nullptr) {
    ::close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      run.capture->append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
  }
  int status = 0;
  // Interrupted waits are retried; any other error gives 127.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

bool ReadList(const std::string& host_path, bool map_paths, std::vector<std::string>* out,
              std::string* err) {
  if (!IsRegularFile(host_path)) {
    *err = "list file not found: " + host_path;
    return false;
  }
  FILE* f = std::fopen(host_path.c_str(), "rb");
  if (f == nullptr) {
    *err = "cannot read list file " + host_path;
    return false;
  }
  std::string data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);
  // Everything from the first Ctrl-Z, the DOS end-of-file mark, is dropped.
  if (size_t z = data.find('\x1a'); z != std::string::npos) data.resize(z);
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    start = end + 1;
    // CRLF line ends are accepted, and surrounding blanks are trimmed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    // Blank lines are skipped.
    if (lead == std::string::npos) continue;
    line.erase(0, lead);
    for (unsigned char c : line) {
      // One control character anywhere rejects the whole list; lines already pushed stay in out.
      if (c < 32 || c == 127) {
        *err = "control character in list file " + host_path;
        return false;
      }
    }
    // Add lists give DOS paths, mapped to host paths through DRIVES.CFG; a drive without a mapping
    // fails the whole list.
    if (map_paths) {
      std::optional<std::string> host = DriveMap().ToHost(line);
      if (!host) {
        *err = "drive not mapped: " + line;
        return false;
      }
      line = *host;
    }
    out->push_back(line);
  }
  return true;
}

bool IsSafeComponent(std::string_view name) {
  // Rejects the empty name, "." and "..", and any name holding a space or lower byte, DEL, ':',
  // '\\' or '/'.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 127 || c == ':' || c == '\\' || c == '/') return false;
  }
  return true;
}

namespace {

// Makes each component below root in turn, so root "/t" with {"A","B"} yields "/t/A/B"; out is set
// only on success.
bool MakeDirChain(const std::string& root, const std::vector<std::string>& comps,
                  std::string* out) {
  std::string cur = root;
  for (const std::string& c : comps) {
    cur += "/" + c;
    struct stat st;
    if (::lstat(cur.c_str(), &st) == 0) {
      // lstat is used, so even a link to a directory counts as in the way.
      if (!S_ISDIR(st.st_mode)) return false;  // a file or a link is in the way
      continue;
    }
    if (::mkdir(cur.c_str(), 0755) != 0) return false;
  }
  *out = cur;
  return true;
}

bool MoveWalk(const std::string& dir, std::vector<std::string>& rel, const std::string& to,
              bool keep_paths, int depth) {
  // Deeper nesting is refused.
  if (depth > 64) return Fail("directories nested too deep", 0), false;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  // Sorting fixes the order of moves and messages.
  std::sort(names.begin(), names.end());
  bool ok = true;
  for (const std::string& n : names) {
    std::string src = dir + "/" + n;
    std::string shown = rel.empty() ? n : rel.back() + "/" + n;
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) continue;
    // An unsafe directory name skips its whole subtree.
    if (!IsSafeComponent(n)) {
      Note("refused unsafe name in archive: " + shown);
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      ::chmod(src.c_str(), 0700);
      // rel holds the upper-cased components down to the current directory, used for destination
      // directories when paths are kept.
      rel.push_back(UpperAscii(n));
      // The recursion comes before "&& ok", so it runs even after an earlier failure.
      ok = MoveWalk(src, rel, to, keep_paths, depth + 1) && ok;
      rel.pop_back();
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      Note("refused link or special file in archive: " + shown);
      ok = false;
      continue;
    }
    std::string dest_dir = to;
    // Without paths every file lands directly in to; a later same-named file in sorted order
    // replaces an earlier one.
    if (keep_paths && !MakeDirChain(to, rel, &dest_dir)) {
      Note("cannot make directory for " + shown);
      ok = false;
      continue;
    }
    std::string dest = dest_dir + "/" + UpperAscii(n);
    struct stat dst;
    // rename cannot replace a directory with a file, so the entry is refused.
    if (::lstat(dest.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
      Note("a directory is in the way of " + shown);
      ok = false;
      continue;
    }
    ::chmod(src.c_str(), 0644);
    // rename replaces an existing regular file at dest.
    if (::rename(src.c_str(), dest.c_str()) != 0) {
      Note("cannot move " + shown + ": " + std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool MoveExtracted(const std::string& from, const std::string& to, bool keep_paths) {
  std::vector<std::string> rel;
  // The walk starts with no path components.
  return MoveWalk(from, rel, to, keep_paths, 0);
}

namespace {

// Appends the regular files below base/rel as paths relative to base; with base "/p" and rel "D",
// D/E/f is added as "D/E/f".
bool WalkFiles(const std::string& base, const std::string& rel, std::vector<std::string>* out,
               int depth) {
  // Too deep a tree, or an unreadable directory at any level, fails the whole walk.
  if (depth > 64) return false;
  std::string dir = base + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string r = rel + "/" + n;
    struct stat st;
    if (::lstat((base + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!WalkFiles(base, r, out, depth + 1)) return false;
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(r);
    }
  }
  return true;
}

}  // namespace

bool CollectFiles(const std::vector<std::string>& entries, bool recursive, std::string* parent,
                  std::vector<std::string>* rel_names, std::string* err) {
  parent->clear();
  rel_names->clear();
  for (const std::string& e0 : entries) {
    // Made absolute with trailing slashes removed, then split into directory and last component.
    std::string e = Absolute(e0);
    while (e.size() > 1 && e.back() == '/') e.pop_back();
    size_t cut = e.rfind('/');
    std::string dir = cut == 0 ? "/" : e.substr(0, cut);
    std::string name = e.substr(cut + 1);
    // The first entry sets the parent, and every later entry must share it.
    if (parent->empty()) {
      *parent = dir;
    } else if (*parent != dir) {
      *err = "entries of different directories: " + e0;
      return false;
    }
    struct stat st;
    if (::lstat(e.c_str(), &st) != 0) {
      *err = "not found: " + e0;
      return false;
    }
    // A file contributes its bare name, and a directory its tree relative to the parent; anything
    // else is skipped.
    if (S_ISREG(st.st_mode)) {
      rel_names->push_back(name);
    } else if (S_ISDIR(st.st_mode)) {
      if (!recursive) {
        *err = "this archive type holds no directories: " + e0;
        return false;
      }
      std::vector<std::string> found;
      std::string sub = name;
      if (!WalkFiles(*parent, sub, &found, 0)) {
        *err = "cannot read directory " + e0;
        return false;
      }
      rel_names->insert(rel_names->end(), found.begin(), found.end());
    }  // links are never archived
  }
  // Fails when nothing was collected, for example if every entry was a link.
  if (rel_names->empty()) {
    *err = "nothing to add";
    return false;
  }
  return true;
}

bool ListMembers(const std::string& archive, bool zip, std::vector<std::string>* out,
                 std::string* err) {
  std::string text;
  ToolRun run;
  // unzip -Z1 prints one member name per line.
  run.argv = zip ? std::vector<std::string>{"unzip", "-Z1", Absolute(archive)}
                 : std::vector<std::string>{"lsar", Absolute(archive)};
  run.capture = &text;
  int rc = Run(run);
  if (rc != 0) {
    *err = "cannot list " + archive + " (exit code " + std::to_string(rc) + ")";
    return false;
  }
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!zip && first) {  // lsar names the archive and its format first
      first = false;
      continue;
    }
    // Empty lines are dropped.
    if (!line.empty()) out->push_back(line);
  }
  return true;
}

std::vector<std::string> SelectMembers(const std::vector<std::string>& members,
                                       const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const std::string& m : members) {
    // The name after its last '/'; find_last_of gives npos for a bare name, and npos + 1 wraps to
    // 0.
    std::string base = m.substr(m.find_last_of('/') + 1);
    for (std::string p : patterns) {
      // DOS separators are turned into '/'.
      std::replace(p.begin(), p.end(), '\\', '/');
      // A pattern with a directory part is matched against the whole member path; any other
      // pattern is matched against the base name.
      bool with_path = p.find('/') != std::string::npos;
      // As in DOS, "*.*" also matches names without a dot.
      if (p == "*.*") p = "*";
      const std::string& subject = with_path ? m : base;
      // Case is ignored, and '*' never crosses '/': "SUB\\*.TXT" matches "sub/a.txt" but not
      // "sub/x/a.txt".
      if (::fnmatch(p.c_str(), subject.c_str(), FNM_CASEFOLD | FNM_PATHNAME) == 0) {
        out.push_back(m);
        // Each member is chosen at most once, in the archive's own order.
        break;
      }
    }
  }
  return out;
}

bool ExpandDeleteSpecs(const std::vector<std::string>& specs, char list_marker,
                       std::vector<std::string>* patterns, std::string* err) {
  for (const std::string& s : specs) {
    // A marked spec, or any spec naming an existing regular file, is read as a list of patterns
    // without drive mapping.
    if (!s.empty() && s[0] == list_marker) {
      if (!ReadList(s.substr(1), false, patterns, err)) return false;
    } else if (IsRegularFile(s)) {
      if (!ReadList(s, false, patterns, err)) return false;
    } else {
      patterns->push_back(s);
    }
  }
  if (patterns->empty()) {
    *err = "nothing to delete";
    return false;
  }
  return true;
}

bool ExpandAddSpecs(const std::vector<std::string>& specs, char list_marker,
                    std::vector<std::string>* files, std::string* err) {
  for (const std::string& s : specs) {
    if (!s.empty() && s[0] == list_marker) {
      // Marked list files are read with drive mapping; other specs are taken as given.
      if (!ReadList(s.substr(1), true, files, err)) return false;
    } else {
      files->push_back(s);
    }
  }
  if (files->empty()) {
    *err = "nothing to add";
    return false;
  }
  // Every resulting path must be a regular file, so a directory or link ends the whole add.
  for (const std::string& f : *files) {
    if (!IsRegularFile(f)) {
      *err = "not a file: " + f;
      return false;
    }
  }
  return true;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  for (const std::string& l : lines) {
    std::fwrite(l.data(), 1, l.size(), f);
    std::fputc('\n', f);
  }
  // Errors that appear while fclose flushes the buffer make the write fail.
  return std::fclose(f) == 0;
}

KeepTime::KeepTime(const std::string& p) : path(p) {
  struct stat st;
  // stat follows links; if it fails, have stays false and Restore does nothing.
  if (::stat(p.c_str(), &st) == 0) {
    have = true;
    sec = st.st_mtim.tv_sec;
    nsec = st.st_mtim.tv_nsec;
  }
}

void KeepTime::Restore() {
  if (!have) return;
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the modification time is set back, to the
  // nanosecond.
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = sec;
  ts[1].tv_nsec = nsec;
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

}  // namespace kv::fe
