/*
 * Holds the helpers the request pass shares and the methods of RequestSession. EndsOf works out
 * the true sender and recipient from the header and the control lines. ReplyAddress and
 * AddressIndex pick among the system's Addresses. IsRequestNode and FindRequestNode locate the
 * sender's record in the nodes file. The session's methods re-read and rewrite that record, send
 * replies under a free message number, take MSGID stamps and build the ReplyEnds for answers to
 * the node.
 */
#include "requests/request_session.h"

#include <string_view>

#include "netmail/control_lines.h"
#include "records/lookups.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/run_context.h"

namespace kv {

namespace {

// An address text of a control line, without a domain; nullopt unless it
// is a full address.
std::optional<FidoNode> FullAddress(std::string_view text) {
  // A domain after '@' is dropped before the strict parse, so "2:250/1@net" is parsed as 2:250/1.
  size_t at = text.find('@');
  if (at != std::string_view::npos) text = text.substr(0, at);
  FidoNode a(true);
  if (!ParseStrictAddress(text, &a)) return std::nullopt;
  return a;
}

// WithPoint keeps zone, net and node and replaces only the point.
FidoNode WithPoint(const FidoNode& a, int point) {
  return FidoNode::Checked(a.zone(), a.net(), a.node(), static_cast<int16_t>(point), true);
}

}  // namespace

MessageEnds EndsOf(const StoredMessage& msg) {
  const netmail_header& h = msg.header;
  MessageEnds e;
  e.sender = FidoNode::Checked(h.OrigZone(), h.OrigNet(), h.OrigNode(), h.OrigPoint(), true);
  e.to = FidoNode::Checked(h.DestZone(), h.DestNet(), h.DestNode(), h.DestPoint(), true);
  const ControlInfo c = ParseControlLines(msg.control_lines);
  // The INTL line is used only when both of its addresses parse, and the points from the header
  // are kept.
  if (c.intl_dest && c.intl_orig) {
    std::optional<FidoNode> d = FullAddress(*c.intl_dest), o = FullAddress(*c.intl_orig);
    if (d && o) {
      e.to = WithPoint(*d, e.to.point());
      e.sender = WithPoint(*o, e.sender.point());
    }
  }
  // An MSGID whose origin is a full address replaces the whole sender, point included.
  if (c.msgid_orig) {
    if (std::optional<FidoNode> m = FullAddress(*c.msgid_orig)) e.sender = *m;
  }
  // The point lines are applied last, so they override the points from every earlier source.
  if (c.from_point) e.sender = WithPoint(e.sender, *c.from_point);
  if (c.to_point) e.to = WithPoint(e.to, *c.to_point);
  return e;
}

int AddressIndex(const SystemRecord& sys, const FidoNode& ours) {
  for (size_t i = 0; i < SystemRecord::kAddressCount; ++i) {
    const std::string text = sys.Addresses(i);
    // Empty address slots are skipped, and the first match decides the index.
    if (!text.empty() && SameAddress(ours, text)) return static_cast<int>(i);
  }
  return -1;
}

FidoNode ReplyAddress(const SystemRecord& sys, const FidoNode& sender, const FidoNode& to) {
  for (size_t i = 0; i < SystemRecord::kAddressCount; ++i) {
    const std::string text = sys.Addresses(i);
    if (text.empty()) continue;
    FidoNode a(text);
    // Only the zone is compared. With a sender in zone 2 and Addresses "1:1/1" then "2:2/2", the
    // reply comes from 2:2/2.
    if (a.zone() == sender.zone()) return a;
  }
  return to;
}

bool IsRequestNode(const NodeRecord& rec, const FidoNode& sender) {
  return (rec.NodeFlags() & NodeRecord::kMayRequest) != 0 &&
         NodeMatches(rec, sender.text(), NodeKey::kEither);
}

Status FindRequestNode(RunContext& ctx, const FidoNode& sender, NodeRecord* rec, uint64_t* index) {
  RecordFile<NodeRecord> nodes;
  // The nodes file is opened read-only here, and a failure to open it is returned as is.
  Status s = nodes.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kRead);
  if (!s.ok()) return s;
  return nodes.FindFirst([&](const NodeRecord& r) { return IsRequestNode(r, sender); }, rec, index);
}

Status RequestSession::UpdateNode(const std::function<void(NodeRecord&)>& change) {
  RecordFile<NodeRecord> nodes;
  Status s = nodes.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kReadWrite);
  NodeRecord rec;
  if (s.ok()) {
    s = nodes.Read(node_index, &rec);
    // Another program may have changed the file since the node was found.
    if (!s.ok() || !IsRequestNode(rec, sender)) {
      // The search by address also stores the record's new position in node_index.
      s = nodes.FindFirst([&](const NodeRecord& r) { return IsRequestNode(r, sender); }, &rec,
                          &node_index);
    }
  }
  if (s.ok()) {
    // The change is applied to the record as read from disk, not to the cached `node`.
    change(rec);
    s = nodes.Rewrite(node_index, rec);
  }
  if (s.ok()) {
    // The cached record is replaced only after the rewrite succeeds.
    node = rec;
  } else {
    ctx.Log("Error     : Writing NODES.DAT for " + sender.text() + " : " + s.ToString(), '!');
  }
  return s;
}

Status RequestSession::SendReply(OutgoingNetmail& m) {
  std::string dir = ctx.sys.ReplyNetmailDir();
  if (dir.empty()) dir = ctx.sys.NetmailDir();
  m.dir = dir;
  // The number is drawn through ctx.msg_numbers, so replies from the same pass take distinct
  // numbers.
  m.number = NextFreeMsgNumber(*ctx.paths, dir, &ctx.msg_numbers);
  m.max_number = kMaxReplyMsgNumber;
  return SendNetmail(ctx, m);
}

ReplyTime RequestSession::Stamp() {
  ReplyTime t;
  t.now = ctx.Now();
  // Each call advances the MSGID sequence, so each reply should take one stamp.
  t.stamp = MsgIdStamper::Text(ctx.msgid.Next(t.now));
  return t;
}

ReplyEnds RequestSession::ToNode() const {
  ReplyEnds e;
  e.ours = ours;
  // The destination is the record's NodeAddress, not the address the request came from.
  e.node = FidoNode(node.NodeAddress());
  e.flavour = node.NodeFlavour();
  return e;
}

}  // namespace kv
