// Export of one received (or hatched) file to every downlink of its echo:
// the node and echo traffic counters, one outbound queue entry per
// downlink, and a new TIC file in the pass-through directory for each node
// whose TIC mode sends TICs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv {

struct RunContext;
struct SystemRecord;
struct EchoRecord;
struct TicRecord;
struct HistoryRecord;
struct NodeRecord;
class KvTxt;
class BTTic;

// The notice line every outbound TIC carries after its CRC line.
inline constexpr const char* kTicCreatedBy = "Created by Kestova v1.0 file echo processor";

struct ExportJob {
  // AreaTag, OriginAddr, FromAddr (the sender, never sent the file),
  // FileName, ReplacesName, CrcText, TicPath (from_tic), HoldDir (where
  // the forwarded copy lies; PassThruDir when empty) and the Seenby
  // exclusions of the inbound TIC.
  const TicRecord* tic = nullptr;
  // Link slots and counters; stored points of -1 become 0 here. The caller
  // writes the record back.
  EchoRecord* echo = nullptr;
  // The TIC description (first description buffer).
  const KvTxt* desc = nullptr;
  // HisSentCount counts the downlinks; may be null.
  HistoryRecord* history = nullptr;
  // The queue the entries go to; null means ctx.outbound.
  BTTic* outbound = nullptr;
  // The file came with the inbound TIC at TicPath: its Path and Seenby
  // lines are copied. Otherwise (a hatch) one "Seenby FromAddr" is written.
  bool from_tic = true;
  // Import appended the echo's DescSuffix line as the last description
  // line (the caller knows: the description gained a line during import).
  // Only then is that line left out of the Ldesc lines.
  bool suffix_appended = false;
  // The inbound TIC is taken up again after a run that stopped (or failed
  // for some downlinks): destinations in already_sent (canonical address
  // texts) or queued by that run (BTTic::WasQueued) are passed over.
  bool resumed = false;
  const std::set<std::string>* already_sent = nullptr;
  // Filled with the destinations (canonical) that got an entry now.
  std::vector<std::string>* sent = nullptr;
};

// Our address in an echo: the first address whose AkaUse byte is 1, else
// the first with a non-zero byte, else the main address (empty addresses
// are passed over), parsed and printed again. `fallback` when no byte was 1.
struct EchoAddress {
  std::string text;
  int index = -1;  // entry of Addresses, -1 when none is set at all
  bool fallback = false;
};
EchoAddress OurEchoAddress(const SystemRecord& sys, const EchoRecord& echo);

// Exports the file. Returns false when nothing more could be sent: the
// inbound TIC cannot be read, NODES.DAT cannot be opened, there is no
// outbound queue, a TIC file cannot be created ("Error!    : Could not
// open %s, Exiting", mark '#'), or an entry cannot be queued (its TIC is
// removed again). Entries of earlier links stay queued.
bool Export(RunContext& ctx, ExportJob& job);

// The lines of an outbound TIC for one node, CR LF ended, in their fixed
// order (a "Size" line after the "File" line when the size is known).
// `inbound_path` and `inbound_seenby` are the inbound TIC's Path and Seenby
// lines (without line ends); `stamp` is the time of the export and
// `date_text` its local date text.
struct TicLinesInput {
  const TicRecord* tic = nullptr;
  const EchoRecord* echo = nullptr;
  const SystemRecord* sys = nullptr;
  const KvTxt* desc = nullptr;
  const NodeRecord* node = nullptr;
  std::string our_address;
  std::string dest_address;
  bool from_tic = true;
  bool suffix_appended = false;
  const std::vector<std::string>* inbound_path = nullptr;
  const std::vector<std::string>* inbound_seenby = nullptr;
  int64_t stamp = 0;
  std::string date_text;
  // Bytes of the file sent: a "Size" line follows the "File" line, as
  // peers' TIC processors expect. None when the file is not there.
  std::optional<uint64_t> file_size;
};
std::string OutboundTicText(const TicLinesInput& in);

}  // namespace kv
