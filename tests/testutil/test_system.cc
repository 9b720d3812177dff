/*
 * Helpers for end-to-end tests. They create and remove a scratch directory, run a program as a
 * child with stdout and stderr captured, and run kestova in-process against a given Env. They
 * install the sample system, read and write files by DOS path, and mask times and generated names
 * so output can be compared. TestSystem owns a TempDir and resolves every relative or DOS path
 * against it, using that directory's DRIVES.CFG.
 */
#include "testutil/test_system.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "driver/run.h"
#include "platform/dos_paths.h"
#include "setup.h"
#include "support/screen.h"

extern char** environ;

namespace kv::test {

namespace fs = std::filesystem;

// KV_SOURCE_DIR and KV_BINARY_DIR are supplied by the build.
std::string SourcePath(std::string_view rel) { return std::string(KV_SOURCE_DIR) + "/" + std::string(rel); }
std::string BinaryPath(std::string_view rel) { return std::string(KV_BINARY_DIR) + "/" + std::string(rel); }

std::string ReadFileOrEmpty(const std::string& path) {
  std::string data;
  // Any read failure gives the same empty result as an empty file.
  if (!Env::Default()->ReadFileToString(path, &data).ok()) return std::string();
  return data;
}

bool WriteFileAll(const std::string& path, std::string_view data) {
  std::error_code ec;
  // The directory error is ignored; a failure then shows in the write's result.
  fs::create_directories(fs::path(path).parent_path(), ec);
  return Env::Default()->WriteStringToFile(path, data).ok();
}

std::string CommandOutput(const std::string& cmd) {
  std::string out;
  // Stderr is discarded, so only stdout is returned; an empty string also covers a failed popen.
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Forks a child that exits at once and reaps it, so the pid names no live process unless reused.
// When fork fails, the -1 it returned is passed on.
long DeadProcessId() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return child;
}

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = "/tmp/" + std::string(prefix) + "XXXXXX";
  // On failure path_ stays empty and the destructor removes nothing.
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Read-only leftovers must not stop the clean-up.
  for (auto& e : fs::recursive_directory_iterator(path_, ec)) {
    // Makes entries writable so remove_all can delete the contents of read-only directories.
    // Symlinks are skipped so their targets are not changed.
    if (!e.is_symlink()) ::chmod(e.path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

CurrentDirScope::CurrentDirScope(const std::string& dir) {
  char cwd[4096];
  // When the current directory is unknown, the scope neither moves nor returns.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return;
  old_ = cwd;
  ok_ = ::chdir(dir.c_str()) == 0;
}

CurrentDirScope::~CurrentDirScope() {
  if (ok_ && ::chdir(old_.c_str()) != 0) std::perror("chdir back");
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& extra_env) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program. The dup2 copies on fds 1 and 2 lack
  // the flag and so survive execve.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  std::vector<std::string> env_strings;
  bool tz_given = false;
  // Any TZ from this process is dropped; TZ from extra_env, or the fixed default, is the only one
  // passed on.
  for (const std::string& e : extra_env) tz_given |= e.rfind("TZ=", 0) == 0;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TZ=", 3) == 0) continue;
    env_strings.emplace_back(*e);
  }
  if (!tz_given) env_strings.emplace_back("TZ=EST5EDT");
  // The extra entries go last, after the inherited ones.
  for (const std::string& e : extra_env) env_strings.push_back(e);
  std::vector<char*> envp, argv;
  // envp and argv point into env_strings, prog and arg_copy, which must stay alive until execve.
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program;
  argv.push_back(prog.data());
  std::vector<std::string> arg_copy = args;
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Stdin comes from /dev/null, so the program cannot wait for input.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // 126 reports a bad working directory and 127 a failed execve.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(prog.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[4096];
  // Both pipes are drained together, so a child filling one pipe cannot block while the other is
  // being read.
  while (open_fds > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

TestSystem::TestSystem() : dir_("kvsys") {}

std::string TestSystem::SampleBsoConfig() {
  return ReadFileOrEmpty(SourcePath("examples/sample/kestova.toml"));
}

// The sample with its bso section turned off: the first "\nEnabled = true\n" after the "[bso]"
// header, 16 characters, is replaced. Empty when either piece is missing.
std::string TestSystem::SampleConfig() {
  std::string config = SampleBsoConfig();
  const size_t bso = config.find("\n[bso]\n");
  const size_t on = config.find("\nEnabled = true\n", bso);
  if (bso == std::string::npos || on == std::string::npos) return std::string();
  config.replace(on, 16, "\nEnabled = false\n");
  return config;
}

void TestSystem::CopySampleFiles() {
  const fs::path sample = SourcePath("examples/sample");
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(sample, ec)) {
    fs::path rel = fs::relative(e.path(), sample, ec);
    // The sample config is left out because Setup writes the system's own config.
    if (rel == "kestova.toml") continue;
    fs::path to = fs::path(dir()) / rel;
    if (e.is_directory()) {
      fs::create_directories(to, ec);
    } else if (e.is_regular_file()) {
      fs::create_directories(to.parent_path(), ec);
      fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing, ec);
    }
  }
}

std::string TestSystem::Setup(std::string_view config) {
  setup::BuiltSystem built;
  setup::Diagnostics diag;
  // Returns the diagnostics, one per line; an empty result means the system was built and written.
  if (!setup::BuildConfig(config, "config.toml", dir(), &built, &diag)) {
    std::string errors;
    for (const auto& d : diag) errors += d.ToString() + "\n";
    return errors;
  }
  Status s = setup::WriteSystem(Env::Default(), dir(), built, setup::WriteOptions{true});
  return s.ok() ? std::string() : s.ToString() + "\n";
}

std::string TestSystem::SetupSample() {
  CopySampleFiles();
  return Setup(SampleConfig());
}

std::string TestSystem::SetupSampleBso() {
  CopySampleFiles();
  return Setup(SampleBsoConfig());
}

std::optional<std::string> TestSystem::Host(std::string_view dos) const {
  DosPaths paths(Env::Default());
  paths.LoadDriveMap(Path("DRIVES.CFG"));
  // A path without a drive letter or leading slash is taken relative to the system directory:
  // "FILES/X" becomes dir() + "/FILES/X".
  if (DosPaths::DriveOf(dos) == 0 && !dos.empty() && dos[0] != '/' && dos[0] != '\\') {
    return paths.ToHost(dir() + "/" + std::string(dos));
  }
  return paths.ToHost(dos);
}

RunResult TestSystem::Run(const std::vector<std::string>& args,
                          const std::vector<std::string>& extra_env) {
  const std::string link = Path("kestova");
  std::error_code ec;
  // The link is made once, in the system directory, so the program starts there as "./kestova".
  if (!fs::is_symlink(link, ec)) fs::create_symlink(BinaryPath("bin/kestova"), link, ec);
  return RunProgram("./kestova", args, dir(), extra_env);
}

RunResult TestSystem::RunInProcess(const std::vector<std::string>& args, Env* env) {
  char cwd[PATH_MAX];
  // The in-process run may change the current directory; it is restored afterwards, and a failure
  // to restore is reported in err.
  const bool have_cwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  StringOut out;
  DriverOptions o;
  o.env = env;
  o.out = &out;
  o.open_terminal = false;
  // argv[0] names kestova inside the system directory, as the subprocess run would.
  std::vector<std::string> argv = {Path("kestova")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r;
  r.exit_code = RunKestova(argv, std::move(o));
  r.out = out.text;
  if (have_cwd && ::chdir(cwd) != 0) r.err = "could not return to " + std::string(cwd);
  return r;
}

RunResult TestSystem::RunSetup(const std::vector<std::string>& args) {
  return RunProgram(BinaryPath("bin/kestova-setup"), args, dir());
}

SystemRecord TestSystem::System() const {
  SystemRecord r;
  std::string data = ReadFile("SYSINFO.DAT");
  // Copies at most kSize bytes; a shorter or missing SYSINFO.DAT leaves the remaining raw bytes as
  // constructed.
  std::copy(data.begin(), data.begin() + std::min(data.size(), SystemRecord::kSize), r.raw.begin());
  return r;
}

std::string TestSystem::ReadFile(std::string_view rel) const {
  return ReadFileOrEmpty(Path(rel));
}

void TestSystem::WriteFile(std::string_view rel, std::string_view data) {
  WriteFileAll(Path(rel), data);
}

std::string TestSystem::ReadDos(std::string_view dos) const {
  auto host = Host(dos);
  return host ? ReadFileOrEmpty(*host) : std::string();
}

void TestSystem::WriteDos(std::string_view dos, std::string_view data) {
  DosPaths paths(Env::Default());
  paths.LoadDriveMap(Path("DRIVES.CFG"));
  std::optional<std::string> host =
      DosPaths::DriveOf(dos) != 0 ? paths.ToHostForCreate(dos)
                                  : paths.ToHostForCreate(dir() + "/" + std::string(dos));
  if (host) WriteFileAll(*host, data);
}

std::vector<std::string> TestSystem::ListDos(std::string_view dos) const {
  std::vector<std::string> names;
  auto host = Host(dos);
  if (!host) return names;
  std::vector<FileInfo> entries;
  if (!Env::Default()->ListDir(*host, &entries).ok()) return names;
  // Names are returned in the order ListDir gives them, without sorting.
  for (const FileInfo& e : entries) names.push_back(e.name);
  return names;
}

// The log's DOS path comes from the SYSINFO.DAT record.
std::string TestSystem::Log() const { return ReadDos(System().LogPath()); }

std::string MaskTimes(std::string_view text) {
  static const std::regex kPatterns[] = {
      std::regex(R"(\b(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d \d\d:\d\d:\d\d \d{4}\b)"),
      std::regex(R"(\b(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4}\b)"),
      std::regex(R"(\b\d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d\b)"),
      std::regex(R"(\b\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\b)"),
      std::regex(R"(\b\d\d:\d\d:\d\d\b)"),
      std::regex(R"(\b\d\d-\d\d-\d\d\b)"),
      std::regex(R"(\b\d\d:\d\d\b)"),
  };
  static const char* kShapes[] = {"Www Mmm dd hh:mm:ss yyyy", "Www Mmm yyyy", "dd Mmm yy",
                                  "dd-Mmm", "hh:mm:ss", "mm-dd-yy", "hh:mm"};
  std::string s(text);
  // The order matters: longer shapes are replaced first, so "12:34:56" becomes "hh:mm:ss" rather
  // than "hh:mm:56".
  for (size_t i = 0; i < std::size(kPatterns); ++i) s = std::regex_replace(s, kPatterns[i], kShapes[i]);
  return s;
}

std::string MaskGeneratedNames(std::string_view text) {
  static const std::regex kTic(R"(\bKV\d{6}\b)");
  // Packet names are eight uppercase hex digits before ".PKT".
  static const std::regex kPkt(R"(\b[0-9A-F]{8}\.PKT\b)");
  std::string s = std::regex_replace(std::string(text), kTic, "KV######");
  return std::regex_replace(s, kPkt, "########.PKT");
}

}  // namespace kv::test
