#include "tic/unique_name.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/dos_paths.h"
#include "run/run_context.h"

namespace kv {
namespace {

constexpr int kNumbers = 1000000;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string NameOfNumber(int n, UniqueForm form) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "KV%06d", n);
  std::string name(buf);
  if (form == UniqueForm::kTic) name += ".TIC";
  return name;
}

// The scopes that exist, innermost last.
std::vector<UniqueNameScope*>& Scopes() {
  static std::vector<UniqueNameScope*> scopes;
  return scopes;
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

UniqueNameScope::UniqueNameScope(RunContext& ctx) : ctx_(ctx) { Scopes().push_back(this); }

UniqueNameScope::~UniqueNameScope() {
  std::vector<UniqueNameScope*>& scopes = Scopes();
  scopes.erase(std::find(scopes.begin(), scopes.end(), this));
}

std::string UniqueName(RunContext& ctx, std::string_view dir, UniqueForm form,
                       std::string_view ext) {
  std::optional<std::string> host_dir = ctx.Host(dir.empty() ? std::string_view(".") : dir);
  if (!host_dir) return {};

  // The run's names of the directory, or one listing for this call.
  UniqueNameScope* scope = nullptr;
  for (UniqueNameScope* s : Scopes()) {
    if (&s->ctx_ == &ctx) scope = s;
  }
  std::unordered_set<std::string> local;
  std::unordered_set<std::string>* taken = &local;
  UniqueNameScope::Dir* kept = nullptr;
  bool listed = false;
  if (scope != nullptr) {
    auto [it, added] = scope->dirs_.try_emplace(*host_dir);
    kept = &it->second;
    taken = &kept->taken;
    listed = !added;
  }
  if (!listed) {
    // One listing answers every candidate, without regard to case.
    std::vector<std::string> names;
    if (ctx.env->ListNames(*host_dir, &names).ok()) {
      taken->reserve(names.size());
      for (const std::string& n : names) taken->insert(Upper(n));
    }
  }
  const std::string upper_ext = Upper(ext);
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
