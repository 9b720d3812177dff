/*
 * Empties a work directory, but only after checking it against a list of protected directories.
 * ProtectedDirs::Get builds that list from the directory settings, the drive roots and the area
 * file, and keeps it between calls, while Canonical caches the resolved path of each setting.
 * CleanDirectory resolves the target and refuses the root, any drive root it equals, and any
 * directory that is or contains a protected one. Only then does it pass the canonical path to
 * EmptyTree, which deletes depth first.
 */
#include "archive/clean_directory.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "records/area_record.h"
#include "run/run_context.h"

namespace kv {
namespace {

// True when `inner` is `outer` or lies below it (canonical paths).
bool IsSameOrBelow(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  // Every canonical path lies below the root, so a root outer always holds inner.
  if (outer == "/") return true;
  // The separator test keeps "/a/bc" from counting as below "/a/b".
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

// Empties one directory, depth first. Links are removed as links, never
// followed. Returns false when something could not be removed.
bool EmptyTree(Env* env, const std::string& dir, int depth) {
  // A tree nested deeper than 256 levels is reported as a failure instead of being followed
  // further.
  if (depth > 256) return false;
  std::vector<FileInfo> entries;
  if (!env->ListDir(dir, &entries).ok()) return false;
  bool ok = true;
  for (const FileInfo& e : entries) {
    std::string path = dir + "/" + e.name;
    // A link to a directory falls to the else branch, so the link itself is deleted and the
    // directory it points to is untouched.
    if (e.is_dir && !e.is_symlink) {
      env->Chmod(path, 0700);  // an extracted read-only directory must still go
      // Placing ok on the right keeps an earlier failure from skipping the recursion and removal
      // of the remaining entries; failures are collected, not returned early.
      ok = EmptyTree(env, path, depth + 1) && ok;
      ok = env->RemoveDir(path).ok() && ok;
    } else {
      ok = env->Delete(path).ok() && ok;
    }
  }
  return ok;
}

}  // namespace

std::string ProtectedDirs::Canonical(RunContext& ctx, std::string_view dos) {
  // Results are cached per setting text, including empty (unresolvable) ones, until Get clears the
  // map after a settings change.
  auto it = canonical_.find(std::string(dos));
  if (it != canonical_.end()) return it->second;
  std::optional<std::string> host = ctx.Host(dos);
  std::string path = host ? ctx.env->CanonicalPath(*host) : std::string();
  canonical_.emplace(std::string(dos), path);
  return path;
}

const std::vector<ProtectedDirs::Dir>& ProtectedDirs::Get(RunContext& ctx) {
  // What the list is made from: the settings, and the area file read
  // afresh, since a run may append areas.
  std::string settings = ctx.program_dir;
  // ProgramDir, the four directory settings and the 26 drive roots are joined with NUL separators,
  // so two different sets of values cannot give the same string.
  for (const std::string& dos : {ctx.sys.FileBaseDir(), ctx.sys.InboundDir(),
                                 ctx.sys.NetmailDir(), ctx.sys.PassThruDir()}) {
    settings += '\0';
    settings += dos;
  }
  for (char d = 'A'; d <= 'Z'; ++d) {
    settings += '\0';
    settings += ctx.paths->DriveRoot(d);
  }
  const std::string area_host = ctx.ProgramFile(AreaRecord::kFileName);
  const std::optional<uint64_t> stamp = ctx.paths->ChangeStamp(area_host);
  // With a stamp equal to the last one, the area file is not read at all; without a stamp it is
  // read every time and compared byte for byte below.
  if (made_ && settings == settings_ && stamp && stamp == area_stamp_) return dirs_;
  std::string data;
  if (!ctx.env->ReadFileToString(area_host, &data).ok()) data.clear();
  area_stamp_ = stamp;
  if (made_ && settings == settings_ && data == area_file_) return dirs_;

  if (settings != settings_) canonical_.clear();
  dirs_.clear();
  auto add = [&](std::string what, std::string_view dos) {
    if (dos.empty()) return;
    std::string path = Canonical(ctx, dos);
    if (!path.empty()) dirs_.push_back({std::move(what), std::move(path)});
  };
  // Drive roots go in first and carry the drive_root flag, so CleanDirectory compares them by
  // equality only.
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string root = ctx.paths->DriveRoot(d);
    if (!root.empty()) dirs_.push_back({std::string(1, d), ctx.env->CanonicalPath(root), true});
  }
  dirs_.push_back({"ProgramDir",
                   ctx.env->CanonicalPath(ctx.program_dir.empty() ? "." : ctx.program_dir)});
  add("FileBaseDir", ctx.sys.FileBaseDir());
  add("InboundDir", ctx.sys.InboundDir());
  add("NetmailDir", ctx.sys.NetmailDir());
  add("PassThruDir", ctx.sys.PassThruDir());
  // Only whole records are read; a short tail of the area file is ignored.
  for (size_t off = 0; off + AreaRecord::kSize <= data.size(); off += AreaRecord::kSize) {
    AreaRecord r;
    std::copy_n(reinterpret_cast<const uint8_t*>(data.data()) + off, AreaRecord::kSize,
                r.raw.begin());
    add("area " + r.AreaName(), r.AreaDir());
  }
  made_ = true;
  settings_ = std::move(settings);
  area_file_ = std::move(data);
  return dirs_;
}

bool CleanDirectory(RunContext& ctx, std::string_view dos_dir, ProtectedDirs* keep) {
  if (dos_dir.empty()) {
    ctx.Log("Error     : Work directory not set, nothing emptied", '!');
    return false;
  }
  std::optional<std::string> host = ctx.Host(dos_dir);
  if (!host || !ctx.env->IsDirectory(*host)) return false;
  ProtectedDirs once;
  if (keep == nullptr) keep = &once;
  // Made first: it drops the resolutions of settings that changed.
  const std::vector<ProtectedDirs::Dir>& kept = keep->Get(ctx);
  std::string target = keep->Canonical(ctx, dos_dir);

  std::string refusal;
  if (target.empty()) refusal = "it cannot be resolved";
  // Either refusal, an unresolvable target or the root, skips the protected-list check below.
  if (target == "/") refusal = "it is the root directory";
  if (refusal.empty()) {
    for (const ProtectedDirs::Dir& p : kept) {
      // For example, target /srv/work with InboundDir /srv/work/in is refused, but target
      // /srv/work/tmp under a ProgramDir of /srv/work passes, since only a protected directory at
      // or below the target counts.
      if (p.drive_root ? p.path == target : IsSameOrBelow(p.path, target)) {
        refusal = p.drive_root ? "it is the root of drive " + p.what + ":" : "it holds " + p.what;
        break;
      }
    }
  }
  if (!refusal.empty()) {
    ctx.Log("Error     : Not emptying " + std::string(dos_dir) + ": " + refusal, '!');
    return false;
  }
  if (!EmptyTree(ctx.env, target, 0)) {
    ctx.Log("Error     : Could not empty " + std::string(dos_dir), '!');
    return false;
  }
  return true;
}

}  // namespace kv
