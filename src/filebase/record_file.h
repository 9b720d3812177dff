// Record files handled in whole records: an append goes to the last
// whole-record boundary, so a torn last record is replaced, never extended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace kv {

// Opens for reading and writing without truncating; creates a missing file.
Status OpenForUpdate(Env* env, const std::string& path, std::unique_ptr<RandomFile>* f);

// Writes rec at the last whole-record boundary of the file (records of
// rec.size() bytes) and returns the record's index there.
Status AppendWholeRecord(Env* env, const std::string& path, std::string_view rec,
                         uint64_t* index = nullptr);

template <typename Raw>
std::string_view RawBytes(const Raw& raw) {
  return std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size());
}

}  // namespace kv
