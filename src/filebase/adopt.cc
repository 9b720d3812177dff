/*
 * Runs orphan adoption. Run reads the area records; AdoptArea lists each chosen area's directory
 * and looks every name up in that area's index; AdoptFile hands each unindexed, old-enough file to
 * ImportFile with the index save deferred; SaveAdopted writes the index every kBatchFiles
 * adoptions and once at the end of each area. The KVI index and the two KvTxt buffers are built
 * once and reused for every area and file. Pending duplicate records in ctx_.dupes are written
 * only after the index save succeeds, and are dropped when it fails.
 */
#include "filebase/adopt.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/clean_directory.h"
#include "filebase/bad_files.h"
#include "filebase/dupebase.h"
#include "filebase/filebase_paths.h"
#include "filebase/history.h"
#include "filebase/import.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/record_file.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"

namespace kv {
namespace {

constexpr std::string_view kListingName = "FILES.BBS";

class Adoption {
 public:
  Adoption(RunContext& ctx, const AdoptHatch& hatch)
      : ctx_(ctx),
        hatch_(hatch),
        index_(ctx.paths, ctx.sys.FileBaseDir()),
        desc_(ctx.paths, ctx.sys.FileBaseDir()),
        diz_(ctx.paths, ctx.sys.FileBaseDir()) {}

  AdoptionSummary Run();

 private:
  // Whether adoption works on the area at all.
  static bool Chosen(const AreaRecord& area);
  void AdoptArea(AreaRecord area);
  void AdoptFile(AreaRecord& area, const DosEntry& entry);
  // Writes the entries adopted since the last write: the index once (not
  // once per file), then the duplicate records of the files.
  void SaveAdopted(const std::string& stem);
  // Adopted files whose entries are written together.
  static constexpr int kBatchFiles = 100;
  // A file whose last change is this close to now may still be written.
  bool Young(int64_t mtime) const {
    // The window reaches both ways: with now at 1000, an mtime from 941 through 1059 is young,
    // while 940 or a date more than a minute in the future is not.
    const int64_t now = ctx_.Now();
    return mtime > now - kAdoptMinAgeSeconds && mtime < now + kAdoptMinAgeSeconds;
  }

  RunContext& ctx_;
  const AdoptHatch& hatch_;
  KVI index_;
  KvTxt desc_;
  KvTxt diz_;
  ProtectedDirs protected_dirs_;
  AdoptionSummary summary_;
};

AdoptionSummary Adoption::Run() {
  ctx_.Log("START     : ORPHANS", '-');
  if (ctx_.quiet) {
    ctx_.Show("Beginning Adoptions...");
  } else {
    ctx_.StatusWindow(8);
    ctx_.StatusWindow(3, "Orphan Check");
    ctx_.StatusWindow(7, "Scanning Indexes");
    ctx_.Show("Begin Adoptions");
  }

  std::vector<AreaRecord> areas;
  // When the area file cannot be read, the empty summary is returned at once: the finish hook is
  // not called and no END line is logged.
  Status s = ReadRecordFile(ctx_.env, ctx_.ProgramFile(AreaRecord::kFileName), &areas);
  if (!s.ok()) {
    constexpr std::string_view kSharing = "ERROR    : Sharing Violation - FAREAS.DAT";
    ctx_.Log(kSharing, '!');
    if (ctx_.quiet) {
      ctx_.Show("ERROR   : Sharing Violation - FAREAS.DAT");
    } else {
      ctx_.Show(kSharing);
      ctx_.StatusWindow(7, "Sharing Violation!");
    }
    return summary_;
  }
  for (const AreaRecord& area : areas) {
    if (Chosen(area)) AdoptArea(area);
  }

  if (hatch_.finish) hatch_.finish();
  ctx_.Log("END       : ORPHANS", '-');
  if (!ctx_.quiet) {
    ctx_.StatusWindow(8);
    ctx_.Show("Finished Adoption Checking");
  }
  return summary_;
}

bool Adoption::Chosen(const AreaRecord& area) {
  // A name that contains BAD_FILES anywhere is excluded, and so is an area without a name or a
  // directory.
  const std::string name = area.AreaName();
  return name.find(AreaRecord::kBadFilesName) == std::string::npos &&
         area.HasFlag2(AreaRecord::kAdopt) && !name.empty() && !area.AreaDir().empty();
}

// The area is taken by value, so the trimmed directory and the read-only bit set below stay in
// this copy and never reach the area file.
void Adoption::AdoptArea(AreaRecord area) {
  std::string dir = area.AreaDir();
  if (dir.size() > 1 && dir.back() == '\\') {
    dir.pop_back();
    area.SetAreaDir(dir);
  }
  std::optional<std::string> host = ctx_.Host(dir);
  // An unmapped or missing directory is skipped without being counted in summary_.areas.
  if (!host || !ctx_.env->IsDirectory(*host)) return;
  ++summary_.areas;
  ctx_.StatusWindow(4, area.FileBaseName());
  ctx_.StatusWindow(9, area.AreaName());

  std::vector<DosEntry> files;
  std::vector<std::string> invalid;
  FindFiles(*ctx_.paths, DosPaths::Join(dir, "*.*"), SearchKind::kFiles, &files, &invalid);
  for (const std::string& name : invalid) {
    ctx_.Log("Skipped   : " + LogSafe(name) + " in " + dir + " is not a valid DOS file name", '!');
  }
  // FILES.BBS is matched as a DOS name, so any spelling of it is removed from the candidates.
  std::erase_if(files, [](const DosEntry& e) { return SameDosName(e.name, kListingName); });
  // Nothing that could be an orphan: the index is not read.
  if (files.empty()) return;

  const std::string stem = area.FileBaseName();
  // An empty file-base name becomes an Invalid status, which is reported below as Invalid FileBase
  // Name.
  Status s = stem.empty() ? Status::Invalid("no file-base name")
                          : index_.Refresh(stem, area.SortKey(), area.SortOrder());
  // NotFound does not stop the area; any other failure is reported and the whole area is skipped.
  if (!s.ok() && !s.IsNotFound()) {
    ctx_.Report(stem.empty() ? std::string("Invalid FileBase Name!")
                             : "Error     : FileBase Problem - " + stem + " : " + s.ToString(),
                '!');
    return;
  }

  // A CD-ROM area is catalogued and never changed; the flag lives in this
  // copy of the record only.
  const bool cdrom = ctx_.drives != nullptr && ctx_.drives->IsCdrom(dir);
  // The read-only bit is set on a CD-ROM drive and cleared on any other drive, whatever the area
  // file held.
  const uint8_t flags = area.AreaFlags();
  area.SetAreaFlags(
      static_cast<uint8_t>(cdrom ? flags | AreaRecord::kReadOnly : flags & ~AreaRecord::kReadOnly));

  int unsaved = 0;
  for (const DosEntry& entry : files) {
    if (index_.CountName(entry.name) > 0) continue;
    if (Young(entry.mtime)) {
      ctx_.Show("Too New   : " + entry.name + ", left for a later run");
      continue;
    }
    AdoptFile(area, entry);
    // With 250 orphans the index is saved after the 100th and 200th files, and the last 50 are
    // saved at the end of the loop.
    if (++unsaved >= kBatchFiles) {
      SaveAdopted(stem);
      unsaved = 0;
    }
  }
  // This does nothing when no entry is waiting, so an area with no orphans writes nothing.
  SaveAdopted(stem);
}

void Adoption::SaveAdopted(const std::string& stem) {
  // When nothing is waiting to be saved, pending duplicate records are left untouched as well.
  if (!index_.unsaved()) return;
  // A file whose entry could not be written stays an orphan for the next
  // run: its duplicate record waits with it.
  Status s = index_.Save(stem);
  if (!s.ok()) {
    ctx_.Log("Error     : Writing the index of " + stem + " : " + s.ToString(), '!');
    if (ctx_.dupes != nullptr) ctx_.dupes->DropPending();
    return;
  }
  if (ctx_.dupes != nullptr) {
    s = ctx_.dupes->WritePending();
    if (!s.ok()) ctx_.Log("Error     : Writing KVDUPE.DAT : " + s.ToString(), '!');
  }
}

void Adoption::AdoptFile(AreaRecord& area, const DosEntry& entry) {
  const std::string& name = entry.name;
  if (ctx_.quiet) {
    ctx_.Show("Found Orphan: " + name);
  } else {
    ctx_.StatusWindow(5, name);
    ctx_.StatusWindow(6, std::to_string(entry.size));
    ctx_.Show(name);
  }

  HistoryRecord his;
  his.SetHisFileName(name);
  his.SetHisProcessed(Clamp32(ctx_.Now()));
  // Whole kilobytes, rounded down and held to INT32_MAX: 1500 bytes records 1.
  his.SetHisKBytes(static_cast<int32_t>(std::min<uint64_t>(entry.size / 1024, INT32_MAX)));
  his.SetHisKind(HistoryRecord::kKindAdopted);

  // The buffers still hold the previous file's text. desc_ gets the default line, and diz_ is left
  // empty for the import to fill.
  desc_.Clear();
  desc_.AddLine(kAdoptedDescription);
  diz_.Clear();
  ImportRequest request;
  request.area = &area;
  request.file_name = name;
  request.final_name = name;
  request.source_path = DosPaths::Join(area.AreaDir(), name);
  request.index = &index_;
  request.desc = &desc_;
  request.diz = &diz_;
  request.protected_dirs = &protected_dirs_;
  request.without_tic = true;
  request.in_place = true;
  request.defer_index_save = true;
  // The flags make the import catalogue the file where it lies, with no TIC, and leave the index
  // save to SaveAdopted.
  const ImportOutcome done = ImportFile(ctx_, request);
  // Gone since the directory was read: nothing happened to it.
  if (done.result == ImportResult::kMissing) return;
  // Flags from the import are kept even when the file was not catalogued, since the history record
  // is still written.
  his.SetHisFlags(static_cast<uint16_t>(his.HisFlags() | done.his_flags));

  if (Imported(done.result)) {
    ++summary_.adopted;
    FileInfo info;
    std::optional<std::string> host = ctx_.Host(done.dest_path);
    // The date comes from the catalogued path, which may differ from the orphan's own after the
    // import; when the stat fails, no date is set.
    if (host && ctx_.env->Stat(*host, &info).ok()) his.SetHisFileDate(FileBaseDateOf(info.mtime));
    if (hatch_.send && !area.AdoptEchoTag().empty()) {
      AdoptedFile file;
      file.area = &area;
      file.name = done.final_name;
      file.path = done.dest_path;
      file.crc = done.crc;
      file.size = done.size;
      // The file's own FILE_ID.DIZ is sent when it yielded lines; otherwise the default
      // description goes.
      file.desc = diz_.LineCount() > 0 ? &diz_ : &desc_;
      hatch_.send(file, &his);
    }
  }
  // A history record is appended for every orphan that was still present, whether or not it was
  // catalogued; a failed write is only logged.
  Status h = AppendHistory(ctx_, his);
  if (!h.ok()) {
    ctx_.Log("Error     : Writing " + std::string(kHistoryFileName) + " : " + h.ToString(), '!');
  }
}

}  // namespace

AdoptionSummary AdoptOrphans(RunContext& ctx, const AdoptHatch& hatch) {
  Adoption adoption(ctx, hatch);
  return adoption.Run();
}

}  // namespace kv
