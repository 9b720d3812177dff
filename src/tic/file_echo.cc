#include "tic/file_echo.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/clean_directory.h"
#include "archive/kv_archive.h"
#include "filebase/bad_files.h"
#include "filebase/crc.h"
#include "filebase/dupebase.h"
#include "filebase/history.h"
#include "filebase/import.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "netmail/announce.h"
#include "netmail/cleanup.h"
#include "netmail/msg_store.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/screen.h"
#include "tic/auto_create.h"
#include "tic/export.h"
#include "tic/file_echo_window.h"
#include "tic/forward_copy.h"
#include "tic/magic_list.h"
#include "tic/outbound_queue.h"
#include "tic/tic_journal.h"
#include "tic/record_cache.h"
#include "tic/sender.h"
#include "tic/tic_reader.h"
#include "tic/tic_record.h"
#include "tic/trash_can.h"
#include "tic/unique_name.h"

namespace kv {
namespace {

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

// What the scan knows of the TIC it is working on; made anew for each TIC.
struct TicState {
  TicRecord tic;
  EchoRecord echo;
  AreaRecord area;
  HistoryRecord his;
  std::optional<uint64_t> echo_index;  // of the echo in FECHO.DAT
  bool echo_not_found = false;
  bool area_found = false;
  bool have_node = false;
  NodeRecord node;                     // the sender, when have_node
  std::optional<std::string> source_host;
  uint64_t size = 0;                   // of the received file
  int64_t file_mtime = 0;
  bool copied = false;            // this TIC made the forward copy
  bool suffix_appended = false;   // import added the DescSuffix line to the description
  int64_t file_date = 0;          // the file's date as the file base took it
  int64_t tic_mtime = 0;
  // Its record in KVTICIN.DAT: written before the forward copy and the
  // import; resumed when a record of this very TIC was there already.
  TicProgress progress;
  bool resumed = false;
};

class InboundScan {
 public:
  InboundScan(RunContext& ctx, EchoWindow* window)
      : ctx_(ctx),
        window_(window),
        sys_(ctx.sys),
        desc_(ctx.paths, sys_.FileBaseDir()),
        diz_(ctx.paths, sys_.FileBaseDir()),
        journal_(ctx) {}

  int Run();

 private:
  Outcome ProcessTic(const DosEntry& entry);
  // The steps of one TIC, in their order; each says whether the TIC goes on.
  Outcome ReadTic(const DosEntry& entry);
  Outcome FindReceivedFile();
  void RecordReceipt();
  Outcome CheckAddressee();
  Outcome CheckAuthority();
  Outcome CheckCrc();
  // Records in KVTICIN.DAT that the TIC's processing begins; false when it
  // cannot be recorded (the TIC waits, logged).
  bool BeginProgress();
  // Logs a KVTICIN.DAT write that failed.
  void JournalWritten(const Status& s) {
    if (!s.ok()) ctx_.Log("Error     : Could not write KVTICIN.DAT: " + s.message(), '!');
  }
  // The steps from the forward copy on; kDone when the TIC is through.
  Outcome Deliver();
  // A TIC whose file went to every downlink before a run stopped: only
  // its removal and its history record are left.
  Outcome FinishDelivered(const TicProgress& p);
  void Finish();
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
  // False when some downlink could not be given the file.
  bool SendToDownlinks();
  void AnnounceFile();
  // The received file and the TIC go, now or (a TIC of this run) when the
  // batch ends.
  void Remove(bool now);
  // Ends the batch: the indexes and duplicate records it changed are
  // written, everything it wrote is synced in one pass, and only then do
  // its received files and TICs leave the inbound.
  void EndBatch();
  // True when the batch is full or old enough to be ended.
  bool BatchDue() const {
    return batch_.size() >= kBatchTics || ctx_.env->NowMicros() - batch_start_ >= kBatchMicros;
  }

  // The received file and then the TIC go to the bad-files area when
  // UseBadFilesArea is 'Y'; the TIC moves only after its file did (or when
  // there is no file), so a file never stays behind without its TIC.
  void ToBadFilesIfWanted();
  bool UseBadFiles() const { return sys_.UseBadFilesArea() == 'Y'; }
  bool TicIsOld() const { return ctx_.Now() - t_.tic_mtime > kTicGraceSeconds; }
  std::optional<std::string> Host(std::string_view dos) const { return ctx_.Host(dos); }
  bool FileExists(std::string_view dos) const {
    std::optional<std::string> h = Host(dos);
    return h && ctx_.env->IsRegularFile(*h);
  }
  void DeleteDos(std::string_view dos) {
    if (std::optional<std::string> h = Host(dos)) ctx_.env->Delete(*h);
  }
  void CountEchoIn(uint64_t size) {
    EchoRecord& echo = t_.echo;
    echo.SetEchoFilesIn(echo.EchoFilesIn() + 1);
    if (size > 1024) {
      echo.SetEchoKBytesIn(ClampI32(int64_t{echo.EchoKBytesIn()} +
                                    static_cast<int64_t>(size / 1024)));
    }
  }
  // The TIC in the file-echo window (nothing in quiet mode).
  void ShowTic();

  RunContext& ctx_;
  EchoWindow* window_;  // null in quiet mode
  const SystemRecord& sys_;
  EchoTable echoes_;
  AreaTable areas_;
  NodeDirectory nodes_;
  KvTxt desc_;
  KvTxt diz_;
  TicJournal journal_;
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

  // The batch: TICs through every step but the removal of their inbound
  // files, which waits until what the batch wrote is on disk. A crash
  // before that leaves them in the inbound with their KVTICIN.DAT records,
  // and the next run takes them up again.
  static constexpr size_t kBatchTics = 100;
  static constexpr int64_t kBatchMicros = 5000000;
  struct Delivered {
    TicProgress progress;
    std::string source_path;  // the received file to remove, or empty
    std::string tic_path;     // the TIC to remove, or empty
  };
  std::vector<Delivered> batch_;
  int64_t batch_start_ = 0;
  // Directories of the file systems the batch wrote to.
  std::vector<std::string> batch_dirs_;

  // The TIC being processed.
  TicState t_;
};

int InboundScan::Run() {
  // Without the echo and area files there is nothing to process.
  if (!echoes_.Open(ctx_.env, ctx_.ProgramFile(EchoRecord::kFileName)).ok()) return 0;
  if (!areas_.Open(ctx_.env, ctx_.ProgramFile(AreaRecord::kFileName)).ok()) return 0;
  Status ns = nodes_.Open(ctx_.env, ctx_.ProgramFile(NodeRecord::kFileName));
  if (!ns.ok()) ctx_.Log("Error     : " + ns.ToString(), '!');

  std::vector<DosEntry> tics;
  std::vector<std::string> invalid;
  FindFiles(*ctx_.paths, DosPaths::Join(sys_.InboundDir(), "*.TIC"), SearchKind::kFiles, &tics,
            &invalid);
  for (const std::string& name : invalid) {
    ctx_.Log("Skipped   : " + LogSafe(name) + " is not a valid DOS file name", '!');
  }

  journal_.Load();
  // The copies of a batch are synced together when it ends.
  const bool verify = ctx_.copier != nullptr && ctx_.copier->verify();
  if (verify) ctx_.copier->set_verify(false);
  int done = 0;
  bool stopped = false;
  for (const DosEntry& entry : tics) {
    if (batch_.empty()) batch_start_ = ctx_.env->NowMicros();
    Outcome o = ProcessTic(entry);
    if (o == Outcome::kDone) ++done;
    if (o == Outcome::kStop) {
      stopped = true;
      break;
    }
    if (BatchDue()) EndBatch();
  }
  EndBatch();
  if (verify) ctx_.copier->set_verify(true);
  // Records of TICs that have left the inbound (done, moved, deleted) go.
  if (!stopped && !journal_.empty()) {
    std::set<std::string> present;
    std::vector<DosEntry> left;
    FindFiles(*ctx_.paths, DosPaths::Join(sys_.InboundDir(), "*.TIC"), SearchKind::kFiles, &left);
    for (const DosEntry& e : left) present.insert(UpperAscii(e.name));
    journal_.Prune(present);
  }

  // A work file of an announcement that did not finish.
  std::string work = ctx_.ProgramFile(kAnnounceWorkFile);
  if (ctx_.env->Exists(work)) ctx_.env->Delete(work);
  return done;
}

const EchoRecord* InboundScan::LookupEcho(const std::string& tag) {
  t_.echo_not_found = true;
  t_.area_found = false;
  ctx_.Show("Locating Echo Record...");
  std::optional<uint64_t> at = echoes_.Find(tag);
  if (!at) return nullptr;
  t_.echo_not_found = false;
  t_.echo_index = *at;
  t_.echo = echoes_.at(*at);
  if (!t_.echo.EchoArea().empty()) {
    ctx_.Show("Locating Initial Area Record...");
    LoadArea(t_.echo.EchoArea());
  } else {
    // An echo without a file area is pass-through; the record is written
    // back so.
    t_.echo.SetEchoFlags(t_.echo.EchoFlags() | EchoRecord::kPassThrough);
  }
  return &t_.echo;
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
      // Its entries not yet written go to disk with the batch first.
      if (slot->kvi && slot->kvi->unsaved()) EndBatch();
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
  t_.area = areas_.at(*at);
  t_.area_found = true;
}

bool InboundScan::CheckAreaDrive() {
  const std::string dir = t_.area.AreaDir();
  if (dir.empty() || ctx_.drives == nullptr) return true;
  const char letter = dir[0];
  // A CD-ROM area is marked read-only, so import refuses the file. The
  // flag is only ever set here: an area the sysop made read-only stays so.
  const bool cdrom = ctx_.drives->IsCdrom(dir);
  if (cdrom) {
    ctx_.Show(std::string("Warning!  : ") + letter + " is a CD ROM, marking status bit");
    t_.area.SetAreaFlags(t_.area.AreaFlags() | AreaRecord::kReadOnly);
    return true;
  }
  if (!ctx_.drives->HasRoom(dir)) {
    ctx_.Report(std::string("Error     : ") + letter + " Drive is low on space, skipping!", '!');
    ctx_.Log("Skipped   : " + t_.tic.FileName(), '!');
    return false;
  }
  return true;
}

void InboundScan::ToBadFilesIfWanted() {
  if (!UseBadFiles()) return;
  bool file_gone = true;
  if (FileExists(t_.tic.SourcePath())) file_gone = MoveToBadFiles(ctx_, t_.tic.SourcePath());
  if (file_gone) MoveToBadFiles(ctx_, t_.tic.TicPath());
}

Outcome InboundScan::ProcessTic(const DosEntry& entry) {
  // Escape between two TICs stops the scan.
  if (ctx_.EscapePressed()) {
    ctx_.Report("Aborting  : User Escape!", '!');
    return Outcome::kStop;
  }
  if (ctx_.quiet) ctx_.Show("Press Escape Anytime to Abort Operation");

  // Packed between batches only: a TIC of the batch may be taken up again
  // after a crash, and its queue entries tell what it sent.
  if (batch_.empty() && ctx_.outbound != nullptr &&
      ctx_.outbound->Count() >= BTTic::kPackThreshold) {
    ctx_.outbound->Pack();
  }

  t_ = TicState();
  t_.tic_mtime = entry.mtime;
  if (Outcome o = ReadTic(entry); o != Outcome::kDone) return o;
  if (const TicProgress* p = journal_.Find(entry.name); p != nullptr && p->delivered &&
                                                        p->file_name == t_.tic.FileName() &&
                                                        p->echo_tag == UpperAscii(t_.echo.EchoTag())) {
    return FinishDelivered(*p);
  }
  if (Outcome o = FindReceivedFile(); o != Outcome::kDone) return o;
  if (t_.area_found && !CheckAreaDrive()) return Outcome::kNext;
  RecordReceipt();
  if (Outcome o = CheckAddressee(); o != Outcome::kDone) return o;
  if (Outcome o = IdentifySender(t_.size); o != Outcome::kDone) return o;

  std::string sender = t_.tic.FromAddr();
  if (t_.have_node && !t_.node.AltAddress().empty()) sender = t_.node.AltAddress();
  if (!t_.his.SetHisSender(sender)) t_.his.SetHisSender(CanonicalAddress(sender));

  if (t_.echo_not_found) {
    if (Outcome o = CreateUnknownEcho(t_.size); o != Outcome::kDone) return o;
  }
  if (Outcome o = CheckAuthority(); o != Outcome::kDone) return o;
  if (Outcome o = CheckCrc(); o != Outcome::kDone) return o;

  if (!BeginProgress()) return Outcome::kNext;
  Outcome o = Deliver();
  // A delivered TIC keeps its record until the batch has ended.
  if (o == Outcome::kNext) {
    // Through, or stopped before anything went out: nothing to take up
    // again. (A TIC kept for some downlinks keeps its record; see Deliver.)
    JournalWritten(journal_.End(t_.progress.tic_name));
  }
  return o == Outcome::kStop ? Outcome::kNext : o;
}

bool InboundScan::BeginProgress() {
  TicProgress& p = t_.progress;
  p.tic_name = UpperAscii(DosBaseName(t_.tic.TicPath()));
  p.file_name = t_.tic.FileName();
  p.size = t_.size;
  p.crc_text = t_.tic.CrcText().empty() ? std::string("-") : UpperAscii(t_.tic.CrcText());
  p.echo_tag = UpperAscii(t_.echo.EchoTag());
  if (const TicProgress* old = journal_.Find(p.tic_name); old != nullptr && old->SameTic(p)) {
    p.sent = old->sent;
    t_.resumed = true;
    ctx_.Log("Resuming  : " + t_.tic.TicPath() + ", its processing did not end", '!');
  }
  Status s = journal_.Begin(p);
  if (!s.ok()) {
    ctx_.Report("Error     : Could not write KVTICIN.DAT: " + s.message() + ", " +
                    t_.tic.TicPath() + " left for the next run",
                '!');
    return false;
  }
  return true;
}

// kStop here: the TIC stays for downlinks that did not get the file.
Outcome InboundScan::Deliver() {
  if (!ForwardCopy()) return Outcome::kNext;
  if (!Import()) return Outcome::kNext;
  if (!SendToDownlinks()) {
    JournalWritten(journal_.Update(t_.progress));
    ctx_.Report("Kept      : " + t_.tic.TicPath() + " for the downlinks it did not reach", '!');
    return Outcome::kStop;
  }
  // Marked delivered when the batch ends; until then a crash has it taken
  // up again, and its queue entries say where it went.
  t_.progress.delivered = true;
  AnnounceFile();
  Remove(/*now=*/false);
  Finish();
  return Outcome::kDone;
}

Outcome InboundScan::FinishDelivered(const TicProgress& p) {
  TicRecord& tic = t_.tic;
  tic.SetSourcePath(DosPaths::Join(sys_.InboundDir(), tic.FileName()));
  t_.source_host = Host(tic.SourcePath());
  FileInfo info;
  if (t_.source_host && ctx_.env->Stat(*t_.source_host, &info).ok()) t_.file_mtime = info.mtime;
  t_.size = p.size;
  ctx_.Log("Resuming  : " + tic.TicPath() + ", only its removal was left", '!');
  RecordReceipt();
  Remove(/*now=*/true);
  Finish();
  JournalWritten(journal_.End(p.tic_name));
  return Outcome::kDone;
}

// Unreadable: skipped silently; unusable: the reader said why. Either way
// the TIC stays.
Outcome InboundScan::ReadTic(const DosEntry& entry) {
  desc_.Clear();
  diz_.Clear();
  TicReader reader(ctx_);
  TicFile file;
  Status rs = reader.Read(entry.host_path, DosPaths::Join(sys_.InboundDir(), entry.name),
                          [this](const std::string& tag) { return LookupEcho(tag); }, &file);
  if (!rs.ok()) return Outcome::kNext;
  t_.tic = file.tic;
  t_.tic.SetHoldDir(sys_.PassThruDir());
  for (const std::string& line : file.desc) desc_.AddLine(line);
  return Outcome::kDone;
}

// The received file. A mailer may deliver the TIC first: it waits for its
// file, and only a TIC older than the grace time is disposed of.
Outcome InboundScan::FindReceivedFile() {
  TicRecord& tic = t_.tic;
  tic.SetSourcePath(DosPaths::Join(sys_.InboundDir(), tic.FileName()));
  t_.source_host = Host(tic.SourcePath());
  FileInfo info;
  bool present = !tic.FileName().empty() && t_.source_host &&
                 ctx_.env->Stat(*t_.source_host, &info).ok();
  if (present && !info.is_regular) {
    ctx_.Report("Error     : " + tic.SourcePath() + " is not a regular file", '!');
    return Outcome::kNext;
  }
  if (!present) {
    if (TicIsOld()) {
      if (UseBadFiles()) {
        MoveToBadFiles(ctx_, tic.TicPath());
      } else if (t_.echo.HasFlag(EchoRecord::kDeleteTic)) {
        DeleteDos(tic.TicPath());
      }
    }
    ctx_.Report("Not Found : " + tic.FileName(), '!');
    return Outcome::kNext;
  }
  t_.size = info.size;
  t_.file_mtime = info.mtime;
  return Outcome::kDone;
}

// The processing line, the window, the history record and the counters of
// a received file.
void InboundScan::RecordReceipt() {
  TicRecord& tic = t_.tic;
  const std::string processing =
      "Processing: " + tic.TicPath() + ", " + tic.FileName() + ", " + tic.FromAddr();
  if (ctx_.quiet) {
    ctx_.Report(processing, '-');
  } else {
    ctx_.Log(processing, '-');
  }
  if (t_.area_found && !t_.echo.EchoArea().empty()) {
    tic.SetDestPath(DosPaths::Join(t_.area.AreaDir(), tic.FileName()));
  }
  ShowTic();

  const int32_t kb = KBytesAtLeastOne(t_.size);
  HistoryRecord& his = t_.his;
  his.SetHisFileName(tic.FileName());
  his.SetHisFileDate(FileBaseDateOf(t_.file_mtime));
  // The date an announcement shows: the file's own, unless the import
  // dates the entry by the time it was made.
  t_.file_date = FileBaseDateOf(t_.file_mtime);
  his.SetHisEchoTag(t_.echo.EchoTag());
  his.SetHisKBytes(kb);
  his.SetHisProcessed(Clamp32(ctx_.Now()));
  his.SetHisKind(HistoryRecord::kKindFileEcho);
  if (ctx_.stats != nullptr) {
    ctx_.stats->counters[KVStat::kEchoFilesIn] += 1;
    ctx_.stats->counters[KVStat::kEchoKBytesIn] += kb;
  }
  CountEchoIn(t_.size);
}

Outcome InboundScan::CheckAddressee() {
  if (AddressedToUs(sys_, t_.tic.ToAddr(), t_.tic.FromAddr())) return Outcome::kDone;
  ctx_.Report("Error     : " + t_.tic.TicPath() + " is not to us, continuing", '!');
  return Outcome::kNext;
}

Outcome InboundScan::CheckAuthority() {
  if (SenderAuthorized(t_.echo, t_.tic)) return Outcome::kDone;
  ctx_.Report("Violation : " + t_.tic.FromAddr() + " is not authorized to echo into this area!",
              '!');
  ctx_.Report("Area,File : " + t_.tic.AreaTag() + ", " + t_.tic.FileName(), '!');
  ToBadFilesIfWanted();
  return Outcome::kNext;
}

// A file that does not match its CRC is damaged or still arriving: it
// waits, and after the grace time goes to the bad-files area when wanted.
Outcome InboundScan::CheckCrc() {
  const TicRecord& tic = t_.tic;
  if (tic.CrcText().empty()) return Outcome::kDone;
  uint32_t crc = 0;
  if (!Crc32File(ctx_.env, *t_.source_host, &crc).ok()) {
    ctx_.Report("Error     : Reading " + tic.SourcePath(), '!');
    return Outcome::kNext;
  }
  std::optional<uint32_t> want = ParseCrc(tic.CrcText());
  if (!want || *want != crc) {
    ctx_.Report("Error     : No match - CRC - " + tic.FileName(), '!');
    if (TicIsOld()) ToBadFilesIfWanted();
    return Outcome::kNext;
  }
  return Outcome::kDone;
}

// The TIC went all the way: the echo record and a history record are
// written.
void InboundScan::Finish() {
  ctx_.Log("Echo      : " + t_.tic.FileName() + " to " + t_.echo.EchoTag(), '-');
  if (window_ != nullptr) window_->ClearValues();
  if (t_.echo_index) {
    Status s = echoes_.Rewrite(*t_.echo_index, t_.echo);
    if (!s.ok()) ctx_.Log("Error     : Writing FECHO.DAT : " + s.ToString(), '!');
  }
  Status h = AppendHistory(ctx_, t_.his);
  if (!h.ok()) ctx_.Log("Error     : Writing KESTOVA.HIS : " + h.ToString(), '!');
}

Outcome InboundScan::IdentifySender(uint64_t size) {
  ctx_.Show(ctx_.quiet ? "Searching for Node who sent us this file..."
                       : "Searching for node who sent us this file...");
  const std::string from = t_.tic.FromAddr();
  uint64_t index = 0;
  NodeRecord& node = t_.node;
  if (nodes_.Find(from, &node, &index).ok()) {
    t_.have_node = true;
    // Whatever UseBadFilesArea says, a wrong password is refused: the file
    // is neither imported nor forwarded.
    if (!PasswordMatches(node.NodePassword(), t_.tic.Password())) {
      ctx_.Report("Violation!: Bad Password - " + node.NodeAddress() + " - " +
                      std::string(kMaskedPassword),
                  '!');
      if (UseBadFiles()) {
        ToBadFilesIfWanted();
        ctx_.Show(ctx_.quiet ? "Move to Bad Files Area" : "Moved to Bad Files Area");
      }
      return Outcome::kNext;
    }
    const int32_t kb = KBytesAtLeastOne(size);
    node.SetFilesReceived(ClampI32(int64_t{node.FilesReceived()} + 1));
    node.SetKBytesReceived(ClampI32(int64_t{node.KBytesReceived()} + kb));
    Status s = nodes_.Rewrite(index, node);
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
  fresh.SetNodePassword(t_.tic.Password());
  fresh.SetNodeSysop(NodeRecord::kNewSysop);
  Status s = nodes_.Append(fresh);
  if (!s.ok()) {
    ctx_.Report("Error     : Cannot add " + address + " to NODES.DAT : " + s.ToString(), '!');
    return Outcome::kDone;
  }
  node = fresh;
  t_.have_node = true;
  ctx_.Report("We have a new player : " + fresh.NodeAddress(), '!');
  return Outcome::kDone;
}

Outcome InboundScan::CreateUnknownEcho(uint64_t size) {
  CreatedEcho created;
  AreaRecord new_area;
  EchoRecord new_echo;
  TicRecord& tic = t_.tic;
  if (!CreateEcho(ctx_, tic, t_.have_node ? &t_.node : nullptr, echoes_, areas_, &new_echo,
                  &new_area, &created)) {
    ctx_.Report("Error     : Failed to Create Area for " + tic.FileName() + " : " +
                    tic.AreaTag(),
                '!');
    return Outcome::kNext;
  }
  ctx_.Show("New Area  : " + tic.AreaTag() + " from " + tic.FromAddr());
  t_.echo_not_found = false;
  t_.echo = new_echo;
  t_.echo_index = created.echo_index;
  if (created.area_made) {
    t_.area = new_area;
    t_.area_found = true;
  } else if (!t_.echo.EchoArea().empty()) {
    LoadArea(t_.echo.EchoArea());
  } else {
    t_.echo.SetEchoFlags(t_.echo.EchoFlags() | EchoRecord::kPassThrough);
  }
  // The first file of the new echo counts in it.
  CountEchoIn(size);
  t_.his.SetHisEchoTag(t_.echo.EchoTag());
  // The new area gets the same drive checks and destination as any other,
  // before the import.
  if (t_.area_found) {
    if (!CheckAreaDrive()) return Outcome::kNext;
    tic.SetDestPath(DosPaths::Join(t_.area.AreaDir(), tic.FileName()));
  }
  return Outcome::kDone;
}

bool InboundScan::ForwardCopy() {
  const TicRecord& tic = t_.tic;
  if (!t_.echo.HasFlag(EchoRecord::kForward) || !HasDownlink(t_.echo, tic)) return true;
  const std::string dest = DosPaths::Join(sys_.PassThruDir(), tic.FileName());
  switch (PutForwardCopy(ctx_, tic.SourcePath(), tic.FileName())) {
    case ForwardCopyResult::kMade:
      t_.copied = true;
      return true;
    case ForwardCopyResult::kSameWaiting:
      return true;
    case ForwardCopyResult::kOtherWaiting:
      // This TIC waits until the other file has gone.
      ctx_.Report("Error     : " + dest + " still waiting to be sent, " + tic.FileName() +
                      " held",
                  '!');
      return false;
    case ForwardCopyResult::kFailed:
      break;
  }
  ctx_.Report("Error     : Copying " + tic.SourcePath() + " to Passthru", '!');
  return false;
}

bool InboundScan::Import() {
  TicRecord& tic = t_.tic;
  if (t_.echo.IsPassThrough()) return true;

  const std::string trash = sys_.TrashCanFile();
  if (!trash.empty()) {
    std::optional<std::string> host = Host(trash);
    if (host && ctx_.env->IsRegularFile(*host) &&
        FileInTrashCan(ctx_.env, *host, tic.FileName())) {
      ctx_.Report("Trash     : " + tic.SourcePath() + " found in TrashCan File, No Import!",
                  '*');
      Hold();
      return false;
    }
  }

  if (!t_.area_found) {
    // The echo names an area that FAREAS.DAT does not hold.
    Hold();
    return false;
  }

  ImportRequest request;
  request.area = &t_.area;
  request.echo = &t_.echo;
  request.tic_path = tic.TicPath();
  request.file_name = tic.FileName();
  request.final_name = tic.FinalName();
  request.from_addr = tic.FromAddr();
  request.crc_text = tic.CrcText();
  request.source_path = tic.SourcePath();
  request.replaces_name = tic.ReplacesName();
  request.index = &IndexOf(t_.area.FileBaseName());
  request.desc = &desc_;
  request.diz = &diz_;
  request.protected_dirs = &protected_dirs_;
  request.resumed = t_.resumed;
  request.defer_index_save = true;
  ImportOutcome done = ImportFile(ctx_, request);
  t_.his.SetHisFlags(t_.his.HisFlags() | done.his_flags);
  t_.suffix_appended = done.suffix_appended;
  if (!done.dest_path.empty()) tic.SetDestPath(done.dest_path);
  tic.SetFinalName(done.final_name);
  tic.SetSourcePath(done.source_path);
  if (!t_.area.HasFlag(AreaRecord::kFileDate)) t_.file_date = ctx_.Now();
  if (!Imported(done.result)) {
    Hold();
    // A duplicate's TIC follows its file.
    if (done.result == ImportResult::kDuplicateMoved) {
      MoveToBadFiles(ctx_, tic.TicPath());
    } else if (done.result == ImportResult::kDuplicateDeleted) {
      DeleteDos(tic.TicPath());
    }
    return false;
  }
  if (t_.echo.HasFlag(EchoRecord::kMagic) && !tic.MagicName().empty()) {
    UpdateMagicList(ctx_, tic.MagicName(), tic.DestPath());
  }
  return true;
}

// A file that was not imported is neither exported nor announced, and its
// forward copy goes.
void InboundScan::Hold() {
  if (t_.copied) {
    DeleteDos(DosPaths::Join(sys_.PassThruDir(), t_.tic.FileName()));
    t_.copied = false;
  }
  ctx_.Report("Held      : " + t_.tic.FileName() + " not imported, not forwarded", '!');
}

bool InboundScan::SendToDownlinks() {
  if (!t_.echo.HasFlag(EchoRecord::kForward)) return true;
  ExportJob job;
  job.tic = &t_.tic;
  job.echo = &t_.echo;
  job.desc = &desc_;
  job.history = &t_.his;
  job.outbound = ctx_.outbound;
  job.from_tic = true;
  job.suffix_appended = t_.suffix_appended;
  job.resumed = t_.resumed;
  job.already_sent = &t_.progress.sent;
  std::vector<std::string> sent;
  job.sent = &sent;
  const bool ok = Export(ctx_, job);
  t_.progress.sent.insert(sent.begin(), sent.end());
  if (!ok) ctx_.Log("Strike!   : Failed to Export " + t_.tic.FileName(), '!');
  return ok;
}

void InboundScan::AnnounceFile() {
  const EchoRecord& echo = t_.echo;
  if (!echo.HasFlag(EchoRecord::kAnnounce) || (ctx_.switches & kSwAnn) == 0) return;
  AnnounceJob job;
  job.area_tag = t_.tic.AreaTag();
  job.file_name = t_.tic.FileName();
  job.from_addr = t_.tic.FromAddr();
  job.source_path = t_.tic.SourcePath();
  job.template_path = echo.AnnounceParam();
  job.to = "ALL";
  job.area = echo.AnnounceArea();
  job.echo = &echo;
  job.desc = echo.HasFlag(EchoRecord::kFileIdDiz) && diz_.LineCount() > 0 ? &diz_ : &desc_;
  job.file_date = t_.file_date;
  if (Announce(ctx_, job) != 0) {
    t_.his.SetHisFlags(t_.his.HisFlags() | HistoryRecord::kAnnounced);
  } else {
    ctx_.Report("Error     : Announcement to " + echo.AnnounceArea(), '!');
  }
}

// The file goes before its TIC: a run that stops between the two leaves
// the TIC, which the next run removes, never a file nothing names. (The
// log names them in the usual order, TIC first.)
//
// A TIC processed in this run waits for the end of its batch (EndBatch):
// the log names the removal in its place.
void InboundScan::Remove(bool now) {
  const TicRecord& tic = t_.tic;
  const bool file = t_.echo.HasFlag(EchoRecord::kDeleteFile) && FileExists(tic.SourcePath());
  const bool tic_file = t_.echo.HasFlag(EchoRecord::kDeleteTic) && FileExists(tic.TicPath());
  if (now) {
    if (file) DeleteDos(tic.SourcePath());
    if (tic_file) DeleteDos(tic.TicPath());
  } else {
    Delivered& d = batch_.emplace_back();
    d.progress = t_.progress;
    if (file) d.source_path = tic.SourcePath();
    if (tic_file) d.tic_path = tic.TicPath();
    // The file systems the TIC's copies and entries went to.
    std::vector<std::string> dirs = {sys_.PassThruDir(), sys_.FileBaseDir()};
    if (t_.area_found) dirs.push_back(t_.area.AreaDir());
    for (const std::string& dos : dirs) {
      std::optional<std::string> host = Host(dos);
      if (host && std::find(batch_dirs_.begin(), batch_dirs_.end(), *host) == batch_dirs_.end()) {
        batch_dirs_.push_back(*host);
      }
    }
  }
  if (tic_file) ctx_.Log("Removing  : " + tic.TicPath(), '-');
  if (file) ctx_.Log("Removing  : " + tic.SourcePath(), '-');
}

void InboundScan::EndBatch() {
  bool unsaved = false;
  for (const KeptIndex& k : indexes_) unsaved = unsaved || (k.kvi && k.kvi->unsaved());
  if (batch_.empty() && !unsaved && (ctx_.dupes == nullptr || ctx_.dupes->pending() == 0)) {
    return;
  }
  // The indexes first, then the duplicate records of their files: a file
  // is never recorded as its own duplicate without its entry.
  bool ok = true;
  for (const KeptIndex& k : indexes_) {
    if (!k.kvi || !k.kvi->unsaved()) continue;
    Status s = k.kvi->Save(k.name, /*sync=*/false);
    if (!s.ok()) {
      ctx_.Log("Error     : Writing the index of " + k.name + " : " + s.ToString(), '!');
      ok = false;
    }
  }
  if (ok && ctx_.dupes != nullptr) {
    Status s = ctx_.dupes->WritePending();
    if (!s.ok()) {
      ctx_.Log("Error     : Writing KVDUPE.DAT : " + s.ToString(), '!');
      ok = false;
    }
  }
  // One sync of each file system written to (the program directory holds
  // the duplicate database, the history and the queue).
  std::vector<std::string> dirs = batch_dirs_;
  dirs.push_back(ctx_.ProgramFile("."));
  std::vector<uint64_t> synced;
  for (const std::string& dir : dirs) {
    if (!ok) break;
    FileInfo info;
    const bool known = ctx_.env->Stat(dir, &info).ok();
    if (known && std::find(synced.begin(), synced.end(), info.dev) != synced.end()) continue;
    Status s = ctx_.env->SyncFileSystem(dir);
    if (!s.ok()) {
      ctx_.Log("Error     : Syncing " + dir + " : " + s.ToString(), '!');
      ok = false;
    }
    // A directory that could not be looked at stands for no file system.
    if (known) synced.push_back(info.dev);
  }
  std::vector<Delivered> batch = std::move(batch_);
  batch_.clear();
  batch_dirs_.clear();
  if (!ok) {
    // Nothing leaves the inbound: the next run takes these TICs up again.
    for (const Delivered& d : batch) {
      ctx_.Log("Kept      : " + (d.tic_path.empty() ? d.progress.tic_name : d.tic_path) +
                   " until its entries are written",
               '!');
    }
    return;
  }
  // From here on nothing goes out again if the run stops.
  std::vector<TicProgress> delivered;
  for (const Delivered& d : batch) delivered.push_back(d.progress);
  JournalWritten(journal_.UpdateAll(delivered));
  // The file goes before its TIC: a run that stops between the two leaves
  // the TIC, which the next run removes, never a file nothing names.
  std::vector<std::string> ended;
  for (const Delivered& d : batch) {
    if (!d.source_path.empty()) DeleteDos(d.source_path);
    if (!d.tic_path.empty()) DeleteDos(d.tic_path);
    ended.push_back(d.progress.tic_name);
  }
  JournalWritten(journal_.EndAll(ended));
}

void InboundScan::ShowTic() {
  if (window_ == nullptr) return;
  const TicRecord& tic = t_.tic;
  EchoWindowTic shown;
  shown.area_tag = tic.AreaTag();
  shown.tic_path = tic.TicPath();
  shown.file_name = tic.FileName();
  shown.from = tic.FromAddr();
  shown.desc1 = desc_.LineCount() > 0 ? desc_.Line(0) : std::string();
  shown.desc2 = desc_.LineCount() > 1 ? desc_.Line(1) : std::string();
  shown.source = tic.SourcePath();
  if (t_.echo.IsPassThrough()) {
    shown.dest = "PassThru Area";
    shown.listing = "No BBS FileBase Attached to this Area";
    shown.listing_limit = 80;
  } else if (t_.area_found) {
    shown.dest = tic.DestPath();
    shown.listing = t_.area.ListingPath();
  }
  shown.size = t_.size;
  window_->Show(shown);
}

}  // namespace

int ProcessInboundTics(RunContext& ctx, EchoWindow* window) {
  // The outbound TICs of the whole scan get their names from one listing
  // of PassThruDir.
  UniqueNameScope names(ctx.unique_names);
  InboundScan scan(ctx, window);
  return scan.Run();
}

void FileEcho(RunContext& ctx) {
  // Every outbound file gets an attach message: one listing of the
  // netmail directory numbers them all.
  MsgNumberScope numbers(ctx.msg_numbers);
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
    // The run's own list too (empty at the start of a file echo).
    for (const TType& t : ctx.outbound->entries()) {
      waiting.push_back(t.file_name);
      waiting.push_back(t.tic_name);
    }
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

  std::unique_ptr<EchoWindow> window;
  if (!ctx.quiet && ctx.console != nullptr) {
    window = std::make_unique<EchoWindow>(*ctx.console);
    ctx.Show("Beginning File Echo Operations, One moment...");
  }

  if (ctx.outbound != nullptr) {
    ProcessInboundTics(ctx, window.get());
    ctx.outbound->Pack();
  } else {
    ctx.Log("Fatal!    : Cannot Run TICS Operation, Tic Failure!", '#');
  }

  ctx.Log("END       : FILE ECHO", '-');
  if (window) {
    ctx.Show("End File Echo Operations");
    window.reset();
  } else {
    ctx.Show("End of File Echo Operations");
  }
}

}  // namespace kv
