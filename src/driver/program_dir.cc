/*
 * Finds the directory part of argv[0] and makes it the current directory, returning the absolute
 * path the environment reports when that works.
 */
#include "driver/program_dir.h"

#include "platform/env.h"

namespace kv {

std::string ProgramDirOf(std::string_view argv0) {
  size_t cut = argv0.rfind('/');
  if (cut == std::string_view::npos) return ".";
  if (cut == 0) return "/";
  return std::string(argv0.substr(0, cut));
}

std::string EnterProgramDir(Env* env, const std::string& dir) {
  if (!env->SetCurrentDir(dir).ok()) return dir;
  std::string cwd;
  if (!env->GetCurrentDir(&cwd).ok()) return dir;
  return cwd;
}

}  // namespace kv
