// The reports of a request: QUERY, LIST, UNLINKED, LINKED, HELP, and the
// two bulk commands +ALL and -ALL, which change FECHO.DAT and report it.
#include <string>
#include <utility>
#include <vector>

#include "areamgr/link_slots.h"
#include "areamgr/mgr_stages.h"
#include "records/echo_record.h"
#include "records/record_file.h"
#include "run/kvstat.h"
#include "run/run_context.h"

namespace kv {

namespace {

// Builds each report reply of a request, from FECHO.DAT or, for HELP, from the help file, and
// sends it as one manager message. FormOf picks the control order, title, legend, run counter and
// status prefix of a kind. EchoLines scans the echo records that the node's group access allows
// and collects the listed lines, the counts and, for +ALL and -ALL, modified copies of records.
// WriteReport assembles the header, control block, title and totals and sends the message. Only
// after a successful send does it write the changed records back, count the run statistic and
// report the status.
inline constexpr const char* kHelpFile = "FILEMGR.HLP";

struct ReportForm {
  const char* order;   // control lines
  const char* title;   // after "\r", before " for " and the requester
  const char* legend;  // a line after the title line, or null
  int counter;         // run counter, -1 for none
  const char* status;  // shown and logged with the requester
};

ReportForm FormOf(ReportKind kind) {
  switch (kind) {
    case ReportKind::kQuery:
      return {"MDKIPFT", "Query Report", "* Denotes Connected Area", KVStat::kQueries,
              "Query     : "};
    case ReportKind::kList:
      return {"MDKIFTp", "List Report", nullptr, KVStat::kLists, "List      : "};
    case ReportKind::kUnlinked:
      return {"MFTDKIp", "Unlinked Areas", nullptr, KVStat::kUnlinked, "Unlinked  : "};
    case ReportKind::kLinked:
      return {"MDKIFTp", "Linked Areas", nullptr, KVStat::kLinked, "Linked    : "};
    case ReportKind::kHelp:
      return {"MFTDKIp", "Help File", nullptr, KVStat::kHelps, "Help      : "};
    case ReportKind::kAddAll:
      return {"MFTDKIp", "Add All Report", "* Denotes Already Connected Area", -1,
              "Query     : "};
    case ReportKind::kRemoveAll:
      break;
  }
  // kRemoveAll falls out of the switch to here, as does any value outside the listed enumerators.
  return {"MFTDKIp", "Delete All Report", nullptr, -1, "Del All   : "};
}

// The listed lines of one report, and the echo records it changed.
struct ReportBody {
  std::string lines;
  // listed counts every line appended. connected is raised only by QUERY, for echoes the requester
  // is already linked to.
  int listed = 0;
  int connected = 0;
  // The record index and the modified copy; WriteReport rewrites these only after the reply is
  // sent.
  std::vector<std::pair<uint64_t, EchoRecord>> changed;
};

// One listed line: the mark, the tag padded by Field to kMaxTagLength, two spaces, then the
// description in desc_width columns, with cut passed on to Field (LINKED passes false, the others
// true).
std::string Line(std::string_view mark, const EchoRecord& rec, size_t desc_width, bool cut) {
  return std::string(mark) + Field(rec.EchoTag(), kMaxTagLength, true) + "  " +
         Field(rec.EchoDesc(), desc_width, cut) + "\r";
}

ReportBody EchoLines(RecordFile<EchoRecord>& echoes, const MgrRequest& req, ReportKind kind) {
  ReportBody body;
  echoes.Scan([&](uint64_t index, const EchoRecord& rec) {
    // Echoes outside the node's groups return before the ++listed below, so they never show and
    // never count.
    if (!MayUse(req.node, rec.EchoGroup())) return true;
    const bool linked = rec.FindLink(req.requester) >= 0;
    switch (kind) {
      case ReportKind::kQuery:
        body.lines += Line(linked ? "*" : " ", rec, 30, true);
        if (linked) ++body.connected;
        break;
      case ReportKind::kList:
        body.lines += Line("", rec, 40, true);
        break;
      case ReportKind::kUnlinked:
        if (linked) return true;
        body.lines += Line("", rec, 40, true);
        break;
      case ReportKind::kLinked:
        if (!linked) return true;
        body.lines += Line("", rec, 40, false);
        break;
      case ReportKind::kAddAll: {
        if (!linked) {
          // Written back also when no slot was free.
          EchoRecord r = rec;
          AddLink(&r, req.requester);
          body.changed.emplace_back(index, r);
        }
        // The mark reflects the link as it was before this command: '*' for echoes already
        // connected, as the legend says, and blank for those added now or left unlinked when
        // AddLink found no slot.
        body.lines += Line(linked ? "*" : " ", rec, 40, true);
        break;
      }
      case ReportKind::kRemoveAll: {
        // Only echoes the requester is linked to reach the copy, so every '-' line names an echo
        // whose link is removed.
        if (!linked) return true;
        EchoRecord r = rec;
        RemoveLink(&r, req.requester);
        body.changed.emplace_back(index, r);
        body.lines += Line("-", rec, 40, true);
        break;
      }
      case ReportKind::kHelp:
        // WriteReport never scans for HELP; this branch lists nothing and returns false instead of
        // true.
        return false;
    }
    ++body.listed;
    return true;
  });
  return body;
}

}  // namespace

// Returns false only when the message could not be sent; then no FECHO.DAT change, counter or
// status report happens.
bool WriteReport(RunContext& ctx, const MgrRequest& req, ReplyNumbers& numbers, ReportKind kind) {
  const ReportForm form = FormOf(kind);
  const std::string who = req.requester.text();

  ReportBody body;
  // Declared outside the branch so that the same open file serves the rewrites after sending; for
  // HELP it is never opened and body.changed stays empty.
  RecordFile<EchoRecord> echoes;
  if (kind == ReportKind::kHelp) {
    std::vector<std::string> help;
    // Without the file the reply has an empty body.
    ReadTextLines(ctx.env, ctx.ProgramFile(kHelpFile), kRequestLineLimit, &help);
    for (const std::string& l : help) body.lines += l + "\r";
  } else {
    const bool changes = kind == ReportKind::kAddAll || kind == ReportKind::kRemoveAll;
    // +ALL and -ALL need write access for the later Rewrite; the others open read-only. If the
    // open fails, the report still goes out with no lines and no totals.
    if (echoes
            .Open(ctx.env, ctx.ProgramFile(EchoRecord::kFileName),
                  changes ? OpenMode::kReadWrite : OpenMode::kRead)
            .ok()) {
      body = EchoLines(echoes, req, kind);
    }
  }

  MgrMessage msg;
  msg.header = ReplyHeader(ctx, req, kReportSubject);
  msg.orig = req.ours;
  msg.dest = req.requester;
  msg.flavour = req.node.MgrFlavour();
  std::string& text = msg.body;
  text = ControlBlock(ctx, req.ours, req.requester, FlavourIsDirect(req.node.MgrFlavour()),
                      form.order);
  text += "\r" + std::string(form.title) + " for " + who + "\r";
  if (form.legend != nullptr) text += std::string(form.legend) + "\r";
  text += SeparatorLine() + "\r" + body.lines;
  // Totals appear only in echo reports that listed at least one line.
  if (kind != ReportKind::kHelp && body.listed != 0) {
    text += SeparatorLine() + "\rTotal Areas Processed : " + std::to_string(body.listed) +
            " Areas\r";
    if (kind == ReportKind::kQuery) {
      text += "Total Connected Areas : " + std::to_string(body.connected) + " Areas\r";
    }
  }
  text += "\r" + std::string(kViaLine) + "\r";
  if (!SendMgrMessage(ctx, numbers, true, std::move(msg)).ok()) return false;

  // A failed rewrite is reported for its echo, but the reply already went out and the function
  // still returns true.
  for (const auto& [index, rec] : body.changed) {
    Status w = echoes.Rewrite(index, rec);
    if (!w.ok()) {
      ctx.Report("Error     : Writing FECHO.DAT failed for " + rec.EchoTag() + ": " +
                     w.ToString(),
                 '!');
    }
  }
  if (form.counter >= 0) Count(ctx, form.counter);
  ctx.Report(form.status + who, '!');
  return true;
}

}  // namespace kv
