// The results reply: every area entry looked up in FECHO.DAT, linked or
// unlinked, and one line per echo found.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "areamgr/link_slots.h"
#include "areamgr/mgr_stages.h"
#include "platform/ascii.h"
#include "records/echo_record.h"
#include "records/record_file.h"
#include "run/run_context.h"

namespace kv {

namespace {

// Applies every non-RESEND area entry to FECHO.DAT and writes the results reply before any record
// change is stored. Entries are grouped by upper-cased tag. One scan of the echo file pairs each
// record with the first entry of its tag that is not yet done, marks that entry done, and builds a
// reply line, a modified copy and a log line. Resend outcomes are appended after the echo lines. A
// failed open or scan returns kNoEchoFile and a failed send returns kNotCreated, with no record
// rewritten in either case.
struct Logged {
  std::string text;
  char mark;
};

// kNoAccess shows the stored name, falling back to the tag when that is empty; any state other
// than kSending and kNoAccess reads as Not Found with the requested tag.
std::string ResendLine(const PreparedResend& r) {
  switch (r.state) {
    case PreparedResend::State::kSending:
      return "Resending         : " + r.file_name + "\r";
    case PreparedResend::State::kNoAccess:
      return "No Folder Access  : " + (r.file_name.empty() ? r.tag : r.file_name) + "\r";
    case PreparedResend::State::kNotFound:
      break;
  }
  return "Not Found            : " + r.tag + "\r";
}

}  // namespace

ResultsOutcome WriteResults(RunContext& ctx, MgrRequest& req, ReplyNumbers& numbers,
                            const std::vector<PreparedResend>& resends) {
  RecordFile<EchoRecord> echoes;
  Status s = echoes.Open(ctx.env, ctx.ProgramFile(EchoRecord::kFileName), OpenMode::kReadWrite);
  if (!s.ok()) return ResultsOutcome::kNoEchoFile;

  // The area entries of each tag, in table order. Echo tags are matched
  // without regard to case, as every other lookup of an echo does.
  std::vector<AreaRequest>& entries = req.body.entries;
  // For entries +FOO and -foo, both map to FOO as [0, 1]: the first FOO record scanned handles
  // entry 0, and a second record with the same tag handles entry 1.
  std::unordered_map<std::string, std::vector<size_t>> by_tag;
  for (size_t i = 0; i < entries.size(); ++i) {
    // RESEND entries are left out here; PrepareResends handles them and ResendLine reports them.
    if (!entries[i].Has(kReqResend)) by_tag[UpperAscii(entries[i].tag)].push_back(i);
  }

  const std::string who = req.requester.text();
  std::string lines;
  std::vector<std::pair<uint64_t, EchoRecord>> changed;
  std::vector<Logged> logs;
  // With no area entries the file is not scanned, and the reply lists only the resends.
  if (!by_tag.empty()) {
    s = echoes.Scan([&](uint64_t index, const EchoRecord& rec) {
      auto it = by_tag.find(UpperAscii(rec.EchoTag()));
      if (it == by_tag.end()) return true;
      AreaRequest* e = nullptr;
      for (size_t k : it->second) {
        if (!entries[k].Has(kReqDone)) {
          e = &entries[k];
          break;
        }
      }
      if (e == nullptr) return true;
      // The entry is marked done before the access check, so a refused entry also counts as
      // handled.
      e->flags |= kReqDone;
      const std::string tag = rec.EchoTag();
      if (!MayUse(req.node, rec.EchoGroup())) {
        lines += "No Folder Access  : " + tag + "\r";
        logs.push_back({"Error     : " + who + " cannot access " + tag, '!'});
        return true;
      }
      EchoRecord r = rec;
      if (e->Has(kReqAdd)) {
        switch (AddLink(&r, req.requester)) {
          case AddResult::kAlreadyLinked:
            lines += "Already Connected  : " + tag + "\r";
            break;
          case AddResult::kAdded:
            lines += "Added              : " + tag + "\r";
            logs.push_back({"Added     : " + tag + " for " + who, '!'});
            break;
          case AddResult::kNoFreeSlot:
            logs.push_back({"Not Found        : " + tag, '!'});
            lines += "Not Found            : " + tag + "\r";
            break;
        }
      } else if (RemoveLink(&r, req.requester)) {
        lines += "Removed           : " + tag + "\r";
        logs.push_back({"Removed   : " + tag + " for " + who, '!'});
      } else {
        lines += "Not Connected     : " + tag + "\r";
        logs.push_back({"Not Connected: " + who + " to " + tag, '!'});
      }
      // Every matched record the node may use is queued for rewrite, whatever the outcome,
      // including already-connected, not-connected and no-slot cases.
      changed.emplace_back(index, r);
      return true;
    });
    if (!s.ok()) return ResultsOutcome::kNoEchoFile;
  }
  for (const PreparedResend& r : resends) lines += ResendLine(r);

  MgrMessage msg;
  msg.header = ReplyHeader(ctx, req, kResultsSubject);
  msg.orig = req.ours;
  msg.dest = req.requester;
  msg.flavour = req.node.MgrFlavour();
  msg.body = ControlBlock(ctx, req.ours, req.requester, FlavourIsDirect(req.node.MgrFlavour()),
                          "MDKTFIP");
  msg.body += "Results of FileMgr Request\r" + SeparatorLine() + "\r" + lines;
  // The total counts all entries, including resends and tags that matched no echo.
  msg.body += SeparatorLine() + "\rTotal Areas Processed : " + std::to_string(entries.size()) +
              "\r" + std::string(kViaLine) + "\r";
  std::string written;
  // written is filled in by SendMgrMessage and quoted in the final Created line.
  if (!SendMgrMessage(ctx, numbers, false, std::move(msg), &written).ok()) {
    return ResultsOutcome::kNotCreated;
  }

  // A failed rewrite is reported for its echo, but the outcome stays kWritten.
  for (const auto& [index, rec] : changed) {
    Status w = echoes.Rewrite(index, rec);
    if (!w.ok()) {
      ctx.Report("Error     : Writing FECHO.DAT failed for " + rec.EchoTag() + ": " +
                     w.ToString(),
                 '!');
    }
  }
  echoes.Close();
  // Log lines wait until the reply exists, so a failed send logs none of the link changes.
  for (const Logged& l : logs) ctx.Report(l.text, l.mark);
  ctx.Report("Created   : " + written + " for " + who, '!');
  return ResultsOutcome::kWritten;
}

}  // namespace kv
