/*
 * Computes CRC-32 with zlib's crc32: over a string, over a file read in 1 MiB chunks, and over
 * text padded with zeros to a fixed width for area keys.
 */
#include "filebase/crc.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace kv {
namespace {

uint32_t Update(uint32_t crc, const char* p, size_t n) {
  uLong c = crc;
  // zlib takes lengths as uInt; feed large buffers in pieces.
  while (n > 0) {
    // Pieces of at most 1 GiB keep each length within zlib's uInt.
    uInt part = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
    c = ::crc32(c, reinterpret_cast<const Bytef*>(p), part);
    p += part;
    n -= part;
  }
  return static_cast<uint32_t>(c);
}

}  // namespace

uint32_t Crc32(std::string_view data) { return Update(0, data.data(), data.size()); }

Status Crc32File(Env* env, const std::string& host_path, uint32_t* crc) {
  *crc = 0;
  std::unique_ptr<RandomFile> f;
  Status s = env->Open(host_path, OpenMode::kRead, &f);
  if (!s.ok()) return s;
  constexpr size_t kChunk = 1 << 20;
  uint32_t c = 0;
  std::string buf;
  uint64_t off = 0;
  while (true) {
    s = f->Read(off, kChunk, &buf);
    if (!s.ok()) return s;
    if (buf.empty()) break;
    c = Update(c, buf.data(), buf.size());
    off += buf.size();
    // A read shorter than the chunk is the end of the file; a file whose size is an exact multiple
    // of the chunk ends at the empty read above.
    if (buf.size() < kChunk) break;
  }
  *crc = c;
  return Status::OK();
}

uint32_t AreaKey(std::string_view text, size_t length) {
  uint32_t c = Update(0, text.data(), std::min(length, text.size()));
  // For example "AB" with length 5 is fed as A, B and three zero bytes; a shorter length cuts the
  // text instead.
  if (length > text.size()) {
    static const char kZeros[256] = {};
    size_t rest = length - text.size();
    while (rest > 0) {
      size_t part = std::min(rest, sizeof(kZeros));
      c = Update(c, kZeros, part);
      rest -= part;
    }
  }
  // zlib's result already carries the final inversion, so complementing it gives the running value
  // without it.
  return ~c;
}

}  // namespace kv
