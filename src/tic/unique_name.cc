#include "tic/unique_name.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "run/run_context.h"

namespace kv {
namespace {

constexpr int kNumbers = 1000000;

std::string NameOfNumber(int n, UniqueForm form) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KV%06d", n);
  std::string name(buf);
  if (form == UniqueForm::kTic) name += ".TIC";
  return name;
}

}  // namespace

std::string UniqueNameFromTime(int64_t seconds, UniqueForm form) {
  uint32_t t = static_cast<uint32_t>(seconds);
  unsigned low = t & 0xFFFFu;
  unsigned high = t >> 16;
  char buf[32];
  if (form == UniqueForm::kTic) {
    std::snprintf(buf, sizeof buf, "KV%04u%02u", low, high);
  } else {
    std::snprintf(buf, sizeof buf, "KV%06u%02u", low, high);
  }
  std::string name(buf, 8);  // the DOS limit of a name
  if (form == UniqueForm::kTic) name += ".TIC";
  return name;
}

UniqueNameScope::UniqueNameScope(UniqueNameCache& cache) : cache_(cache) {
  cache_.dirs.clear();
  cache_.active = true;
}

UniqueNameScope::~UniqueNameScope() {
  cache_.active = false;
  cache_.dirs.clear();
}

std::string UniqueName(RunContext& ctx, std::string_view dir, UniqueForm form,
                       std::string_view ext) {
  std::optional<std::string> host_dir = ctx.Host(dir.empty() ? std::string_view(".") : dir);
  if (!host_dir) return {};

  // The run's names of the directory, or one listing for this call.
  UniqueNameCache* scope = ctx.unique_names.active ? &ctx.unique_names : nullptr;
  std::unordered_set<std::string> local;
  std::unordered_set<std::string>* taken = &local;
  UniqueNameCache::Dir* kept = nullptr;
  bool listed = false;
  if (scope != nullptr) {
    auto [it, added] = scope->dirs.try_emplace(*host_dir);
    kept = &it->second;
    taken = &kept->taken;
    listed = !added;
  }
  if (!listed) {
    // One listing answers every candidate, without regard to case.
    std::vector<std::string> names;
    if (ctx.env->ListNames(*host_dir, &names).ok()) {
      taken->reserve(names.size());
      for (const std::string& n : names) taken->insert(UpperAscii(n));
    }
  }
  const std::string upper_ext = UpperAscii(ext);
  auto is_taken = [&](const std::string& name) {
    if (taken->count(name)) return true;
    if (!upper_ext.empty() && taken->count(name + upper_ext) > 0) return true;
    if (scope == nullptr) return false;
    // A listing kept for the run may be older than a name made since.
    for (const std::string& n : {name, upper_ext.empty() ? std::string() : name + upper_ext}) {
      if (n.empty()) continue;
      bool exists = ctx.env->Exists(*host_dir + "/" + n);
      if (!exists && kept->handed.count(n) > 0) {
        // Asked for again: its creation may have failed on a name another
        // program made in another case, which only a lookup without
        // regard to case finds.
        std::optional<std::string> h = ctx.Host(DosPaths::Join(dir, n));
        exists = h && ctx.env->Exists(*h);
      }
      if (exists) {
        taken->insert(n);
        return true;
      }
    }
    return false;
  };

  std::string first = UniqueNameFromTime(ctx.Now(), form);
  int n = std::stoi(first.substr(2, 6));
  int from = 0;
  if (kept != nullptr && kept->form == static_cast<int>(form) && kept->ext == upper_ext &&
      kept->start == n) {
    from = kept->answer;
  }
  for (int i = from; i < kNumbers; ++i) {
    std::string name = NameOfNumber((n + i) % kNumbers, form);
    if (is_taken(name)) continue;
    if (kept != nullptr) {
      // A name handed out is not yet taken: a caller that never creates it
      // (a node sent files only) leaves it to the next caller, as a fresh
      // listing would. The next search starts here and looks on disk.
      kept->handed.insert(name);
      kept->form = static_cast<int>(form);
      kept->ext = upper_ext;
      kept->start = n;
      kept->answer = i;
    }
    return dir.empty() ? name : DosPaths::Join(dir, name);
  }
  return {};
}

std::string UniqueName(RunContext& ctx, UniqueForm form, std::string_view ext) {
  return UniqueName(ctx, ctx.sys.PassThruDir(), form, ext);
}

}  // namespace kv
