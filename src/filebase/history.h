// KESTOVA.HIS: one 129-byte record for every file that came into the
// system, appended by the operations that take files in; the HIS operation
// trims it to HistoryDays by the local date each record was made.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "records/field_macros.h"

namespace kv {

struct RunContext;

struct HistoryRecord {
  static constexpr size_t kSize = 129;

  // HisFlags bits.
  static constexpr uint16_t kAnnounced = 0x0001;
  static constexpr uint16_t kAddedToBase = 0x0004;
  static constexpr uint16_t kVirusScanned = 0x0008;
  static constexpr uint16_t kConverted = 0x0010;
  static constexpr uint16_t kHatched = 0x0020;
  static constexpr uint16_t kCommentInserted = 0x0040;
  static constexpr uint16_t kRequestService = 0x0400;

  // HisKind values.
  static constexpr uint16_t kKindFileEcho = 1;
  static constexpr uint16_t kKindAdopted = 2;
  static constexpr uint16_t kKindRequest = 5;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(HisFileName, 0, 13)
  KV_TEXT(HisEchoTag, 13, 31)
  KV_TEXT(HisSender, 44, 21)
  KV_I32(HisProcessed, 65)
  KV_I32(HisFileDate, 69)
  KV_I32(HisKBytes, 73)
  KV_U16(HisFlags, 77)
  KV_U16(HisSentCount, 81)
  KV_U16(HisKind, 83)
  KV_TEXT(HisText, 85, 44)

  void Clear() { raw.fill(0); }
};

inline constexpr std::string_view kHistoryFileName = "KESTOVA.HIS";

// 1 January 1980 00:00 in the zone five hours west of UTC: records made
// earlier count as made then, whatever the zone.
inline constexpr int64_t kHistoryEarliest = 315550800;

// Appends the record to the history file at host_path (created when
// missing), at the last whole-record boundary.
Status AppendHistory(Env* env, const std::string& host_path, const HistoryRecord& rec);
// The same for KESTOVA.HIS in the program directory.
Status AppendHistory(RunContext& ctx, const HistoryRecord& rec);

// Result of a trim of the history file.
struct HistoryTrim {
  bool skipped = false;  // file missing or not writable: nothing done
  uint64_t kept = 0;
  uint64_t dropped = 0;
};

// Keeps the records of host_path whose day (local date of HisProcessed,
// the current time when 0, at least kHistoryEarliest) is at least today's
// day number minus history_days; a torn last record is dropped. The file
// is replaced in one step: on failure it keeps its old content.
Status TrimHistoryFile(Env* env, const std::string& host_path, int32_t history_days,
                       HistoryTrim* result);

// The HIS operation: shows its progress, trims KESTOVA.HIS to HistoryDays
// and logs "History   : Trimmed back %u days" ('!'), or an error line when
// the file could not be replaced. The driver calls it when HIS is selected
// and HistoryDays is greater than 0.
void TrimHistory(RunContext& ctx);

}  // namespace kv
