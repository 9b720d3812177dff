// The copy of a file that waits in PassThruDir for the downlinks of an
// echo: the file echo makes one for every forwarded file, the hatch for
// every file it sends.
#pragma once

#include <string_view>

namespace kv {

struct RunContext;

enum class ForwardCopyResult {
  kMade,          // copied now
  kSameWaiting,   // the same file (size and CRC) already waits there
  kOtherWaiting,  // another file of that name waits there: nothing written
  kFailed,        // the copy could not be made (nothing is left behind)
};

// Copies the file at source (a DOS path) into PassThruDir under name. The
// copy goes into a file created there exclusively, so a file of the name
// that arrived meanwhile is never written over, and the copier finds its
// destination without searching PassThruDir (thousands of files) for the
// name in another case.
ForwardCopyResult PutForwardCopy(RunContext& ctx, std::string_view source, std::string_view name);

}  // namespace kv
