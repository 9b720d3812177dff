#include "netmail/cleanup.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

#include "netmail/bso.h"
#include "netmail/bso_writer.h"
#include "netmail/msg_store.h"
#include "netmail/netmail_header.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/fido_node.h"
#include "records/lookups.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/text.h"

namespace kv {

namespace {

// The sent bit a mailer sets on a message it has sent.
constexpr uint16_t kMsgSent = 0x0008;


bool Contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

class Cleanup {
 public:
  explicit Cleanup(RunContext& ctx) : ctx_(ctx), today_(JDate(ctx.env).day_number()) {}

  void Run(const std::vector<std::string>& also_keep);

 private:
  // False when the cleanup must stop.
  bool ScanNetmail(const std::string& dir);
  bool ScanOutbound();
  bool WaitWritable(const std::string& host_path);
  void ReadMessage(const DosEntry& e);
  bool Expired(const netmail_header& h, int64_t mtime);
  void KeepSubject(const std::string& subject);
  void Keep(std::string_view path);
  bool Kept(const std::string& name) const;
  void LoadNodes();

  RunContext& ctx_;
  const int32_t today_;
  int retry_delay_ = 1;
  std::unordered_set<std::string> keep_;
  std::vector<NodeRecord> nodes_;
  bool nodes_loaded_ = false;
};

// Outbound TICs are small; a larger file of that name is not read.
constexpr uint64_t kTicReadLimit = 64 * 1024;

// The name on a TIC's first "File" line; empty when it has none.
std::string_view TicFileName(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() > 5 && EqualsNoCase(line.substr(0, 5), "File ")) {
      std::string_view name = line.substr(5);
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.remove_suffix(1);
      return name;
    }
  }
  return {};
}

void Cleanup::Run(const std::vector<std::string>& also_keep) {
  const SystemRecord& sys = ctx_.sys;
  retry_delay_ = sys.ShareRetryDelay() > 0 ? sys.ShareRetryDelay() : 1;

  std::vector<std::string> dirs{sys.NetmailDir()};
  const std::string reply = sys.ReplyNetmailDir();
  if (!reply.empty()) {
    std::optional<std::string> a = ctx_.Host(dirs[0]), b = ctx_.Host(reply);
    if (!a || !b || *a != *b) dirs.push_back(reply);
  }
  for (const std::string& dir : dirs) {
    if (!ScanNetmail(dir)) return;
  }
  if (ctx_.bso.enabled && !ScanOutbound()) return;

  for (const std::string& name : also_keep) Keep(name);

  // No directory set is no directory: "\*.*" would be the root.
  if (sys.PassThruDir().empty()) return;
  std::vector<DosEntry> files;
  if (!FindFiles(*ctx_.paths, DosPaths::Join(sys.PassThruDir(), "*.*"), SearchKind::kFiles,
                 &files)
           .ok()) {
    return;
  }
  // A TIC that waits in the outbound keeps the file it names: the two go
  // out together, whatever names the file itself. (A TIC nothing keeps
  // goes now, and keeps nothing.)
  for (const DosEntry& f : files) {
    const std::string_view name = f.name;
    if (name.size() < 4 || !EqualsNoCase(name.substr(name.size() - 4), ".TIC")) continue;
    if (!Kept(f.name)) continue;
    std::string text;
    if (f.size > kTicReadLimit || !ctx_.env->ReadFileToString(f.host_path, &text).ok()) continue;
    const std::string_view sent = TicFileName(text);
    if (!sent.empty()) Keep(sent);
  }
  for (const DosEntry& f : files) {
    if (Kept(f.name)) continue;
    if (!ctx_.env->IsRegularFile(f.host_path)) continue;
    if (!ctx_.env->Delete(f.host_path).ok()) continue;
    ctx_.Report("Removed   : " + f.name + " from Outbound Que", '!');
  }
}

bool Cleanup::ScanNetmail(const std::string& dir) {
  std::vector<DosEntry> msgs;
  Status s = dir.empty() ? Status::NotFound("no directory")
                         : FindFiles(*ctx_.paths, DosPaths::Join(dir, "*.MSG"),
                                     SearchKind::kFiles, &msgs);
  if (!s.ok()) {
    // Unread messages would protect nothing: every waiting file would go.
    ctx_.Report("ERROR    : Reading Netmail, cannot read " + dir, '!');
    return false;
  }
  for (const DosEntry& e : msgs) {
    if (!WaitWritable(e.host_path)) {
      ctx_.Report("ERROR    : Reading Netmail, Sharing violation: " + e.name, '!');
      return false;
    }
    ReadMessage(e);
  }
  return true;
}

// Flow files: a line not sent yet keeps its file, and so does every line of
// a node the mailer holds now (it may be sending them).
bool Cleanup::ScanOutbound() {
  BsoOutbound outbound(ctx_.bso, FidoNode(ctx_.sys.Addresses(0)).zone());
  std::vector<FlowFile> flows;
  Status s = outbound.ScanFlowFiles(ctx_.env, &flows);
  std::vector<std::string> waiting;
  if (s.ok() && !WaitingMailPaths(ctx_, &waiting)) s = Status::IOError("KVNETOUT.DAT unreadable");
  if (!s.ok()) {
    ctx_.Report("ERROR    : Reading Outbound, " + s.ToString(), '!');
    return false;
  }
  for (const FlowFile& f : flows) {
    for (const FlowFile::Line& l : f.lines) {
      if (!l.sent || f.busy) Keep(l.path);
    }
  }
  for (const std::string& p : waiting) Keep(p);
  return true;
}

// A message the mailer still holds cannot be opened for writing.
bool Cleanup::WaitWritable(const std::string& host_path) {
  auto writable = [&] {
    std::unique_ptr<RandomFile> f;
    return ctx_.env->Open(host_path, OpenMode::kReadWrite, &f).ok();
  };
  if (writable()) return true;
  ctx_.Show("Sharing Violation, Please Wait...");
  for (int i = 0; i < ctx_.sys.ShareRetries(); ++i) {
    ctx_.env->SleepMillis(retry_delay_ * 1000);
    if (writable()) return true;
  }
  return false;
}

void Cleanup::ReadMessage(const DosEntry& e) {
  netmail_header h;
  // Shorter than a header: no message.
  if (!ReadMessageHeader(ctx_.env, e.host_path, &h).ok()) return;
  const std::string from = UpperAscii(h.FromUser());
  const uint16_t attr = h.Attribute();
  if (Contains(from, "KESTOVA")) {
    if (Expired(h, e.mtime)) return;
    if (attr & kMsgFileAttached) KeepSubject(h.Subject());
  } else if (Contains(from, "RODIRI") || Contains(from, "KVUTIL")) {
    KeepSubject(h.Subject());
  } else if ((attr & kMsgFileAttached) && !(attr & kMsgSent)) {
    // An attach the sysop or another program wrote (a resend, say) keeps
    // its files until it is sent.
    KeepSubject(h.Subject());
  }
}

bool Cleanup::Expired(const netmail_header& h, int64_t mtime) {
  LoadNodes();
  const FidoNode dest =
      FidoNode::Checked(h.DestZone(), h.DestNet(), h.DestNode(), h.DestPoint(), true);
  for (const NodeRecord& n : nodes_) {
    if (!NodeMatches(n, dest.text(), NodeKey::kEither)) continue;
    const int days = n.CleanupDays();
    return days > 0 && today_ - JDate(mtime).day_number() > days;
  }
  return false;
}

void Cleanup::LoadNodes() {
  if (nodes_loaded_) return;
  nodes_loaded_ = true;
  RecordFile<NodeRecord> file;
  // Without NODES.DAT no node is found, and no message expires.
  if (!file.Open(ctx_.env, ctx_.ProgramFile(NodeRecord::kFileName), OpenMode::kRead).ok()) return;
  uint64_t n = 0;
  if (!file.Count(&n).ok()) return;
  nodes_.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    if (!file.Read(i, &nodes_[i]).ok()) {
      nodes_.resize(i);
      break;
    }
  }
}

void Cleanup::KeepSubject(const std::string& subject) {
  for (const std::string& word : SplitWords(subject)) Keep(word);
}

void Cleanup::Keep(std::string_view path) {
  std::string name = KeepName(path);
  if (!name.empty()) keep_.insert(std::move(name));
}

bool Cleanup::Kept(const std::string& name) const {
  const std::string upper = UpperAscii(name);
  if (keep_.count(upper)) return true;
  return std::any_of(keep_.begin(), keep_.end(),
                     [&](const std::string& k) { return Contains(upper, k); });
}

}  // namespace

std::string KeepName(std::string_view path) {
  size_t sep = path.find_last_of("\\/:");
  return UpperAscii(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

void CleanOutbound(RunContext& ctx, const std::vector<std::string>& also_keep) {
  Cleanup(ctx).Run(also_keep);
}

}  // namespace kv
