// The fuzz input as a file: the readers under test read files through the
// Env, as a run does. One scratch file per process, rewritten for each
// input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kv::fuzz {

inline const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/kvfuzz-" +
           std::to_string(::getpid());
  }();
  return path;
}

// Writes the input to the scratch file; false when that failed.
inline bool WriteInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  return Env::Default()->WriteStringToFile(ScratchPath(), bytes).ok();
}

}  // namespace kv::fuzz
