/*
 * Sends one file to every downlink of its echo. Export builds an Exporter whose Run reads the
 * inbound TIC's Path and Seenby lines, picks our address in the echo, loads NODES.DAT and the size
 * of the forwarded copy, then calls SendTo for each downlink. SendTo updates the node, echo, run
 * and history counters, rewrites the node record, writes the node's TIC through WriteTic (whose
 * text OutboundTicText builds) and collects a queue entry. Queue hands all collected entries to
 * the outbound queue in one call and deletes the written TICs again when that fails.
 */
#include "tic/export.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include "filebase/history.h"
#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/text.h"
#include "tic/outbound_queue.h"
#include "tic/tic_record.h"
#include "tic/unique_name.h"

namespace kv {
namespace {

// Lines of the inbound TIC are split at this length when read.
constexpr size_t kTicLineLimit = 255;
// WriteTic tries at most this many fresh names when a name is taken between choosing it and
// creating the file.
constexpr int kNameTries = 3;

// Counters stop at their largest value instead of wrapping negative.
template <class T>
T AddSaturated(T value, int64_t add) {
  // For a 16-bit T, 32760 plus 10 gives 32767 and -32760 plus -10 gives -32768.
  int64_t sum = static_cast<int64_t>(value) + add;
  sum = std::min<int64_t>(sum, std::numeric_limits<T>::max());
  sum = std::max<int64_t>(sum, std::numeric_limits<T>::min());
  return static_cast<T>(sum);
}

// "  Seenby 1:2/3" gives "Seenby"; an empty or all-space line gives an empty word, and a line
// without a later space gives the rest of the line.
std::string FirstWord(std::string_view line) {
  size_t b = line.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = line.find(' ', b);
  return std::string(line.substr(b, e == std::string_view::npos ? e : e - b));
}

// Every TIC line ends in CR LF.
void AddLine(std::string* out, std::string_view text) {
  out->append(text);
  out->append("\r\n");
}

}  // namespace

// The loop runs only up to the smaller of the two counts, so an address past kAkaCount is never
// chosen. fallback is set between the first and second passes, so it stays true for the
// second-pass, third-pass and default results; with no address set, index stays -1 and text is a
// default FidoNode printed.
EchoAddress OurEchoAddress(const SystemRecord& sys, const EchoRecord& echo) {
  EchoAddress r;
  auto pick = [&](auto accept) {
    for (size_t i = 0; i < SystemRecord::kAddressCount && i < EchoRecord::kAkaCount; ++i) {
      if (sys.Addresses(i).empty() || !accept(echo.AkaUse(i))) continue;
      r.index = static_cast<int>(i);
      r.text = FidoNode(sys.Addresses(i)).text();
      return true;
    }
    return false;
  };
  if (pick([](uint8_t b) { return b == 1; })) return r;
  r.fallback = true;
  if (pick([](uint8_t b) { return b != 0; })) return r;
  if (pick([](uint8_t) { return true; })) return r;
  r.text = FidoNode().text();
  return r;
}

std::string OutboundTicText(const TicLinesInput& in) {
  const TicRecord& tic = *in.tic;
  const EchoRecord& echo = *in.echo;
  const NodeRecord& node = *in.node;
  // The node flag kTicToLdesc turns on both the To line and the Ldesc lines.
  const bool to_and_ldesc = (node.NodeFlags2() & NodeRecord::kTicToLdesc) != 0;
  static const std::vector<std::string> kNoLines;
  // Without a description the Desc line is written empty and no Ldesc lines follow.
  const std::vector<std::string>& desc = in.desc != nullptr ? in.desc->lines() : kNoLines;

  std::string out;
  AddLine(&out, "Area " + tic.AreaTag());
  AddLine(&out, "Origin " + tic.OriginAddr());
  AddLine(&out, "From " + in.our_address);
  if (to_and_ldesc) AddLine(&out, "To " + in.dest_address);
  AddLine(&out, "File " + tic.FileName());
  if (in.file_size) AddLine(&out, "Size " + std::to_string(*in.file_size));
  if (!tic.ReplacesName().empty()) AddLine(&out, "Replaces " + tic.ReplacesName());
  AddLine(&out, "Desc " + (desc.empty() ? std::string() : StripControlChars(desc[0])));
  if (to_and_ldesc && desc.size() > 2) {
    size_t n = desc.size();
    if (in.suffix_appended) --n;  // the suffix line is this system's, not the file's
    for (size_t i = 0; i < n; ++i) AddLine(&out, "Ldesc " + StripControlChars(desc[i]));
  }
  AddLine(&out, "CRC " + tic.CrcText());
  AddLine(&out, kTicCreatedBy);
  // The inbound Path lines come before this system's own Path line.
  if (in.from_tic && in.inbound_path != nullptr) {
    for (const std::string& l : *in.inbound_path) AddLine(&out, l);
  }
  // Our Path line carries our address, the export time in seconds, the date text and the system's
  // time zone.
  AddLine(&out, "Path " + in.our_address + " " + std::to_string(in.stamp) + " " + in.date_text +
                    " " + in.sys->TimeZone());
  if (in.from_tic) {
    if (in.inbound_seenby != nullptr) {
      for (const std::string& l : *in.inbound_seenby) AddLine(&out, l);
    }
  } else {
    AddLine(&out, "Seenby " + tic.FromAddr());
  }
  // Then each used link not excluded by the inbound TIC, except the sender, and each other AKA in
  // use for the echo; nothing is removed that the inbound Seenby lines already hold.
  for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) {
    if (!echo.LinkUsed(i) || tic.LinkExcluded(i)) continue;
    FidoNode a = echo.LinkAddress(i);
    if (SameAddress(a, tic.FromAddr())) continue;
    AddLine(&out, "Seenby " + a.text());
  }
  for (size_t i = 0; i < SystemRecord::kAddressCount && i < EchoRecord::kAkaCount; ++i) {
    std::string aka = in.sys->Addresses(i);
    if (echo.AkaUse(i) == 0 || aka.empty() || SameAddress(aka, in.our_address)) continue;
    AddLine(&out, "Seenby " + aka);
  }
  // The node's password is always the last line.
  AddLine(&out, "Pw " + node.NodePassword());
  return out;
}

namespace {

// One export: its steps share what the export keeps.
class Exporter {
 public:
  // now_ is read once, so every TIC of this export carries the same stamp and date; outbound_
  // falls back to ctx.outbound and may still be null, which Run checks.
  Exporter(RunContext& ctx, ExportJob& job)
      : ctx_(ctx),
        job_(job),
        tic_(*job.tic),
        echo_(*job.echo),
        outbound_(job.outbound != nullptr ? job.outbound : ctx.outbound),
        now_(ctx.Now()),
        date_text_(now_.Text(1)),
        today_(JDate(now_.seconds()).day_number()) {}

  bool Run();

 private:
  // The Path and Seenby lines of the inbound TIC; false when it cannot be
  // read.
  bool ReadInboundLines();
  // NODES.DAT and the first record of each address; false when it cannot
  // be opened.
  bool LoadNodes();
  // The size of the forwarded copy in the hold directory, if there is one.
  void FindForwardCopy();
  // One downlink: counters, its TIC (when its mode sends TICs) and its
  // queue entry. False when its TIC could not be written.
  bool SendTo(size_t slot);
  // Queues the entries made (in one synced write); false, and their TICs
  // removed again, when the queue cannot take them.
  bool Queue();
  // Resets the node's daily counters for today_, then, only when the forwarded copy exists, adds
  // this file to the node, echo, run and history counters.
  void CountTraffic(NodeRecord& node);
  // Writes the node's TIC under a unique name in the hold directory; the
  // name, or empty when it could not be written (logged).
  std::optional<std::string> WriteTic(const NodeRecord& node, const std::string& dest);

  RunContext& ctx_;
  ExportJob& job_;
  const TicRecord& tic_;
  EchoRecord& echo_;
  BTTic* outbound_;
  // One time for every TIC of this export.
  const DateStr now_;
  const std::string date_text_;
  // Day number of now_, given to ResetDailyCounters.
  const int32_t today_;

  std::vector<std::string> inbound_path_, inbound_seenby_;
  EchoAddress ours_;
  RecordFile<NodeRecord> nodes_file_;
  std::vector<NodeRecord> nodes_;
  // Canonical node address to the index in nodes_ of its first record.
  std::unordered_map<std::string, size_t> node_of_;
  std::string hold_;
  // Set, together with copy_size_, only when the forwarded copy exists as a regular file.
  bool have_copy_ = false;
  std::optional<uint64_t> copy_size_;
  // Whole kilobytes of the copy, rounded down; 0 when there is no copy.
  int64_t kbytes_ = 0;
  // kbytes_ but at least 1, used for the echo and run counters.
  int64_t kbytes_min1_ = 1;
  // The entries of this export, queued together once every link is done.
  struct Made {
    TType entry;
    std::string tic_host;  // the TIC written for it (host path), if any
  };
  std::vector<Made> made_;
};

// The inbound lines are read before anything else, so an unreadable inbound TIC stops the export
// with no counter or file changed; LoadNodes must run before any SendTo, which looks nodes up in
// node_of_.
bool Exporter::Run() {
  if (job_.from_tic && !ReadInboundLines()) return false;
  if (outbound_ == nullptr) {
    ctx_.Log("Error     : No outbound queue, " + tic_.FileName() + " not sent", '!');
    return false;
  }
  ours_ = OurEchoAddress(ctx_.sys, echo_);
  if (ours_.fallback) {
    ctx_.Log("Warning   : No AKA for " + echo_.EchoTag() + ", using " + ours_.text, '*');
  }
  if (!LoadNodes()) return false;
  FindForwardCopy();

  for (size_t slot = 0; slot < EchoRecord::kLinkCount; ++slot) {
    // Every stored point of -1 becomes 0 across all slots before any link is sent.
    if (echo_.StoredLinkPoint(slot) == -1) echo_.SetLinkPoint(slot, 0);
  }
  for (size_t slot = 0; slot < EchoRecord::kLinkCount; ++slot) {
    // Unused slots, uplinks (such as the sender set by CreateEcho) and links excluded by the
    // inbound TIC get nothing.
    if (!echo_.LinkUsed(slot) || (echo_.LinkFlags(slot) & EchoRecord::kLinkUplink) != 0 ||
        tic_.LinkExcluded(slot)) {
      continue;
    }
    if (!SendTo(slot)) {
      Queue();  // what earlier links got stays queued
      return false;
    }
  }
  return Queue();
}

bool Exporter::Queue() {
  // With no entries made, the queue is not called at all.
  if (made_.empty()) return true;
  std::vector<TType> entries;
  for (const Made& m : made_) entries.push_back(m.entry);
  // All entries go in one call, so the queue takes them together or not at all.
  if (!outbound_->AddEntries(std::move(entries))) {
    // No TIC waits for a downlink without its entry.
    for (const Made& m : made_) {
      if (m.tic_host.empty()) continue;
      ctx_.env->Delete(m.tic_host);
    }
    // made_ is cleared on both paths, so a second call adds nothing.
    made_.clear();
    return false;
  }
  if (job_.sent != nullptr) {
    // The sent list is filled only after the queue took the entries.
    for (const Made& m : made_) job_.sent->push_back(CanonicalAddress(m.entry.dest_address));
  }
  made_.clear();
  return true;
}

bool Exporter::ReadInboundLines() {
  std::optional<std::string> host = ctx_.Host(tic_.TicPath());
  std::string data;
  // An unmapped path or a read failure returns false, and Run stops before any link.
  if (!host || !ctx_.env->ReadFileToString(*host, &data).ok()) return false;
  std::vector<std::string> lines;
  SplitDosLines(data, kTicLineLimit, -1, &lines);
  for (const std::string& l : lines) {
    std::string w = FirstWord(l);
    // The first word must match exactly, case included; each kept line is stored whole, keyword
    // and all, without control characters.
    if (w == "Path") inbound_path_.push_back(StripControlChars(l));
    if (w == "Seenby") inbound_seenby_.push_back(StripControlChars(l));
  }
  return true;
}

bool Exporter::LoadNodes() {
  Status s =
      nodes_file_.Open(ctx_.env, ctx_.ProgramFile(NodeRecord::kFileName), OpenMode::kReadWrite);
  if (s.ok()) s = nodes_file_.ReadAll(&nodes_);
  if (!s.ok()) {
    ctx_.Log("Error     : Cannot open NODES.DAT, " + tic_.FileName() + " not sent", '!');
    return false;
  }
  // First record of each address, as a scan from the start finds it.
  for (size_t i = 0; i < nodes_.size(); ++i) {
    std::string key = CanonicalAddress(nodes_[i].NodeAddress());
    // emplace keeps the first record of an address; records whose address gives an empty canonical
    // text are left out.
    if (!key.empty()) node_of_.emplace(key, i);
  }
  return true;
}

void Exporter::FindForwardCopy() {
  // The forwarded copy lies in the hold directory.
  hold_ = tic_.HoldDir();
  // An empty hold directory means the pass-through directory.
  if (hold_.empty()) hold_ = ctx_.sys.PassThruDir();
  uint64_t size = 0;
  if (std::optional<std::string> host = ctx_.Host(DosPaths::Join(hold_, tic_.FileName()))) {
    FileInfo info;
    // Only a regular file counts as the copy, so a directory of that name leaves have_copy_ false
    // and no Size line is written.
    if (ctx_.env->IsRegularFile(*host) && ctx_.env->Stat(*host, &info).ok()) {
      have_copy_ = true;
      size = info.size;
      copy_size_ = info.size;
    }
  }
  // A 1500-byte copy gives kbytes_ 0 and kbytes_min1_ 1; a 3000-byte copy gives 2 and 2.
  kbytes_ = static_cast<int64_t>(size / 1024);
  kbytes_min1_ = std::max<int64_t>(1, kbytes_);
}

bool Exporter::SendTo(size_t slot) {
  const FidoNode link = echo_.LinkAddress(slot);
  if (SameAddress(link, tic_.FromAddr())) return true;  // never back to the sender

  // The node is looked up by the link address's printed text.
  auto found = node_of_.find(link.text());
  if (found == node_of_.end()) {
    ctx_.Log("Skipped   : No node record for " + link.text() + ", " + tic_.FileName() +
                 " not sent",
             '!');
    // A downlink without a node record is logged and passed over; true lets the other links go on.
    return true;
  }
  const size_t index = found->second;
  NodeRecord& node = nodes_[index];

  const std::string alt = node.AltAddress();
  // A node's AltAddress replaces the link address as the destination, for the resumed check and
  // for the queue entry.
  const std::string dest = alt.empty() ? link.text() : alt;
  // On a resumed export a destination that the earlier run already served gets no counters, TIC or
  // entry.
  if (job_.resumed) {
    const std::string canon = CanonicalAddress(dest);
    if ((job_.already_sent != nullptr && job_.already_sent->count(canon) != 0) ||
        outbound_->WasQueued(tic_.FileName(), dest)) {
      ctx_.Log("Resumed   : " + tic_.FileName() + " already queued for " + dest, '-');
      return true;
    }
  }
  // Counters change before the TIC is written; a failed rewrite of the node record is only logged
  // and the export goes on.
  CountTraffic(node);
  Status w = nodes_file_.Rewrite(index, node);
  if (!w.ok()) {
    ctx_.Log("Error     : Cannot update NODES.DAT for " + node.NodeAddress() + ": " +
                 w.message(),
             '!');
  }
  const int mode = node.TicMode();
  // Only these three TIC modes get a TIC file; every other mode gets a queue entry alone.
  const bool sends_tic = mode == NodeRecord::kPackTics || mode == NodeRecord::kFilesAndTics ||
                         mode == NodeRecord::kPackBoth;
  std::string tic_path;
  if (sends_tic) {
    std::optional<std::string> written = WriteTic(node, dest);
    if (!written) return false;
    tic_path = *written;
  } else {
    // A name is still chosen for the entry's tic_name, though no file is written under it.
    tic_path = UniqueName(ctx_, hold_, UniqueForm::kTic);
  }

  Made made;
  TType& entry = made.entry;
  entry.file_name = tic_.FileName();
  entry.our_address = ours_.text;
  // The entry keeps only the part after the last backslash; a path without one is kept whole,
  // since npos plus 1 wraps to 0.
  entry.tic_name = tic_path.substr(tic_path.rfind('\\') + 1);
  entry.dest_address = dest;
  // kNoKillSent on the echo gives kill_sent 0; otherwise it is 1.
  entry.kill_sent = echo_.HasFlag(EchoRecord::kNoKillSent) ? 0 : 1;
  // tic_host is set only for written TICs, so Queue deletes only those; it stays empty when the
  // path cannot be mapped.
  if (sends_tic) made.tic_host = ctx_.Host(tic_path).value_or(std::string());
  made_.push_back(std::move(made));
  return true;
}

void Exporter::CountTraffic(NodeRecord& node) {
  node.ResetDailyCounters(today_);
  if (!have_copy_) return;
  // The node counters add kbytes_ as it is, so a file under 1 KB adds 0 there but 1 to the echo
  // and run counters.
  node.SetKBytesToday(AddSaturated(node.KBytesToday(), kbytes_));
  node.SetKBytesSent(AddSaturated(node.KBytesSent(), kbytes_));
  node.SetKBytesSent2(AddSaturated(node.KBytesSent2(), kbytes_));
  node.SetFilesToday(AddSaturated(node.FilesToday(), 1));
  node.SetFilesSent(AddSaturated(node.FilesSent(), 1));
  node.SetFilesSent2(AddSaturated(node.FilesSent2(), 1));
  echo_.SetEchoFilesOut(AddSaturated(echo_.EchoFilesOut(), 1));
  echo_.SetEchoKBytesOut(AddSaturated(echo_.EchoKBytesOut(), kbytes_min1_));
  if (ctx_.stats != nullptr) {
    auto& c = ctx_.stats->counters;
    c[KVStat::kEchoFilesOut] = AddSaturated(c[KVStat::kEchoFilesOut], 1);
    c[KVStat::kEchoKBytesOut] = AddSaturated(c[KVStat::kEchoKBytesOut], kbytes_min1_);
  }
  if (job_.history != nullptr) {
    // The history count goes up once per downlink counted.
    job_.history->SetHisSentCount(AddSaturated(job_.history->HisSentCount(), 1));
  }
}

std::optional<std::string> Exporter::WriteTic(const NodeRecord& node, const std::string& dest) {
  // UniqueName may give an empty name; then no text is built, no try is made and the error below
  // is logged.
  std::string tic_path = UniqueName(ctx_, hold_, UniqueForm::kTic);
  ctx_.Report("Sending to: " + node.NodeAddress(), '-');
  std::string text;
  // The text is built once and written unchanged under whichever name is finally created.
  if (!tic_path.empty()) {
    TicLinesInput in;
    in.tic = &tic_;
    in.echo = &echo_;
    in.sys = &ctx_.sys;
    in.desc = job_.desc;
    in.node = &node;
    in.our_address = ours_.text;
    in.dest_address = dest;
    in.from_tic = job_.from_tic;
    in.suffix_appended = job_.suffix_appended;
    in.inbound_path = &inbound_path_;
    in.inbound_seenby = &inbound_seenby_;
    in.stamp = now_.seconds();
    in.date_text = date_text_;
    in.file_size = copy_size_;
    text = OutboundTicText(in);
  }
  // A name taken between the look and the creation is passed over.
  for (int t = 0; t < kNameTries && !tic_path.empty(); ++t) {
    ctx_.Report("Generating: " + tic_path + " for " + node.NodeAddress(), '-');
    std::optional<std::string> host = ctx_.paths->ToHostForCreate(tic_path);
    if (!host) break;
    std::unique_ptr<RandomFile> f;
    Status o = ctx_.env->Open(*host, OpenMode::kCreateExclusive, &f);
    // Another creator took this name: a fresh one is chosen, using up one of the kNameTries tries.
    if (o.IsExists()) {
      tic_path = UniqueName(ctx_, hold_, UniqueForm::kTic);
      continue;
    }
    // Any other open failure ends the tries.
    if (!o.ok()) break;
    Status a = f->Append(text);
    Status c = f->Close();
    if (!a.ok() || !c.ok()) {
      ctx_.env->Delete(*host);  // no torn TIC for a downlink
      break;
    }
    // The DOS path is returned; SendTo maps it to a host path for the queue rollback.
    return tic_path;
  }
  // Every failure, whether no name, an unmappable path, a failed open or write, or running out of
  // tries, ends with this log line and no file left behind.
  ctx_.Log("Error!    : Could not open " +
               (tic_path.empty() ? DosPaths::Join(hold_, "KV*.TIC") : tic_path) + ", Exiting",
           '#');
  return std::nullopt;
}

}  // namespace

// One Exporter serves one call; changes to the echo record stay in job.echo for the caller to
// write back.
bool Export(RunContext& ctx, ExportJob& job) {
  Exporter exporter(ctx, job);
  return exporter.Run();
}

}  // namespace kv
