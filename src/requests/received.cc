/*
 * Handles request-service messages that bring a file. ReceiveLists unpacks a node's list archive
 * into its ListUnpackTarget with PKUNZIP and records the list date. ReceiveFile imports a sent
 * file into the node's RequestArea, removes the inbound copy, may announce it and writes a history
 * record. Both first require the attach flag and a plain 8.3 name in InboundDir.
 */
#include "requests/received.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "filebase/bad_files.h"
#include "filebase/history.h"
#include "filebase/import.h"
#include "filebase/kvtxt.h"
#include "netmail/announce.h"
#include "netmail/netmail_header.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "requests/node_counters.h"
#include "requests/request_messages.h"
#include "requests/request_session.h"
#include "run/kvstat.h"
#include "run/program_runner.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/file_copy.h"
#include "support/log.h"

namespace kv {

namespace {

// The one description line a received file has before the import.
constexpr std::string_view kNoDescription = "No Description Available";

// Words are runs of non-space bytes: "  A  B " has two.
int WordCount(std::string_view line) {
  int n = 0;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    ++n;
    while (i < line.size() && line[i] != ' ') ++i;
  }
  return n;
}

// The received file a message attaches: `name` in InboundDir, a regular
// file. nullopt (after logging why) for anything else.
std::optional<std::string> InboundFile(RequestSession& s, const std::string& name,
                                       std::string_view what) {
  RunContext& ctx = s.ctx;
  const std::string from = " from " + s.sender.text() + " (" + s.msg_name + ")";
  if ((s.msg.header.Attribute() & kMsgFileAttached) == 0) {
    ctx.Log("Error     : " + std::string(what) + from + " has no file attached, left alone", '!');
    return std::nullopt;
  }
  // Only a name: never a path that leads out of the inbound.
  if (!IsValid83Name(name)) {
    ctx.Log("Error     : " + std::string(what) + " " + LogSafe(name) + from +
                " is not a plain file name, left alone",
            '!');
    return std::nullopt;
  }
  return DosPaths::Join(ctx.sys.InboundDir(), name);
}

bool IsReceivedFile(RunContext& ctx, const std::string& dos) {
  // With no InboundDir set no received file is accepted, even where the path itself would resolve.
  if (ctx.sys.InboundDir().empty()) return false;
  std::optional<std::string> host = ctx.Host(dos);
  FileInfo info;
  return host && ctx.env->Stat(*host, &info).ok() && info.is_regular;
}

void CountRequestStats(RunContext& ctx, int64_t kbytes) {
  if (ctx.stats == nullptr) return;
  int32_t* c = ctx.stats->counters.data();
  c[KVStat::kReqFilesIn] = AddSaturated32(c[KVStat::kReqFilesIn], 1);
  if (kbytes > 0) c[KVStat::kReqKBytesIn] = AddSaturated32(c[KVStat::kReqKBytesIn], kbytes);
}

// The day number of the list sender's date line, the first body line of
// more than six words that holds "This is your updated".
std::optional<int32_t> ListDate(const StoredMessage& msg) {
  for (const std::string& line : msg.lines) {
    if (WordCount(line) > 6 && line.find("This is your updated") != std::string::npos) {
      // Word 8 is read as a decimal number: in "Hello, This is your updated file list 20123 today"
      // it gives 20123. Text not starting with digits gives 0.
      return static_cast<int32_t>(std::strtol(WordOf(line, 8).c_str(), nullptr, 10));
    }
  }
  return std::nullopt;
}

bool CommandLineSafe(std::string_view text) {
  // An empty text, or one starting with "-" as an option would, is refused.
  if (text.empty() || text.front() == '-') return false;
  for (char c : text) {
    // A space or control byte would split the command; bytes above 127 pass, being compared
    // unsigned. "C:\LISTS" passes, "C:\MY LISTS" does not.
    if (static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

}  // namespace

void ReceiveLists(RequestSession& s) {
  RunContext& ctx = s.ctx;
  ctx.Show(ctx.quiet ? "Incomming Lists..." : "Incoming Lists");
  std::optional<std::string> archive =
      InboundFile(s, std::string(DosBaseName(s.msg.header.Subject())), "Lists");
  if (!archive) return;
  ctx.Log(*archive, '!');
  const std::string target = s.node.ListUnpackTarget();
  std::optional<std::string> target_host = target.empty() ? std::nullopt : ctx.Host(target);
  // The archive must be a regular file and the target an existing directory; an empty
  // ListUnpackTarget fails here too.
  if (!IsReceivedFile(ctx, *archive) || !target_host || !ctx.env->IsDirectory(*target_host)) {
    ctx.Log("Could not find lists", '!');
    return;
  }
  // The target goes unquoted into the PKUNZIP command line.
  if (!CommandLineSafe(target)) {
    ctx.Log("Error     : ListUnpackTarget " + LogSafe(target) + " of " + s.node.NodeAddress() +
                " cannot go into a command line",
            '!');
    return;
  }
  ctx.Show("Importing A New Set of Lists, Please Wait...");
  ctx.Show(ctx.quiet ? "Extracting Lists..." : "Extracting Lists");
  // Set before unpacking, so they hold whether or not PKUNZIP succeeds.
  s.delete_msg = true;
  s.stop = true;

  const std::string command = "PKUNZIP -o " + *archive + " " + target;
  ctx.Log(command, '!');
  const int rc = RunProgram(ctx, command, "UnZipping New Lists", false);
  // A failed unpack keeps the archive in the inbound.
  if (rc != 0) {
    ctx.Report("Error     : Lists ErrorCode - " + std::to_string(rc), '!');
  } else {
    std::optional<std::string> host = ctx.Host(*archive);
    if (host) ctx.env->Delete(*host);
    // RequestResetDay changes only when the message has a date line.
    if (std::optional<int32_t> day = ListDate(s.msg)) {
      s.UpdateNode([&](NodeRecord& n) { n.SetRequestResetDay(*day); });
    }
  }
  ctx.Report("FileLists : " + s.sender.text(), '-');
  // The statistic counts the lists even when unpacking failed.
  if (ctx.stats != nullptr) {
    int32_t& lists = ctx.stats->counters[KVStat::kReqLists];
    lists = AddSaturated32(lists, 1);
  }
}

void ReceiveFile(RequestSession& s) {
  RunContext& ctx = s.ctx;
  ctx.Show(ctx.quiet ? "Incomming File from Request..." : "Incoming File from Request");
  // The whole subject is the name, so a subject with a path fails InboundFile's 8.3 check.
  const std::string name = s.msg.header.Subject();
  std::optional<std::string> source = InboundFile(s, name, "Requested file");
  if (!source) return;
  if (!IsReceivedFile(ctx, *source)) {
    ctx.Log("Error     : " + *source + " from " + s.sender.text() + " not received, left alone",
            '!');
    return;
  }

  // The area is the first whose name contains the node's RequestArea; an empty RequestArea matches
  // the first area in the file.
  const std::string wanted = s.node.RequestArea();
  AreaRecord area;
  RecordFile<AreaRecord> areas;
  Status found = areas.Open(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), OpenMode::kRead);
  if (found.ok()) {
    found = areas.FindFirst(
        [&](const AreaRecord& a) { return a.AreaName().find(wanted) != std::string::npos; }, &area);
  }
  areas.Close();
  // A failed open and no matching area are both logged as no area; the file stays in the inbound.
  if (!found.ok()) {
    ctx.Log("Error     : No area " + LogSafe(wanted) + " for " + name + " from " +
                s.node.NodeAddress() + ", left alone",
            '!');
    return;
  }
  const std::string area_dir = area.AreaDir();
  if (ctx.drives != nullptr && !ctx.drives->HasRoom(area_dir)) {
    // The report names the area directory's first character, or a space when the directory is
    // empty.
    const char letter = area_dir.empty() ? ' ' : area_dir[0];
    ctx.Report(std::string("Warning! : ") + letter + " has reached space limit, Skipping", '!');
    return;
  }
  // A file already in the area is never replaced by one a node sends.
  const std::string final_name = DosUpper(name);
  std::optional<std::string> existing = ctx.Host(DosPaths::Join(area_dir, final_name));
  // With no area directory the existence check is skipped.
  if (!area_dir.empty() && existing && ctx.env->Exists(*existing)) {
    ctx.Report("Error     : " + final_name + " already in " + area.AreaName() + ", not overwritten",
               '!');
    return;
  }

  ctx.Show("Import Request");
  ctx.StatusWindow(7, "Importing Request");
  KvTxt desc(ctx.paths, ctx.sys.FileBaseDir());
  // diz goes to the import beside desc; the announcement uses it instead of desc when it holds
  // lines.
  KvTxt diz(ctx.paths, ctx.sys.FileBaseDir());
  desc.AddLine(kNoDescription);
  ImportRequest request;
  request.area = &area;
  request.tic_path = s.msg_dos;
  request.file_name = final_name;
  request.final_name = final_name;
  request.from_addr = s.node.NodeAddress();
  request.source_path = *source;
  request.index = &s.index;
  request.desc = &desc;
  request.diz = &diz;
  request.without_tic = true;
  const ImportOutcome done = ImportFile(ctx, request);
  if (!Imported(done.result)) return;  // the import said why; the message stays

  // Catalogued: the received file leaves the inbound, the message goes.
  if (std::optional<std::string> host = ctx.Host(done.source_path)) {
    if (ctx.env->Exists(*host)) ctx.env->Delete(*host);
  }
  // A failed import returns before this, so the message is then not marked for deletion.
  s.delete_msg = true;
  s.stop = true;

  FileInfo placed;
  std::optional<std::string> dest_host = ctx.Host(done.dest_path);
  // The file date is the placed file's modification time, or the current time when it cannot be
  // read.
  const int64_t mtime =
      dest_host && ctx.env->Stat(*dest_host, &placed).ok() ? placed.mtime : ctx.Now();
  // Rounded down: a 1023-byte file records 0 kilobytes.
  const int64_t kbytes = static_cast<int64_t>(done.size / 1024);

  HistoryRecord his;
  his.SetHisFileName(done.final_name);
  his.SetHisEchoTag(area.AreaName());
  his.SetHisFlags(static_cast<uint16_t>(done.his_flags | HistoryRecord::kRequestService));
  his.SetHisKind(HistoryRecord::kKindRequest);
  his.SetHisKBytes(static_cast<int32_t>(kbytes));
  his.SetHisFileDate(FileBaseDateOf(mtime));
  his.SetHisProcessed(Clamp32(ctx.Now()));
  const std::string alt = s.node.AltAddress();
  // AltAddress when set, else NodeAddress, the same choice as MatchAddress.
  his.SetHisSender(alt.empty() ? s.node.NodeAddress() : alt);

  const std::string announce_area = s.node.AnnounceParam1();
  // Announcing needs kSwAnn in the run's switches and an AnnounceParam1 naming the target area.
  if ((ctx.switches & kSwAnn) != 0 && !announce_area.empty()) {
    ctx.Show("Generate New Announcements");
    ctx.StatusWindow(7, "Generate New Announcement");
    // Announced from the address the request service answers with.
    EchoRecord echo;
    const int aka = AddressIndex(ctx.sys, s.ours);
    // A negative index leaves no aka marked in the blank echo record.
    if (aka >= 0) echo.SetAkaUse(static_cast<size_t>(aka), 1);
    AnnounceJob job;
    job.template_path = s.node.AnnounceParam2();
    job.to = "ALL";
    job.area = announce_area;
    job.area_tag = area.AreaName();
    job.file_name = done.final_name;
    job.from_addr = s.node.NodeAddress();
    job.source_path = done.dest_path;
    job.echo = &echo;
    job.desc = diz.LineCount() > 0 ? &diz : &desc;
    // Areas with kFileDate announce the file's own date, others the current time.
    job.file_date = area.HasFlag(AreaRecord::kFileDate) ? FileBaseDateOf(mtime) : ctx.Now();
    // A nonzero result counts as announced and adds kAnnounced to the history flags.
    if (Announce(ctx, job) != 0) {
      his.SetHisFlags(static_cast<uint16_t>(his.HisFlags() | HistoryRecord::kAnnounced));
      ctx.Report("Announce : " + done.final_name + " to " + announce_area, '#');
    } else {
      ctx.Report("ERROR    : " + done.final_name + " could not be announced!", '#');
    }
  }

  // History is written whether or not the announcement worked; a write failure is only logged and
  // the import stands.
  Status h = AppendHistory(ctx, his);
  if (!h.ok())
    ctx.Log("Error     : Writing " + std::string(kHistoryFileName) + " : " + h.ToString(), '!');
  CountRequestStats(ctx, kbytes);
}

}  // namespace kv
