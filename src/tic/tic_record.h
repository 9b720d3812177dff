// TicRecord: the TIC file being processed, one instance for the whole run,
// cleared before each TIC. Every field is a zero-terminated text of a fixed
// width (terminator included); a value that does not fit is refused, never
// cut.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/field_macros.h"

namespace kv {

struct TicRecord {
  static constexpr size_t kSize = 765;
  // Link slots of an echo record (FECHO.DAT).
  static constexpr size_t kLinkSlots = 250;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(TicPath, 0, 128)        // InboundDir\name of the TIC
  KV_TEXT(HoldDir, 128, 128)      // PassThruDir, set before each TIC
  KV_TEXT(AreaTag, 256, 32)       // "Area", upper-cased
  KV_TEXT(FileName, 288, 14)      // "File"
  KV_TEXT(FinalName, 302, 14)     // name after import
  KV_TEXT(OriginAddr, 316, 31)    // "Origin"
  KV_TEXT(FromAddr, 347, 31)      // "From"
  KV_TEXT(ToAddr, 378, 31)        // "To"
  KV_TEXT(CrcText, 409, 21)       // "CRC"
  KV_TEXT(SourcePath, 430, 128)   // InboundDir\FileName (set after reading)
  KV_TEXT(DestPath, 558, 128)     // area directory\FileName
  KV_TEXT(Password, 686, 31)      // "Pw"
  KV_TEXT(ReplacesName, 717, 24)  // "Replaces"
  KV_TEXT(MagicName, 741, 24)     // "Magic"

  // Link slots of the loaded echo that a "Seenby" line of this TIC names:
  // for this file they count as empty slots (no sender authority, no
  // forward copy, no file, no TIC). The echo record itself is not changed.
  std::bitset<kLinkSlots> seenby_excluded;

  void Clear() {
    raw.fill(0);
    seenby_excluded.reset();
  }
  bool LinkExcluded(size_t slot) const {
    return slot < kLinkSlots && seenby_excluded.test(slot);
  }
};

}  // namespace kv
