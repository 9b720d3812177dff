// KVTICOUT.DAT in ProgramDir: the outbound entries that could not be packed
// and wait, with their files and TICs in PassThruDir, for the next file-echo
// run. One record per entry (the four texts at their widths and the
// kill/sent word); a torn tail is never read as an entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // The file exists but could not be read: entries_ holds only what this
  // run saves, which is appended to the file instead of replacing it.
  bool unreadable_ = false;
};

}  // namespace kv
