/*
 * Copies the uplink lists that node records name from the inbound directory into the uplink list
 * directory and, with the NAS switch, uses the lists in area-list form to update echo
 * descriptions. ImportUplinkLists lists the inbound directory once and scans NODES.DAT. It matches
 * each named list against that listing without regard to case, checks the name and copies the
 * file. For a qualifying name it hands the copy to ImportListDescriptions. That function parses
 * the copy with ParseAreaList, which takes each tag with WordAt, and rewrites only the FECHO.DAT
 * records whose description differs.
 */
#include "filebase/uplink_lists.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filebase/kvtxt.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/text.h"

namespace kv {
namespace {

// Where the description of a list line begins.
constexpr size_t kDescColumn = 28;

// The n-th word (0-based) of a line whose words are separated by blanks.
std::string_view WordAt(std::string_view line, int n) {
  // Runs of blanks before a word are skipped, so several blanks count as one separator; a line
  // with fewer than n+1 words gives an empty result. Example: "  AB  CD" with n 1 gives "CD".
  size_t i = 0;
  for (int k = 0;; ++k) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) return {};
    size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    if (k == n) return line.substr(i, end - i);
    i = end;
  }
}

}  // namespace

std::vector<ListedEcho> ParseAreaList(std::string_view text) {
  std::vector<std::string> lines;
  SplitDosLines(text, kListLineWidth, -1, &lines);
  std::vector<ListedEcho> out;
  for (const std::string& line : lines) {
    // The cap counts entries kept, not lines read: comment lines and skipped lines do not use up
    // the 650.
    if (out.size() == kMaxListedEchoes) break;
    if (!line.empty() && line[0] == '%') continue;
    // The blanks at the description column are passed over.
    size_t from =
        line.size() > kDescColumn ? line.find_first_not_of(' ', kDescColumn) : std::string::npos;
    // A line of 28 characters or fewer, or one with only blanks from column 28 on, gives npos here
    // and no entry.
    if (from == std::string::npos) continue;
    std::string desc = StripControlChars(std::string_view(line).substr(from));
    std::string tag(WordAt(line, 1));
    // Stripping can leave a description empty, for example one made only of control characters,
    // and such a line is dropped like a line without a tag.
    if (desc.empty() || tag.empty()) continue;
    if (desc.size() > kListedDescWidth) desc.resize(kListedDescWidth);
    if (tag.size() > kListedTagWidth) tag.resize(kListedTagWidth);
    out.push_back({std::move(tag), std::move(desc)});
  }
  return out;
}

int ImportListDescriptions(RunContext& ctx, const std::string& list_path) {
  std::optional<std::string> host = ctx.Host(list_path);
  std::string text;
  if (!host || !ctx.env->IsRegularFile(*host) || !ctx.env->ReadFileToString(*host, &text).ok()) {
    return 0;
  }
  ctx.Report(".NO UpDate: " + list_path, '-');
  std::unordered_map<std::string, std::string> by_tag;
  // Tags are keyed in upper case so the lookup below ignores case; emplace keeps the first
  // description of a tag listed twice.
  for (ListedEcho& e : ParseAreaList(text)) by_tag.emplace(UpperAscii(e.tag), std::move(e.desc));

  RecordFile<EchoRecord> echoes;
  if (!echoes.Open(ctx.env, ctx.ProgramFile(EchoRecord::kFileName), OpenMode::kReadWrite).ok()) {
    return 0;
  }
  int changed = 0;
  Status s = echoes.Scan([&](uint64_t i, const EchoRecord& rec) {
    auto found = by_tag.find(UpperAscii(rec.EchoTag()));
    // A record that already holds the listed description is not rewritten, so the count covers
    // only real changes.
    if (found == by_tag.end() || rec.EchoDesc() == found->second) return true;
    // The scanned record is const, so a copy carries the new description.
    EchoRecord echo = rec;
    echo.SetEchoDesc(found->second);
    Status w = echoes.Rewrite(i, echo);
    // A failed rewrite is logged and not counted.
    if (!w.ok()) {
      ctx.Log("Error     : Writing FECHO.DAT : " + w.ToString(), '!');
      return true;
    }
    ++changed;
    ctx.Show("Modified  : " + echo.EchoTag());
    return true;
  });
  // A read error is logged, but the echoes changed before it are still returned in the count.
  if (!s.ok()) ctx.Log("Error     : Reading FECHO.DAT : " + s.ToString(), '!');
  return changed;
}

void ImportUplinkLists(RunContext& ctx) {
  ctx.Log("START     : UPLINK LIST IMPORTING", '-');
  const std::string list_dir = ctx.sys.UplinkListDir();
  // An empty UplinkListDir is handled like one that cannot be mapped and ends the operation.
  std::optional<std::string> list_host = list_dir.empty() ? std::nullopt : ctx.Host(list_dir);
  if (!list_host || !ctx.env->IsDirectory(*list_host)) {
    ctx.Log("ERROR     : No Uplink Dir found, cannot import descriptions!", '#');
    return;
  }
  RecordFile<NodeRecord> nodes;
  if (!nodes.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kRead).ok()) {
    ctx.Log("ERROR     : Unable to Open NODES.DAT", '#');
    return;
  }
  ctx.Show(ctx.quiet ? "Searching for new Uplink Lists..." : "Searching for new Uplink Lists");

  // One listing of the inbound directory answers for every name.
  const std::string inbound = ctx.sys.InboundDir();
  std::optional<std::string> inbound_host = inbound.empty() ? std::nullopt : ctx.Host(inbound);
  std::vector<std::string> names;
  // Without an inbound path the name list stays empty, so NODES.DAT is never scanned.
  if (inbound_host) ctx.env->ListNamesUnordered(*inbound_host, &names);
  std::unordered_map<std::string, std::string> waiting;  // upper case -> as spelled
  // Keys are upper case for matching and each value keeps the spelling on disk; of two names that
  // differ only in case, emplace keeps the first.
  for (std::string& n : names) waiting.emplace(UpperAscii(n), std::move(n));

  const bool nas = (ctx.switches & kSwNas) != 0;
  if (!waiting.empty()) {
    nodes.Scan([&](uint64_t, const NodeRecord& node) {
      for (size_t slot = 0; slot < NodeRecord::kUplinkListCount; ++slot) {
        const std::string name = node.UplinkLists(slot);
        if (name.empty()) continue;
        auto found = waiting.find(UpperAscii(name));
        if (found == waiting.end()) continue;
        // The name is checked before it is joined into any path; a name that fails is logged with
        // '!' and skipped.
        if (!IsValid83Name(name)) {
          ctx.Log("Skipped   : Uplink list " + LogSafe(name) + " of " + node.NodeAddress() +
                      " is not a plain file name",
                  '!');
          continue;
        }
        const std::string source = DosPaths::Join(inbound, name);
        // The file check uses the spelling found in the inbound listing, while the copy below uses
        // the node record's spelling joined to the DOS path.
        if (!ctx.env->IsRegularFile(*inbound_host + "/" + found->second)) continue;
        const std::string dest = DosPaths::Join(list_dir, name);
        ctx.Show(source);
        // Without a copier, or when the copy fails, the list is neither reported nor imported.
        if (ctx.copier == nullptr || ctx.copier->Copy(source, dest, false) != kCopyOk) continue;
        ctx.Report("Copied    : " + name + " to Uplink Directory", '!');
        // Lists in the area-list form: names that hold ".NA" or ".NO".
        const std::string upper = UpperAscii(name);
        // The match is on a substring anywhere in the upper-cased name, so "UPLINK.NA" and
        // "AREAS.NOX" both qualify.
        if (nas &&
            (upper.find(".NA") != std::string::npos || upper.find(".NO") != std::string::npos)) {
          // Descriptions are read from the copy in the uplink directory; the inbound file stays
          // where it is.
          ImportListDescriptions(ctx, dest);
        }
      }
      return true;
    });
  }
  nodes.Close();
  ctx.Show("Finished Searching for new Uplink Lists");
  ctx.Log("END       : UPLINK LIST IMPORTING", '-');
}

}  // namespace kv
