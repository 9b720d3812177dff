// First-match lookups in the record files, and the start-of-run search for
// the bad-files area. Every lookup reads from the start and takes the first
// record that matches; names compare exactly or, where the caller says so,
// without regard to case; addresses compare by canonical text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "records/system_record.h"

namespace kv {


enum class Case { kExact, kIgnore };

// ASCII comparison without regard to case, as DOS upper-casing saw names.
bool EqualNoCase(std::string_view a, std::string_view b);

Status FindAreaByName(RecordFile<AreaRecord>& file, std::string_view name, Case c,
                      AreaRecord* out, uint64_t* index = nullptr);
Status FindEchoByTag(RecordFile<EchoRecord>& file, std::string_view tag, Case c,
                     EchoRecord* out, uint64_t* index = nullptr);

// Which address texts of a node record a lookup compares.
enum class NodeKey {
  kNodeAddress,   // NodeAddress only
  kMatchAddress,  // AltAddress when set, else NodeAddress
  kEither,        // NodeAddress or a set AltAddress
};
bool NodeMatches(const NodeRecord& rec, std::string_view address, NodeKey key);
Status FindNodeByAddress(RecordFile<NodeRecord>& file, std::string_view address, NodeKey key,
                         NodeRecord* out, uint64_t* index = nullptr);

// True when address is one of the system's Addresses (canonical texts):
// netmail to any other address is not ours to answer.
bool IsOurAddress(const SystemRecord& sys, const FidoNode& address);

// The first FAREAS.DAT record named exactly "BAD_FILES". *out becomes that
// record, or an all-zero record (empty AreaName) when there is none or the
// file cannot be read; the status tells which.
Status FindBadFilesArea(Env* env, const std::string& fareas_host_path, AreaRecord* out);

}  // namespace kv
