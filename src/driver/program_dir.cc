#include "driver/program_dir.h"

// The current directory is process state that Env does not model.
#include <unistd.h>

#include <climits>

namespace kv {

std::string ProgramDirOf(std::string_view argv0) {
  size_t cut = argv0.rfind('/');
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return "/";
  return std::string(argv0.substr(0, cut));
}

std::string EnterProgramDir(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) return dir;
  std::string cwd(PATH_MAX, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return dir;
  cwd.resize(cwd.find('\0'));
  return cwd;
}

}  // namespace kv
