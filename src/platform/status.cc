/*
 * Renders a Status as "OK", or as its message plus the strerror text of any recorded errno.
 */
#include "platform/status.h"

#include <cstring>

namespace kv {

std::string Status::ToString() const {
  if (ok()) return "OK";
  std::string s = msg_;
  if (errno_ != 0) {
    s += ": ";
    s += std::strerror(errno_);
  }
  return s;
}

}  // namespace kv
