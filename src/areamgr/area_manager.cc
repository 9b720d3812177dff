#include "areamgr/area_manager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "areamgr/mgr_reply.h"
#include "areamgr/mgr_request.h"
#include "areamgr/mgr_stages.h"
#include "netmail/msg_store.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/lookups.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/log.h"

namespace kv {

namespace {

// A message another program still holds cannot be opened for writing.
bool Writable(RunContext& ctx, const std::string& host_path) {
  auto writable = [&] {
    std::unique_ptr<RandomFile> f;
    return ctx.env->Open(host_path, OpenMode::kReadWrite, &f).ok();
  };
  if (writable()) return true;
  for (int i = 0; i < ctx.sys.ShareRetries(); ++i) {
    if (writable()) return true;
  }
  return false;
}

// The message as a request to us, or nullopt when it is none: not for the
// area manager, or sent to an address that is not ours (transit netmail is
// left alone). Such messages stay as they are.
std::optional<MgrRequest> ReadRequest(RunContext& ctx, const DosEntry& e) {
  // Only the header of the many other messages is read.
  netmail_header header;
  if (!ReadMessageHeader(ctx.env, e.host_path, &header).ok()) return std::nullopt;
  if (!IsAddressedToManager(header)) return std::nullopt;
  if (!Writable(ctx, e.host_path)) return std::nullopt;
  MgrRequest req;
  req.file_name = e.name;
  req.host_path = e.host_path;
  if (!ReadStoredMessage(ctx.env, e.host_path, kRequestLineLimit, &req.message).ok()) {
    return std::nullopt;
  }
  AddressesOf(req.message, &req.requester, &req.ours);
  if (!IsOurAddress(ctx.sys, req.ours)) return std::nullopt;
  return req;
}

// The sender is the node whose NodeAddress or AltAddress names the same
// system; replies go to its AltAddress when it has one.
bool FindSender(RunContext& ctx, MgrRequest& req) {
  RecordFile<NodeRecord> nodes;
  if (!nodes.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kRead).ok()) {
    return false;
  }
  if (!FindNodeByAddress(nodes, req.requester.text(), NodeKey::kEither, &req.node,
                         &req.node_index)
           .ok()) {
    return false;
  }
  req.requester = FidoNode(req.node.MatchAddress());
  return true;
}

// An empty node password never lets anyone in.
bool PasswordMatches(const MgrRequest& req) {
  const std::string password = req.node.NodePassword();
  return !password.empty() && EqualsNoCase(req.message.header.Subject(), password);
}

void RemoveRequest(RunContext& ctx, const MgrRequest& req, char mark) {
  if (!ctx.env->Delete(req.host_path).ok()) {
    ctx.Report("Error     : Could not remove " + req.file_name + " from " + ctx.sys.NetmailDir(),
               '!');
    return;
  }
  ctx.Report("Removed   : " + req.file_name + " from " + ctx.sys.NetmailDir(), mark);
}

ReplyNumbers NumbersFor(RunContext& ctx) {
  ReplyNumbers numbers;
  numbers.dir = ReplyDir(ctx);
  numbers.counter = NextFreeMsgNumber(*ctx.paths, numbers.dir, &ctx.msg_numbers);
  return numbers;
}

void AnswerInvalidPassword(RunContext& ctx, const MgrRequest& req) {
  const std::string who = req.requester.text();
  ctx.Report("Error     : Invalid Password : " + std::string(kMaskedPassword) + " from " + who,
             '!');
  ReplyNumbers numbers = NumbersFor(ctx);
  MgrMessage msg;
  msg.header = ReplyHeader(ctx, req, kResultsSubject);
  msg.header.SetToUser(req.message.header.FromUser());
  msg.orig = req.ours;
  msg.dest = req.requester;
  msg.flavour = req.node.MgrFlavour();
  msg.body = ControlBlock(ctx, req.ours, req.requester, FlavourIsDirect(req.node.MgrFlavour()),
                          "MDKTFIP");
  msg.body += "Results of FileMgr Request\r" + SeparatorLine() + "\r" + "Invalid Password for " +
              who + " : " + req.message.header.Subject() + "\r" + SeparatorLine() +
              "\rPlease Try again using the correct password!\r\r" + std::string(kViaLine) +
              "\r";
  std::string written;
  // Without its answer the request stays for the next run.
  if (!SendMgrMessage(ctx, numbers, false, std::move(msg), &written).ok()) return;
  ctx.Report("Created   : " + written + " in response to failed password for " + who, '!');
  RemoveRequest(ctx, req, '-');
}

// Replies come from our address in the requester's zone.
void ChooseOurAddress(const SystemRecord& sys, MgrRequest& req) {
  if (req.ours.zone() == req.requester.zone()) return;
  for (size_t i = 0; i < SystemRecord::kAddressCount; ++i) {
    const std::string a = sys.Addresses(i);
    if (a.empty()) continue;
    FidoNode candidate(a);
    if (candidate.zone() == req.requester.zone()) {
      req.ours = candidate;
      return;
    }
  }
}

void CountLines(RunContext& ctx, const RequestBody& b) {
  Count(ctx, KVStat::kAdds, b.add_lines);
  Count(ctx, KVStat::kDeletes, b.remove_lines);
  Count(ctx, KVStat::kResends, b.resend_lines);
  Count(ctx, KVStat::kPasswords, b.password_lines);
}

void Answer(RunContext& ctx, MgrRequest& req) {
  ReplyNumbers numbers = NumbersFor(ctx);
  RequestBody& body = req.body;
  std::vector<PreparedResend> resends;
  const bool has_entries = !body.entries.empty();
  if (has_entries) {
    ChooseOurAddress(ctx.sys, req);
    resends = PrepareResends(ctx, req);
    const ResultsOutcome outcome = WriteResults(ctx, req, numbers, resends);
    if (outcome != ResultsOutcome::kWritten) {
      for (const PreparedResend& r : resends) DropResend(ctx, r);
      ctx.Report(std::string("Error     : ") +
                     (outcome == ResultsOutcome::kNoEchoFile ? "Cannot open FECHO.DAT"
                                                             : "No results reply") +
                     ", " + req.file_name + " kept for the next run",
                 '!');
      return;
    }
    // Answered: the request goes, and a second look at it would link twice.
    RemoveRequest(ctx, req, '!');
    if (body.Has(kCmdAreas)) body.commands |= kCmdQuery;
  }
  if (body.Has(kCmdAreas)) ForwardToUplinks(ctx, req, numbers);
  for (const PreparedResend& r : resends) SendResend(ctx, req, numbers, r);

  bool wanted = false, written = false;
  auto report = [&](uint16_t bit, ReportKind kind) {
    if (!body.Has(bit)) return;
    wanted = true;
    written = WriteReport(ctx, req, numbers, kind) || written;
  };
  report(kCmdQuery, ReportKind::kQuery);
  report(kCmdList, ReportKind::kList);
  report(kCmdUnlinked, ReportKind::kUnlinked);
  report(kCmdLinked, ReportKind::kLinked);
  report(kCmdHelp, ReportKind::kHelp);
  if (body.Has(kCmdPassword | kCmdTicMode | kCmdArchiver)) {
    wanted = true;
    written = WriteSettingsReply(ctx, req, numbers) || written;
  }
  report(kCmdAddAll, ReportKind::kAddAll);
  report(kCmdRemoveAll, ReportKind::kRemoveAll);
  if (has_entries) return;
  if (written || !wanted) {
    RemoveRequest(ctx, req, '!');
  } else {
    ctx.Report("Error     : No reply written, " + req.file_name + " kept for the next run", '!');
  }
}

void HandleMessage(RunContext& ctx, const DosEntry& e) {
  std::optional<MgrRequest> req = ReadRequest(ctx, e);
  if (!req) return;
  // A request from a system that is not one of our nodes stays untouched.
  if (!FindSender(ctx, *req)) return;
  ctx.Report("AreaMgr   : " + req->requester.text() + ", " + req->file_name, '-');
  if (!PasswordMatches(*req)) {
    AnswerInvalidPassword(ctx, *req);
    return;
  }
  req->body = ParseRequestBody(req->message.lines, ctx.archivers);
  CountLines(ctx, req->body);
  Answer(ctx, *req);
}

}  // namespace

void AreaManager(RunContext& ctx) {
  ctx.Log("START     : FILE MANAGER", '-');
  ctx.Show("Beginning File Manager Operations...");
  const std::string dir = ctx.sys.NetmailDir();
  std::vector<DosEntry> messages;
  // No directory set is no directory: never the drive root.
  if (!dir.empty()) {
    FindFiles(*ctx.paths, DosPaths::Join(dir, "*.MSG"), SearchKind::kFiles, &messages);
  }
  // One listing of the reply directory numbers every reply of the pass.
  MsgNumberScope numbers(ctx.msg_numbers);
  for (const DosEntry& e : messages) HandleMessage(ctx, e);
  ctx.Log("END       : FILE MANAGER", '-');
  ctx.Show("Finished File Manager Operations");
}

}  // namespace kv
