/*
 * Three maintenance passes over the file areas read from the area record file. CheckDeletions
 * flags index entries whose file is gone from the area directory. AgeDelete deletes files, and
 * flags their entries, once they reach a set number of days old. MoveFiles relocates aged entries
 * and their files to another area. Each pass loads an area's index into one shared KVI, walks its
 * entries, sets the deleted flag instead of removing records, saves only when something changed,
 * and clears the index before the next area. DirNames lists a directory once so each per-entry
 * existence check is a lookup, and DayOf plus Due decide age against today.
 */
#include "filebase/maintenance.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "filebase/bad_files.h"
#include "filebase/filebase.h"
#include "filebase/filebase_paths.h"
#include "filebase/filebase_records.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/record_file.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/file_copy.h"
#include "support/log.h"

namespace kv {
namespace {

// The names in an area directory, listed once per area so that a check of
// every entry costs no directory search each (and no search again after
// each deletion). Names are found without regard to case: as spelled when
// there, else the first equal one in byte order.
class DirNames {
 public:
  // Rebuilds all three containers from scratch, so one DirNames can be reloaded for each area; on
  // a listing error it returns that status with the containers left empty.
  Status Load(Env* env, const std::string& host_dir) {
    names_.clear();
    slots_.clear();
    other_.clear();
    std::vector<std::string> listed;
    Status s = env->ListNamesUnordered(host_dir, &listed);
    if (!s.ok()) return s;
    names_.reserve(listed.size());
    for (std::string& n : listed) {
      // A name already in upper case goes into the hashed table; any other spelling is kept under
      // its upper-case form, so "Read.Me" and "read.me" share the key "READ.ME".
      std::string key = UpperAscii(n);
      if (key == n) {
        names_.push_back(std::move(n));
      } else {
        other_[key].push_back(std::move(n));
      }
    }
    // Open addressing, at most half full; each slot keeps the name's hash
    // so a probe touches the name itself only when the hashes agree.
    size_t size = 16;
    while (size < names_.size() * 2) size *= 2;
    // The size stays a power of two so that h & (size - 1) picks a slot; for 20 names it grows 16,
    // 32, 64, keeping the table at most half full.
    slots_.assign(size, Slot{});
    for (size_t i = 0; i < names_.size(); ++i) {
      const uint64_t h = Hash(names_[i]);
      size_t at = h & (size - 1);
      while (slots_[at].index != 0) at = (at + 1) & (size - 1);
      // Linear probing: a taken slot sends the name on to the next one, wrapping at the end;
      // indexes are stored plus one so that index 0 marks a free slot.
      slots_[at] = Slot{h, static_cast<uint32_t>(i + 1)};
    }
    return Status::OK();
  }
  // Returns the spelling under which name exists in the directory, or nothing when no spelling
  // equal to it without regard to case is present.
  std::optional<std::string> Find(std::string_view name) const {
    std::string key = UpperAscii(name);
    const bool upper = Lookup(key) != nullptr;
    auto it = other_.find(key);
    if (it == other_.end()) {
      if (upper) return key;
      return std::nullopt;
    }
    const std::vector<std::string>& v = it->second;
    // An exact spelling that exists wins, whether it sits among the other spellings or is the
    // upper-case one itself.
    if (std::find(v.begin(), v.end(), name) != v.end() || (upper && key == name)) {
      return std::string(name);
    }
    // Upper case sorts before any spelling with a lower-case letter.
    if (upper) return key;
    // Every other spelling may have been erased, leaving an empty list under the key.
    if (v.empty()) return std::nullopt;
    // Otherwise the byte-order least: for "readme.TXT" and "Readme.txt" it is "Readme.txt", since
    // 'R' sorts before 'r'.
    return *std::min_element(v.begin(), v.end());
  }
  // Forgets one actual spelling after its file is deleted or moved, so a later Find of that name
  // no longer reports it.
  void Erase(const std::string& actual) {
    std::string key = UpperAscii(actual);
    if (key == actual) {
      // The name stays in its slot, marked gone.
      if (const Slot* slot = Lookup(key)) names_[slot->index - 1].clear();
      return;
    }
    auto it = other_.find(key);
    if (it == other_.end()) return;
    std::vector<std::string>& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), actual), v.end());
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index = 0;  // into names_, plus 1; 0: empty
  };
  static uint64_t Hash(std::string_view s) { return std::hash<std::string_view>()(s); }
  // Finds the slot of an upper-case name still present; an empty key or an unloaded table gives
  // null.
  const Slot* Lookup(std::string_view key) const {
    if (slots_.empty() || key.empty()) return nullptr;
    const uint64_t h = Hash(key);
    const size_t mask = slots_.size() - 1;
    for (size_t at = h & mask; slots_[at].index != 0; at = (at + 1) & mask) {
      // The stored hash is compared first, so the string comparison runs only on a likely match.
      if (slots_[at].hash == h && names_[slots_[at].index - 1] == key) return &slots_[at];
    }
    return nullptr;
  }

  // Names spelled in upper case (nearly all) and their table; the others
  // by their upper-case form.
  std::vector<std::string> names_;
  std::vector<Slot> slots_;
  std::unordered_map<std::string, std::vector<std::string>> other_;
};

// Day numbers of entry dates; neighbouring entries often share a date.
class DayOf {
 public:
  explicit DayOf(int64_t now) : now_(now) {}
  // Maps an entry date to the day number of its effective date, recomputing only when the
  // effective time differs from the previous call's; last_time_ starts at INT64_MIN so the first
  // call computes.
  int32_t operator()(int64_t date) {
    int64_t t = EffectiveEntryDate(date, now_);
    if (t != last_time_) {
      last_time_ = t;
      last_day_ = JDate(t).day_number();
    }
    return last_day_;
  }

 private:
  int64_t now_;
  int64_t last_time_ = INT64_MIN;
  int32_t last_day_ = 0;
};

// True when day is limit_days or more before today: with today 1000 and a limit of 30, day 970 is
// due and 971 is not. The subtraction runs in 64 bits so a large limit cannot overflow.
bool Due(int32_t day, int32_t today, int64_t limit_days) {
  return static_cast<int64_t>(day) <= static_cast<int64_t>(today) - limit_days;
}

// FAREAS.DAT, read once; false when it cannot be read.
bool ReadAreas(RunContext& ctx, std::vector<AreaRecord>* areas) {
  // Any read failure gives false, and each caller then skips its whole pass.
  return ReadRecordFile(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), areas).ok();
}

// Host path of an area directory that exists.
std::optional<std::string> AreaDirHost(RunContext& ctx, const std::string& dos) {
  // An empty directory field, one with no host path, or one that is not a directory gives nothing.
  if (dos.empty()) return std::nullopt;
  std::optional<std::string> host = ctx.Host(dos);
  if (!host || !ctx.env->IsDirectory(*host)) return std::nullopt;
  return host;
}

// Loads the area's index. False when the area has none (silently) or it
// cannot be read (reported): the area is skipped and its index never
// saved.
bool LoadIndex(RunContext& ctx, KVI& index, const AreaRecord& area) {
  const std::string stem = area.FileBaseName();
  // An area without a file base name has no index to load.
  if (stem.empty()) return false;
  Status s = index.Load(stem, area.SortKey(), area.SortOrder());
  if (s.ok()) return true;
  // A missing index is not reported; only other load failures are.
  if (!s.IsNotFound()) {
    ctx.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
  }
  return false;
}

// A name from the index that may be joined to a directory: a plain 8.3 name.
bool PlainName(RunContext& ctx, const std::string& name, const std::string& area_name) {
  // Names that are not valid 8.3 are reported and their entries left untouched, so no path is ever
  // built from them.
  if (IsValid83Name(name)) return true;
  ctx.Report(
      "Skipped   : " + LogSafe(name) + " in Area " + area_name + " is not a valid DOS file name",
      '!');
  return false;
}

bool SaveIndex(RunContext& ctx, const KVI& index, const std::string& stem) {
  Status s = index.Save(stem);
  if (s.ok()) return true;
  ctx.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
  return false;
}

// A failed append is only logged; the caller's work stands.
void AppendChange(RunContext& ctx, const std::string& area_name) {
  Status s = AppendChangeList(ctx.env, ctx.ProgramFile(kChangeListName), area_name);
  if (!s.ok()) {
    ctx.Log("Error     : Cannot write " + std::string(kChangeListName) + " : " + s.ToString(), '!');
  }
}

// Entries already flagged requested or deleted are passed over by every pass.
bool Skippable(const KviEntry& e) {
  return (e.Flags() & (IndexRecord::kRequested | IndexRecord::kDeleted)) != 0;
}

// An area whose files stay where they are: marked inactive, or on a CD-ROM
// drive.
bool Inactive(const RunContext& ctx, const AreaRecord& area) {
  // The read-only flag alone makes an area inactive; otherwise only a non-empty directory that the
  // drive table reports as CD-ROM does, and without a drive table that test is skipped.
  if (area.HasFlag(AreaRecord::kReadOnly)) return true;
  const std::string dir = area.AreaDir();
  return ctx.drives != nullptr && !dir.empty() && ctx.drives->IsCdrom(dir);
}

// ---------------------------------------------------------------- DEL

void CheckArea(RunContext& ctx, KVI& index, const AreaRecord& area) {
  const std::string name = area.AreaName();
  // Areas whose name contains the bad-files name, and areas without the check-missing flag, are
  // not checked.
  if (name.find(AreaRecord::kBadFilesName) != std::string::npos) return;
  if (!area.HasFlag(AreaRecord::kCheckMissing)) return;
  std::optional<std::string> dir = AreaDirHost(ctx, area.AreaDir());
  // A missing directory or index skips the area before anything is listed.
  if (!dir || !LoadIndex(ctx, index, area)) return;
  // Without the directory's names every entry would look missing.
  DirNames names;
  Status s = names.Load(ctx.env, *dir);
  if (!s.ok()) {
    ctx.Report("Error     : Cannot read " + area.AreaDir() + " : " + s.ToString(), '!');
    return;
  }
  if (!ctx.quiet) {
    ctx.StatusWindow(4, area.FileBaseName());
    ctx.StatusWindow(9, name);
  }
  int flagged = 0;
  index.Rewind();
  while (index.HasNext()) {
    KviEntry* e = index.Next();
    if (Skippable(*e)) continue;
    const std::string file = e->FileName();
    if (!PlainName(ctx, file, name)) continue;
    // An entry whose file exists under any case spelling stays.
    if (names.Find(file)) continue;
    if (ctx.quiet) {
      ctx.Show("Deleting Filebase Entry");
    } else {
      ctx.StatusWindow(7, "Deleting Filebase Entry");
      ctx.StatusWindow(5, file);
    }
    const std::string line = "Deleted   : " + file + " From Area " + name;
    if (ctx.quiet) {
      ctx.Report(line, '+');
    } else {
      ctx.Log(line, '+');
    }
    // The entry is flagged in memory only; the index is written once after the walk.
    index.SetFlags(e, e->Flags() | IndexRecord::kDeleted);
    ++flagged;
  }
  // An index with nothing flagged is not rewritten.
  if (flagged > 0) SaveIndex(ctx, index, area.FileBaseName());
}

// ---------------------------------------------------------------- AGE

void AgeArea(RunContext& ctx, KVI& index, const AreaRecord& area, DayOf& day_of, int32_t today) {
  // An age of zero or less turns age deletion off for the area.
  if (area.AgeDays() <= 0) return;
  if (!LoadIndex(ctx, index, area)) return;
  const std::string name = area.AreaName();
  if (ctx.quiet) {
    ctx.Show(name);
  } else {
    ctx.StatusWindow(9, name);
  }
  const bool inactive = Inactive(ctx, area);
  // A directory that is not there holds no files to delete.
  std::optional<std::string> dir = AreaDirHost(ctx, area.AreaDir());
  DirNames names;
  // Inactive areas and areas whose directory is missing still have their aged entries flagged, but
  // no directory is listed and no file deleted.
  if (dir && !inactive) {
    Status s = names.Load(ctx.env, *dir);
    if (!s.ok()) {
      ctx.Report("Error     : Cannot read " + area.AreaDir() + " : " + s.ToString(), '!');
      return;
    }
  }
  int flagged = 0;
  index.Rewind();
  while (index.HasNext()) {
    KviEntry* e = index.Next();
    // Age is taken from the index entry's date, through the DayOf cache shared by all areas.
    if (Skippable(*e) || !Due(day_of(e->FileDate()), today, area.AgeDays())) continue;
    const std::string file = e->FileName();
    if (!PlainName(ctx, file, name)) continue;
    if (!ctx.quiet) {
      ctx.StatusWindow(5, file);
      ctx.StatusWindow(7, "Deleting");
    }
    if (dir && !inactive) {
      // A file not found under any spelling counts as already gone; its entry is still flagged.
      if (std::optional<std::string> actual = names.Find(file)) {
        Status s = ctx.env->Delete(*dir + "/" + *actual);
        // A delete failure other than not-found leaves the entry unflagged, so a later run tries
        // it again.
        if (!s.ok() && !s.IsNotFound()) {
          ctx.Report("Error     : Cannot delete " + DosPaths::Join(area.AreaDir(), file) + " : " +
                         s.ToString(),
                     '!');
          continue;
        }
        // Erasing the spelling stops a later entry of the same name from deleting it again.
        names.Erase(*actual);
      }
    }
    ctx.Report("Deleted   : " + file + " from Area " + name, '+');
    index.SetFlags(e, e->Flags() | IndexRecord::kDeleted);
    ++flagged;
  }
  // Nothing flagged means no save and no change-list line.
  if (flagged == 0) return;
  SaveIndex(ctx, index, area.FileBaseName());
  // One line per area says the same as one per entry.
  AppendChange(ctx, name);
}

// ---------------------------------------------------------------- MOV

class Mover {
 public:
  // Everything taken from ctx is fixed for the run: one now and today, one DayOf, and an index and
  // description buffer reused across areas.
  explicit Mover(RunContext& ctx)
      : ctx_(ctx),
        base_(ctx.sys.FileBaseDir()),
        now_(ctx.Now()),
        today_(JDate(now_).day_number()),
        day_of_(now_),
        index_(ctx.paths, base_),
        desc_(ctx.paths, base_) {}

  void Run();

 private:
  void MoveArea(const AreaRecord& area);
  // Moves one entry whose header is h; true when it now lies in dest.
  bool MoveEntry(const AreaRecord& area, const KviEntry& e, const HeaderRecord& h,
                 const AreaRecord& dest);
  // Writes the destination's description, header and index record.
  Status Catalogue(const KviEntry& e, const HeaderRecord& h, const std::string& dest_stem);
  // Looks up a destination by exact area name; null when no area has that name.
  const AreaRecord* Destination(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : &areas_[it->second];
  }

  RunContext& ctx_;
  const std::string base_;
  const int64_t now_;
  const int32_t today_;
  DayOf day_of_;
  KVI index_;
  KvTxt desc_;
  std::vector<AreaRecord> areas_;
  std::unordered_map<std::string, size_t> by_name_;  // first record of a name

  // The source area being worked on.
  DirNames names_;
  // source_dir_ and text_ belong to the area being moved: text_ is the source description file
  // open for reading, its size in text_size_, or null when it cannot be opened.
  std::string source_dir_;  // host path
  std::unique_ptr<RandomFile> text_;
  uint64_t text_size_ = 0;
};

void Mover::Run() {
  if (!ReadAreas(ctx_, &areas_)) return;
  // emplace keeps the first index of a repeated area name, so Destination yields the first record
  // with that name.
  for (size_t i = 0; i < areas_.size(); ++i) by_name_.emplace(areas_[i].AreaName(), i);
  for (const AreaRecord& area : areas_) MoveArea(area);
}

void Mover::MoveArea(const AreaRecord& area) {
  const std::string name = area.AreaName();
  const std::string stem = area.FileBaseName();
  const std::string move_to = area.MoveToArea();
  // Skipped: the bad-files area, an area with no file base, no target or the nowhere target, or a
  // move age that is not positive.
  if (name == AreaRecord::kBadFilesName || stem.empty() || move_to.empty() ||
      move_to == AreaRecord::kMoveNowhere || area.MoveAfterDays() <= 0) {
    return;
  }
  std::optional<std::string> dir = AreaDirHost(ctx_, area.AreaDir());
  if (!dir || !LoadIndex(ctx_, index_, area)) return;
  if (ctx_.quiet) {
    ctx_.Show("Processing " + stem + " File Area");
  } else {
    ctx_.StatusWindow(4, stem);
    ctx_.StatusWindow(9, name);
  }
  HeaderReader headers;
  Status s = headers.Open(*ctx_.paths, base_, stem);
  if (!s.ok()) {
    // A header file that cannot be opened is reported only when the index had entries to move.
    if (index_.Count() > 0)
      ctx_.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
    index_.Clear();
    return;
  }
  // The source directory is listed once; names_ then tracks files as they leave it.
  s = names_.Load(ctx_.env, *dir);
  if (!s.ok()) {
    ctx_.Report("Error     : Cannot read " + area.AreaDir() + " : " + s.ToString(), '!');
    index_.Clear();
    return;
  }
  source_dir_ = *dir;
  text_.reset();
  text_size_ = 0;
  std::optional<std::string> text_host =
      ctx_.Host(FileBaseDosPath(base_, FileBaseFile::kText, stem));
  // Descriptions come from the source text file only when it opens and its size can be taken;
  // otherwise moved entries get no description.
  if (text_host && ctx_.env->Open(*text_host, OpenMode::kRead, &text_).ok()) {
    if (!text_->Size(&text_size_).ok()) text_.reset();
  } else {
    text_.reset();
  }

  // With HOME each entry goes back to the area named in its own header instead of to one fixed
  // target.
  const bool home = move_to == AreaRecord::kMoveHome;
  int moved = 0;
  index_.Rewind();
  while (index_.HasNext()) {
    KviEntry* e = index_.Next();
    if (Skippable(*e)) continue;
    HeaderRecord h;
    if (!headers.Read(e->HeaderNumber(), &h).ok()) continue;
    // Move age comes from the header's file date, not the index entry's.
    if (!Due(day_of_(h.FileDate()), today_, area.MoveAfterDays())) continue;
    const std::string dest_name = home ? h.AreaName() : move_to;
    // Never into the area itself (with HOME: the entry is home already).
    if (dest_name.empty() || dest_name == name) continue;
    const std::string file = e->FileName();
    // An index entry whose name disagrees with its header, compared as DOS names, is left in
    // place.
    if (!SameDosName(file, h.FileName())) continue;
    if (!PlainName(ctx_, file, name)) continue;

    const AreaRecord* dest = Destination(dest_name);
    if (dest == nullptr) {
      ctx_.Report("Error     : " + dest_name + " Is Not in our FileBase,Reconfigure", '!');
      continue;
    }
    if (Inactive(ctx_, *dest)) {
      ctx_.Report("Error      : Dest. Area is Setup as CD ROM : " + dest_name, '!');
      continue;
    }
    const std::string dest_dir = dest->AreaDir();
    // A destination drive reported low on room skips only this entry; the check runs only with a
    // drive table.
    if (ctx_.drives != nullptr && !dest_dir.empty() && !ctx_.drives->HasRoom(dest_dir)) {
      ctx_.Log(std::string("Error      : Dest. Area is low on space : ") + dest_dir[0] + ":", '!');
      continue;
    }
    // The destination needs an existing directory and a file base name different from the
    // source's, so new records are not appended to the file base being walked.
    if (!AreaDirHost(ctx_, dest_dir) || dest->FileBaseName().empty() ||
        SameDosName(dest->FileBaseName(), stem)) {
      ctx_.Report("Error     : " + dest_dir + " does not exist, Area - " + dest_name, '!');
      continue;
    }
    if (!MoveEntry(area, *e, h, *dest)) continue;
    // Only a successful move flags the source entry deleted and counts it.
    index_.SetFlags(e, e->Flags() | IndexRecord::kDeleted);
    ++moved;
    if (ctx_.stats != nullptr) ctx_.stats->counters[KVStat::kMoved] += 1;
  }
  text_.reset();
  if (moved > 0) SaveIndex(ctx_, index_, stem);
  index_.Clear();
}

bool Mover::MoveEntry(const AreaRecord& area, const KviEntry& e, const HeaderRecord& h,
                      const AreaRecord& dest) {
  const std::string file = e.FileName();
  const std::string dest_name = dest.AreaName();
  if (!ctx_.quiet) {
    ctx_.StatusWindow(5, file);
    ctx_.StatusWindow(6, std::to_string(static_cast<uint32_t>(h.FileSize())));
    ctx_.StatusWindow(7, "Move to " + dest_name);
  }
  const std::optional<std::string> actual = names_.Find(file);
  // The source path uses the spelling found on disk, the destination the index's name; with no
  // file on disk only the records move.
  const std::string from = DosPaths::Join(area.AreaDir(), actual ? *actual : file);
  const std::string to = DosPaths::Join(dest.AreaDir(), file);
  if (actual) {
    // Without a copier the move counts as not ready and fails like any copy error.
    int rc = ctx_.copier != nullptr ? ctx_.copier->Move(from, to, true) : kCopyNotReady;
    if (rc != kCopyOk) {
      // The copy made before a source that could not be deleted goes, so
      // the file is in one place only. A move never replaces a file, so
      // that copy is this move's own.
      if (rc == kCopyDeleteFailed) {
        if (std::optional<std::string> copy = ctx_.Host(to)) ctx_.env->Delete(*copy);
      }
      ctx_.Report("ERROR     : Copying " + file + " to " + dest.AreaDir(), '!');
      return false;
    }
  }
  Status s = Catalogue(e, h, dest.FileBaseName());
  if (!s.ok()) {
    ctx_.Report("Error     : FileBase Problem - " + dest.FileBaseName() + " : " + s.ToString(),
                '!');
    // The file goes back to where its entry still is.
    if (actual && ctx_.copier->Move(to, from, true) != kCopyOk) {
      ctx_.Report("ERROR     : Copying " + file + " to " + area.AreaDir(), '!');
      // If moving it back fails too, the file lives only in the destination, so its source
      // spelling is forgotten.
      names_.Erase(*actual);
    }
    return false;
  }
  // The file has left the source directory.
  if (actual) names_.Erase(*actual);

  const std::string moved = "Moved     : " + area.AreaName() + " : " + file + " to " + dest_name;
  if (ctx_.quiet) {
    ctx_.Report(moved, '+');
  } else {
    ctx_.Log(moved, '+');
  }
  if (!actual) ctx_.Report("CurveBall : Base Entry Moved only, No File Exists!", '-');
  // Both areas go on the change list, the destination first.
  AppendChange(ctx_, dest_name);
  AppendChange(ctx_, area.AreaName());
  return true;
}

Status Mover::Catalogue(const KviEntry& e, const HeaderRecord& h, const std::string& dest_stem) {
  if (text_) {
    // The description is read at the header's offset and line count in the source text, or emptied
    // when no text file is open.
    desc_.Read(*text_, text_size_, h.DescOffset(), h.DescLines());
  } else {
    desc_.Clear();
  }
  // The destination description file's current length is where the appended text will start.
  const int64_t offset = desc_.TxtLength(dest_stem);
  if (offset < 0) return Status::IOError("cannot examine the description file");
  // Headers hold the offset in 32 bits, so text beyond that could not be referenced.
  if (offset > INT32_MAX) return Status::Invalid("description file too large");
  HeaderRecord moved = h;
  moved.SetDescOffset(static_cast<int32_t>(offset));
  moved.SetDescLines(static_cast<uint16_t>(desc_.LineCount()));
  // The moved entry's date becomes now, so aging and further moves in the destination count from
  // the move.
  moved.SetFileDate(Clamp32(now_));
  // The description is appended before the header that points at it; an entry with no lines
  // appends nothing.
  if (desc_.LineCount() > 0 && !desc_.Append(dest_stem)) {
    return Status::IOError("cannot append to the description file");
  }
  int32_t number = -1;
  // AppendHeader yields the new header's number, which the index record must carry, so the header
  // goes first.
  Status s = AppendHeader(*ctx_.paths, base_, dest_stem, moved, &number);
  if (!s.ok()) return s;
  IndexRecord rec;
  // The index record is the source entry's raw record with only the header number changed.
  rec.raw = e.raw;
  rec.SetHeaderNumber(number);
  return AppendIndexRecord(*ctx_.paths, base_, dest_stem, rec);
}

}  // namespace

// The passes' age test for one date; a fresh DayOf means no cached day carries over.
bool EntryDue(int64_t date, int64_t now, int32_t today, int64_t limit_days) {
  DayOf day_of(now);
  return Due(day_of(date), today, limit_days);
}

void CheckDeletions(RunContext& ctx) {
  ctx.Log("START     : DELETIONS", '-');
  if (ctx.quiet) {
    ctx.Show("Beginning Deletion Checking...");
  } else {
    ctx.StatusWindow(8);
    ctx.StatusWindow(3, "Deletion Check");
    ctx.StatusWindow(7, "Scanning Indexes");
    ctx.Show("Beginning Deletion Checking");
  }
  std::vector<AreaRecord> areas;
  // When the area file cannot be read the pass ends without its END log line.
  if (!ReadAreas(ctx, &areas)) return;
  // One KVI serves every area; Clear after each area keeps one area's entries out of the next.
  KVI index(ctx.paths, ctx.sys.FileBaseDir());
  for (const AreaRecord& area : areas) {
    CheckArea(ctx, index, area);
    index.Clear();
  }
  ctx.Log("END       : DELETIONS", '-');
  ctx.Show("Finished Deletion Checking");
}

void AgeDelete(RunContext& ctx) {
  const int64_t now = ctx.Now();
  const int32_t today = JDate(now).day_number();
  ctx.Log("START     : AGE DELETE", '-');
  if (ctx.quiet) {
    ctx.Show("Beginning File Deletions by Age...");
  } else {
    ctx.StatusWindow(8);
    ctx.StatusWindow(3, "Age Deletions");
    ctx.StatusWindow(7, "Reading In Areas Lists");
    ctx.Show("Beginning File Deletions by Age");
  }
  std::vector<AreaRecord> areas;
  if (!ReadAreas(ctx, &areas)) return;
  KVI index(ctx.paths, ctx.sys.FileBaseDir());
  DayOf day_of(now);
  for (const AreaRecord& area : areas) {
    AgeArea(ctx, index, area, day_of, today);
    index.Clear();
  }
  ctx.Log("END       : AGE DELETE", '-');
  if (ctx.quiet) {
    ctx.Show("End of Age Deletion Processing...");
  } else {
    ctx.StatusWindow(8);
    ctx.Show("End of Age Deletion Processing");
  }
}

void MoveFiles(RunContext& ctx) {
  ctx.Log("START     : FILE MOVEMENT", '-');
  if (!ctx.quiet) {
    ctx.StatusWindow(8);
    ctx.StatusWindow(3, "File Movement");
    ctx.StatusWindow(7, "Scanning for File(s)...");
  }
  // The Mover lives only for this call, so its areas, directory names and open text file go with
  // it.
  Mover(ctx).Run();
  ctx.Log("END       : FILE MOVEMENT", '-');
  if (!ctx.quiet) {
    ctx.Show("Finished File Movement Operations");
    ctx.StatusWindow(8);
  }
}

}  // namespace kv
