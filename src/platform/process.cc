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

#include "platform/env.h"
#include "support/run_context.h"

extern char** environ;

namespace kv {
namespace {

std::string SafeText(std::string_view text) {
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

ChildScreenHook* g_screen_hook = nullptr;
std::string g_frontend_dir;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool IsDosPath(std::string_view a) {
  if (a.size() >= 2 && a[1] == ':' &&
      ((a[0] >= 'A' && a[0] <= 'Z') || (a[0] >= 'a' && a[0] <= 'z'))) {
    return true;
  }
  return a.find('\\') != std::string_view::npos;
}

// Name without directory (either separator) and without .EXE/.COM/.BAT.
std::string DosStem(std::string_view name) {
  size_t cut = name.find_last_of("\\/:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string up = Upper(name);
  for (const char* ext : {".EXE", ".COM", ".BAT"}) {
    size_t n = std::strlen(ext);
    if (up.size() > n && up.compare(up.size() - n, n, ext) == 0) {
      name.remove_suffix(n);
      break;
    }
  }
  return std::string(name);
}

std::optional<std::string> SearchPath(std::string_view name, std::string_view path_env) {
  if (name.empty()) return std::nullopt;
  size_t start = 0;
  while (start <= path_env.size()) {
    size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string dir(path_env.substr(start, end - start));
    if (dir.empty()) dir.push_back('.');  // not = ".": GCC 12 -O3 -Wrestrict
    std::string cand = dir + "/" + std::string(name);
    if (IsExecutableFile(cand)) return cand;
    start = end + 1;
  }
  return std::nullopt;
}

// Maps one DOS path (possibly ending in a backslash) to its host path.
std::optional<std::string> MapPath(const DosPaths& paths, std::string_view dos) {
  bool trailing = dos.size() > 1 && (dos.back() == '\\' || dos.back() == '/');
  std::string_view body = trailing ? dos.substr(0, dos.size() - 1) : dos;
  std::optional<std::string> host = paths.ToHostForCreate(body);
  if (!host) return std::nullopt;
  if (trailing && (host->empty() || host->back() != '/')) host->push_back('/');
  return host;
}

bool IsCommandInterpreter(std::string_view program) {
  return Upper(DosStem(program)) == "COMMAND";
}

void LogRefusal(RunContext& ctx, std::string_view why) {
  if (ctx.log != nullptr) ctx.Log("Error     : " + std::string(why), '!');
}

int RunParsed(RunContext& ctx, std::string_view command_line, const std::string& in_dos,
              const std::string& out_dos, const std::string* message, bool full_screen, int depth);

// "/C line" of COMMAND.COM: the line is one command with its redirections.
int Interpret(RunContext& ctx, std::string_view switch_arg, std::string_view line,
              const std::string& in_outer, const std::string& out_outer,
              const std::string* message, bool full_screen, int depth) {
  if (Upper(switch_arg) != "/C") {
    LogRefusal(ctx, "Command interpreter: only /C is understood: " + std::string(switch_arg));
    return kRefusedExit;
  }
  if (depth > 4) {
    LogRefusal(ctx, "Command interpreter nested too deep");
    return kRefusedExit;
  }
  ShellCommand cmd;
  Status s = ParseShellLine(line, &cmd);
  if (!s.ok()) {
    LogRefusal(ctx, "Command interpreter: " + s.message());
    return kRefusedExit;
  }
  // An outer interpreter's redirection is inherited, as a child inherits
  // its parent's handles; the same one given twice is refused.
  if ((!in_outer.empty() && !cmd.in_file.empty()) || (!out_outer.empty() && !cmd.out_file.empty())) {
    LogRefusal(ctx, "Command interpreter: second redirection: " + std::string(line));
    return kRefusedExit;
  }
  const std::string& in = cmd.in_file.empty() ? in_outer : cmd.in_file;
  const std::string& out = cmd.out_file.empty() ? out_outer : cmd.out_file;
  return RunParsed(ctx, cmd.line, in, out, message, full_screen, depth + 1);
}

int RunParsed(RunContext& ctx, std::string_view command_line, const std::string& in_dos,
              const std::string& out_dos, const std::string* message, bool full_screen,
              int depth) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty() || args[0].empty()) return ENOENT;

  if (IsCommandInterpreter(args[0])) {
    // The rest of the line after "COMMAND.COM /C " as written.
    std::string_view rest = command_line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    size_t sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    std::string_view sw = rest.substr(0, sp2);
    std::string_view line = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    return Interpret(ctx, sw, line, in_dos, out_dos, message, full_screen, depth);
  }

  for (const std::string& a : args) {
    if (!IsSafeArgumentName(a)) {
      LogRefusal(ctx, "Control character in command line: " + SafeText(a));
      return kRefusedExit;
    }
  }

  const char* path_env = std::getenv("PATH");
  std::optional<std::string> program =
      FindProgram(*ctx.paths, args[0], path_env ? path_env : "/usr/local/bin:/usr/bin:/bin",
                  FrontEndDir());
  std::vector<std::string> rest(args.begin() + 1, args.end());
  Status ms = MapArguments(*ctx.paths, &rest);
  if (!ms.ok()) {
    LogRefusal(ctx, ms.message());
    return kRefusedExit;
  }
  std::string in_host, out_host;
  if (!in_dos.empty()) {
    auto h = MapPath(*ctx.paths, in_dos);
    if (!h) {
      LogRefusal(ctx, "Drive not mapped: " + in_dos);
      return kRefusedExit;
    }
    in_host = *h;
  }
  if (!out_dos.empty()) {
    auto h = MapPath(*ctx.paths, out_dos);
    if (!h) {
      LogRefusal(ctx, "Drive not mapped: " + out_dos);
      return kRefusedExit;
    }
    out_host = *h;
  }
  std::vector<std::string> argv;
  argv.reserve(rest.size() + 1);
  argv.push_back(args[0]);
  for (std::string& a : rest) argv.push_back(std::move(a));

  if (!full_screen && message != nullptr) {
    std::fwrite(message->data(), 1, message->size(), stdout);
    std::fputs("\n\n", stdout);
  }
  std::fflush(stdout);
  ChildScreenHook* hook = full_screen && !ctx.quiet ? g_screen_hook : nullptr;
  if (hook != nullptr) hook->BeforeChild();
  int rc;
  std::string why;
  if (!program) {
    rc = ENOENT;
  } else {
    rc = SpawnAndWait(*program, argv, in_host, out_host, &why);
  }
  if (hook != nullptr) hook->AfterChild();
  if (!why.empty()) LogRefusal(ctx, why);
  return rc;
}

}  // namespace


void SetChildScreenHook(ChildScreenHook* hook) { g_screen_hook = hook; }
ChildScreenHook* GetChildScreenHook() { return g_screen_hook; }

void SetFrontEndDir(std::string host_dir) { g_frontend_dir = std::move(host_dir); }

std::string FrontEndDir() {
  if (!g_frontend_dir.empty()) return g_frontend_dir;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  size_t cut = exe.rfind('/');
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
  if (line.empty()) return out;
  size_t start = 0;
  while (true) {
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
    if (c < 32 || c == 127 || c == ' ') return false;
  }
  return true;
}

std::optional<std::string> FindProgram(const DosPaths& paths, std::string_view name,
                                       std::string_view path_env,
                                       const std::string& frontend_dir) {
  if (name.empty()) return std::nullopt;
  // 1. As spelled.
  if (IsDosPath(name)) {
    auto host = paths.ToHost(name);
    if (host && IsExecutableFile(*host)) return host;
  } else if (name.find('/') != std::string_view::npos) {
    if (IsExecutableFile(std::string(name))) return std::string(name);
  } else if (auto p = SearchPath(name, path_env)) {
    return p;
  }
  // 2. The project's DOS front-ends.
  std::string stem = Upper(DosStem(name));
  if (!frontend_dir.empty()) {
    for (const std::string& fe : FrontEndNames()) {
      if (fe == stem) {
        std::string cand = frontend_dir + "/" + fe;
        if (IsExecutableFile(cand)) return cand;
      }
    }
  }
  // 3. Lower case without a DOS extension on PATH.
  std::string lower = Lower(DosStem(name));
  if (lower.find('/') == std::string::npos) return SearchPath(lower, path_env);
  return std::nullopt;
}

Status MapArguments(const DosPaths& paths, std::vector<std::string>* args) {
  std::vector<std::string> out;
  out.reserve(args->size());
  for (const std::string& a : *args) {
    std::string_view v = a;
    if (v.size() >= 4 && v.substr(v.size() - 4) == "\\*.*") {
      std::string_view dir_dos = v.substr(0, v.size() - 4);
      std::optional<std::string> dir =
          dir_dos.empty() ? std::optional<std::string>("/") : paths.ToHost(dir_dos);
      if (!dir) return Status::Invalid("Drive not mapped: " + a);
      std::vector<FileInfo> entries;
      size_t before = out.size();
      if (paths.env()->ListDir(*dir, &entries).ok()) {
        for (const FileInfo& e : entries) {
          if (e.is_symlink) continue;  // never hand a link to an archiver
          if (!IsSafeArgumentName(e.name)) {
            return Status::Invalid("Name with a blank or control character: " +
                                   SafeText(e.name));
          }
          out.push_back(*dir == "/" ? "/" + e.name : *dir + "/" + e.name);
        }
      }
      if (out.size() == before) out.push_back(*dir);
      continue;
    }
    size_t prefix = 0;
    if (!v.empty() && (v[0] == '@' || v[0] == '!' || v[0] == '=')) {
      prefix = 1;
    } else if (v.size() > 2 && v[0] == '-' && (v[1] == 'z' || v[1] == 'Z')) {
      prefix = 2;
    }
    std::string_view body = v.substr(prefix);
    if (!IsDosPath(body)) {
      out.push_back(a);
      continue;
    }
    std::optional<std::string> host = MapPath(paths, body);
    if (!host) return Status::Invalid("Drive not mapped: " + a);
    out.push_back(std::string(v.substr(0, prefix)) + *host);
  }
  *args = std::move(out);
  return Status::OK();
}

int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& in_path, const std::string& out_path, std::string* why) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in_path.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  }
  if (!out_path.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return err;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    // glibc reports a failed exec or redirection in the child as 127.
    return code;
  }
  if (WIFSIGNALED(status)) {
    if (why != nullptr) {
      *why = argv.empty() ? program : argv[0];
      *why += " ended by signal " + std::to_string(WTERMSIG(status));
    }
    return kSignalBase + WTERMSIG(status);
  }
  return kSignalBase;
}

int RunProgram(RunContext& ctx, std::string_view command_line, std::string_view message,
               bool full_screen) {
  std::string msg(message);
  return RunParsed(ctx, command_line, "", "", &msg, full_screen, 0);
}

int RunShell(RunContext& ctx, std::string_view command_line) {
  // COMSPEC may name any interpreter; the project's own one serves it, so
  // no command line ever reaches a shell.
  return Interpret(ctx, "/c", command_line, "", "", nullptr, false, 0);
}

Status ParseShellLine(std::string_view line, ShellCommand* cmd) {
  *cmd = ShellCommand();
  for (char c : line) {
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
    if (i + 1 < line.size() && (line[i + 1] == '>' || line[i + 1] == '<')) {
      return Status::Invalid("not understood: " + std::string(line));
    }
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '<' && line[i] != '>') ++i;
    std::string name(line.substr(start, i - start));
    if (name.empty()) return Status::Invalid("redirection without a file: " + std::string(line));
    std::string& slot = c == '<' ? cmd->in_file : cmd->out_file;
    if (!slot.empty()) return Status::Invalid("second redirection: " + std::string(line));
    slot = name;
  }
  cmd->line = text;
  return Status::OK();
}

std::string CanonicalPath(const std::string& host_path) {
  return Env::Default()->CanonicalPath(host_path);
}

std::string SwapDir() {
  const char* v = std::getenv("SWAPDIR");
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(".");
}


}  // namespace kv
