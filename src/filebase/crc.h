// The two checksums the whole system uses: the standard CRC-32 of a file's
// contents, and the area key of a text (the complement of its CRC-32) that
// names areas and echoes in the duplicate database and the file base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace kv {

// Standard CRC-32 (reflected 0xEDB88320, preset and final inversion).
uint32_t Crc32(std::string_view data);

// CRC-32 of the file at host_path. A file that cannot be opened or read is
// an error: there is no CRC for it (never 0).
Status Crc32File(Env* env, const std::string& host_path, uint32_t* crc);

// The running CRC value over the first length bytes of text, without the
// final inversion. Bytes past the end of text count as NUL, as in the
// fixed-width fields some callers pass.
uint32_t AreaKey(std::string_view text, size_t length);
// Over the whole text.
inline uint32_t AreaKey(std::string_view text) { return AreaKey(text, text.size()); }

}  // namespace kv
