/*
 * Decides whether an inbound TIC is meant for this system, whether its sender may send into the
 * echo and whether any link should get the file. Every address comparison canonicalises both sides
 * and tests the texts for equality. NodeDirectory keeps an index from canonical address to record
 * position, built by Open and extended by Append, while Find reads the record itself from the file
 * each time, so Open must come first.
 */
#include "tic/sender.h"

#include <cctype>

#include "records/echo_record.h"
#include "records/fido_node.h"
#include "records/system_record.h"
#include "tic/tic_record.h"

namespace kv {

bool AddressedToUs(const SystemRecord& sys, std::string_view to_addr,
                   std::string_view from_addr) {
  std::string to = CanonicalAddress(to_addr);
  std::optional<FidoNode> from;
  // The sender is parsed only when there is no To address, because only then is its zone needed.
  if (to_addr.empty()) from = FidoNode::FromText(from_addr);
  for (size_t i = 0; i < SystemRecord::kAddressCount; ++i) {
    std::string ours = sys.Addresses(i);
    if (ours.empty()) continue;
    if (!to_addr.empty()) {
      // A non-empty To whose canonical form is empty matches none of our addresses, so such a TIC
      // is not ours.
      if (!to.empty() && CanonicalAddress(ours) == to) return true;
    } else if (from && !from_addr.empty() && FidoNode(ours).zone() == from->zone()) {
      return true;
    }
  }
  return false;
}

bool PasswordMatches(std::string_view node_password, std::string_view tic_password) {
  // Unequal lengths fail at once; otherwise bytes are compared after upper-casing, so "secret" and
  // "SECRET" match.
  if (node_password.size() != tic_password.size()) return false;
  for (size_t i = 0; i < node_password.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(node_password[i])) !=
        std::toupper(static_cast<unsigned char>(tic_password[i]))) {
      return false;
    }
  }
  return true;
}

bool SenderAuthorized(const EchoRecord& echo, const TicRecord& tic) {
  std::string sender = CanonicalAddress(tic.FromAddr());
  if (sender.empty()) return false;
  for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) {
    if (!echo.LinkUsed(i) || tic.LinkExcluded(i)) continue;
    // Either the uplink bit or the may-send bit is enough; a slot with neither never authorizes a
    // sender.
    if ((echo.LinkFlags(i) & (EchoRecord::kLinkUplink | EchoRecord::kLinkMaySend)) == 0) continue;
    if (echo.LinkAddress(i).text() == sender) return true;
  }
  return false;
}

bool HasDownlink(const EchoRecord& echo, const TicRecord& tic) {
  std::string sender = CanonicalAddress(tic.FromAddr());
  for (size_t i = 0; i < EchoRecord::kLinkCount; ++i) {
    if (!echo.LinkUsed(i) || tic.LinkExcluded(i)) continue;
    if ((echo.LinkFlags(i) & EchoRecord::kLinkUplink) != 0) continue;
    if (echo.LinkAddress(i).text() == sender) continue;
    return true;
  }
  return false;
}

bool IsFullAddress(std::string_view text) {
  FidoNode node;
  return ParseStrictAddress(text, &node);
}

Status NodeDirectory::Open(Env* env, const std::string& host_path) {
  env_ = env;
  path_ = host_path;
  first_.clear();
  exists_ = false;
  Status s = file_.Open(env, host_path, OpenMode::kReadWrite);
  // A missing file is no error: the directory stays empty, with exists_ false, until the first
  // Append creates the file.
  if (s.IsNotFound()) return Status::OK();
  if (!s.ok()) return s;
  exists_ = true;
  return file_.Scan([&](uint64_t index, const NodeRecord& rec) {
    std::string key = CanonicalAddress(rec.NodeAddress());
    // emplace keeps an earlier entry, so when addresses repeat, the first record's position wins,
    // as Find promises.
    if (!key.empty()) first_.emplace(std::move(key), index);
    return true;
  });
}

Status NodeDirectory::Find(std::string_view address, NodeRecord* rec, uint64_t* index) {
  std::string key = CanonicalAddress(address);
  auto it = key.empty() ? first_.end() : first_.find(key);
  if (it == first_.end()) return Status::NotFound("no node " + std::string(address));
  Status s = file_.Read(it->second, rec);
  if (s.ok() && index != nullptr) *index = it->second;
  return s;
}

Status NodeDirectory::Rewrite(uint64_t index, const NodeRecord& rec) {
  if (!exists_) return Status::IOError(path_ + ": not open");
  return file_.Rewrite(index, rec);
}

Status NodeDirectory::Append(const NodeRecord& rec, uint64_t* index) {
  if (!exists_) {
    // The first Append to a missing file opens it in append mode, and from then on Rewrite is
    // allowed too.
    Status s = file_.Open(env_, path_, OpenMode::kAppend);
    if (!s.ok()) return s;
    exists_ = true;
  }
  uint64_t at = 0;
  Status s = file_.Append(rec, &at);
  if (!s.ok()) return s;
  std::string key = CanonicalAddress(rec.NodeAddress());
  if (!key.empty()) first_.emplace(std::move(key), at);
  if (index != nullptr) *index = at;
  return Status::OK();
}

}  // namespace kv
