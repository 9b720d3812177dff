// Forwarding: an add request for an echo this system does not carry goes to
// an uplink whose area list names it, and the echo is created here with the
// uplink and the requester linked.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "areamgr/mgr_stages.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/run_context.h"
#include "support/text.h"

namespace kv {

namespace {

constexpr uint16_t kUplinkedEchoFlags = 0x1333;
constexpr std::string_view kUplinkedEchoDesc = "Uplinked Area";

// The tags of every echo we carry, upper case.
std::unordered_set<std::string> CarriedTags(RunContext& ctx) {
  std::unordered_set<std::string> tags;
  RecordFile<EchoRecord> echoes;
  if (!echoes.Open(ctx.env, ctx.ProgramFile(EchoRecord::kFileName), OpenMode::kRead).ok()) {
    return tags;
  }
  echoes.Scan([&](uint64_t, const EchoRecord& r) {
    tags.insert(UpperAscii(r.EchoTag()));
    return true;
  });
  return tags;
}

EchoRecord UplinkedEcho(const SystemRecord& sys, const std::string& tag, const FidoNode& uplink,
                        const FidoNode& requester) {
  EchoRecord r;
  r.SetEchoTag(tag);
  r.SetEchoDesc(kUplinkedEchoDesc);
  r.SetEchoFlags(kUplinkedEchoFlags);
  for (size_t i = 0; i < SystemRecord::kAddressCount; ++i) {
    const std::string a = sys.Addresses(i);
    if (!a.empty() && FidoNode(a).zone() == requester.zone()) {
      r.SetAkaUse(i, 1);
      break;
    }
  }
  r.SetLink(0, uplink, EchoRecord::kLinkUplink);
  r.SetLink(1, requester, EchoRecord::kLinkManager);
  return r;
}

}  // namespace

void ForwardToUplinks(RunContext& ctx, MgrRequest& req, ReplyNumbers& numbers) {
  std::vector<AreaRequest>& entries = req.body.entries;
  const std::unordered_set<std::string> carried = CarriedTags(ctx);
  // Only adds of echoes we do not carry (in any letter case) are forwarded,
  // each tag once.
  std::unordered_map<std::string, size_t> wanted;
  for (size_t i = 0; i < entries.size(); ++i) {
    AreaRequest& e = entries[i];
    if (!e.Has(kReqAdd) || e.Has(kReqDone) || e.Has(kReqResend)) continue;
    const std::string key = UpperAscii(e.tag);
    // A tag with a control character never becomes an echo.
    const bool plain = std::none_of(e.tag.begin(), e.tag.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 32; });
    if (!plain || carried.count(key) != 0 || !wanted.emplace(e.tag, i).second) {
      e.flags |= kReqDone;
    }
  }
  if (wanted.empty()) return;

  std::vector<NodeRecord> nodes;
  if (!ReadRecordFile(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), &nodes).ok()) return;

  // Finding uplinks: a list line offers the first wanted tag that stands in
  // it as a whole word; a later line or list that also offers it wins.
  const std::string list_dir = ctx.sys.UplinkListDir();
  for (const NodeRecord& node : nodes) {
    for (size_t l = 0; l < NodeRecord::kUplinkListsCount; ++l) {
      const std::string list = node.UplinkLists(l);
      if (list.empty()) continue;
      ctx.Show("Processing Uplink List " + list + " from " + node.NodeAddress());
      if (list_dir.empty()) continue;
      std::optional<std::string> host = ctx.Host(DosPaths::Join(list_dir, list));
      std::vector<std::string> lines;
      if (!host || !ctx.env->IsRegularFile(*host) ||
          !ReadTextLines(ctx.env, *host, kRequestLineLimit, &lines).ok()) {
        continue;
      }
      for (const std::string& line : lines) {
        if (!line.empty() && line[0] == '%') continue;
        size_t first = entries.size();
        for (const std::string& w : SplitWords(line, " \t")) {
          auto it = wanted.find(w);
          if (it != wanted.end() && it->second < first) first = it->second;
        }
        if (first == entries.size()) continue;
        entries[first].uplink = node.NodeAddress();
        entries[first].flags |= kReqUplinked;
      }
    }
  }

  // A new echo is of group 0: the requester must be allowed that group.
  const std::string who = req.requester.text();
  for (auto& [tag, i] : wanted) {
    AreaRequest& e = entries[i];
    if (e.Has(kReqUplinked) && !MayUse(req.node, 0)) {
      ctx.Report("Error     : " + who + " cannot access " + e.tag, '!');
      e.flags |= kReqDone;
      e.uplink.clear();
    }
  }

  for (const NodeRecord& node : nodes) {
    FidoNode u(node.NodeAddress());
    if (u.point() < 0) u.Set(u.zone(), u.net(), u.node(), 0, true);
    std::vector<size_t> mine;
    for (size_t i = 0; i < entries.size(); ++i) {
      const AreaRequest& e = entries[i];
      if (e.tag.empty() || e.uplink.empty() || e.Has(kReqDone) || e.Has(kReqResend) ||
          !e.Has(kReqUplinked) || !SameAddress(u, e.uplink)) {
        continue;
      }
      mine.push_back(i);
    }
    if (mine.empty()) continue;

    MgrMessage msg;
    netmail_header& h = msg.header;
    h.Clear();
    h.SetFromUser(ctx.sys.SysopName());
    h.SetToUser(node.UplinkMgrName());
    h.SetSubject(node.NodePassword());
    h.SetDateTime(MessageDate(ctx.Now()));
    h.SetAttribute(FlavourAttribute(node.NodeFlavour()));
    h.SetDest(u, PointConvention::kPointMarker);
    h.SetOrig(req.ours, PointConvention::kPointMarker);
    msg.orig = req.ours;
    msg.dest = u;
    msg.flavour = node.NodeFlavour();
    msg.body = ControlBlock(ctx, req.ours, u, FlavourIsDirect(node.NodeFlavour()), "MDPFTIK");
    for (size_t i : mine) msg.body += "+" + entries[i].tag + "\r";
    msg.body += "---\r";
    std::string written;
    const bool sent = SendMgrMessage(ctx, numbers, true, std::move(msg), &written, ".Msg").ok();
    // No later record takes these entries again.
    for (size_t i : mine) entries[i].uplink.clear();
    if (!sent) {
      ctx.Report("Error     : Request not forwarded to " + u.text() + ", no echo created", '!');
      continue;
    }

    // The echoes are created once their request is on its way.
    RecordFile<EchoRecord> echoes;
    const bool open =
        echoes.Open(ctx.env, ctx.ProgramFile(EchoRecord::kFileName), OpenMode::kAppend).ok();
    for (size_t i : mine) {
      const std::string& tag = entries[i].tag;
      Status s = open ? echoes.Append(UplinkedEcho(ctx.sys, tag, u, req.requester))
                      : Status::IOError("FECHO.DAT cannot be opened");
      if (!s.ok()) {
        ctx.Report("Error     : Echo " + tag + " not created: " + s.ToString(), '!');
        continue;
      }
      ctx.Report("New Echo  : " + tag + " uplinked from " + u.text(), '!');
    }
    ctx.Report("Uplinked  : " + written + " to " + u.text() + " for " +
                   req.node.NodeAddress(),
               '!');
  }
}

}  // namespace kv
