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

constexpr size_t kTicLineLimit = 255;
constexpr int kNameTries = 3;

// Counters stop at their largest value instead of wrapping negative.
template <class T>
T AddSaturated(T value, int64_t add) {
  int64_t sum = static_cast<int64_t>(value) + add;
  sum = std::min<int64_t>(sum, std::numeric_limits<T>::max());
  sum = std::max<int64_t>(sum, std::numeric_limits<T>::min());
  return static_cast<T>(sum);
}

std::string FirstWord(std::string_view line) {
  size_t b = line.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = line.find(' ', b);
  return std::string(line.substr(b, e == std::string_view::npos ? e : e - b));
}

void AddLine(std::string* out, std::string_view text) {
  out->append(text);
  out->append("\r\n");
}

}  // namespace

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
  const bool to_and_ldesc = (node.NodeFlags2() & NodeRecord::kTicToLdesc) != 0;
  static const std::vector<std::string> kNoLines;
  const std::vector<std::string>& desc = in.desc != nullptr ? in.desc->lines() : kNoLines;

  std::string out;
  AddLine(&out, "Area " + tic.AreaTag());
  AddLine(&out, "Origin " + tic.OriginAddr());
  AddLine(&out, "From " + in.our_address);
  if (to_and_ldesc) AddLine(&out, "To " + in.dest_address);
  AddLine(&out, "File " + tic.FileName());
  if (!tic.ReplacesName().empty()) AddLine(&out, "Replaces " + tic.ReplacesName());
  AddLine(&out, "Desc " + (desc.empty() ? std::string() : StripControlChars(desc[0])));
  if (to_and_ldesc && desc.size() > 2) {
    size_t n = desc.size();
    if (in.suffix_appended) --n;  // the suffix line is this system's, not the file's
    for (size_t i = 0; i < n; ++i) AddLine(&out, "Ldesc " + StripControlChars(desc[i]));
  }
  AddLine(&out, "CRC " + tic.CrcText());
  AddLine(&out, kTicCreatedBy);
  if (in.from_tic && in.inbound_path != nullptr) {
    for (const std::string& l : *in.inbound_path) AddLine(&out, l);
  }
  AddLine(&out, "Path " + in.our_address + " " + std::to_string(in.stamp) + " " + in.date_text +
                    " " + in.sys->TimeZone());
  if (in.from_tic) {
    if (in.inbound_seenby != nullptr) {
      for (const std::string& l : *in.inbound_seenby) AddLine(&out, l);
    }
  } else {
    AddLine(&out, "Seenby " + tic.FromAddr());
  }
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
  AddLine(&out, "Pw " + node.NodePassword());
  return out;
}

bool Export(RunContext& ctx, ExportJob& job) {
  const TicRecord& tic = *job.tic;
  EchoRecord& echo = *job.echo;
  BTTic* outbound = job.outbound != nullptr ? job.outbound : ctx.outbound;

  // One time for every TIC of this export.
  const DateStr now(ctx.Now());
  const std::string date_text = now.Text(1);
  const int32_t today = JDate(now.seconds()).day_number();

  std::vector<std::string> inbound_path, inbound_seenby;
  if (job.from_tic) {
    std::optional<std::string> host = ctx.Host(tic.TicPath());
    std::string data;
    if (!host || !ctx.env->ReadFileToString(*host, &data).ok()) return false;
    std::vector<std::string> lines;
    SplitDosLines(data, kTicLineLimit, -1, &lines);
    for (const std::string& l : lines) {
      std::string w = FirstWord(l);
      if (w == "Path") inbound_path.push_back(StripControlChars(l));
      if (w == "Seenby") inbound_seenby.push_back(StripControlChars(l));
    }
  }

  if (outbound == nullptr) {
    ctx.Log("Error     : No outbound queue, " + tic.FileName() + " not sent", '!');
    return false;
  }

  const EchoAddress ours = OurEchoAddress(ctx.sys, echo);
  if (ours.fallback) {
    ctx.Log("Warning   : No AKA for " + echo.EchoTag() + ", using " + ours.text, '*');
  }

  RecordFile<NodeRecord> nodes_file;
  std::vector<NodeRecord> nodes;
  Status s = nodes_file.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kReadWrite);
  if (s.ok()) s = nodes_file.ReadAll(&nodes);
  if (!s.ok()) {
    ctx.Log("Error     : Cannot open NODES.DAT, " + tic.FileName() + " not sent", '!');
    return false;
  }
  // First record of each address, as a scan from the start finds it.
  std::unordered_map<std::string, size_t> node_of;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string key = CanonicalAddress(nodes[i].NodeAddress());
    if (!key.empty()) node_of.emplace(key, i);
  }

  // The forwarded copy lies in the hold directory.
  std::string hold = tic.HoldDir();
  if (hold.empty()) hold = ctx.sys.PassThruDir();
  bool have_copy = false;
  uint64_t size = 0;
  if (std::optional<std::string> host = ctx.Host(DosPaths::Join(hold, tic.FileName()))) {
    FileInfo info;
    if (ctx.env->IsRegularFile(*host) && ctx.env->Stat(*host, &info).ok()) {
      have_copy = true;
      size = info.size;
    }
  }
  const int64_t kbytes = static_cast<int64_t>(size / 1024);
  const int64_t kbytes_min1 = std::max<int64_t>(1, kbytes);
  const uint16_t kill_sent = echo.HasFlag(EchoRecord::kNoKillSent) ? 0 : 1;

  for (size_t slot = 0; slot < EchoRecord::kLinkCount; ++slot) {
    if (echo.StoredLinkPoint(slot) == -1) echo.SetLinkPoint(slot, 0);
  }

  for (size_t slot = 0; slot < EchoRecord::kLinkCount; ++slot) {
    if (!echo.LinkUsed(slot) || (echo.LinkFlags(slot) & EchoRecord::kLinkUplink) != 0 ||
        tic.LinkExcluded(slot)) {
      continue;
    }
    const FidoNode link = echo.LinkAddress(slot);
    if (SameAddress(link, tic.FromAddr())) continue;  // never back to the sender

    auto found = node_of.find(link.text());
    if (found == node_of.end()) {
      ctx.Log("Skipped   : No node record for " + link.text() + ", " + tic.FileName() +
                  " not sent",
              '!');
      continue;
    }
    const size_t index = found->second;
    NodeRecord& node = nodes[index];
    node.ResetDailyCounters(today);
    if (have_copy) {
      node.SetKBytesToday(AddSaturated(node.KBytesToday(), kbytes));
      node.SetKBytesSent(AddSaturated(node.KBytesSent(), kbytes));
      node.SetKBytesSent2(AddSaturated(node.KBytesSent2(), kbytes));
      node.SetFilesToday(AddSaturated(node.FilesToday(), 1));
      node.SetFilesSent(AddSaturated(node.FilesSent(), 1));
      node.SetFilesSent2(AddSaturated(node.FilesSent2(), 1));
      echo.SetEchoFilesOut(AddSaturated(echo.EchoFilesOut(), 1));
      echo.SetEchoKBytesOut(AddSaturated(echo.EchoKBytesOut(), kbytes_min1));
      if (ctx.stats != nullptr) {
        auto& c = ctx.stats->counters;
        c[KVStat::kEchoFilesOut] = AddSaturated(c[KVStat::kEchoFilesOut], 1);
        c[KVStat::kEchoKBytesOut] = AddSaturated(c[KVStat::kEchoKBytesOut], kbytes_min1);
      }
      if (job.history != nullptr) {
        job.history->SetHisSentCount(AddSaturated(job.history->HisSentCount(), 1));
      }
    }
    Status w = nodes_file.Rewrite(index, node);
    if (!w.ok()) {
      ctx.Log("Error     : Cannot update NODES.DAT for " + node.NodeAddress() + ": " +
                  w.message(),
              '!');
    }

    const std::string alt = node.AltAddress();
    const std::string dest = alt.empty() ? link.text() : alt;
    const int mode = node.TicMode();
    const bool sends_tic = mode == NodeRecord::kPackTics || mode == NodeRecord::kFilesAndTics ||
                           mode == NodeRecord::kPackBoth;

    std::string tic_path = UniqueName(ctx, hold, UniqueForm::kTic);
    if (sends_tic) {
      ctx.Report("Sending to: " + node.NodeAddress(), '-');
      std::string text;
      if (!tic_path.empty()) {
        TicLinesInput in;
        in.tic = &tic;
        in.echo = &echo;
        in.sys = &ctx.sys;
        in.desc = job.desc;
        in.node = &node;
        in.our_address = ours.text;
        in.dest_address = dest;
        in.from_tic = job.from_tic;
        in.suffix_appended = job.suffix_appended;
        in.inbound_path = &inbound_path;
        in.inbound_seenby = &inbound_seenby;
        in.stamp = now.seconds();
        in.date_text = date_text;
        text = OutboundTicText(in);
      }
      bool written = false;
      // A name taken between the look and the creation is passed over.
      for (int t = 0; t < kNameTries && !tic_path.empty() && !written; ++t) {
        ctx.Report("Generating: " + tic_path + " for " + node.NodeAddress(), '-');
        std::optional<std::string> host = ctx.paths->ToHostForCreate(tic_path);
        if (!host) break;
        std::unique_ptr<RandomFile> f;
        Status o = ctx.env->Open(*host, OpenMode::kCreateExclusive, &f);
        if (o.IsExists()) {
          tic_path = UniqueName(ctx, hold, UniqueForm::kTic);
          continue;
        }
        if (!o.ok()) break;
        Status a = f->Append(text);
        Status c = f->Close();
        if (!a.ok() || !c.ok()) {
          ctx.env->Delete(*host);  // no torn TIC for a downlink
          break;
        }
        written = true;
      }
      if (!written) {
        ctx.Log("Error!    : Could not open " +
                    (tic_path.empty() ? DosPaths::Join(hold, "KV*.TIC") : tic_path) +
                    ", Exiting",
                '#');
        return false;
      }
    }

    TType entry;
    entry.file_name = tic.FileName();
    entry.our_address = ours.text;
    entry.tic_name = tic_path.substr(tic_path.rfind('\\') + 1);
    entry.dest_address = dest;
    entry.kill_sent = kill_sent;
    outbound->AddEntry(std::move(entry));
  }
  return true;
}

}  // namespace kv
