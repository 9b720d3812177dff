// The outbound queue: every file the export sends to a downlink becomes an
// entry of an in-memory list; packing turns the list into file-attach
// netmail for the mailer, or packs TICs and files into per-node archives
// with the node's archiver and attaches those, as the node's TIC mode says.
//
// BTTic is the run's outbound object: the list, and the message writer that
// builds the attach messages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/fido_net_msg.h"
#include "tic/queue_file.h"

namespace kv {

struct RunContext;
struct NodeRecord;
struct ArchiverRecord;

class BTTic {
 public:
  // The file-echo run packs as soon as the list holds this many entries.
  static constexpr size_t kPackThreshold = 1000;
  static constexpr size_t kInitialRoom = 51;
  // Entries that could not be packed wait here for the next file-echo run.
  static constexpr std::string_view kQueueFile = QueueFile::kName;
  // The archiver's list of files to add, and the copy kept of it.
  static constexpr std::string_view kPackList = "KVTEMP.$$$";
  static constexpr std::string_view kPackListCopy = "KVTEMP.BAK";
  // Archive names per node and our address: A to Z, then 0 to 9.
  static constexpr std::string_view kSequence = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

  // NetmailDir, SysopName and PassThruDir come from ctx.sys.
  explicit BTTic(RunContext& ctx, MsgIdStamper* stamper = nullptr);
  ~BTTic();
  BTTic(const BTTic&) = delete;
  BTTic& operator=(const BTTic&) = delete;

  // Appends the entries to the list and to KVTICOUT.DAT (one synced
  // write), so a run that dies before its pack loses none. False (logged,
  // nothing added) when the file cannot take them: the caller keeps what it
  // needs to make them again.
  bool AddEntries(std::vector<TType> entries);
  bool AddEntry(TType entry) { return AddEntries({std::move(entry)}); }
  size_t Count() const { return list_.size(); }
  const std::vector<TType>& entries() const { return list_; }

  // Packs the whole list node by node in NODES.DAT order and empties it.
  // Entries for no node are dropped with a log line; entries that cannot be
  // packed (NODES.DAT unreadable, invalid TicMode, unknown archiver,
  // archiver failure, every archive name taken) are saved in KVTICOUT.DAT
  // with a '!' line for the next file-echo run.
  void Pack();

  // Packs the entries of the list addressed to the node (its NodeAddress
  // or its AltAddress); returns how many were handled. Entries handled or
  // saved are not packed again by a later PackNode of the same list.
  int PackNode(const NodeRecord& node);

  // Start of the file-echo run: when KVTICOUT.DAT exists, its entries go
  // to the front of the list and the list is packed. The file is rewritten
  // (or removed) only once that pack is over, so a run that stops halfway
  // loses nothing. Returns whether the file existed.
  bool PackSavedQueue();

  // The file and TIC names (in PassThruDir) of the entries KVTICOUT.DAT
  // holds, as the last pack left it (or, during a pack, as it will hold
  // them). These entries have no attach message yet, so the outbound
  // cleanup must keep their files. False when the file exists but cannot
  // be read: which files wait is then unknown.
  bool SavedEntries(std::vector<std::string>* names);

  // Saves every entry of the list in KVTICOUT.DAT (added to what it holds)
  // and empties the list; for a run that ends with entries nobody packed.
  void SavePending();

  // True when KVTICOUT.DAT held, at the start of this run, an entry of the
  // file for the destination (a run that stopped had queued it): a TIC
  // taken up again is not sent there twice.
  bool WasQueued(std::string_view file_name, std::string_view dest) const;

  const std::string& pass_thru_dir() const { return pass_dir_; }

  // The eight hexadecimal digits of a node's archive name: our zone minus
  // its zone, then the nets, then the node numbers, each as the last 2, 3
  // and 3 hexadecimal digits of its 16-bit value.
  static std::string ArchiveBaseName(const FidoNode& ours, const FidoNode& dest);

 private:
  struct Group;
  struct Archive {
    std::string path;       // DOS path
    bool updating = false;  // an archive of an earlier pack, still waiting
    bool attach = true;     // needs an attach message
    int64_t size_k = 0;     // units of 1000 bytes
  };

  // Which log line a message written because the subject was full gets.
  enum class LogKind { kNone, kSubject, kName };

  // What the archives of a group took.
  struct Packed {
    size_t entries = 0;  // the group's first entries that went out (all but a failed rest)
    std::vector<Archive> archives;  // made, to be attached
    std::vector<std::string> tics;  // packed TICs, deleted once attached
    bool log_cleaning = false;
  };

  int PackGroup(const NodeRecord& node, const Group& group);
  Packed PackArchives(const NodeRecord& node, const Group& group, const ArchiverRecord& arc);
  // The attach messages of the entries that went out and of the archives.
  int AttachEntries(const NodeRecord& node, const Group& group, const Packed& packed);
  std::string FileOf(const TType& e) const;
  std::string TicOf(const TType& e) const;
  std::optional<Archive> ChooseArchive(const Group& group, char letter, bool allow_update);
  bool RunArchiver(const NodeRecord& node, const ArchiverRecord& arc, const Archive& archive,
                   const std::vector<std::string>& list, bool last);
  bool WritePackList(const std::vector<std::string>& list);
  // Appends a path to the subject; when it does not fit, the message so far
  // is written first (logged as `log` says) and the path starts a new
  // subject.
  // own: only this node gets the file (a TIC, an archive).
  void Attach(const Group& group, const NodeRecord& node, const std::string& path, bool own,
              LogKind log, const std::string& name);
  void WriteMessage(const Group& group);
  void SaveEntries(const std::vector<size_t>& indexes, const std::string& for_whom);
  // An entry that KVTICOUT.DAT held may have been attached already by a
  // pack that stopped: true when an attach message waiting for the mailer
  // names the path for the group's destination.
  bool AlreadyAttached(const Group& group, size_t list_index, const std::string& path);
  void LoadPendingAttaches();
  std::string PendingKey(std::string_view dos_path) const;
  std::string HostFile(std::string_view name) const;

  RunContext& ctx_;
  FidoNetMsg writer_;
  QueueFile queue_file_;
  std::string pass_dir_;
  std::vector<TType> list_;
  std::vector<bool> claimed_;  // per list entry: handled or saved by this pack
  // The first entries of the list that came from KVTICOUT.DAT (until the
  // pack that sends them is over).
  size_t from_file_ = 0;
  // An attach message of the group being packed could not be written.
  bool attach_failed_ = false;
  // File name and destination (upper case, canonical) of every entry
  // KVTICOUT.DAT held at the start of the run.
  std::set<std::string> queued_before_;

  // Archive paths that attach messages in the netmail directory name (upper
  // case), or that flow lines not sent yet name (host paths), with their
  // destination (canonical text).
  std::map<std::string, std::vector<std::string>> pending_;
  bool pending_loaded_ = false;

};

}  // namespace kv
