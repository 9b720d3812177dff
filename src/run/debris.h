// What a run that was killed leaves behind: the temporary files that a
// whole-file replacement writes beside its target ("NAME.tmp<pid>_<n>").
// The run that holds the semaphore removes those whose process is gone.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

struct RunContext;

// The process id in a temporary name of a whole-file replacement, or -1
// when the name is not one.
int64_t ReplacementTempPid(std::string_view name);

// Removes the temporaries of ended processes (and this process's own,
// which no replacement holds while a run starts) from ProgramDir, the file
// base's index directory and the magic list's directory; each is logged
// with mark '!'. One listing per directory, once a run.
void RemoveDeadRunTemporaries(RunContext& ctx);

}  // namespace kv
