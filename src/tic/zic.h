// Compressed inbound TICs (switch ZIC): an uplink that packs its TICs sends
// archives named "*.Z?C"; before the file echo runs, each is unpacked so
// its TICs and files lie in InboundDir.
#pragma once

#include <string_view>

namespace kv {

struct RunContext;

// The scratch directory below WorkDir; each bundle is unpacked into a
// directory of its own name in it.
inline constexpr std::string_view kZicScratchName = "KVZIC";

// What one run of the operation did.
struct ZicSummary {
  int unpacked = 0;  // bundles extracted whole into the inbound and deleted
  int kept = 0;      // bundles left in the inbound (a failure or a name taken)
};

// Every "*.Z?C" of InboundDir whose archive type is known and has an
// extract-without-paths command (slot 1) is extracted into an empty
// directory of its own under WorkDir. Each extracted plain file with an 8.3
// name that InboundDir does not hold yet (case ignored) is moved there;
// anything else is logged and left in the scratch directory, so a file
// that waits in the inbound keeps its bytes. The bundle is deleted only
// when its extraction succeeded and every file was placed; a failed
// extraction is logged ('!') and moves nothing. The run's ZIC operation,
// framed by its START and END lines.
ZicSummary UnpackCompressedTics(RunContext& ctx);

}  // namespace kv
