/*
 * Serves a "REQ name area" line. It finds the area, checks the node's level and groups, and
 * searches the area's index for the file. A hit is flagged, counted in the node record and
 * statistics, then attached within the node's daily limits. A name that finds no file gets a
 * failure reply; an unknown or forbidden area gets none.
 */
#include "requests/file_request.h"

#include <optional>
#include <string>

#include "filebase/filebase_records.h"
#include "filebase/kvi.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/record_file.h"
#include "requests/node_counters.h"
#include "requests/request_messages.h"
#include "requests/request_session.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/log.h"

namespace kv {

namespace {

// The first area whose name contains `word` (an empty word: the first).
bool FindArea(RunContext& ctx, const std::string& word, AreaRecord* area) {
  RecordFile<AreaRecord> areas;
  if (!areas.Open(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), OpenMode::kRead).ok()) {
    return false;
  }
  ctx.Show("Scanning Areas List");
  // An empty word is found at position 0 of every name, so it matches the first record; the match
  // is by substring, so "NET" also picks "FIDONET".
  return areas
      .FindFirst([&](const AreaRecord& a) { return a.AreaName().find(word) != std::string::npos; },
                 area)
      .ok();
}

void SendFailureReply(RequestSession& s, const std::string& requested) {
  RunContext& ctx = s.ctx;
  ctx.Show("File Not Found!");
  ctx.Show(ctx.quiet ? "Generating Failed Message" : "Generating Failed Reply!");
  const std::string sysop = s.node.NodeSysop();
  OutgoingNetmail m = FailureReplyMessage(s.ToNode(), s.Stamp(), sysop, requested);
  s.SendReply(m);
  ctx.Log("Not Found :" + LogSafe(requested) + " : Node :" + s.node.NodeAddress(), '+');
  // With a netmail writer the log names where the reply was written, otherwise its message number.
  ctx.Log("Failed    : " +
              (ctx.netmail != nullptr ? m.written_as : "Msg # " + std::to_string(m.number)) +
              " to " + sysop,
          '+');
}

void SendAttach(RequestSession& s, const std::string& path, const std::string& name) {
  RunContext& ctx = s.ctx;
  ctx.Show("Generating Request Attach");
  OutgoingNetmail m = RequestAttachMessage(s.ToNode(), s.Stamp(), path, s.msg.header.FromUser());
  s.SendReply(m);
  ctx.Log("Request   : " + name + " out to " + s.node.NodeAddress(), '+');
}

}  // namespace

KviEntry* FindRequested(KVI& index, std::string_view name) {
  KviEntry* partial = nullptr;
  // The walk starts from the first entry whatever position the index was left at.
  index.Rewind();
  while (index.HasNext()) {
    KviEntry* e = index.Next();
    if (e->deleted()) continue;
    const std::string file = e->FileName();
    if (file == name) return e;
    // Only the first partial hit is kept, but an exact name later in the list still wins: for
    // "A.ZIP" a list of "BA.ZIP", "A.ZIP" returns the second.
    if (partial == nullptr && file.find(name) != std::string::npos) partial = e;
  }
  return partial;
}

void ServeFileRequest(RequestSession& s, std::string_view line) {
  RunContext& ctx = s.ctx;
  const std::string requested = WordOf(line, 2);
  AreaRecord area;
  if (!FindArea(ctx, WordOf(line, 3), &area)) return;
  // The node sees only the areas of its level and groups.
  if (s.node.NodeLevel() < area.AreaLevel() || !s.node.MayUseGroup(area.AreaGroup())) return;
  const std::string base = area.FileBaseName();
  // An area without a file base name, or whose index cannot be refreshed, is also left without
  // reply.
  if (base.empty() || !s.index.Refresh(base, area.SortKey(), area.SortOrder()).ok()) return;

  ctx.Show("Looking for Request");
  // A name with a path, a drive or a wildcard finds nothing.
  KviEntry* found = IsValid83Name(requested) ? FindRequested(s.index, requested) : nullptr;
  std::string path;
  FileInfo info;
  if (found != nullptr) {
    path = DosPaths::Join(area.AreaDir(), found->FileName());
    std::optional<std::string> host = ctx.Host(path);
    // An entry whose file has gone sends nothing.
    if (!host || !ctx.env->Stat(*host, &info).ok() || !info.is_regular) found = nullptr;
  }
  if (found == nullptr) {
    SendFailureReply(s, requested);
    return;
  }

  // A failed save is logged but does not stop the send.
  s.index.SetFlags(found, static_cast<uint16_t>(found->Flags() | IndexRecord::kRequested));
  Status saved = s.index.Save(base);
  if (!saved.ok())
    ctx.Log("Error     : FileBase Problem - " + base + " : " + saved.ToString(), '!');

  ctx.Show("Updating Node Stats...");
  // Whole kilobytes, rounded down: a 1500-byte file counts as 1, one under 1024 bytes as 0, which
  // then adds nothing to the statistic's kilobytes.
  const int64_t kbytes = static_cast<int64_t>(info.size / 1024);
  // Without its counters written the node's limits cannot hold: nothing
  // is sent.
  if (!s.UpdateNode([&](NodeRecord& n) { CountRequestedFile(n, s.today, kbytes); }).ok()) return;
  if (ctx.stats != nullptr) {
    int32_t* c = ctx.stats->counters.data();
    c[KVStat::kReqFilesIn] = AddSaturated32(c[KVStat::kReqFilesIn], 1);
    if (kbytes > 0) c[KVStat::kReqKBytesIn] = AddSaturated32(c[KVStat::kReqKBytesIn], kbytes);
  }
  // The limits are checked only after counting; a node past them gets neither the attach nor a
  // failure reply.
  if (WithinDailyLimits(s.node)) SendAttach(s, path, found->FileName());
}

}  // namespace kv
