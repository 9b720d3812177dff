/*
 * Recognises the names of whole-file replacement temporaries and deletes those left by processes
 * that have ended. RemoveDeadRunTemporaries gathers the candidate directories into a set, lists
 * each directory once and runs ReplacementTempPid on every name. It deletes a file only when the
 * process is gone or is this one, and only when it is a regular file.
 */
#include "run/debris.h"

#include <set>
#include <string>
#include <vector>

#include "platform/dos_paths.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "run/run_context.h"

namespace kv {

// For "NODES.DAT.tmp123_4" the rest is "123_4", the underscore is at 1 position 3, and the result
// is 123. The last ".tmp" in the name is used, and it must not be at the start.
int64_t ReplacementTempPid(std::string_view name) {
  size_t at = name.rfind(".tmp");
  if (at == std::string_view::npos || at == 0) return -1;
  std::string_view rest = name.substr(at + 4);
  size_t us = rest.find('_');
  // At least one character must come before the first underscore and at least one after it.
  if (us == 0 || us == std::string_view::npos || us + 1 == rest.size()) return -1;
  int64_t pid = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (i == us) continue;
    // Every character except the first underscore must be a digit, so a second underscore makes
    // the name fail.
    if (c < '0' || c > '9') return -1;
    if (i < us) {
      // The bound keeps the pid near 10^9 at most, so the multiplication cannot overflow.
      if (pid > 100000000) return -1;
      pid = pid * 10 + (c - '0');
    }
  }
  // The counter after the underscore may have at most 9 digits.
  if (rest.size() - us - 1 > 9) return -1;
  return pid > 0 ? pid : -1;
}

void RemoveDeadRunTemporaries(RunContext& ctx) {
  // A set is used so that a directory named by more than one source is listed only once.
  std::set<std::string> dirs;
  if (!ctx.program_dir.empty()) dirs.insert(ctx.program_dir);
  const std::string base = ctx.sys.FileBaseDir();
  if (!base.empty()) {
    if (auto h = ctx.Host(DosPaths::Join(base, "IDX"))) dirs.insert(*h);
  }
  const std::string magic = ctx.sys.MagicListFile();
  if (!magic.empty()) {
    if (auto h = ctx.Host(magic)) {
      size_t cut = h->rfind('/');
      // The magic list's directory is its host path up to the last '/', or "." when the path has
      // none.
      dirs.insert(cut == std::string::npos ? std::string(".") : h->substr(0, cut));
    }
  }
  const int64_t self = CurrentProcessId();
  for (const std::string& dir : dirs) {
    std::vector<std::string> names;
    if (!ctx.env->ListNames(dir, &names).ok()) continue;
    for (const std::string& n : names) {
      int64_t pid = ReplacementTempPid(n);
      // This process replaces no file while a run starts: one of its own
      // temporaries is left from an earlier run in it.
      if (pid < 0 || (pid != self && !ProcessIsGone(pid))) continue;
      const std::string path = dir + "/" + n;
      FileInfo info;
      // Only regular files are deleted, and a failed Stat skips the name.
      if (!ctx.env->Stat(path, &info).ok() || !info.is_regular) continue;
      // A failed delete is passed over without a log line.
      if (ctx.env->Delete(path).ok()) {
        ctx.Log("Removed   : " + path + ", left by a run that ended", '!');
      }
    }
  }
}

}  // namespace kv
