// Who sent an inbound TIC, whether it is meant for us, and whether the
// sender may send into the echo. Nodes and links are identified by equal
// canonical address texts, never by one text containing the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/status.h"
#include "records/node_record.h"
#include "records/record_file.h"

namespace kv {

struct SystemRecord;
struct EchoRecord;
struct TicRecord;

// The TIC is for this system: with a "To" address, when it is one of our
// addresses; without one, when one of our addresses is in the sender's
// zone. Empty entries of Addresses are skipped.
bool AddressedToUs(const SystemRecord& sys, std::string_view to_addr,
                   std::string_view from_addr);

// A TIC password matches the node's when both are equal without regard to
// case (the area manager stores passwords in upper case).
bool PasswordMatches(std::string_view node_password, std::string_view tic_password);

// The sender may send into the echo: a link slot in use that no "Seenby"
// line of this TIC excluded has its address and the uplink or may-send
// bit.
bool SenderAuthorized(const EchoRecord& echo, const TicRecord& tic);

// The file goes to at least one link: a used slot that is not an uplink,
// not excluded by a "Seenby" line and not the sender.
bool HasDownlink(const EchoRecord& echo, const TicRecord& tic);

// A "From" text that may become a node record: a full address
// (zone:net/node, optional point and domain).
bool IsFullAddress(std::string_view text);

// NODES.DAT of one file-echo run: the position of the first record of
// every node address, kept as records are appended, so a sender is found
// without reading the file for every TIC. Records are read from the file
// whenever they are used, so counters that other steps rewrote are seen.
class NodeDirectory {
 public:
  // Opens host_path for reading and writing; a missing file is empty (and
  // created by the first Append).
  Status Open(Env* env, const std::string& host_path);

  // The first record whose NodeAddress names the same system as address.
  // NotFound when there is none.
  Status Find(std::string_view address, NodeRecord* rec, uint64_t* index);
  Status Rewrite(uint64_t index, const NodeRecord& rec);
  Status Append(const NodeRecord& rec, uint64_t* index = nullptr);

 private:
  Env* env_ = nullptr;
  std::string path_;
  RecordFile<NodeRecord> file_;
  bool exists_ = false;
  std::unordered_map<std::string, uint64_t> first_;
};

}  // namespace kv
