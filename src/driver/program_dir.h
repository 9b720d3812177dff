// ProgramDir: the directory of the program's own path, made the current
// directory so record files opened by bare name are the ones beside it.
#pragma once

#include <string>
#include <string_view>

namespace kv {

class Env;

// The directory part of argv[0] as given (a link is not followed): "/a/b"
// for "/a/b/kestova", "/" for "/kestova", "." when it names no directory.
std::string ProgramDirOf(std::string_view argv0);

// Makes dir the current directory and returns it as an absolute host path;
// when that fails the current directory stays and dir is returned as given.
std::string EnterProgramDir(Env* env, const std::string& dir);

}  // namespace kv
