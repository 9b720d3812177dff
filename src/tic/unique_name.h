// Unique file names in the pass-through directory, made from the current
// time: "KV" and six digits, with ".TIC" (outbound TIC files) or without an
// extension (names the request service and the resend give archives and
// TICs of their own).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "run/run_caches.h"

namespace kv {

struct RunContext;

enum class UniqueForm {
  kTic,            // "KV%04u%02u" of the time's low and high 16 bits, cut to 8, ".TIC"
  kExtensionless,  // "KV%06u" of the time's low 16 bits
};

// The name made from a time (seconds since 1970), without a directory.
std::string UniqueNameFromTime(int64_t seconds, UniqueForm form);

// While one holds a run's UniqueNameCache, UniqueName lists a directory once
// for that run instead of once per name: the names listed and every name
// found taken since count as taken. A name handed out but never created
// stays free, as a fresh listing would show it. A candidate the list says is free is looked up again before it
// is handed out, so a name another program created meanwhile is passed
// over; one it created in another case, or between the look and the
// creation, is caught by the caller's exclusive creation, and the caller
// then asks again. A number freed during the run is not handed out again
// by it. The file echo holds one while it processes the inbound TICs.
class UniqueNameScope {
 public:
  explicit UniqueNameScope(UniqueNameCache& cache);
  ~UniqueNameScope();
  UniqueNameScope(const UniqueNameScope&) = delete;
  UniqueNameScope& operator=(const UniqueNameScope&) = delete;

 private:
  UniqueNameCache& cache_;
};

// DOS path ("dir\KVnnnnnn[.TIC]") of a name in dir that does not exist yet.
// The name is made from the current time; when that one exists, the six
// digits count up (wrapping after 999999) to the next free name, so many
// names made in one second never wait for the clock. `ext` (".ZIP"...) is a
// further extension the caller will add to an extensionless name: the name
// counts as taken when either form exists. Empty when dir's drive is not
// mapped or every number is taken.
std::string UniqueName(RunContext& ctx, std::string_view dir, UniqueForm form,
                       std::string_view ext = {});
// The same in PassThruDir.
std::string UniqueName(RunContext& ctx, UniqueForm form, std::string_view ext = {});

}  // namespace kv
