// Little-endian codecs for the fixed-layout record files. Records keep their
// raw bytes and read or write single fields at fixed offsets, so every byte
// that no field names survives a rewrite unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

using Bytes = std::span<const uint8_t>;
using MutBytes = std::span<uint8_t>;

inline uint8_t GetU8(Bytes b, size_t off) { return b[off]; }
inline int8_t GetI8(Bytes b, size_t off) { return static_cast<int8_t>(b[off]); }
inline uint16_t GetU16(Bytes b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
inline int16_t GetI16(Bytes b, size_t off) { return static_cast<int16_t>(GetU16(b, off)); }
inline uint32_t GetU32(Bytes b, size_t off) {
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
inline int32_t GetI32(Bytes b, size_t off) { return static_cast<int32_t>(GetU32(b, off)); }

inline void PutU8(MutBytes b, size_t off, uint8_t v) { b[off] = v; }
inline void PutU16(MutBytes b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutI16(MutBytes b, size_t off, int16_t v) { PutU16(b, off, static_cast<uint16_t>(v)); }
inline void PutU32(MutBytes b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutI32(MutBytes b, size_t off, int32_t v) { PutU32(b, off, static_cast<uint32_t>(v)); }

// ASCIIZ text in a fixed-width field: read up to the first NUL or the width.
inline std::string GetText(Bytes b, size_t off, size_t width) {
  size_t n = 0;
  while (n < width && b[off + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + off), n);
}

// Writes text and a terminating NUL; the rest of the field is zeroed.
// Refuses (returns false, field unchanged) a text that does not fit with its
// NUL: a value is never cut and never written past its field.
inline bool PutText(MutBytes b, size_t off, size_t width, std::string_view text) {
  if (text.size() >= width) return false;
  for (size_t i = 0; i < width; ++i) {
    b[off + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
  }
  return true;
}

// A 32-bit field cannot hold every 64-bit value: store the largest it holds.
inline int32_t ClampI32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline uint32_t ClampU32(int64_t v) {
  if (v < 0) return 0;
  if (v > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace kv
