// KVTICOUT.DAT in ProgramDir: the outbound entries that wait, with their
// files and TICs in PassThruDir, to be packed. Every entry the export makes
// is appended (and synced) as it is made, before the inbound TIC and file
// are removed; a pack rewrites the file with what it could not send. So
// after a crash the next file-echo run finds every entry that no pack has
// sent. One record per entry (the four texts at their widths and the
// kill/sent word); a torn tail is never read as an entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace kv {

struct RunContext;

// One file for one downlink.
struct TType {
  // Widths of the fields (terminator included), as KVTICOUT.DAT stores them.
  static constexpr size_t kNameWidth = 14;
  static constexpr size_t kAddressWidth = 21;

  std::string file_name;     // the file in PassThruDir
  std::string our_address;   // our address in the file's echo (origin of the attach)
  std::string tic_name;      // its TIC in PassThruDir
  std::string dest_address;  // NodeAddress, or the node's AltAddress
  uint16_t kill_sent = 1;    // 1: attach messages are kill/sent
};

// The record codec: false when a text does not fit its field.
bool EncodeQueueEntry(const TType& e, std::string* out);
std::vector<TType> DecodeQueueEntries(std::string_view data);

// What KVTICOUT.DAT holds and is to hold. It is read once, changed in
// memory, and written back by Flush.
class QueueFile {
 public:
  static constexpr std::string_view kName = "KVTICOUT.DAT";

  explicit QueueFile(RunContext& ctx);

  // The file and TIC names of the entries the file holds (or will hold
  // once flushed). False when the file exists but cannot be read: which
  // files wait is then unknown.
  bool Names(std::vector<std::string>* names);
  // Entries to be saved.
  void Add(TType entry);
  // Appends entries of the run's list to the file now (one synced write);
  // the next Flush drops them again unless they were saved by Add. Fails
  // (nothing appended) when the records cannot be written. A file
  // that could not be read is left alone (its entries would be doubled):
  // the run's entries are then only saved when a pack cannot send them.
  Status Journal(const std::vector<TType>& entries);
  // Takes every entry out of the file for a pack that sends them: the
  // file keeps them until Flush, and then holds only what was added since.
  enum class Take {
    kNoFile,
    kUnreadable,  // logged; its entries stay in it
    kTaken,
  };
  Take TakeAll(std::vector<TType>* entries);
  // Writes the file as it is to be (or removes it when nothing waits).
  void Flush();

 private:
  void LoadOnce();

  RunContext& ctx_;
  std::string host_;
  std::vector<TType> entries_;
  bool known_ = false;
  bool dirty_ = false;
  // Records appended by Journal since the file was last written whole:
  // they are the file's last records, and already in the run's list.
  size_t journaled_ = 0;
  // The file exists but could not be read: entries_ holds only what this
  // run saves, which is appended to the file instead of replacing it.
  bool unreadable_ = false;
};

}  // namespace kv
