/*
 * Prepares and runs child programs. A command line is split at blanks, and the program name is
 * looked up in three steps: as spelled, then among the front-end names in a front-end directory,
 * then lower-cased on PATH. The arguments are rewritten from DOS paths to host paths through
 * DosPaths, and "\*.*" is expanded from a directory listing. SpawnAndWait starts the resolved
 * program with posix_spawn, optionally redirecting standard input and output, and returns its exit
 * code, its start error or the signal that ended it. ParseShellLine handles the one line the
 * interpreter accepts, pulling out at most one "<" file and one ">" file. Every executable check
 * and directory listing goes through Env.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"
#include "platform/env.h"

extern char** environ;

namespace kv {

// Each byte below 32 becomes a caret plus the byte plus 64, so 0x01 gives "^A" and 0x1B gives
// "^["; every other byte, including 127 and above, is copied unchanged.
std::string VisibleControlChars(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32) {
      out.push_back('^');
      out.push_back(static_cast<char>(c + 64));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

namespace {

// A letter and a colon as the first two characters (e.g. "c:x" or "A:") mark a DOS path, and so
// does any backslash anywhere; "C" alone or "dir/file" is not one.
bool IsDosPath(std::string_view a) {
  if (a.size() >= 2 && a[1] == ':' &&
      ((a[0] >= 'A' && a[0] <= 'Z') || (a[0] >= 'a' && a[0] <= 'z'))) {
    return true;
  }
  return a.find('\\') != std::string_view::npos;
}

// Name without directory (either separator) and without .EXE/.COM/.BAT.
std::string DosStem(std::string_view name) {
  // Both slash kinds and the drive colon cut the directory, so "C:\BIN\PKZIP.EXE" and
  // "C:PKZIP.EXE" both leave "PKZIP.EXE".
  size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // Only the uppercase copy is compared, so ".exe" matches too, but the returned stem keeps the
  // caller's case.
  std::string up = UpperAscii(name);
  for (const char* ext : {".EXE", ".COM", ".BAT"}) {
    size_t n = std::strlen(ext);
    // The strict > keeps a bare ".EXE" whole rather than emptying it; only the first matching
    // extension is removed, so "A.BAT.EXE" becomes "A.BAT".
    if (up.size() > n && up.compare(up.size() - n, n, ext) == 0) {
      name.remove_suffix(n);
      break;
    }
  }
  return std::string(name);
}

// Tries each colon-separated PATH entry in order and returns the first candidate Env reports as
// executable; nullopt for an empty name or when no entry has it.
std::optional<std::string> SearchPath(Env* env, std::string_view name, std::string_view path_env) {
  if (name.empty()) return std::nullopt;
  size_t start = 0;
  // The <= lets the loop visit the entry after a trailing colon; an empty path_env gives one pass
  // over the current directory.
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string dir(path_env.substr(start, end - start));
    // An empty entry, from "::" or from a leading or trailing colon, means the current directory.
    if (dir.empty()) dir.push_back('.');  // not = ".": GCC 12 -O3 -Wrestrict
    std::string cand = dir + "/" + std::string(name);
    if (env->IsExecutable(cand)) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Maps one DOS path (possibly ending in a backslash) to its host path.
std::optional<std::string> MapPathArgument(const DosPaths& paths, std::string_view dos) {
  // size > 1 leaves a lone "\" as the whole body, so a root is mapped as a one-character path
  // rather than an empty one.
  bool trailing = dos.size() > 1 && (dos.back() == '\\' || dos.back() == '/');
  std::string_view body = trailing ? dos.substr(0, dos.size() - 1) : dos;
  std::optional<std::string> host = paths.ToHostForCreate(body);
  if (!host) return std::nullopt;
  // The slash is re-added only when the mapped path does not already end with one, so "C:\OUT\"
  // yields a host path ending in exactly one slash.
  if (trailing && (host->empty() || host->back() != '/')) host->push_back('/');
  return host;
}

bool IsCommandInterpreter(std::string_view program) {
  // The stem is compared in uppercase, so "command.com", "C:\DOS\COMMAND.COM" and "Command" all
  // match.
  return UpperAscii(DosStem(program)) == "COMMAND";
}

std::string DefaultFrontEndDir() {
  char buf[4096];
  // One byte is held back because readlink does not terminate its result; the length n builds the
  // string instead. A failed or empty read gives an empty string, which FindProgram treats as no
  // front-end directory.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  size_t cut = exe.rfind('/');
  // A target without any slash is taken to live in the current directory.
  return cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
}

const std::vector<std::string>& FrontEndNames() {
  static const std::vector<std::string> names = {"ARC", "ARJ",   "LHA", "PKARC", "PKPAK",
                                                 "PKUNZIP", "PKZIP", "RAR", "ZOO"};
  return names;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::vector<std::string> out;
  // An all-blank line yields no arguments at all, not one empty argument.
  if (line.empty()) return out;
  size_t start = 0;
  while (true) {
    // Only the space splits; a tab inside the line stays part of an argument.
    size_t sp = line.find(' ', start);
    if (sp == std::string_view::npos) {
      out.emplace_back(line.substr(start));
      break;
    }
    out.emplace_back(line.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

bool IsSafeArgumentName(std::string_view name) {
  for (unsigned char c : name) {
    // DEL (127) is refused along with the bytes below 32; bytes above 127 pass.
    if (c < 32 || c == 127 || c == ' ') return false;
  }
  return true;
}

std::optional<std::string> FindProgram(const DosPaths& paths, std::string_view name,
                                       std::string_view path_env,
                                       const std::string& frontend_dir) {
  if (name.empty()) return std::nullopt;
  Env* env = paths.env();
  // 1. As spelled.
  if (IsDosPath(name)) {
    auto host = paths.ToHost(name);
    if (host && env->IsExecutable(*host)) return host;
  } else if (name.find('/') != std::string_view::npos) {
    if (env->IsExecutable(std::string(name))) return std::string(name);
  } else if (auto p = SearchPath(env, name, path_env)) {
    return p;
  }
  // 2. The project's DOS front-ends.
  std::string stem = UpperAscii(DosStem(name));
  if (!frontend_dir.empty()) {
    for (const std::string& fe : FrontEndNames()) {
      if (fe == stem) {
        // Front-ends are looked for under their uppercase names inside frontend_dir.
        std::string cand = frontend_dir + "/" + fe;
        if (env->IsExecutable(cand)) return cand;
      }
    }
  }
  // 3. Lower case without a DOS extension on PATH.
  std::string lower = LowerAscii(DosStem(name));
  if (lower.find('/') == std::string::npos) return SearchPath(env, lower, path_env);
  return std::nullopt;
}

// The new list replaces args only on success, so after any failure args is left as it was.
Status MapArguments(const DosPaths& paths, std::vector<std::string>* args) {
  std::vector<std::string> out;
  out.reserve(args->size());
  for (const std::string& a : *args) {
    std::string_view v = a;
    // A trailing "\*.*" asks for the directory's entries. "\*.*" alone has an empty directory part
    // and lists the host root.
    if (v.size() >= 4 && v.substr(v.size() - 4) == "\\*.*") {
      std::string_view dir_dos = v.substr(0, v.size() - 4);
      std::optional<std::string> dir =
          dir_dos.empty() ? std::optional<std::string>("/") : paths.ToHost(dir_dos);
      if (!dir) return Status::Invalid("Drive not mapped: " + a);
      std::vector<FileInfo> entries;
      size_t before = out.size();
      // A failed listing is not an error here: with no entries collected, the directory itself is
      // passed on.
      if (paths.env()->ListDir(*dir, &entries).ok()) {
        for (const FileInfo& e : entries) {
          if (e.is_symlink) continue;  // never hand a link to an archiver
          if (!IsSafeArgumentName(e.name)) {
            return Status::Invalid("Name with a blank or control character: " +
                                   VisibleControlChars(e.name));
          }
          // Entries are joined with a single slash, which avoids "//name" for the root.
          out.push_back(*dir == "/" ? "/" + e.name : *dir + "/" + e.name);
        }
      }
      // before marks where this argument's entries start, so an empty, link-only or unreadable
      // directory is passed on as the directory path.
      if (out.size() == before) out.push_back(*dir);
      continue;
    }
    size_t prefix = 0;
    // A marker stays in front of the mapped path, so "@C:\LIST.TXT" becomes "@" plus the host
    // path. "-z" needs at least one character after it to count.
    if (!v.empty() && (v[0] == '@' || v[0] == '!' || v[0] == '=')) {
      prefix = 1;
    } else if (v.size() > 2 && v[0] == '-' && (v[1] == 'z' || v[1] == 'Z')) {
      prefix = 2;
    }
    std::string_view body = v.substr(prefix);
    // Switches and plain names without a drive or backslash pass through unchanged.
    if (!IsDosPath(body)) {
      out.push_back(a);
      continue;
    }
    std::optional<std::string> host = MapPathArgument(paths, body);
    if (!host) return Status::Invalid("Drive not mapped: " + a);
    out.push_back(std::string(v.substr(0, prefix)) + *host);
  }
  *args = std::move(out);
  return Status::OK();
}

int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& in_path, const std::string& out_path, std::string* why) {
  // What the program wrote to standard output comes before the child's.
  std::fflush(stdout);
  // The redirections are registered as file actions, so the files are opened in the child. Input
  // is opened read-only; output is created or truncated with mode 0644 before umask.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in_path.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  }
  if (!out_path.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  // posix_spawn wants mutable char pointers ending in a null; they borrow from argv, which
  // outlives the call.
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  // environ hands the child the parent's whole environment. posix_spawn takes program as a path
  // and does no PATH search, so the name must already be resolved.
  int err = posix_spawn(&pid, program.c_str(), &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns the error number directly rather than setting errno.
  if (err != 0) return err;
  int status = 0;
  // The wait is retried when a signal interrupts it; any other failure returns errno.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    // glibc reports a failed exec or redirection in the child as 127.
    return code;
  }
  // why gets argv[0] if there is one, else the program path, e.g. "pkzip ended by signal 9"; the
  // return value is kSignalBase plus the signal number.
  if (WIFSIGNALED(status)) {
    if (why != nullptr) {
      *why = argv.empty() ? program : argv[0];
      *why += " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return kSignalBase + WTERMSIG(status);
  }
  // Any other status returns kSignalBase with no signal number added.
  return kSignalBase;
}

Status ParseShellLine(std::string_view line, ShellCommand* cmd) {
  *cmd = ShellCommand();
  for (char c : line) {
    // The forbidden characters are checked over the whole line before parsing, so none can hide
    // inside a file name.
    if (c == ';' || c == '|' || c == '&' || c == '$' || c == '"' || c == '\'' || c == '`') {
      return Status::Invalid(std::string("not understood: '") + c + "' in " + std::string(line));
    }
  }
  std::string text;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '<' && c != '>') {
      text.push_back(c);
      ++i;
      continue;
    }
    // A doubled sign such as ">>" or "<>" is refused rather than read as two redirections.
    if (i + 1 < line.size() && (line[i + 1] == '>' || line[i + 1] == '<')) {
      return Status::Invalid("not understood: " + std::string(line));
    }
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '<' && line[i] != '>') ++i;
    std::string name(line.substr(start, i - start));
    if (name.empty()) return Status::Invalid("redirection without a file: " + std::string(line));
    // slot picks the field by sign; if it is already filled, this sign has appeared before.
    std::string& slot = c == '<' ? cmd->in_file : cmd->out_file;
    if (!slot.empty()) return Status::Invalid("second redirection: " + std::string(line));
    slot = name;
  }
  // The redirections are removed but the blanks around them stay, e.g. "dir > x" leaves "dir ".
  cmd->line = text;
  return Status::OK();
}

std::string SwapDir() {
  const char* v = std::getenv("SWAPDIR");
  // An unset SWAPDIR and an empty one both give ".".
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(".");
}

}  // namespace kv
