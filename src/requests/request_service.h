// The request service: nodes allowed to request (NodeFlags 0x20) send
// netmail to "RODIRI" with their password as the subject and one command
// a line:
//   REQ name [area]   the file of that name (or the first whose name holds
//                     it) from the first area whose name holds the area
//                     word, sent as a file attach within the node's daily
//                     limits; otherwise a "File Not Found!" reply
//   U...              the node's file lists (listing files and AREAS.CTL,
//                     zipped) as a file attach
//   LAST n            the lists, when the node's RequestResetDay is past n
//   ---               no further lines
// The same pass takes what other systems send back to this system's own
// requests: returned lists and requested files (received.h).
#pragma once

namespace kv {

struct RunContext;

// The REQ operation: every "*.MSG" in NetmailDir addressed to one of our
// addresses and to the service, from a node allowed to use it. Served
// requests and received answers are deleted; every other message stays.
void RequestProcessing(RunContext& ctx);

}  // namespace kv
