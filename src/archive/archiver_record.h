// One 742-byte record of ARCHIVER.DAT: a type name, fourteen command
// templates, a signature and a flags byte. The file is a plain sequence of
// these records with no header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/field_macros.h"

namespace kv {

struct ArchiverRecord {
  static constexpr size_t kSize = 742;
  static constexpr size_t kSlotCount = 14;
  static constexpr size_t kSignatureCount = 10;

  // Command slots in use.
  static constexpr size_t kSlotExtract = 0;      // with paths into %D
  static constexpr size_t kSlotExtractFlat = 1;  // without paths into %D
  static constexpr size_t kSlotComment = 3;      // comment of %F from %C
  static constexpr size_t kSlotAddDir = 4;       // whole directory %D into %F
  static constexpr size_t kSlotAddList = 5;      // what list %A names into %F
  static constexpr size_t kSlotDelete = 6;       // what list %S names from %F

  static constexpr uint8_t kFlagKeepsPaths = 0x01;

  std::array<uint8_t, kSize> raw{};

  KV_TEXT(TypeName, 0, 5)
  KV_TEXT_ARRAY(Command, 5, 51, kSlotCount)
  static constexpr size_t kSignatureOff = 719;
  KV_U16(SignatureOffset, 739)
  KV_U8(Flags, 741)

  uint16_t Signature(size_t i) const { return GetU16(raw, kSignatureOff + 2 * i); }
  void SetSignature(size_t i, uint16_t v) { PutU16(raw, kSignatureOff + 2 * i, v); }
  bool KeepsPaths() const { return (Flags() & kFlagKeepsPaths) != 0; }
};

}  // namespace kv
