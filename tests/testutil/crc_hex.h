// The CRC of a text as a TIC's "Crc" line and the file base write it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "filebase/crc.h"

namespace kv::test {

inline std::string CrcHex(std::string_view data) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", Crc32(data));
  return buf;
}

}  // namespace kv::test
