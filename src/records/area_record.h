// FAREAS.DAT: one 596-byte record per file area. Fields are read and
// written at their fixed offsets in `raw`, so the bytes that no field names
// survive every copy and rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/field_macros.h"

namespace kv {

struct AreaRecord {
  static constexpr size_t kSize = 596;
  static constexpr const char* kFileName = "FAREAS.DAT";
  // The area that receives rejected files.
  static constexpr std::string_view kBadFilesName = "BAD_FILES";
  // Values of MoveToArea that name no area.
  static constexpr std::string_view kMoveNowhere = "NOWHERE";
  static constexpr std::string_view kMoveHome = "HOME";

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(AreaName, 0, 31)
  KV_TEXT(AreaDesc, 31, 31)
  KV_TEXT(AreaDir, 62, 31)
  KV_U8(AreaGroup, 93)
  KV_U8(AreaFlags, 94)
  KV_U8(AreaFlags2, 95)
  KV_TEXT(ListingPath, 98, 31)
  KV_TEXT(FileBaseName, 129, 9)
  KV_TEXT(HeaderTemplate, 138, 31)
  KV_TEXT(FooterTemplate, 169, 31)
  KV_TEXT(AdoptEchoTag, 200, 31)
  KV_TEXT(AddFilesList, 231, 31)
  KV_TEXT(CommentFile, 262, 31)
  KV_TEXT(MoveToArea, 293, 31)
  KV_TEXT(DeleteFilesList, 324, 31)
  KV_I32(MoveAfterDays, 355)
  KV_U8(SortKey, 359)
  KV_U8(SortOrder, 360)
  KV_U8(DizMode, 362)
  KV_I16(AgeDays, 363)
  KV_U16(AreaLevel, 371)
  // The text runs to its first NUL, at most to the end of the record.
  KV_TEXT(ConvertType, 389, 207)

  // AreaFlags bits.
  static constexpr uint8_t kConvert = 0x01;
  static constexpr uint8_t kVirusScan = 0x02;
  static constexpr uint8_t kDupeCheck = 0x04;
  static constexpr uint8_t kFileDate = 0x08;
  static constexpr uint8_t kRequestable = 0x20;
  static constexpr uint8_t kReadOnly = 0x40;  // also set in memory for CD-ROM areas
  static constexpr uint8_t kCheckMissing = 0x80;
  // AreaFlags2 bits.
  static constexpr uint8_t kAdopt = 0x01;
  static constexpr uint8_t kNoListing = 0x02;
  static constexpr uint8_t kUploads = 0x08;
  static constexpr uint8_t kDupeCheckAllAreas = 0x10;
  static constexpr uint8_t kRequestable2 = 0x80;

  // SortKey values.
  static constexpr uint8_t kSortByName = 1;
  static constexpr uint8_t kSortByDate = 2;
  // DizMode values.
  static constexpr uint8_t kDizAlways = 2;
  static constexpr uint8_t kDizWhenMissing = 3;

  bool HasFlag(uint8_t bit) const { return (AreaFlags() & bit) != 0; }
  bool HasFlag2(uint8_t bit) const { return (AreaFlags2() & bit) != 0; }
  // Offered in request lists: either of the two bits.
  bool Requestable() const { return HasFlag(kRequestable) || HasFlag2(kRequestable2); }
  bool Empty() const { return AreaName().empty(); }
};

}  // namespace kv
