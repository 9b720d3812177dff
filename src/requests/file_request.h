// A request line "REQ name area": the file is looked up in the index of the
// first area whose name holds the area word, sent as a file attach within
// the node's daily limits, and counted; a name that finds no file gets the
// failure reply.
#pragma once

#include <string_view>

namespace kv {

class RequestSession;
class KVI;
class KviEntry;

// The line is upper case already.
void ServeFileRequest(RequestSession& s, std::string_view line);

// The entry a requested name finds: the first (in list order) named
// exactly so, else the first whose name contains it; entries flagged
// deleted are no files. Null when none.
KviEntry* FindRequested(KVI& index, std::string_view name);

}  // namespace kv
