// The file base's two binary record layouts, shared with the BBS software:
// the 23-byte index record (.IDX) and the 128-byte header record (.HDR).
// Records keep their raw bytes, so flag bits and reserved fields that this
// program does not use pass through a load and save unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/field_macros.h"

namespace kv {

struct IndexRecord {
  static constexpr size_t kSize = 23;

  // Entry flags.
  static constexpr uint16_t kDeleted = 0x0040;
  static constexpr uint16_t kCreated = 0x2000;  // set on every entry we make
  static constexpr uint16_t kRequested = 0x4000;
  static constexpr uint16_t kUnlisted = 0x8000;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(FileName, 0, 13)
  KV_I32(FileDate, 13)
  KV_U16(Flags, 17)
  KV_I32(HeaderNumber, 19)

  bool deleted() const { return (Flags() & kDeleted) != 0; }
};

struct HeaderRecord {
  static constexpr size_t kSize = 128;

  // Header flags.
  static constexpr uint16_t kBadFilesMove = 0x2000;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(AreaName, 0, 31)
  KV_TEXT(FileName, 31, 13)
  KV_U32(EchoKey, 76)
  KV_I32(FileSize, 80)
  KV_I32(FileDate, 84)
  KV_I32(DescOffset, 88)
  KV_U16(DescLines, 92)
  KV_U32(FileCrc, 94)
  KV_U16(HeaderFlags, 100)
};

}  // namespace kv
