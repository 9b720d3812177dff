#include "archive/clean_directory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/env.h"
#include "records/area_record.h"
#include "support/run_context.h"

namespace kv {
namespace {

// True when `inner` is `outer` or lies below it (canonical paths).
bool IsSameOrBelow(const std::string& inner, const std::string& outer) {
  if (inner == outer) return true;
  if (outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

struct Protected {
  std::string what;
  std::string path;  // canonical
};

std::vector<Protected> ProtectedDirs(RunContext& ctx) {
  std::vector<Protected> out;
  auto add = [&](std::string what, std::string_view dos) {
    if (dos.empty()) return;
    std::optional<std::string> host = ctx.Host(dos);
    if (host) out.push_back({std::move(what), ctx.env->CanonicalPath(*host)});
  };
  out.push_back({"ProgramDir",
                 ctx.env->CanonicalPath(ctx.program_dir.empty() ? "." : ctx.program_dir)});
  add("FileBaseDir", ctx.sys.FileBaseDir());
  add("InboundDir", ctx.sys.InboundDir());
  add("NetmailDir", ctx.sys.NetmailDir());
  add("PassThruDir", ctx.sys.PassThruDir());
  // Area directories are read afresh: a run may append areas.
  std::string data;
  if (ctx.env->ReadFileToString(ctx.ProgramFile(AreaRecord::kFileName), &data).ok()) {
    for (size_t off = 0; off + AreaRecord::kSize <= data.size(); off += AreaRecord::kSize) {
      AreaRecord r;
      std::copy_n(reinterpret_cast<const uint8_t*>(data.data()) + off, AreaRecord::kSize,
                  r.raw.begin());
      add("area " + r.AreaName(), r.AreaDir());
    }
  }
  return out;
}

// Empties one directory, depth first. Links are removed as links, never
// followed. Returns false when something could not be removed.
bool EmptyTree(Env* env, const std::string& dir, int depth) {
  if (depth > 256) return false;
  std::vector<FileInfo> entries;
  if (!env->ListDir(dir, &entries).ok()) return false;
  bool ok = true;
  for (const FileInfo& e : entries) {
    std::string path = dir + "/" + e.name;
    if (e.is_dir && !e.is_symlink) {
      env->Chmod(path, 0700);  // an extracted read-only directory must still go
      ok = EmptyTree(env, path, depth + 1) && ok;
      ok = env->RemoveDir(path).ok() && ok;
    } else {
      ok = env->Delete(path).ok() && ok;
    }
  }
  return ok;
}

}  // namespace

bool CleanDirectory(RunContext& ctx, std::string_view dos_dir) {
  if (dos_dir.empty()) {
    ctx.Log("Error     : Work directory not set, nothing emptied", '!');
    return false;
  }
  std::optional<std::string> host = ctx.Host(dos_dir);
  if (!host || !ctx.env->IsDirectory(*host)) return false;
  std::string target = ctx.env->CanonicalPath(*host);

  std::string refusal;
  if (target == "/") refusal = "it is the root directory";
  for (char d = 'A'; refusal.empty() && d <= 'Z'; ++d) {
    std::string root = ctx.paths->DriveRoot(d);
    if (!root.empty() && ctx.env->CanonicalPath(root) == target) {
      refusal = std::string("it is the root of drive ") + d + ":";
    }
  }
  if (refusal.empty()) {
    for (const Protected& p : ProtectedDirs(ctx)) {
      if (IsSameOrBelow(p.path, target)) {
        refusal = "it holds " + p.what;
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
