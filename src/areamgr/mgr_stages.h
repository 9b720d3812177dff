// The steps that answer one accepted request, in the order the pass calls
// them: resends made ready, the results reply with the link changes,
// forwarding to uplinks, the resend attaches, the reports and the settings
// reply. Each takes the request and the reply numbering of that request.
#pragma once

#include <string>
#include <vector>

#include "areamgr/mgr_reply.h"
#include "areamgr/mgr_request.h"

namespace kv {

struct RunContext;

// ---- resend

// A resend made ready before the results reply: the file copied into
// PassThruDir and its TIC written there, or why not.
struct PreparedResend {
  enum class State { kSending, kNotFound, kNoAccess };
  State state = State::kNotFound;
  std::string tag;        // as requested
  std::string file_name;  // the file base's name of the file
  std::string tic_path;   // DOS path of the TIC in PassThruDir
  std::string file_path;  // DOS path of the copy in PassThruDir
  bool copy_made = false;  // the copy is ours (removed when the resend is dropped)
  bool kill_sent = true;   // the echo does not keep its outbound files
};

// Finds, copies and writes the TIC of every RESEND entry, in table order.
std::vector<PreparedResend> PrepareResends(RunContext& ctx, const MgrRequest& req);
// Removes what a resend made when its request is kept for the next run.
void DropResend(RunContext& ctx, const PreparedResend& r);
// The attach message or messages of one resend made ready.
void SendResend(RunContext& ctx, const MgrRequest& req, ReplyNumbers& numbers,
                const PreparedResend& r);

// ---- results reply

enum class ResultsOutcome { kWritten, kNoEchoFile, kNotCreated };

// Links and unlinks the area entries in FECHO.DAT and writes the results
// reply under numbers.counter. Entries handled (matched, or refused for
// lack of access) are marked done. Nothing is changed unless the reply was
// written.
ResultsOutcome WriteResults(RunContext& ctx, MgrRequest& req, ReplyNumbers& numbers,
                            const std::vector<PreparedResend>& resends);

// ---- forwarding

// Add entries for echoes we do not carry go to the uplink whose list names
// them; their echoes are created once the forward message is written.
void ForwardToUplinks(RunContext& ctx, MgrRequest& req, ReplyNumbers& numbers);

// ---- reports and settings

enum class ReportKind { kQuery, kList, kUnlinked, kLinked, kHelp, kAddAll, kRemoveAll };
// Writes one report; true when its message was written.
bool WriteReport(RunContext& ctx, const MgrRequest& req, ReplyNumbers& numbers, ReportKind kind);

// Changes the node's password, archiver and TIC mode as asked and confirms
// it; true when its message was written.
bool WriteSettingsReply(RunContext& ctx, const MgrRequest& req, ReplyNumbers& numbers);

}  // namespace kv
