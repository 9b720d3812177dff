// Orphan adoption (switch ADO): files that lie in an area directory without
// a file-base entry (the sysop copied them there) are checked and
// catalogued like an imported file, recorded in the history, and may be
// sent into a file echo ("hatched") by a layer above, through a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

struct RunContext;
struct AreaRecord;
struct HistoryRecord;
class KvTxt;

// The description of an adopted file that brought none of its own.
inline constexpr std::string_view kAdoptedDescription = "Description Not Available.";

// A file modified this recently may still be being written (an upload or a
// copy in progress): it is left for a later run.
inline constexpr int64_t kAdoptMinAgeSeconds = 60;

// A file that was just catalogued.
struct AdoptedFile {
  const AreaRecord* area = nullptr;  // its area (AreaDir without a trailing backslash)
  std::string name;                  // its name in the area
  std::string path;                  // its DOS path
  uint32_t crc = 0;                  // of the catalogued file
  uint64_t size = 0;
  const KvTxt* desc = nullptr;  // the description catalogued with it
};

// How adopted files are sent into file echoes (a layer above does it).
struct AdoptHatch {
  // Called for every catalogued file of an area whose AdoptEchoTag is set;
  // it records what it did in the file's history record (HisEchoTag,
  // HisSender, HisFlags 0x0020) before adoption appends that record. Empty:
  // nothing is hatched.
  std::function<void(const AdoptedFile& file, HistoryRecord* history)> send;
  // Called once after the last area, before the END line (to send what
  // the hatches queued).
  std::function<void()> finish;
};

// What one adoption run did.
struct AdoptionSummary {
  int areas = 0;    // areas whose directory was examined
  int adopted = 0;  // files catalogued
};

// The adoption operation: every area with the adoption flag (AreaFlags2
// 0x01) except BAD_FILES, with a name and an existing directory; each plain
// file of its directory (FILES.BBS excepted) that has no index entry is
// checked for duplicates, unpacked for its FILE_ID.DIZ, converted and
// changed as the area says (never in an inactive area) and catalogued with
// the file's own date; a history record (HisKind 2) is appended for every
// orphan taken up. An area's index is read only when its directory holds a
// file that may be an orphan.
AdoptionSummary AdoptOrphans(RunContext& ctx, const AdoptHatch& hatch);

}  // namespace kv
