// The one way the run sends netmail: every reply, report, forwarded request
// and file attach that an operation writes goes through SendNetmail, so the
// form the mailer takes it in (stored messages in a netmail directory for a
// DOS mailer, or a BinkleyTerm-style outbound, netmail/bso_writer.h) is
// decided in one place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "netmail/netmail_header.h"
#include "platform/status.h"
#include "records/fido_node.h"

namespace kv {

struct RunContext;

// A file that a file attach sends.
struct AttachedFile {
  AttachedFile(std::string p, bool del = false) : path(std::move(p)), delete_after_sending(del) {}
  std::string path;  // DOS path
  // Only this message's node gets it (its TIC, its archive): the mailer may
  // delete it once sent. A file that several nodes get is kept for the
  // outbound cleanup.
  bool delete_after_sending = false;
};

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
  std::vector<AttachedFile> files;
  // Out: where the message went, for log lines ("12.MSG", or the flow file
  // or packet of the node).
  std::string written_as;
};

// Held while the object lives: keeps the mailer away from one node's mail
// while a caller writes several things for it.
class NetmailHold {
 public:
  virtual ~NetmailHold() = default;
};

// How the run hands netmail to its mailer.
class NetmailWriter {
 public:
  virtual ~NetmailWriter() = default;
  virtual Status Send(RunContext& ctx, OutgoingNetmail& msg) = 0;
  // Takes the node's lock for the caller (null: the form has none); Send
  // for that node then writes under it. Exists when the mailer holds the
  // node and goes on holding it.
  virtual Status Hold(RunContext& /*ctx*/, const FidoNode& /*node*/,
                      std::unique_ptr<NetmailHold>* hold) {
    hold->reset();
    return Status::OK();
  }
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
