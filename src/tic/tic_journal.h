// KVTICIN.DAT in ProgramDir: the inbound TICs whose processing has begun
// and not ended. A run that dies halfway (or cannot reach every downlink)
// leaves the TIC's record behind, so the next run knows that the file it
// finds imported is this TIC's own earlier import, not a duplicate, and
// which downlinks already have it.
//
// A text file, one record a line (CR LF), fields separated by one blank:
//   TIC-name file-name size CRC-text echo-tag [*] [destination ...]
// names upper case, the size in decimal, "-" for a TIC without a CRC line,
// "*" once every downlink has the file (only the removal of TIC and file
// and the history record are left), and the canonical addresses of the
// downlinks that got the file. It holds
// a record only while its TIC is being processed or waits for downlinks,
// so it stays small; it is replaced as a whole (synced) at every change.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kv {

struct RunContext;

struct TicProgress {
  std::string tic_name;
  std::string file_name;
  uint64_t size = 0;
  std::string crc_text;  // "-" when the TIC has none
  std::string echo_tag;
  bool delivered = false;
  std::set<std::string> sent;

  // The same TIC with the same file: everything but `sent` is equal.
  bool SameTic(const TicProgress& o) const {
    return tic_name == o.tic_name && file_name == o.file_name && size == o.size &&
           crc_text == o.crc_text && echo_tag == o.echo_tag;
  }
};

// One record as a line without its line end, and back (false for a line
// that is no record).
std::string FormatTicProgress(const TicProgress& p);
bool ParseTicProgress(std::string_view line, TicProgress* p);

class TicJournal {
 public:
  static constexpr std::string_view kName = "KVTICIN.DAT";

  explicit TicJournal(RunContext& ctx);

  // Reads the file (once; a missing file holds nothing).
  void Load();
  // No TIC has a record (after Load).
  bool empty() const { return records_.empty(); }
  // The record of a TIC, or null.
  const TicProgress* Find(std::string_view tic_name) const;
  // Records that a TIC's import and export begin, replacing an older record
  // of another file under the same TIC name; a record of the same TIC is
  // kept as it is. On disk before it returns.
  Status Begin(const TicProgress& p);
  // Replaces the TIC's record (its destinations so far).
  Status Update(const TicProgress& p);
  // Replaces the records of several TICs in one write.
  Status UpdateAll(const std::vector<TicProgress>& ps);
  // The TIC is done: its record goes.
  Status End(std::string_view tic_name);
  // Several TICs are done: their records go in one write.
  Status EndAll(const std::vector<std::string>& tic_names);
  // Drops the records of TICs that are no longer in the inbound.
  void Prune(const std::set<std::string>& tic_names);

 private:
  Status Write();
  // Adds or replaces the TIC's record in memory.
  void Put(const TicProgress& p);

  RunContext& ctx_;
  std::string host_;
  std::vector<TicProgress> records_;
  bool loaded_ = false;
};

}  // namespace kv
