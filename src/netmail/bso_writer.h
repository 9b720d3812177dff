// Netmail and file attaches for a mailer that sends from a BinkleyTerm-style
// outbound (netmail/bso.h): the files of a message become lines of its
// node's flow file, its text goes into the node's netmail packet. The run
// driver installs it as ctx.netmail when KESTOVA.CFG turns BSO on.
//
// - A file attach whose body holds only control lines (the outbound queue's
//   attaches, resends) is its flow lines alone; a message with text (a
//   reply, a report, a request attach or list return that the receiving
//   service reads) goes into the packet too, its attached files named there
//   by name only.
// - A line is written only for a regular file that exists, with its host
//   path; a path with a blank or a control character is never written.
// - Everything for a node is written under the node's lock. When the mailer
//   holds it through ShareRetries waits of ShareRetryDelay seconds, the
//   lines and the packed message wait in KVNETOUT.DAT (in ProgramDir) and
//   are written at the start of the next run.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/bso.h"
#include "netmail/netmail_writer.h"

namespace kv {

// Mail that waits for its node's lock.
struct WaitingMail {
  FidoNode dest{true};
  int flavour = 1;
  std::vector<std::string> flow_lines;  // as they go into the flow file
  FidoNode packet_orig{true};           // origin of a packet made for it
  std::string packed;                   // a packed message, or empty
};

inline constexpr std::string_view kWaitingMailName = "KVNETOUT.DAT";

// KVNETOUT.DAT: records one after the other, each a 32-bit length and its
// fields; a torn last record is not read.
std::string EncodeWaitingMail(const std::vector<WaitingMail>& mail);
std::vector<WaitingMail> DecodeWaitingMail(std::string_view data);

// The attribute bits that travel in a packed message; the others (sent,
// kill/sent, local, hold...) belong to the sending system.
inline constexpr uint16_t kPackedAttributeMask = 0xFC13;

// The host paths that the flow lines waiting in KVNETOUT.DAT name (the
// outbound cleanup keeps them). False when the file exists but cannot be
// read.
bool WaitingMailPaths(RunContext& ctx, std::vector<std::string>* paths);

// The packed form of a message for a netmail packet.
PackedMessage PackedNetmail(const OutgoingNetmail& msg);
// Whether a body holds a line that is not a control line.
bool HasTextLines(std::string_view body);

class BsoNetmailWriter : public NetmailWriter {
 public:
  explicit BsoNetmailWriter(BsoOutbound outbound) : outbound_(std::move(outbound)) {}
  ~BsoNetmailWriter() override;

  Status Send(RunContext& ctx, OutgoingNetmail& msg) override;
  Status Hold(RunContext& ctx, const FidoNode& node, std::unique_ptr<NetmailHold>* hold) override;

  // Writes what waits in KVNETOUT.DAT for every node that is free now; the
  // rest goes on waiting. Lines of files that are gone are dropped.
  void SendWaiting(RunContext& ctx);

  const BsoOutbound& outbound() const { return outbound_; }

 private:
  class NodeHold;

  // The node's lock: taken here, or already held by a NodeHold. Waits
  // ShareRetries times when `wait`; Exists when the mailer keeps it.
  Status Lock(RunContext& ctx, const BsoPlace& place, bool wait, std::unique_ptr<BsoLock>* lock);
  // Writes the mail under the lock; `written` names the files written.
  Status Write(RunContext& ctx, const BsoPlace& place, const WaitingMail& mail,
               std::string* written);
  Status SaveWaiting(RunContext& ctx, const WaitingMail& mail);

  BsoOutbound outbound_;
  // Busy paths of the nodes a NodeHold holds, and how many holds each has.
  std::map<std::string, int> held_;
};

}  // namespace kv
