// The settings reply: the requester's password, archiver and TIC mode
// changed in its own NODES.DAT record and confirmed.
#include <string>
#include <utility>

#include "areamgr/mgr_stages.h"
#include "records/fido_node.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/log.h"

namespace kv {

namespace {

// Applies PASSWORD, ARCHIVER and TICMODE commands to the requester's NODES.DAT record and sends a
// reply that describes each one. The record used is the one at req.node_index, and only when
// SameNode confirms that its addresses still match the authenticating node. The reply is sent
// first. The record is rewritten only after a successful send and only when something was changed;
// each change is then shown and one line is logged. kTicModeTexts gives the reply and status
// wording for modes 1 to 5.
struct TicModeText {
  const char* reply;
  const char* status;
};

// Modes 1 to 5.
constexpr TicModeText kTicModeTexts[] = {
    {"Files Only", "Files Only"},
    {"Pack Tic Files", "Pack Tic Files"},
    {"Tics and Files", "Tics and Files"},
    {"Pack Just Files, No Tics", "Pack Files Only"},
    {"Pack Files and Tics", "Pack Tics and Files"},
};

// The record at the authenticated position still is the requester's node.
bool SameNode(const NodeRecord& a, const NodeRecord& b) {
  // Both the main and the alternate address are compared in canonical form; if another node now
  // holds that position, the check fails and the record is left untouched.
  return CanonicalAddress(a.NodeAddress()) == CanonicalAddress(b.NodeAddress()) &&
         CanonicalAddress(a.AltAddress()) == CanonicalAddress(b.AltAddress());
}

}  // namespace

bool WriteSettingsReply(RunContext& ctx, const MgrRequest& req, ReplyNumbers& numbers) {
  const RequestBody& b = req.body;
  const std::string who = req.requester.text();
  const bool password = b.Has(kCmdPassword);
  const bool archiver = b.Has(kCmdArchiver);
  const bool tic_mode = b.Has(kCmdTicMode);
  // tic_known is false when a TICMODE command carried no parsed mode; the mode then stays as it is
  // and the reply says so.
  const bool tic_known = tic_mode && b.new_tic_mode.has_value();

  MgrMessage msg;
  msg.header = ReplyHeader(ctx, req, kReportSubject);
  msg.orig = req.ours;
  msg.dest = req.requester;
  msg.flavour = req.node.MgrFlavour();
  std::string& text = msg.body;
  text = ControlBlock(ctx, req.ours, req.requester, FlavourIsDirect(req.node.MgrFlavour()),
                      "MFTDKIP");
  // The heading lists each requested change, for example "- Password - TicMode Request for"
  // followed by the requester.
  if (password) text += "- Password ";
  if (archiver) text += "- Archiver ";
  if (tic_mode) text += "- TicMode ";
  text += "Request for " + who + "\r" + SeparatorLine() + "\r";

  // The record that authenticated the request is the one changed, found by
  // its position: never another node whose address merely looks alike.
  RecordFile<NodeRecord> nodes;
  const bool opened =
      nodes.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kReadWrite).ok();
  NodeRecord rec;
  // found needs the file open, the read at node_index to succeed, and the addresses to match.
  const bool found = opened && nodes.Read(req.node_index, &rec).ok() && SameNode(rec, req.node);
  if (found) {
    if (password) {
      rec.SetNodePassword(b.new_password);
      text += "Password now changed to : " + b.new_password + " \r" +
              "\rPlease Keep this Password handy for future AreaMgr Requests\r" +
              "and do NOT let anyone know what it is\r\r";
    }
    if (archiver) {
      rec.SetPackArchiver(b.new_archiver);
      text += "Achiver now changed to  : " + b.new_archiver + "\r" +
              "\rThis archive type will be used to compress\r" +
              "all future archives destined for your system\r" +
              "Please note that you must have unpacking turned on!(Zic)\r\r";
    }
    if (tic_known) {
      const int mode = *b.new_tic_mode;
      rec.SetTicMode(static_cast<uint8_t>(mode));
      // The mode indexes the table as mode - 1, so mode 3 gives "Tics and Files".
      text += std::string("Ticmode now changed to  : ") + kTicModeTexts[mode - 1].reply +
              "\rThis ticmode will now be used for all future\r" +
              "file attaches to your system. This includes the\r" +
              "TIC file system only, the RODiri system is Files Only\r\r";
    } else if (tic_mode) {
      // An unknown word leaves the mode as it is.
      text += "Ticmode NOT changed     : unknown mode " + b.tic_mode_word + "\r" +
              "\rKnown modes are FILESONLY, PACKTICS, FILESANDTICS, PACKFILESONLY\r" +
              "and PACKBOTH\r\r";
    }
    text += std::string(kViaLine) + "\r";
  } else if (opened) {
    text += "Node Address : " + who + " was not found in our database\rPlease contact Sysop!\r\r" +
            std::string(kViaLine) + "\r";
  }
  if (!SendMgrMessage(ctx, numbers, true, std::move(msg)).ok()) return false;
  // The password counter is raised once the reply is sent, whether or not the record was found or
  // rewritten.
  if (password) Count(ctx, KVStat::kPasswords);
  // There is nothing to write when the record was not found or only an unknown TICMODE was asked
  // for; the reply is then the whole result.
  if (!found || !(password || archiver || tic_known)) return true;

  Status w = nodes.Rewrite(req.node_index, rec);
  if (!w.ok()) {
    ctx.Report("Error     : Writing NODES.DAT failed for " + who + ": " + w.ToString(), '!');
    return true;
  }
  // Every change is shown; one line is logged.
  const std::string pw_line =
      "Password  : changed to " + std::string(kMaskedPassword) + " for " + who;
  const std::string arch_line = "Archiver  : changed to " + b.new_archiver + " for " + who;
  const std::string tic_line =
      tic_known ? "New Ticmode  : " + std::string(kTicModeTexts[*b.new_tic_mode - 1].status) +
                      " for " + who
                : std::string();
  // Log priority is TIC mode, then archiver, then password: a request changing the password and
  // the archiver shows both lines but logs only the archiver line.
  const std::string& logged = tic_known ? tic_line : archiver ? arch_line : pw_line;
  if (password) ctx.Show(pw_line);
  if (archiver) ctx.Show(arch_line);
  if (tic_known) ctx.Show(tic_line);
  ctx.Log(logged, '!');
  return true;
}

}  // namespace kv
