// The one way the run sends netmail: every reply, report, forwarded request
// and file attach that an operation writes goes through SendNetmail, so the
// form the mailer takes it in (stored messages in a netmail directory for a
// DOS mailer today) is decided in one place.
#pragma once

#include <string>
#include <vector>

#include "netmail/netmail_header.h"
#include "platform/status.h"
#include "records/fido_node.h"

namespace kv {

struct RunContext;

// One message as its writer built it.
struct OutgoingNetmail {
  // The header as the writer's rules fill it (addresses, names, subject,
  // date, attribute).
  netmail_header header;
  // Control lines and text lines, each already ended by CR.
  std::string body;
  // The netmail directory of a stored message (DOS path).
  std::string dir;
  // In: the number to try first; the next free numbers up to max_number
  // are tried after it. Out: the number the message got.
  int number = 1;
  int max_number = 32767;
  // Whom it goes to and how (the node's flavour code), and the files a
  // file attach sends (also named in the subject).
  FidoNode orig{true};
  FidoNode dest{true};
  int flavour = 1;
  std::vector<std::string> files;
};

// How the run hands netmail to its mailer.
class NetmailWriter {
 public:
  virtual ~NetmailWriter() = default;
  virtual Status Send(RunContext& ctx, OutgoingNetmail& msg) = 0;
};

// Stored messages: msg.dir\N.MSG, created exclusively under the first free
// number from msg.number on (see CreateMessageFile).
class StoredNetmailWriter : public NetmailWriter {
 public:
  Status Send(RunContext& ctx, OutgoingNetmail& msg) override;
};

// Sends through ctx.netmail, or as a stored message when the run has no
// writer of its own.
Status SendNetmail(RunContext& ctx, OutgoingNetmail& msg);

}  // namespace kv
