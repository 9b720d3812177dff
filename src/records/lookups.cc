/*
 * Finds records by area name, echo tag or node address, and tells whether an address is one of the
 * system's own. Name lookups compare exactly or ignoring case, as Case chooses. Address lookups go
 * through SameAddress. Each Find passes a predicate to RecordFile::FindFirst along with out and
 * index, so the first matching record is the one reported.
 */
#include "records/lookups.h"

#include "platform/ascii.h"
#include "records/fido_node.h"

namespace kv {
namespace {

bool NameEquals(std::string_view a, std::string_view b, Case c) {
  return c == Case::kExact ? a == b : EqualNoCase(a, b);
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

Status FindAreaByName(RecordFile<AreaRecord>& file, std::string_view name, Case c,
                      AreaRecord* out, uint64_t* index) {
  return file.FindFirst(
      [&](const AreaRecord& r) { return NameEquals(r.AreaName(), name, c); }, out, index);
}

Status FindEchoByTag(RecordFile<EchoRecord>& file, std::string_view tag, Case c,
                     EchoRecord* out, uint64_t* index) {
  return file.FindFirst(
      [&](const EchoRecord& r) { return NameEquals(r.EchoTag(), tag, c); }, out, index);
}

bool NodeMatches(const NodeRecord& rec, std::string_view address, NodeKey key) {
  switch (key) {
    case NodeKey::kNodeAddress:
      return SameAddress(rec.NodeAddress(), address);
    case NodeKey::kMatchAddress:
      return SameAddress(rec.MatchAddress(), address);
    case NodeKey::kEither: {
      if (SameAddress(rec.NodeAddress(), address)) return true;
      std::string alt = rec.AltAddress();
      // An empty alternative address is skipped before comparing; SameAddress would refuse it
      // anyway, so this only saves a parse.
      return !alt.empty() && SameAddress(alt, address);
    }
  }
  return false;
}

Status FindNodeByAddress(RecordFile<NodeRecord>& file, std::string_view address, NodeKey key,
                         NodeRecord* out, uint64_t* index) {
  // The address is canonicalised once, so every record compares against the same text. An empty
  // result returns NotFound without scanning the file.
  std::string canonical = CanonicalAddress(address);
  if (canonical.empty()) return Status::NotFound(file.path() + ": no node for an empty address");
  return file.FindFirst([&](const NodeRecord& r) { return NodeMatches(r, canonical, key); },
                        out, index);
}

bool IsOurAddress(const SystemRecord& sys, const FidoNode& address) {
  for (size_t i = 0; i < SystemRecord::kAddressCount; ++i) {
    const std::string a = sys.Addresses(i);
    // Empty address slots are skipped, so unused entries never match.
    if (!a.empty() && SameAddress(address, a)) return true;
  }
  return false;
}

Status FindBadFilesArea(Env* env, const std::string& fareas_host_path, AreaRecord* out) {
  *out = AreaRecord();
  RecordFile<AreaRecord> file;
  Status s = file.Open(env, fareas_host_path, OpenMode::kRead);
  if (!s.ok()) return s;
  AreaRecord found;
  // The rejected-files area is matched by its exact name, case included.
  s = FindAreaByName(file, AreaRecord::kBadFilesName, Case::kExact, &found);
  if (s.ok()) *out = found;
  return s;
}

}  // namespace kv
