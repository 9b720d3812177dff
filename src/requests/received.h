// What comes back for this system's own requests, among the messages to
// the request service: returned file lists, unpacked into the node's
// ListUnpackTarget, and a requested file, imported into the node's
// RequestArea, recorded in the history and announced. Both look only in
// InboundDir, for a file the message attaches by a plain DOS name.
#pragma once

namespace kv {

class RequestSession;

// A message to "RODIRI LIST" with the lists archive attached. Marks the
// message for deletion once the archive was handed to the unpacker.
void ReceiveLists(RequestSession& s);

// A message from a file system with the requested file attached. Marks the
// message for deletion once the file is catalogued.
void ReceiveFile(RequestSession& s);

}  // namespace kv
