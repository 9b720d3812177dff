// Unique file names in the pass-through directory, made from the current
// time: "KV" and six digits, with ".TIC" (outbound TIC files) or without an
// extension (names the request service and the resend give archives and
// TICs of their own).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct RunContext;

enum class UniqueForm {
  kTic,            // "KV%04u%02u" of the time's low and high 16 bits, cut to 8, ".TIC"
  kExtensionless,  // "KV%06u" of the time's low 16 bits
};

// The name made from a time (seconds since 1970), without a directory.
std::string UniqueNameFromTime(int64_t seconds, UniqueForm form);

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
