/*
 * SendNetmail hands a message to the run's own writer when set, else writes it as a stored
 * message, recording "N.MSG" in written_as on success.
 */
#include "netmail/netmail_writer.h"

#include "netmail/msg_store.h"
#include "run/run_context.h"

namespace kv {

Status StoredNetmailWriter::Send(RunContext& ctx, OutgoingNetmail& msg) {
  Status s = WriteStoredMessage(ctx, msg.dir, &msg.number, msg.max_number, msg.header, msg.body);
  if (s.ok()) msg.written_as = std::to_string(msg.number) + ".MSG";
  return s;
}

Status SendNetmail(RunContext& ctx, OutgoingNetmail& msg) {
  if (ctx.netmail != nullptr) return ctx.netmail->Send(ctx, msg);
  StoredNetmailWriter stored;
  return stored.Send(ctx, msg);
}

}  // namespace kv
