#include "tic/outbound_queue.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "archive/archiver_record.h"
#include "archive/kv_archive.h"
#include "netmail/bso.h"
#include "netmail/msg_store.h"
#include "netmail/netmail_writer.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "platform/process.h"
#include "records/fido_node.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "run/program_runner.h"
#include "run/run_context.h"
#include "support/bytes.h"
#include "support/text.h"

namespace kv {

// The entries of one node that share a destination and our address: they
// go out in the same messages and archives.
struct BTTic::Group {
  std::string dest;        // as the entries spell it
  std::string our;
  std::string dest_canon;  // canonical texts
  std::string our_canon;
  std::vector<size_t> idx;  // list positions, in list order
};

namespace {

// An entry's key in queued_before_: file name and destination.
std::string QueuedKey(std::string_view file_name, std::string_view dest) {
  return UpperAscii(file_name) + " " + CanonicalAddress(dest);
}

bool NodeOwns(const NodeRecord& node, std::string_view dest) {
  if (SameAddress(dest, node.NodeAddress())) return true;
  std::string alt = node.AltAddress();
  return !alt.empty() && SameAddress(dest, alt);
}

// Size in units of 1000 bytes, at least 1.
int64_t PackUnits(uint64_t size) { return std::max<int64_t>(1, static_cast<int64_t>(size / 1000)); }

}  // namespace

BTTic::BTTic(RunContext& ctx, MsgIdStamper* stamper)
    : ctx_(ctx), writer_(ctx, stamper), queue_file_(ctx), pass_dir_(ctx.sys.PassThruDir()) {
  list_.reserve(kInitialRoom);
}

BTTic::~BTTic() = default;

bool BTTic::AddEntries(std::vector<TType> entries) {
  if (entries.empty()) return true;
  Status s = queue_file_.Journal(entries);
  if (!s.ok()) {
    ctx_.Log("Error     : Could not write KVTICOUT.DAT: " + s.message() + ", " +
                 entries.front().file_name + " not queued",
             '!');
    return false;
  }
  for (TType& e : entries) list_.push_back(std::move(e));
  return true;
}

bool BTTic::WasQueued(std::string_view file_name, std::string_view dest) const {
  return queued_before_.count(QueuedKey(file_name, dest)) != 0;
}

bool BTTic::AlreadyAttached(const Group& g, size_t list_index, const std::string& path) {
  if (list_index >= from_file_) return false;
  if (!pending_loaded_) LoadPendingAttaches();
  auto it = pending_.find(PendingKey(path));
  if (it == pending_.end()) return false;
  return std::find(it->second.begin(), it->second.end(), g.dest_canon) != it->second.end();
}

std::string BTTic::HostFile(std::string_view name) const { return ctx_.ProgramFile(name); }

std::string BTTic::ArchiveBaseName(const FidoNode& ours, const FidoNode& dest) {
  // The low digits of each 16-bit difference: a node numbered above ours
  // must not share the name of every other such node.
  auto hex = [](int diff, size_t digits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(diff) & 0xFFFFu);
    return std::string(buf + 4 - digits);
  };
  return hex(ours.zone() - dest.zone(), 2) + hex(ours.net() - dest.net(), 3) +
         hex(ours.node() - dest.node(), 3);
}

void BTTic::Pack() {
  if (list_.empty()) return;
  claimed_.resize(list_.size(), false);  // keeps what PackNode already took
  pending_.clear();
  pending_loaded_ = false;

  ctx_.Show("Packing Tic Files, please wait...");
  ctx_.Log("Outbound  : Preparing Outbound Mail & Archives", '-');
  ctx_.Log("Processing: " + std::to_string(list_.size()) + " Outbound Entries", '-');

  std::vector<NodeRecord> nodes;
  Status s = ReadRecordFile(ctx_.env, ctx_.ProgramFile(NodeRecord::kFileName), &nodes);
  if (!s.ok()) {
    ctx_.Log("Error     : Cannot read NODES.DAT: " + s.message(), '!');
    std::vector<size_t> all(list_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    SaveEntries(all, "all nodes");
  } else {
    for (const NodeRecord& node : nodes) PackNode(node);
  }

  // What no node claimed has nowhere to go.
  std::vector<std::pair<std::string, int>> dropped;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (claimed_[i]) continue;
    const std::string& d = list_[i].dest_address;
    auto it = std::find_if(dropped.begin(), dropped.end(),
                           [&](const auto& p) { return p.first == d; });
    if (it == dropped.end()) {
      dropped.emplace_back(d, 1);
    } else {
      ++it->second;
    }
  }
  for (const auto& [dest, n] : dropped) {
    ctx_.Log("Dropped   : " + std::to_string(n) + " Outbound Entries for " + dest +
                 ", no node record",
             '!');
  }

  list_.clear();
  claimed_.clear();
  from_file_ = 0;
  queue_file_.Flush();
}

int BTTic::PackNode(const NodeRecord& node) {
  if (claimed_.size() != list_.size()) claimed_.resize(list_.size(), false);
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> by_key;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (claimed_[i] || !NodeOwns(node, list_[i].dest_address)) continue;
    claimed_[i] = true;
    const TType& e = list_[i];
    std::string dest_canon = CanonicalAddress(e.dest_address);
    std::string our_canon = CanonicalAddress(e.our_address);
    std::string key = dest_canon + " " + our_canon;
    auto it = by_key.find(key);
    if (it == by_key.end()) {
      it = by_key.emplace(key, groups.size()).first;
      groups.push_back(Group{e.dest_address, e.our_address, dest_canon, our_canon, {}});
    }
    groups[it->second].idx.push_back(i);
  }
  int handled = 0;
  for (const Group& g : groups) handled += PackGroup(node, g);
  return handled;
}

int BTTic::PackGroup(const NodeRecord& node, const Group& g) {
  const int mode = node.TicMode();
  const std::string node_address = node.NodeAddress();
  if (mode < NodeRecord::kFilesOnly || mode > NodeRecord::kPackBoth) {
    ctx_.Log("ERROR      : Invalid Ticmode Specified!", '!');
    SaveEntries(g.idx, node_address);
    return 0;
  }
  const bool packs = mode == NodeRecord::kPackTics || mode == NodeRecord::kPackFilesOnly ||
                     mode == NodeRecord::kPackBoth;
  const ArchiverRecord* arc = nullptr;
  if (packs) {
    if (ctx_.archivers != nullptr) arc = ctx_.archivers->FindType(node.PackArchiver());
    if (arc == nullptr) {
      ctx_.Log("ERROR     : " + node.PackArchiver() + " is an invalid archive type!", '!');
      SaveEntries(g.idx, node_address);
      return 0;
    }
  }

  // The mailer stays off the node's outbound while its archives grow and
  // its attaches are written; while the mailer holds it, the entries wait.
  std::unique_ptr<NetmailHold> hold;
  if (ctx_.netmail != nullptr) {
    Status h = ctx_.netmail->Hold(ctx_, FidoNode(g.dest), &hold);
    if (!h.ok()) {
      ctx_.Log("Busy      : Outbound of " + g.dest +
                   (h.IsExists() ? std::string(" is held by the mailer") : ": " + h.message()),
               '!');
      SaveEntries(g.idx, node_address);
      return 0;
    }
  }

  if (node.NodeFlavour() >= 0) writer_.SetFlavour(node.NodeFlavour());
  writer_.SetToUser(node.NodeSysop());
  writer_.SetSubject("");

  // Archives first: entries whose archive could not be made are saved
  // whole, so none of their parts goes out twice on the next run.
  Packed packed;
  packed.entries = g.idx.size();
  if (packs) {
    packed = PackArchives(node, g, *arc);
    if (packed.entries < g.idx.size()) {
      SaveEntries(std::vector<size_t>(g.idx.begin() + static_cast<std::ptrdiff_t>(packed.entries),
                                      g.idx.end()),
                  node_address);
    }
  }
  attach_failed_ = false;
  int handled = AttachEntries(node, g, packed);
  if (attach_failed_) {
    // An attach message that could not be written (a full disk): the
    // entries wait, with their TICs, for the next run, which finds the
    // messages that were written and does not send those paths twice.
    SaveEntries(std::vector<size_t>(g.idx.begin(),
                                    g.idx.begin() + static_cast<std::ptrdiff_t>(packed.entries)),
                node_address);
    return 0;
  }
  // Clean-up after the messages: the packed TICs are gone only once their
  // archives are attached.
  if (packed.log_cleaning) ctx_.Log("Cleaning  : Up original Tic Files", '-');
  for (const std::string& t : packed.tics) {
    std::optional<std::string> host = ctx_.Host(t);
    if (host && ctx_.env->IsRegularFile(*host)) ctx_.env->Delete(*host);
  }
  return handled;
}

std::string BTTic::FileOf(const TType& e) const { return DosPaths::Join(pass_dir_, e.file_name); }
std::string BTTic::TicOf(const TType& e) const { return DosPaths::Join(pass_dir_, e.tic_name); }

BTTic::Packed BTTic::PackArchives(const NodeRecord& node, const Group& g,
                                  const ArchiverRecord& arc) {
  const int mode = node.TicMode();
  Packed out;
  out.entries = g.idx.size();  // entries before this position are done
  const std::string type = node.PackArchiver();
  const char letter = static_cast<char>(UpperAscii(type.substr(0, 1)).c_str()[0]);
  const uint16_t max_k = node.MaxArchiveK();
  std::optional<Archive> cur = ChooseArchive(g, letter, true);
  if (!cur) {
    ctx_.Log("ERROR     : Too Many Packets Exist!", '-');
    out.entries = 0;
    return out;
  }
  std::vector<std::string> list, tics;
  int64_t running = 0;
  size_t chunk_start = 0;
  auto add = [&](const std::string& path, bool is_tic) {
    std::optional<std::string> host = ctx_.Host(path);
    FileInfo info;
    if (!host || !ctx_.env->IsRegularFile(*host) || !ctx_.env->Stat(*host, &info).ok()) {
      // An archiver refuses a list with a missing name, and would refuse
      // it again on every later run.
      ctx_.Log("Error     : " + path + " is missing, not packed", '!');
      return;
    }
    list.push_back(path);
    if (is_tic) tics.push_back(path);
    running += PackUnits(info.size);
  };
  // TICs now inside an archive; deleted once the attach messages exist.
  auto delete_tics = [&] { out.tics.insert(out.tics.end(), tics.begin(), tics.end()); };
  for (size_t k = 0; k < g.idx.size(); ++k) {
    const TType& e = list_[g.idx[k]];
    if (mode == NodeRecord::kPackTics) add(TicOf(e), true);
    if (mode == NodeRecord::kPackFilesOnly) add(FileOf(e), false);
    if (mode == NodeRecord::kPackBoth) {
      add(FileOf(e), false);
      add(TicOf(e), true);
    }
    if (max_k == 0 || cur->size_k + running <= max_k) continue;
    if (!list.empty()) {
      if (!RunArchiver(node, arc, *cur, list, false)) {
        out.entries = chunk_start;
        return out;
      }
      if (cur->attach) out.archives.push_back(*cur);
      delete_tics();
    }
    list.clear();
    tics.clear();
    running = 0;
    chunk_start = k + 1;
    cur = ChooseArchive(g, letter, false);
    if (!cur) {
      ctx_.Log("ERROR     : Too Many Packets Exist!", '-');
      out.entries = chunk_start;
      return out;
    }
  }
  WritePackList(list);
  std::string data;
  if (ctx_.env->ReadFileToString(HostFile(kPackList), &data).ok()) {
    ctx_.env->WriteStringToFile(HostFile(kPackListCopy), data);
  }
  if (!list.empty()) {
    if (!RunArchiver(node, arc, *cur, list, true)) {
      out.entries = chunk_start;
    } else {
      if (cur->attach) out.archives.push_back(*cur);
      out.log_cleaning = true;
      delete_tics();
    }
  }
  return out;
}

int BTTic::AttachEntries(const NodeRecord& node, const Group& g, const Packed& packed) {
  // Attach messages, in list order: the files (and TICs) sent by netmail,
  // then the archives made.
  const int mode = node.TicMode();
  int handled = 0;
  for (size_t k = 0; k < packed.entries; ++k) {
    const size_t i = g.idx[k];
    const TType& e = list_[i];
    writer_.SetKillSentRequest(e.kill_sent);
    // A pack that stopped may have attached a saved entry's paths already.
    auto attach = [&](const std::string& path, bool own, LogKind log) {
      if (!AlreadyAttached(g, i, path)) Attach(g, node, path, own, log, e.file_name);
    };
    switch (mode) {
      // The file is the forward copy that every link gets; the TIC and the
      // archives are this node's alone.
      case NodeRecord::kFilesOnly:
        attach(FileOf(e), false, LogKind::kSubject);
        break;
      case NodeRecord::kPackTics:
        attach(FileOf(e), false, LogKind::kNone);
        break;
      case NodeRecord::kFilesAndTics:
        attach(FileOf(e), false, LogKind::kName);
        attach(TicOf(e), true, LogKind::kName);
        break;
      default:
        break;
    }
    ++handled;
  }
  for (const Archive& a : packed.archives) Attach(g, node, a.path, true, LogKind::kNone, {});

  // A lone path is sent only when it is there to be sent.
  std::string subject = writer_.Subject();
  if (!subject.empty()) {
    bool send = subject.find(' ') != std::string::npos;
    if (!send) {
      std::optional<std::string> host = ctx_.Host(subject);
      send = host && ctx_.env->IsRegularFile(*host);
    }
    if (send) WriteMessage(g);
  }
  writer_.SetSubject("");
  return handled;
}

void BTTic::Attach(const Group& g, const NodeRecord& node, const std::string& path, bool own,
                   LogKind log, const std::string& name) {
  if (writer_.AddAttachName(path, own)) return;
  std::string subject = writer_.Subject();
  if (!subject.empty()) {
    WriteMessage(g);
    if (log == LogKind::kSubject) {
      ctx_.Log("OutBound  : " + subject + " to " + node.NodeAddress(), '-');
    } else if (log == LogKind::kName) {
      ctx_.Log("OutBound  : " + name + " to " + node.NodeAddress(), '-');
    }
  }
  writer_.SetSubject("");
  writer_.AddAttachName(path, own);
}

void BTTic::WriteMessage(const Group& g) {
  const std::string subject = writer_.Subject();
  if (!writer_.WriteAttachMessage(g.our, g.dest, writer_.Flavour(), writer_.KillSentRequest(),
                                  false)) {
    attach_failed_ = true;
    return;
  }
  if (!pending_loaded_) return;  // a later load reads this message from disk
  for (const std::string& w : SplitWords(subject)) pending_[PendingKey(w)].push_back(g.dest_canon);
}

std::string BTTic::PendingKey(std::string_view dos_path) const {
  // Flow lines name host paths as the drive map resolves them; stored
  // messages name DOS paths in any case.
  if (ctx_.bso.enabled) return ctx_.Host(dos_path).value_or(std::string());
  return UpperAscii(dos_path);
}

void BTTic::LoadPendingAttaches() {
  pending_loaded_ = true;
  pending_.clear();
  if (ctx_.bso.enabled) {
    // Lines not sent yet of every flow file.
    BsoOutbound outbound(ctx_.bso, FidoNode(ctx_.sys.Addresses(0)).zone());
    std::vector<FlowFile> flows;
    if (!outbound.ScanFlowFiles(ctx_.env, &flows).ok()) return;
    for (const FlowFile& f : flows) {
      for (const FlowFile::Line& l : f.lines) {
        if (!l.sent) pending_[l.path].push_back(f.node.text());
      }
    }
    return;
  }
  if (writer_.MsgDir().empty()) return;
  std::vector<DosEntry> found;
  if (!FindFiles(*ctx_.paths, DosPaths::Join(writer_.MsgDir(), "*.MSG"), SearchKind::kFiles, &found)
           .ok()) {
    return;
  }
  for (const DosEntry& f : found) {
    netmail_header h;
    if (!ReadMessageHeader(ctx_.env, f.host_path, &h).ok()) continue;
    if ((h.Attribute() & kMsgFileAttached) == 0) continue;
    std::string dest =
        FidoNode::Checked(h.DestZone(), h.DestNet(), h.DestNode(), h.DestPoint()).text();
    for (const std::string& w : SplitWords(h.Subject())) pending_[UpperAscii(w)].push_back(dest);
  }
}

std::optional<BTTic::Archive> BTTic::ChooseArchive(const Group& g, char letter,
                                                   bool allow_update) {
  if (!pending_loaded_) LoadPendingAttaches();
  const std::string base = ArchiveBaseName(FidoNode(g.our), FidoNode(g.dest));
  const std::string stem = base + "." + letter;

  std::unordered_map<std::string, uint64_t> existing;  // upper-case name -> size
  std::vector<DosEntry> found;
  if (FindFiles(*ctx_.paths, DosPaths::Join(pass_dir_, stem + "?C"), SearchKind::kFiles, &found)
          .ok()) {
    for (const DosEntry& f : found) existing[UpperAscii(f.name)] = f.size;
  }
  auto name_of = [&](size_t k) { return stem + kSequence[k] + "C"; };
  auto path_of = [&](size_t k) { return DosPaths::Join(pass_dir_, name_of(k)); };
  // Attaches waiting for the mailer that name the path, for another
  // destination or for this one.
  auto waiting = [&](const std::string& path, bool for_us) {
    auto it = pending_.find(PendingKey(path));
    if (it == pending_.end()) return false;
    for (const std::string& d : it->second) {
      if ((d == g.dest_canon) == for_us) return true;
    }
    return false;
  };

  if (allow_update) {
    // The last of the gapless run of names from A that still lie there.
    int last = -1;
    for (size_t k = 0; k < kSequence.size() && existing.count(UpperAscii(name_of(k))); ++k) {
      last = static_cast<int>(k);
    }
    if (last >= 0) {
      std::string path = path_of(static_cast<size_t>(last));
      if (!waiting(path, false)) {
        Archive a;
        a.path = path;
        a.updating = true;
        // An archive no attach of ours names would never leave.
        a.attach = !waiting(path, true);
        a.size_k = static_cast<int64_t>(existing[UpperAscii(name_of(static_cast<size_t>(last)))] / 1000);
        return a;
      }
    }
  }
  for (size_t k = 0; k < kSequence.size(); ++k) {
    std::string path = path_of(k);
    if (existing.count(UpperAscii(name_of(k))) || waiting(path, false)) continue;
    Archive a;
    a.path = path;
    return a;
  }
  return std::nullopt;
}

bool BTTic::WritePackList(const std::vector<std::string>& list) {
  std::string data;
  for (const std::string& p : list) data += p + "\r\n";
  Status s = ctx_.env->WriteStringToFile(HostFile(kPackList), data);
  if (!s.ok()) ctx_.Log("Error     : Could not write KVTEMP.$$$: " + s.message(), '!');
  return s.ok();
}

bool BTTic::RunArchiver(const NodeRecord& node, const ArchiverRecord& arc, const Archive& archive,
                        const std::vector<std::string>& list, bool last) {
  if (!WritePackList(list)) return false;
  const std::string node_address = node.NodeAddress();
  std::string msg;
  if (archive.updating) {
    msg = "Updating  : " + archive.path + " for " + node_address;
  } else {
    msg = (last ? "Compressed: " : "Compressed: to ") + archive.path + " for " + node_address;
  }
  ArchiveCommand values;
  values.dir = ctx_.sys.WorkDir();
  values.add_list = std::string(kPackList);
  values.file = archive.path;
  std::string cmd;
  Status s = values.Expand(arc.Command(ArchiverRecord::kSlotAddList), &cmd);
  if (!s.ok() || cmd.empty()) {
    ctx_.Log("Error     : Executing Tic Packing...!", '!');
    ctx_.Log("Error     : " + (s.ok() ? arc.TypeName() + " has no add command" : s.message()),
             '!');
    return false;
  }
  ctx_.Show(msg);
  int rc = RunProgram(ctx_, cmd, msg, true);
  if (rc != 0) {
    ctx_.Log("Error     : Executing Tic Packing...!", '!');
    return false;
  }
  ctx_.Log(msg, '-');
  return true;
}

bool BTTic::SavedEntries(std::vector<std::string>* names) { return queue_file_.Names(names); }

void BTTic::SaveEntries(const std::vector<size_t>& indexes, const std::string& for_whom) {
  if (indexes.empty()) return;
  for (size_t i : indexes) {
    queue_file_.Add(list_[i]);
    if (i < claimed_.size()) claimed_[i] = true;
  }
  ctx_.Log("Saved     : " + std::to_string(indexes.size()) + " Outbound Entries for " +
               for_whom + " in KVTICOUT.DAT",
           '!');
}

bool BTTic::PackSavedQueue() {
  std::vector<TType> loaded;
  switch (queue_file_.TakeAll(&loaded)) {
    case QueueFile::Take::kNoFile:
      return false;
    case QueueFile::Take::kUnreadable:
      return true;
    case QueueFile::Take::kTaken:
      break;
  }
  // The file's entries are in the list now; it keeps them until the pack
  // is over and then holds only what this pack could not send.
  ctx_.Log("Outbound  : " + std::to_string(loaded.size()) +
               " Saved Outbound Entries from KVTICOUT.DAT",
           '-');
  if (!claimed_.empty()) claimed_.insert(claimed_.begin(), loaded.size(), false);
  for (const TType& e : loaded) queued_before_.insert(QueuedKey(e.file_name, e.dest_address));
  from_file_ += loaded.size();
  list_.insert(list_.begin(), std::make_move_iterator(loaded.begin()),
               std::make_move_iterator(loaded.end()));
  Pack();
  queue_file_.Flush();
  return true;
}

void BTTic::SavePending() {
  if (list_.empty()) return;
  ctx_.Log("Outbound  : " + std::to_string(list_.size()) +
               " Outbound Entries saved in KVTICOUT.DAT",
           '-');
  for (TType& e : list_) queue_file_.Add(std::move(e));
  list_.clear();
  claimed_.clear();
  queue_file_.Flush();
}

}  // namespace kv
