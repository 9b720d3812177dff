// Emptying a work directory. Guarded: it never follows a link out of the
// tree, and refuses (logging why) a drive root or a directory that is or
// holds one of the system's own directories.
#pragma once

#include <string_view>

namespace kv {

struct RunContext;

// Deletes every file and subdirectory below dos_dir; dos_dir itself stays.
// A directory that does not exist is left alone. Returns true when the
// directory exists and is empty afterwards. The current directory is
// never changed.
bool CleanDirectory(RunContext& ctx, std::string_view dos_dir);

}  // namespace kv
