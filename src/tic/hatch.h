// The hatch: a file of this system's file base sent into a file echo, as
// though it had arrived by TIC from ourselves. A copy goes into
// PassThruDir, the export writes a TIC for every downlink and queues the
// outbound entries on the run's queue, and the echo's hatch counters grow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "records/echo_record.h"
#include "records/record_file.h"

namespace kv {

struct RunContext;
struct HistoryRecord;
struct AdoptedFile;

// Keeps FECHO.DAT open for a series of hatches and remembers which echo each
// AdoptEchoTag chose.
class Hatcher {
 public:
  explicit Hatcher(RunContext& ctx) : ctx_(ctx) {}

  // Sends the file into the echo that the area's AdoptEchoTag names: the
  // echo whose tag equals it without regard to case, else the first whose
  // tag contains it. Sets HisSender and HisEchoTag, and HisFlags 0x0020
  // when the export succeeded. False when nothing was sent (no such echo,
  // FECHO.DAT unreadable, the copy or the export failed; logged).
  bool Hatch(const AdoptedFile& file, HistoryRecord* history);

 private:
  // The index in FECHO.DAT of the echo a tag chooses; nullopt when none
  // does (logged once per tag).
  std::optional<uint64_t> FindEcho(const std::string& tag);

  RunContext& ctx_;
  RecordFile<EchoRecord> echoes_;
  bool opened_ = false;
  std::unordered_map<std::string, std::optional<uint64_t>> chosen_;
};

// The ADO operation: orphan adoption, each adopted file of an area with an
// AdoptEchoTag hatched when SystemFlags has 0x20, and the outbound queue
// packed at the end so the downlinks' attaches are written.
void AdoptAndHatch(RunContext& ctx);

}  // namespace kv
