/*
 * MsgIdStamper clamps the time into 32 bits and keeps each stamp above the last one it gave. Text
 * writes a stamp in lower-case hexadecimal.
 */
#include "run/run_caches.h"

#include <cstdio>

namespace kv {

uint32_t MsgIdStamper::Next(int64_t now_seconds) {
  uint32_t now = now_seconds < 0 ? 0
                 : now_seconds > static_cast<int64_t>(UINT32_MAX)
                     ? UINT32_MAX
                     : static_cast<uint32_t>(now_seconds);
  // Two calls at second 100 give 100, then 101.
  if (have_last_ && now <= last_) now = last_ + 1;
  have_last_ = true;
  last_ = now;
  return now;
}

std::string MsgIdStamper::Text(uint32_t stamp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(stamp));
  return buf;
}

}  // namespace kv
