// One message of the request pass as the service works on it: who sent it,
// which of our addresses answers, the sender's node record, and whether
// the message goes when it is done. The file request, the list service
// and the receiving side all work on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "netmail/msg_store.h"
#include "netmail/netmail_writer.h"
#include "platform/status.h"
#include "records/fido_node.h"
#include "records/lookups.h"
#include "records/node_record.h"
#include "requests/request_messages.h"

namespace kv {

struct RunContext;
struct SystemRecord;
class KVI;

// The two ends of a received message: the header's addresses (points
// included), the INTL line's zone, net and node, an MSGID that holds a
// full address, and the FMPT/FROMPT and TOPT points, in that order of
// precedence.
struct MessageEnds {
  FidoNode sender{true};
  FidoNode to{true};
};
MessageEnds EndsOf(const StoredMessage& msg);

// The address replies come from: the first of Addresses in the sender's
// zone, else `to`.
FidoNode ReplyAddress(const SystemRecord& sys, const FidoNode& sender, const FidoNode& to);
// Position of `ours` among the Addresses, or -1.
int AddressIndex(const SystemRecord& sys, const FidoNode& ours);

// The first node record that has the request flag and whose NodeAddress
// or AltAddress names the same system as sender.
bool IsRequestNode(const NodeRecord& rec, const FidoNode& sender);
Status FindRequestNode(RunContext& ctx, const FidoNode& sender, NodeRecord* rec, uint64_t* index);

class RequestSession {
 public:
  RequestSession(RunContext& ctx, KVI& index, int32_t today)
      : ctx(ctx), index(index), today(today) {}

  RunContext& ctx;
  KVI& index;           // the pass's index list, kept from one request to the next
  const int32_t today;  // day number of the pass

  std::string msg_name;  // as found, "12.MSG"
  std::string msg_dos;   // its DOS path
  StoredMessage msg;
  FidoNode sender{true};
  FidoNode ours{true};  // our address the replies come from
  NodeRecord node;      // the sender's record as last read or written
  uint64_t node_index = 0;
  bool delete_msg = false;  // the message goes when the pass is done with it
  bool stop = false;        // no more of its lines are read

  // Reads the sender's record again (by its address, not by a stale
  // position), changes it and writes it back in place; `node` becomes the
  // record as written. The failure is logged.
  Status UpdateNode(const std::function<void(NodeRecord&)>& change);
  // Sends a reply into the reply directory (ReplyNetmailDir, else
  // NetmailDir) under its next free number.
  Status SendReply(OutgoingNetmail& m);
  // Now and a fresh MSGID stamp.
  ReplyTime Stamp();
  // Ours and the node's NodeAddress, with the node's flavour.
  ReplyEnds ToNode() const;
};

}  // namespace kv
