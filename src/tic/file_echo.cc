#include "tic/file_echo.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/clean_directory.h"
#include "archive/kv_archive.h"
#include "driver/kvstat.h"
#include "filebase/bad_files.h"
#include "filebase/crc.h"
#include "filebase/history.h"
#include "filebase/import.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "netmail/announce.h"
#include "netmail/cleanup.h"
#include "netmail/msg_store.h"
#include "platform/dos_paths.h"
#include "platform/terminal.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/run_context.h"
#include "support/screen.h"
#include "tic/auto_create.h"
#include "tic/export.h"
#include "tic/magic_list.h"
#include "tic/outbound_queue.h"
#include "tic/record_cache.h"
#include "tic/sender.h"
#include "tic/tic_reader.h"
#include "tic/tic_record.h"
#include "tic/trash_can.h"
#include "tic/unique_name.h"

namespace kv {
namespace {

// The file-echo window: columns 10 to 70, rows 11 to 22.
constexpr int kWinLeft = 10, kWinTop = 11, kWinRight = 70, kWinBottom = 22;
constexpr int kLabelCol = 12, kValueCol = 23, kValueWidth = 47;

// Kilobytes of a received file as the counters take them: at least 1.
int32_t KBytesAtLeastOne(uint64_t size) {
  return size <= 1024 ? 1 : static_cast<int32_t>(std::min<uint64_t>(size / 1024, INT32_MAX));
}

// The CRC text of a TIC as a number: hexadecimal digits only, leading
// zeros allowed.
std::optional<uint32_t> ParseCrc(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == '0') ++i;
  std::string_view digits = text.substr(i);
  if (digits.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  if (text.empty()) return std::nullopt;
  return v;
}

// Why a TIC went no further.
enum class Outcome { kDone, kNext, kStop };

class InboundScan {
 public:
  explicit InboundScan(RunContext& ctx)
      : ctx_(ctx),
        sys_(ctx.sys),
        desc_(ctx.paths, sys_.FileBaseDir()),
        diz_(ctx.paths, sys_.FileBaseDir()) {}

  int Run();

 private:
  Outcome ProcessTic(const DosEntry& entry);
  const EchoRecord* LookupEcho(const std::string& tag);
  // The index list of an area's file base, kept for the run.
  KVI& IndexOf(const std::string& file_base_name);
  void LoadArea(const std::string& name);
  // Step of the drive checks: false when the TIC is skipped (logged).
  bool CheckAreaDrive();
  Outcome IdentifySender(uint64_t size);
  Outcome CreateUnknownEcho(uint64_t size);
  // Forward copy into PassThruDir; false when the TIC must wait (logged).
  bool ForwardCopy();
  // Import or its refusal; false when the file goes no further.
  bool Import();
  void Hold();
  void SendToDownlinks();
  void AnnounceFile();
  void Remove();

  // The received file and then the TIC go to the bad-files area when
  // UseBadFilesArea is 'Y'; the TIC moves only after its file did (or when
  // there is no file), so a file never stays behind without its TIC.
  void ToBadFilesIfWanted();
  bool UseBadFiles() const { return sys_.UseBadFilesArea() == 'Y'; }
  bool TicIsOld() const { return ctx_.Now() - tic_mtime_ > kTicGraceSeconds; }
  std::optional<std::string> Host(std::string_view dos) const { return ctx_.Host(dos); }
  bool FileExists(std::string_view dos) const {
    std::optional<std::string> h = Host(dos);
    return h && ctx_.env->IsRegularFile(*h);
  }
  void DeleteDos(std::string_view dos) {
    if (std::optional<std::string> h = Host(dos)) ctx_.env->Delete(*h);
  }
  void CountEchoIn(uint64_t size) {
    echo_.SetEchoFilesIn(echo_.EchoFilesIn() + 1);
    if (size > 1024) {
      echo_.SetEchoKBytesIn(ClampI32(int64_t{echo_.EchoKBytesIn()} +
                                     static_cast<int64_t>(size / 1024)));
    }
  }

  // The window (nothing in quiet mode).
  void OpenWindowText();
  void ShowTic(uint64_t size);
  void Value(int row, std::string_view text, size_t limit);
  void ClearValues();

  RunContext& ctx_;
  const SystemRecord& sys_;
  EchoTable echoes_;
  AreaTable areas_;
  NodeDirectory nodes_;
  KvTxt desc_;
  KvTxt diz_;
  // The lists of the file bases imported into last (upper-case name): an
  // import into an area reuses the list the last one saved instead of
  // reading and sorting the whole index again (KVI::Refresh sees any change
  // made meanwhile). A few are kept, so a run over many large areas does
  // not hold all of them in memory.
  static constexpr size_t kKeptIndexes = 8;
  struct KeptIndex {
    std::string name;
    std::unique_ptr<KVI> kvi;
    uint64_t used = 0;
  };
  std::vector<KeptIndex> indexes_;
  uint64_t index_uses_ = 0;
  // What the work directories may not hold, resolved once for the run.
  ProtectedDirs protected_dirs_;

  // Per TIC.
  TicRecord tic_;
  EchoRecord echo_;
  AreaRecord area_;
  HistoryRecord his_;
  std::optional<uint64_t> echo_index_;
  bool echo_not_found_ = false;
  bool area_found_ = false;
  bool have_node_ = false;
  NodeRecord node_;
  bool copied_ = false;  // this TIC made the forward copy
  bool suffix_appended_ = false;  // import added the DescSuffix line to desc_
  int64_t file_date_ = 0;         // the file's date as the file base took it
  int64_t tic_mtime_ = 0;
};

int InboundScan::Run() {
  // Without the echo and area files there is nothing to process.
  if (!echoes_.Open(ctx_.env, ctx_.ProgramFile(EchoRecord::kFileName)).ok()) return 0;
  if (!areas_.Open(ctx_.env, ctx_.ProgramFile(AreaRecord::kFileName)).ok()) return 0;
  Status ns = nodes_.Open(ctx_.env, ctx_.ProgramFile(NodeRecord::kFileName));
  if (!ns.ok()) ctx_.Log("Error     : " + ns.ToString(), '!');

  if (ctx_.archivers != nullptr) {
    ctx_.archivers->dir = sys_.WorkDir();
    ctx_.archivers->second_dir = sys_.EmbeddedDir();
  }

  std::vector<DosEntry> tics;
  std::vector<std::string> invalid;
  FindFiles(*ctx_.paths, DosPaths::Join(sys_.InboundDir(), "*.TIC"), SearchKind::kFiles, &tics,
            &invalid);
  for (const std::string& name : invalid) {
    ctx_.Log("Skipped   : " + LogSafe(name) + " is not a valid DOS file name", '!');
  }

  int done = 0;
  for (const DosEntry& entry : tics) {
    Outcome o = ProcessTic(entry);
    if (o == Outcome::kStop) break;
    if (o == Outcome::kDone) ++done;
  }

  // A work file of an announcement that did not finish.
  std::string work = ctx_.ProgramFile(kAnnounceWorkFile);
  if (ctx_.env->Exists(work)) ctx_.env->Delete(work);
  return done;
}

const EchoRecord* InboundScan::LookupEcho(const std::string& tag) {
  echo_not_found_ = true;
  area_found_ = false;
  ctx_.Show("Locating Echo Record...");
  std::optional<uint64_t> at = echoes_.Find(tag);
  if (!at) return nullptr;
  echo_not_found_ = false;
  echo_index_ = *at;
  echo_ = echoes_.at(*at);
  if (!echo_.EchoArea().empty()) {
    ctx_.Show("Locating Initial Area Record...");
    LoadArea(echo_.EchoArea());
  } else {
    // An echo without a file area is pass-through; the record is written
    // back so.
    echo_.SetEchoFlags(echo_.EchoFlags() | EchoRecord::kPassThrough);
  }
  return &echo_;
}

KVI& InboundScan::IndexOf(const std::string& file_base_name) {
  const std::string name = DosUpper(file_base_name);
  KeptIndex* slot = nullptr;
  for (KeptIndex& k : indexes_) {
    if (k.name == name) slot = &k;
  }
  if (slot == nullptr) {
    if (indexes_.size() < kKeptIndexes) {
      slot = &indexes_.emplace_back();
    } else {
      slot = &*std::min_element(indexes_.begin(), indexes_.end(),
                                [](const KeptIndex& a, const KeptIndex& b) { return a.used < b.used; });
    }
    slot->name = name;
    slot->kvi = std::make_unique<KVI>(ctx_.paths, sys_.FileBaseDir());
  }
  slot->used = ++index_uses_;
  return *slot->kvi;
}

void InboundScan::LoadArea(const std::string& name) {
  std::optional<uint64_t> at = areas_.Find(name);
  if (!at) return;
  area_ = areas_.at(*at);
  area_found_ = true;
}

bool InboundScan::CheckAreaDrive() {
  const std::string dir = area_.AreaDir();
  if (dir.empty() || ctx_.drives == nullptr) return true;
  const char letter = dir[0];
  // A CD-ROM area is marked read-only, so import refuses the file. The
  // flag is only ever set here: an area the sysop made read-only stays so.
  const bool cdrom = ctx_.drives->IsCdrom(dir);
  if (cdrom) {
    ctx_.Show(std::string("Warning!  : ") + letter + " is a CD ROM, marking status bit");
    area_.SetAreaFlags(area_.AreaFlags() | AreaRecord::kReadOnly);
    return true;
  }
  if (!ctx_.drives->HasRoom(dir)) {
    ctx_.Report(std::string("Error     : ") + letter + " Drive is low on space, skipping!", '!');
    ctx_.Log("Skipped   : " + tic_.FileName(), '!');
    return false;
  }
  return true;
}

void InboundScan::ToBadFilesIfWanted() {
  if (!UseBadFiles()) return;
  bool file_gone = true;
  if (FileExists(tic_.SourcePath())) file_gone = MoveToBadFiles(ctx_, tic_.SourcePath());
  if (file_gone) MoveToBadFiles(ctx_, tic_.TicPath());
}

Outcome InboundScan::ProcessTic(const DosEntry& entry) {
  // Escape between two TICs stops the scan.
  if (EscapePressed()) {
    ctx_.Report("Aborting  : User Escape!", '!');
    return Outcome::kStop;
  }
  if (ctx_.quiet) ctx_.Show("Press Escape Anytime to Abort Operation");

  if (ctx_.outbound != nullptr && ctx_.outbound->Count() >= BTTic::kPackThreshold) {
    ctx_.outbound->Pack();
  }

  tic_.Clear();
  echo_ = EchoRecord();
  area_ = AreaRecord();
  his_.Clear();
  echo_index_.reset();
  echo_not_found_ = false;
  area_found_ = false;
  have_node_ = false;
  node_ = NodeRecord();
  copied_ = false;
  suffix_appended_ = false;
  file_date_ = 0;
  tic_mtime_ = entry.mtime;
  tic_.SetHoldDir(sys_.PassThruDir());
  tic_.SetTicPath(DosPaths::Join(sys_.InboundDir(), entry.name));

  desc_.Clear();
  diz_.Clear();
  TicReader reader(ctx_);
  Status rs = reader.Read(entry.host_path, &tic_, &desc_,
                          [this](const std::string& tag) { return LookupEcho(tag); });
  // Unreadable: skipped silently; unusable: the reader said why. Either
  // way the TIC stays.
  if (!rs.ok()) return Outcome::kNext;

  // The received file. A mailer may deliver the TIC first: it waits for
  // its file, and only a TIC older than the grace time is disposed of.
  tic_.SetSourcePath(DosPaths::Join(sys_.InboundDir(), tic_.FileName()));
  std::optional<std::string> source_host = Host(tic_.SourcePath());
  FileInfo info;
  bool present = !tic_.FileName().empty() && source_host &&
                 ctx_.env->Stat(*source_host, &info).ok();
  if (present && !info.is_regular) {
    ctx_.Report("Error     : " + tic_.SourcePath() + " is not a regular file", '!');
    return Outcome::kNext;
  }
  if (!present) {
    if (TicIsOld()) {
      if (UseBadFiles()) {
        MoveToBadFiles(ctx_, tic_.TicPath());
      } else if (echo_.HasFlag(EchoRecord::kDeleteTic)) {
        DeleteDos(tic_.TicPath());
      }
    }
    ctx_.Report("Not Found : " + tic_.FileName(), '!');
    return Outcome::kNext;
  }
  const uint64_t size = info.size;

  if (area_found_ && !CheckAreaDrive()) return Outcome::kNext;

  const std::string processing =
      "Processing: " + tic_.TicPath() + ", " + tic_.FileName() + ", " + tic_.FromAddr();
  if (ctx_.quiet) {
    ctx_.Report(processing, '-');
  } else {
    ctx_.Log(processing, '-');
  }
  if (area_found_ && !echo_.EchoArea().empty()) {
    tic_.SetDestPath(DosPaths::Join(area_.AreaDir(), tic_.FileName()));
  }
  ShowTic(size);

  // The history record and the counters of a received file.
  const int32_t kb = KBytesAtLeastOne(size);
  his_.SetHisFileName(tic_.FileName());
  his_.SetHisFileDate(FileBaseDateOf(info.mtime));
  // The date an announcement shows: the file's own, unless the import
  // dates the entry by the time it was made.
  file_date_ = FileBaseDateOf(info.mtime);
  his_.SetHisEchoTag(echo_.EchoTag());
  his_.SetHisKBytes(kb);
  his_.SetHisProcessed(Clamp32(ctx_.Now()));
  his_.SetHisKind(HistoryRecord::kKindFileEcho);
  if (ctx_.stats != nullptr) {
    ctx_.stats->counters[KVStat::kEchoFilesIn] += 1;
    ctx_.stats->counters[KVStat::kEchoKBytesIn] += kb;
  }
  CountEchoIn(size);

  if (!AddressedToUs(sys_, tic_.ToAddr(), tic_.FromAddr())) {
    ctx_.Report("Error     : " + tic_.TicPath() + " is not to us, continuing", '!');
    return Outcome::kNext;
  }

  if (Outcome o = IdentifySender(size); o != Outcome::kDone) return o;

  std::string sender = tic_.FromAddr();
  if (have_node_ && !node_.AltAddress().empty()) sender = node_.AltAddress();
  if (!his_.SetHisSender(sender)) his_.SetHisSender(CanonicalAddress(sender));

  if (echo_not_found_) {
    if (Outcome o = CreateUnknownEcho(size); o != Outcome::kDone) return o;
  }

  if (!SenderAuthorized(echo_, tic_)) {
    ctx_.Report("Violation : " + tic_.FromAddr() + " is not authorized to echo into this area!",
                '!');
    ctx_.Report("Area,File : " + tic_.AreaTag() + ", " + tic_.FileName(), '!');
    ToBadFilesIfWanted();
    return Outcome::kNext;
  }

  // A file that does not match its CRC is damaged or still arriving: it
  // waits, and after the grace time goes to the bad-files area when wanted.
  if (!tic_.CrcText().empty()) {
    uint32_t crc = 0;
    if (!Crc32File(ctx_.env, *source_host, &crc).ok()) {
      ctx_.Report("Error     : Reading " + tic_.SourcePath(), '!');
      return Outcome::kNext;
    }
    std::optional<uint32_t> want = ParseCrc(tic_.CrcText());
    if (!want || *want != crc) {
      ctx_.Report("Error     : No match - CRC - " + tic_.FileName(), '!');
      if (TicIsOld()) ToBadFilesIfWanted();
      return Outcome::kNext;
    }
  }

  if (!ForwardCopy()) return Outcome::kNext;
  if (!Import()) return Outcome::kNext;

  SendToDownlinks();
  AnnounceFile();
  Remove();

  ctx_.Log("Echo      : " + tic_.FileName() + " to " + echo_.EchoTag(), '-');
  ClearValues();

  if (echo_index_) {
    Status s = echoes_.Rewrite(*echo_index_, echo_);
    if (!s.ok()) ctx_.Log("Error     : Writing FECHO.DAT : " + s.ToString(), '!');
  }
  AppendHistory(ctx_, his_);
  return Outcome::kDone;
}

Outcome InboundScan::IdentifySender(uint64_t size) {
  ctx_.Show(ctx_.quiet ? "Searching for Node who sent us this file..."
                       : "Searching for node who sent us this file...");
  const std::string from = tic_.FromAddr();
  uint64_t index = 0;
  if (nodes_.Find(from, &node_, &index).ok()) {
    have_node_ = true;
    // Whatever UseBadFilesArea says, a wrong password is refused: the file
    // is neither imported nor forwarded.
    if (!PasswordMatches(node_.NodePassword(), tic_.Password())) {
      ctx_.Report("Violation!: Bad Password - " + node_.NodeAddress() + " - " +
                      std::string(kMaskedPassword),
                  '!');
      if (UseBadFiles()) {
        ToBadFilesIfWanted();
        ctx_.Show(ctx_.quiet ? "Move to Bad Files Area" : "Moved to Bad Files Area");
      }
      return Outcome::kNext;
    }
    const int32_t kb = KBytesAtLeastOne(size);
    node_.SetFilesReceived(ClampI32(int64_t{node_.FilesReceived()} + 1));
    node_.SetKBytesReceived(ClampI32(int64_t{node_.KBytesReceived()} + kb));
    Status s = nodes_.Rewrite(index, node_);
    if (!s.ok()) ctx_.Log("Error     : Writing NODES.DAT : " + s.ToString(), '!');
    return Outcome::kDone;
  }

  if ((sys_.SystemFlags() & SystemRecord::kFlagAddUnknownNodes) == 0) {
    ctx_.Report("Player trying to sneak into game(Node Add Off) :" + from, '!');
    ToBadFilesIfWanted();
    return Outcome::kNext;
  }

  const std::string trash = sys_.NodeTrashCanFile();
  if (!trash.empty()) {
    std::optional<std::string> host = Host(trash);
    if (host && ctx_.env->IsRegularFile(*host)) {
      ctx_.Show("Checking Node TrashCan to see if this node is cool");
      if (NodeInTrashCan(ctx_.env, *host, from)) {
        // Processed, but never made a node.
        ctx_.Report("Auto Node Add : On - TrashCan node found : " + from, '!');
        return Outcome::kDone;
      }
    }
  }

  // Only a full address becomes a node record, in its canonical form.
  const std::string address = CanonicalAddress(from);
  NodeRecord fresh;
  if (!IsFullAddress(from) || !fresh.SetNodeAddress(address)) {
    ctx_.Report("Error     : " + from + " is not a full node address, not added", '!');
    ToBadFilesIfWanted();
    return Outcome::kNext;
  }
  fresh.SetNodePassword(tic_.Password());
  fresh.SetNodeSysop(NodeRecord::kNewSysop);
  Status s = nodes_.Append(fresh);
  if (!s.ok()) {
    ctx_.Report("Error     : Cannot add " + address + " to NODES.DAT : " + s.ToString(), '!');
    return Outcome::kDone;
  }
  node_ = fresh;
  have_node_ = true;
  ctx_.Report("We have a new player : " + fresh.NodeAddress(), '!');
  return Outcome::kDone;
}

Outcome InboundScan::CreateUnknownEcho(uint64_t size) {
  CreatedEcho created;
  AreaRecord new_area;
  EchoRecord new_echo;
  if (!CreateEcho(ctx_, tic_, have_node_ ? &node_ : nullptr, echoes_, areas_, &new_echo,
                  &new_area, &created)) {
    ctx_.Report("Error     : Failed to Create Area for " + tic_.FileName() + " : " +
                    tic_.AreaTag(),
                '!');
    return Outcome::kNext;
  }
  ctx_.Show("New Area  : " + tic_.AreaTag() + " from " + tic_.FromAddr());
  echo_not_found_ = false;
  echo_ = new_echo;
  echo_index_ = created.echo_index;
  if (created.area_made) {
    area_ = new_area;
    area_found_ = true;
  } else if (!echo_.EchoArea().empty()) {
    LoadArea(echo_.EchoArea());
  } else {
    echo_.SetEchoFlags(echo_.EchoFlags() | EchoRecord::kPassThrough);
  }
  // The first file of the new echo counts in it.
  CountEchoIn(size);
  his_.SetHisEchoTag(echo_.EchoTag());
  // The new area gets the same drive checks and destination as any other,
  // before the import.
  if (area_found_) {
    if (!CheckAreaDrive()) return Outcome::kNext;
    tic_.SetDestPath(DosPaths::Join(area_.AreaDir(), tic_.FileName()));
  }
  return Outcome::kDone;
}

bool InboundScan::ForwardCopy() {
  if (!echo_.HasFlag(EchoRecord::kForward) || !HasDownlink(echo_, tic_)) return true;
  const std::string dest = DosPaths::Join(sys_.PassThruDir(), tic_.FileName());
  std::optional<std::string> dest_host = Host(dest);
  if (!dest_host) {
    ctx_.Report("Error     : Copying " + tic_.SourcePath() + " to Passthru", '!');
    return false;
  }
  // A file of the same name may still wait for a downlink: the same file
  // (an earlier run stopped after copying) is used as it is; a different
  // one is never overwritten, and this TIC waits until it has gone.
  FileInfo waiting;
  if (ctx_.env->Stat(*dest_host, &waiting).ok()) {
    uint32_t a = 0, b = 0;
    std::optional<std::string> src_host = Host(tic_.SourcePath());
    FileInfo src;
    bool same = waiting.is_regular && src_host && ctx_.env->Stat(*src_host, &src).ok() &&
                src.size == waiting.size && Crc32File(ctx_.env, *src_host, &a).ok() &&
                Crc32File(ctx_.env, *dest_host, &b).ok() && a == b;
    if (same) return true;
    ctx_.Report("Error     : " + dest + " still waiting to be sent, " + tic_.FileName() +
                    " held",
                '!');
    return false;
  }
  ctx_.Show("Copying File to OutBound Directory, Please Wait...");
  const std::string failed = "Error     : Copying " + tic_.SourcePath() + " to Passthru";
  if (ctx_.copier == nullptr) {
    ctx_.Report(failed, '!');
    return false;
  }
  // The copy goes into a file created here exclusively: one of the name
  // that arrived since the look above is never written over, and the
  // copier finds its destination without searching PassThruDir (thousands
  // of files) for the name in another case.
  std::unique_ptr<RandomFile> made;
  Status s = ctx_.env->Open(*dest_host, OpenMode::kCreateExclusive, &made);
  if (s.IsExists()) {
    ctx_.Report("Error     : " + dest + " still waiting to be sent, " + tic_.FileName() +
                    " held",
                '!');
    return false;
  }
  bool ok = s.ok() && made->Close().ok() &&
            ctx_.copier->Copy(tic_.SourcePath(), dest, true) == kCopyOk;
  // The copier does nothing for a source that has gone.
  std::optional<std::string> src_host = Host(tic_.SourcePath());
  FileInfo src, copy;
  ok = ok && src_host && ctx_.env->Stat(*src_host, &src).ok() &&
       ctx_.env->Stat(*dest_host, &copy).ok() && copy.is_regular && copy.size == src.size;
  if (!ok) {
    if (s.ok()) ctx_.env->Delete(*dest_host);
    ctx_.Report(failed, '!');
    return false;
  }
  copied_ = true;
  return true;
}

bool InboundScan::Import() {
  if (echo_.IsPassThrough()) return true;

  const std::string trash = sys_.TrashCanFile();
  if (!trash.empty()) {
    std::optional<std::string> host = Host(trash);
    if (host && ctx_.env->IsRegularFile(*host) &&
        FileInTrashCan(ctx_.env, *host, tic_.FileName())) {
      ctx_.Report("Trash     : " + tic_.SourcePath() + " found in TrashCan File, No Import!",
                  '*');
      Hold();
      return false;
    }
  }

  if (!area_found_) {
    // The echo names an area that FAREAS.DAT does not hold.
    Hold();
    return false;
  }

  ImportJob job;
  job.area = &area_;
  job.echo = &echo_;
  job.tic = &tic_;
  job.index = &IndexOf(area_.FileBaseName());
  job.desc = &desc_;
  job.diz = &diz_;
  job.history = &his_;
  job.protected_dirs = &protected_dirs_;
  const int desc_lines = desc_.LineCount();
  ImportResult r = ImportFile(ctx_, job);
  suffix_appended_ = desc_.LineCount() > desc_lines;
  if (!area_.HasFlag(AreaRecord::kFileDate)) file_date_ = ctx_.Now();
  if (!Imported(r)) {
    Hold();
    // A duplicate's TIC follows its file.
    if (r == ImportResult::kDuplicateMoved) {
      MoveToBadFiles(ctx_, tic_.TicPath());
    } else if (r == ImportResult::kDuplicateDeleted) {
      DeleteDos(tic_.TicPath());
    }
    return false;
  }
  if (echo_.HasFlag(EchoRecord::kMagic) && !tic_.MagicName().empty()) {
    UpdateMagicList(ctx_, tic_.MagicName(), tic_.DestPath());
  }
  return true;
}

// A file that was not imported is neither exported nor announced, and its
// forward copy goes.
void InboundScan::Hold() {
  if (copied_) {
    DeleteDos(DosPaths::Join(sys_.PassThruDir(), tic_.FileName()));
    copied_ = false;
  }
  ctx_.Report("Held      : " + tic_.FileName() + " not imported, not forwarded", '!');
}

void InboundScan::SendToDownlinks() {
  if (!echo_.HasFlag(EchoRecord::kForward)) return;
  ExportJob job;
  job.tic = &tic_;
  job.echo = &echo_;
  job.desc = &desc_;
  job.history = &his_;
  job.outbound = ctx_.outbound;
  job.from_tic = true;
  job.suffix_appended = suffix_appended_;
  if (!Export(ctx_, job)) ctx_.Log("Strike!   : Failed to Export " + tic_.FileName(), '!');
}

void InboundScan::AnnounceFile() {
  if (!echo_.HasFlag(EchoRecord::kAnnounce) || (ctx_.switches & kSwAnn) == 0) return;
  AnnounceJob job;
  job.template_path = echo_.AnnounceParam();
  job.to = "ALL";
  job.area = echo_.AnnounceArea();
  job.tic = &tic_;
  job.echo = &echo_;
  job.desc = echo_.HasFlag(EchoRecord::kFileIdDiz) && diz_.LineCount() > 0 ? &diz_ : &desc_;
  job.file_date = file_date_;
  if (Announce(ctx_, job) != 0) {
    his_.SetHisFlags(his_.HisFlags() | HistoryRecord::kAnnounced);
  } else {
    ctx_.Report("Error     : Announcement to " + echo_.AnnounceArea(), '!');
  }
}

void InboundScan::Remove() {
  if (echo_.HasFlag(EchoRecord::kDeleteTic) && FileExists(tic_.TicPath())) {
    DeleteDos(tic_.TicPath());
    ctx_.Log("Removing  : " + tic_.TicPath(), '-');
  }
  if (echo_.HasFlag(EchoRecord::kDeleteFile) && FileExists(tic_.SourcePath())) {
    DeleteDos(tic_.SourcePath());
    ctx_.Log("Removing  : " + tic_.SourcePath(), '-');
  }
}

void InboundScan::Value(int row, std::string_view text, size_t limit) {
  Console& con = *ctx_.console;
  con.BlankRow(kValueCol, row, kValueWidth, con.roles().window);
  if (text.size() < limit) con.PutText(text, kValueCol, row, con.roles().value);
}

void InboundScan::ShowTic(uint64_t size) {
  if (ctx_.quiet || ctx_.console == nullptr) return;
  Console& con = *ctx_.console;
  const ColourRoles& roles = con.roles();
  con.HLine(20, 43, kWinTop, roles.window, 1);
  con.PutText(tic_.AreaTag() + " ]", 20, kWinTop, roles.value);
  Value(13, tic_.TicPath(), 60);
  Value(14, tic_.FileName(), 18);
  Value(15, tic_.FromAddr(), 25);
  Value(16, desc_.LineCount() > 0 ? desc_.Line(0) : std::string(), 80);
  Value(17, desc_.LineCount() > 1 ? desc_.Line(1) : std::string(), 80);
  Value(18, tic_.SourcePath(), 60);
  if (echo_.IsPassThrough()) {
    Value(19, "PassThru Area", 60);
    Value(21, "No BBS FileBase Attached to this Area", 80);
  } else if (area_found_) {
    Value(19, tic_.DestPath(), 60);
    Value(21, area_.ListingPath(), 40);
  } else {
    Value(19, "", 60);
    Value(21, "", 40);
  }
  Value(20, std::to_string(size) + " bytes", 18);
}

void InboundScan::ClearValues() {
  if (ctx_.quiet || ctx_.console == nullptr) return;
  for (int row = 13; row <= 21; ++row) {
    ctx_.console->BlankRow(kValueCol, row, kValueWidth, ctx_.console->roles().window);
  }
}

// The window's frame and labels.
SavedRegion OpenEchoWindow(Console& con) {
  const ColourRoles& roles = con.roles();
  SavedRegion region = con.OpenWindow(kWinLeft, kWinTop, kWinRight, kWinBottom, roles.window, 0);
  con.Shade(region, roles.shade);
  con.PutText("[ Area: ", kLabelCol, 11, roles.label);
  const struct {
    int row;
    const char* text;
  } labels[] = {{13, "TIC File :"}, {14, "Filename :"}, {15, "From     :"},
                {16, "Desc     :"}, {18, "Source   :"}, {19, "Dest.    :"},
                {20, "File Size:"}, {21, "BBS FBase:"}};
  for (const auto& l : labels) con.PutText(l.text, kLabelCol, l.row, roles.label);
  con.PutText("[ Escape to abort ]", 50, kWinBottom, roles.label);
  return region;
}

}  // namespace

int ProcessInboundTics(RunContext& ctx) {
  // The outbound TICs of the whole scan get their names from one listing
  // of PassThruDir.
  UniqueNameScope names(ctx);
  InboundScan scan(ctx);
  return scan.Run();
}

void FileEcho(RunContext& ctx) {
  // Every outbound file gets an attach message: one listing of the
  // netmail directory numbers them all.
  MsgNumberScope numbers(*ctx.paths);
  ctx.Log("START     : FILE ECHO", '-');
  ctx.Show("Checking for sent outbound and deleting sent files...");
  // Entries that still could not be packed wait in the queue file with
  // their files and TICs in PassThruDir, and no attach message names
  // those: the cleanup keeps them by name. When the queue cannot be read,
  // which files wait is unknown and nothing is cleaned up.
  std::vector<std::string> waiting;
  bool known = false;
  if (ctx.outbound != nullptr) {
    ctx.outbound->PackSavedQueue();
    known = ctx.outbound->SavedEntries(&waiting);
  } else {
    known = !ctx.env->Exists(ctx.ProgramFile(BTTic::kQueueFile));
  }
  if (known) {
    CleanOutbound(ctx, waiting);
  } else {
    ctx.Log("Outbound  : " + std::string(BTTic::kQueueFile) +
                " cannot be read, no cleanup this run",
            '!');
  }

  std::optional<SavedRegion> window;
  if (!ctx.quiet && ctx.console != nullptr) {
    window = OpenEchoWindow(*ctx.console);
    ctx.Show("Beginning File Echo Operations, One moment...");
  }

  if (ctx.outbound != nullptr) {
    ProcessInboundTics(ctx);
    ctx.outbound->Pack();
  } else {
    ctx.Log("Fatal!    : Cannot Run TICS Operation, Tic Failure!", '#');
  }

  ctx.Log("END       : FILE ECHO", '-');
  if (window) {
    ctx.Show("End File Echo Operations");
    ctx.console->CloseWindow(*window);
  } else {
    ctx.Show("End of File Echo Operations");
  }
}

}  // namespace kv
