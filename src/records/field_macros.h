// Accessor macros for fixed-layout records that keep their raw bytes in a
// member `raw` (std::array<uint8_t, N>). Each names a field, its offset and
// width once; the record's unnamed bytes are never touched.
#pragma once

#include "support/bytes.h"

// Declares kNameOff and kNameWidth, a getter that reads width bytes at off through GetText, and a
// setter that writes through PutText and returns its result.
#define KV_TEXT(Name, off, width)                                               \
  static constexpr size_t k##Name##Off = (off), k##Name##Width = (width);       \
  std::string Name() const { return ::kv::GetText(raw, (off), (width)); }       \
  bool Set##Name(std::string_view v) { return ::kv::PutText(raw, (off), (width), v); }

// Element i starts at off + i * width, so the count slots of equal width lie back to back. count
// is only recorded as kNameCount, and the accessors use i as given.
#define KV_TEXT_ARRAY(Name, off, width, count)                                  \
  static constexpr size_t k##Name##Off = (off), k##Name##Width = (width),       \
                          k##Name##Count = (count);                             \
  std::string Name(size_t i) const {                                            \
    return ::kv::GetText(raw, (off) + i * (width), (width));                    \
  }                                                                             \
  bool Set##Name(size_t i, std::string_view v) {                                \
    return ::kv::PutText(raw, (off) + i * (width), (width), v);                 \
  }

// Shared body of the numeric macros: getter and putter name functions in ::kv that take raw and
// the offset, and type is the field's value type.
#define KV_NUM(Name, off, type, getter, putter)                                 \
  static constexpr size_t k##Name##Off = (off);                                 \
  type Name() const { return ::kv::getter(raw, (off)); }                        \
  void Set##Name(type v) { ::kv::putter(raw, (off), v); }

#define KV_U8(Name, off) KV_NUM(Name, off, uint8_t, GetU8, PutU8)
// Reads through GetI8 but writes the byte through PutU8 after a cast, so -1 is stored as 0xFF.
#define KV_I8(Name, off)                                                        \
  static constexpr size_t k##Name##Off = (off);                                 \
  int8_t Name() const { return ::kv::GetI8(raw, (off)); }                       \
  void Set##Name(int8_t v) { ::kv::PutU8(raw, (off), static_cast<uint8_t>(v)); }
#define KV_U16(Name, off) KV_NUM(Name, off, uint16_t, GetU16, PutU16)
#define KV_I16(Name, off) KV_NUM(Name, off, int16_t, GetI16, PutI16)
#define KV_U32(Name, off) KV_NUM(Name, off, uint32_t, GetU32, PutU32)
#define KV_I32(Name, off) KV_NUM(Name, off, int32_t, GetI32, PutI32)
// The byte at off is read and written directly as a char, with no helper function.
#define KV_CHAR(Name, off)                                                      \
  static constexpr size_t k##Name##Off = (off);                                 \
  char Name() const { return static_cast<char>(raw[(off)]); }                   \
  void Set##Name(char v) { raw[(off)] = static_cast<uint8_t>(v); }
