#include "filebase/import.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive_ops.h"
#include "archive/clean_directory.h"
#include "archive/kv_archive.h"
#include "filebase/bad_files.h"
#include "filebase/crc.h"
#include "filebase/dupebase.h"
#include "filebase/filebase.h"
#include "filebase/filebase_paths.h"
#include "filebase/history.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "platform/process.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "run/kvstat.h"
#include "run/program_runner.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/screen.h"

namespace kv {
namespace {

constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();
// A description suffix this long or longer is left out.
constexpr size_t kMaxSuffix = 100;

// "C:\IN\" of "C:\IN\NAME.ARJ" (everything up to the last separator).
std::string DirPartOf(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// "NAME" of "NAME.ARJ": the name without its extension.
std::string StemOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The CRC as the TIC's text is compared with it: "%8lX".
std::string CrcText8(uint32_t crc) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%8lX", static_cast<unsigned long>(crc));
  return buf;
}

// Every "%A" becomes the echo tag, every "%S" the sender's address.
std::string ExpandSuffix(std::string_view tmpl, std::string_view tag, std::string_view from) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && (tmpl[i + 1] == 'A' || tmpl[i + 1] == 'S')) {
      out.append(tmpl[i + 1] == 'A' ? tag : from);
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// The add template for one file: the list-file marker ("@" or "!") before
// %A is dropped, so the archiver adds the file %A names rather than the
// files listed in it.
std::string SingleFileTemplate(std::string_view tmpl) {
  std::string t(tmpl);
  size_t a = t.find("%A");
  if (a != std::string::npos && a > 0 && (t[a - 1] == '@' || t[a - 1] == '!')) t.erase(a - 1, 1);
  return t;
}

// A DOS path the file base can store (128 bytes with the terminator).
constexpr size_t kMaxDosPath = 127;

class Importer {
 public:
  Importer(RunContext& ctx, const ImportRequest& request)
      : ctx_(ctx),
        req_(request),
        area_(*request.area),
        table_(*ctx.archivers),
        work_dir_(ctx.sys.WorkDir()),
        embedded_dir_(ctx.sys.EmbeddedDir()) {
    out_.source_path = request.source_path;
    out_.final_name = request.final_name.empty() ? request.file_name : request.final_name;
  }

  ImportOutcome Run() {
    const int desc_lines = req_.desc != nullptr ? req_.desc->LineCount() : 0;
    out_.result = Steps();
    out_.suffix_appended = req_.desc != nullptr && req_.desc->LineCount() > desc_lines;
    return std::move(out_);
  }

 private:
  bool EchoFlag(uint16_t bit) const { return req_.echo != nullptr && req_.echo->HasFlag(bit); }
  // An adopted file in an inactive area is catalogued and left untouched.
  bool Untouchable() const { return req_.in_place && area_.HasFlag(AreaRecord::kReadOnly); }
  void SetHistoryFlag(uint16_t bit) { out_.his_flags |= bit; }
  // Standard output, a line.
  void Print(std::string_view text) {
    std::string line(text);
    line += '\n';
    (ctx_.console ? ctx_.console->out() : StdOut())->Write(line);
  }
  bool Exists(std::string_view dos) {
    std::optional<std::string> host = ctx_.Host(dos);
    return host && ctx_.env->Exists(*host);
  }

  ImportResult Steps();
  ImportResult CheckSource();
  // What a stopped import left in the area directory: copies under
  // temporary names go; a file kept aside goes back to its name when that
  // name is empty, else it goes too.
  void RemoveDebris();
  // The received file lies in the area under its final name (a stopped
  // run imported it): the outcome says so.
  bool AlreadyInArea();
  ImportResult Duplicate();
  void ArchiveSteps();
  void Convert();
  // A conversion that did not happen: a received file waits in the inbound
  // (error), an adopted one is catalogued as it is.
  void ConversionFailed();
  void ArchiveChanges();
  void FileIdDiz();
  void CleanUp();
  ImportResult Catalogue();
  // Copies the file into the area under a temporary name and renames it to
  // DestPath; a file already there is kept aside until Commit or Undo.
  int Place();
  void UndoPlace();
  void CommitPlace();
  // Puts back the received file as it arrived after a conversion.
  void UndoConversion();
  void ShowInFileWindow(std::string_view text, int row);
  // Adds the received file to KVDUPE.DAT; a failed write is logged.
  // With a deferred index save the record waits for the batch's write.
  void RecordDupe(uint32_t area_key) {
    if (req_.defer_index_save) {
      ctx_.dupes->AddPending(received_crc_, area_key);
      return;
    }
    Status s = ctx_.dupes->Add(received_crc_, area_key);
    if (!s.ok()) ctx_.Log("Error     : Writing KVDUPE.DAT : " + s.ToString(), '!');
  }

  RunContext& ctx_;
  const ImportRequest& req_;
  ImportOutcome out_;
  const AreaRecord& area_;
  const KVArchive& table_;
  ArchiveCommand arc_;  // the macro values of the archive steps
  const std::string work_dir_;
  const std::string embedded_dir_;

  uint32_t received_crc_ = 0;
  bool record_dupe_ = false;
  uint32_t area_key_ = 0;

  const ArchiverRecord* type_ = nullptr;    // archive type of the file
  const ArchiverRecord* target_ = nullptr;  // ConvertType
  bool error_ = false;
  int changed_ = 0;
  bool diz_added_ = false;

  // After a conversion: the received file, kept until the import is done.
  std::string orig_source_, orig_final_, orig_dest_;

  std::optional<Snapshot> screen_;

  // Placement in the area.
  std::string dest_host_, temp_host_, backup_host_;
};

ImportResult Importer::Steps() {
  const std::string area_name = area_.AreaName();
  if (!ctx_.quiet && !req_.in_place) {
    ctx_.Show("Processing " + req_.tic_path + " from " + req_.from_addr);
  }

  const std::string area_dir = area_.AreaDir();
  std::optional<std::string> area_host = ctx_.Host(area_dir);
  if (area_dir.empty() || !area_host || !ctx_.env->IsDirectory(*area_host)) {
    ctx_.Report("Error!    : " + area_dir + " does not exist, Area - " + area_name, '!');
    return ImportResult::kRefused;
  }
  if (area_.HasFlag(AreaRecord::kReadOnly) && !req_.in_place) {
    ctx_.Report("Error!    : Cannot import into inactive area: " + area_name, '!');
    return ImportResult::kRefused;
  }
  ImportResult r = CheckSource();
  if (r != ImportResult::kImported) return r;
  if (req_.resumed) RemoveDebris();

  const std::string source = out_.source_path;
  arc_.file = source;
  arc_.comment = area_.CommentFile();
  arc_.add_list = area_.AddFilesList();
  arc_.delete_list = area_.DeleteFilesList();

  if (!req_.in_place) {
    ctx_.Show("Calculating Duplicate Database Information...");
  } else {
    ctx_.Show(ctx_.quiet ? "Calculating Duplicate DataBase Info..."
                         : "Calculating Duplicate DataBase Information");
  }
  if (req_.known_crc) {
    received_crc_ = *req_.known_crc;
  } else if (!Crc32File(ctx_.env, *ctx_.Host(source), &received_crc_).ok()) {
    ctx_.Report("Error     : Importing : " + source, '!');
    return ImportResult::kArchiveError;
  }
  // Shown only: the file echo checks the CRC itself.
  if (!req_.without_tic && CrcText8(received_crc_) != req_.crc_text) {
    ctx_.Show("Error  : No match - CRC - " + DosUpper(DosBaseName(source)));
  }

  if (area_.HasFlag(AreaRecord::kDupeCheck) && ctx_.dupes != nullptr) {
    ctx_.Show("Duplicate Check...");
    area_key_ = AreaKey(area_name);
    if (ctx_.dupes->Find(received_crc_, area_key_,
                         area_.HasFlag2(AreaRecord::kDupeCheckAllAreas))) {
      if (req_.resumed && AlreadyInArea()) return ImportResult::kImported;
      return Duplicate();
    }
    // Recorded once the file is catalogued, so a failed import is not its
    // own duplicate on the next try.
    record_dupe_ = true;
  }

  type_ = table_.Detect(source);
  target_ = table_.FindType(area_.ConvertType());
  if (type_ != nullptr && !ctx_.quiet && ctx_.console != nullptr) {
    screen_ = ctx_.console->TakeSnapshot();
    ctx_.console->ClearScreen();
  }

  // An adopted archive is always opened: its FILE_ID.DIZ is all the
  // description it can have.
  const bool extract = req_.in_place ? type_ != nullptr
                                     : area_.HasFlag(AreaRecord::kVirusScan) ||
                                           area_.HasFlag(AreaRecord::kConvert) ||
                                           EchoFlag(EchoRecord::kFileIdDiz);
  if (extract) ArchiveSteps();
  ArchiveChanges();
  FileIdDiz();
  CleanUp();

  if (error_) {
    ctx_.Report("Error     : Importing : " + out_.source_path, '!');
    UndoConversion();
    return ImportResult::kArchiveError;
  }
  return Catalogue();
}

ImportResult Importer::CheckSource() {
  const std::string source = out_.source_path;
  std::optional<std::string> host = ctx_.Host(source);
  FileInfo info;
  if (source.empty() || !host || !ctx_.env->Stat(*host, &info).ok()) {
    return ImportResult::kMissing;
  }
  if (!info.is_regular) {
    ctx_.Report("Error     : " + source + " is not a regular file", '!');
    return ImportResult::kRefused;
  }
  if (info.size > kMaxFileSize) {
    ctx_.Report("Error     : " + source + " is too large for the file base", '!');
    return ImportResult::kRefused;
  }
  const std::string final_name = out_.final_name;
  if (!IsValid83Name(final_name)) {
    ctx_.Report("Error     : Invalid file name : " + final_name, '!');
    return ImportResult::kRefused;
  }
  std::string dest = DosPaths::Join(area_.AreaDir(), final_name);
  if (dest.size() > kMaxDosPath) {
    ctx_.Report("Error     : Path too long : " + area_.AreaDir(), '!');
    return ImportResult::kRefused;
  }
  // Only a regular file is ever replaced: a directory, link or device of
  // the name stays as it is, and so does the received file.
  if (std::optional<std::string> dest_host = ctx_.Host(dest)) {
    FileInfo there;
    if (ctx_.env->Stat(*dest_host, &there).ok() && !there.is_regular) {
      ctx_.Report("Error     : " + dest + " is not a regular file, not replaced", '!');
      return ImportResult::kRefused;
    }
  }
  out_.dest_path = std::move(dest);

  // A file base that cannot be read is never written over. A list kept
  // from the last import into the area is used when the file still holds
  // exactly what it says.
  const std::string stem = area_.FileBaseName();
  Status s = stem.empty() ? Status::Invalid("no file-base name")
                          : req_.index->Refresh(stem, area_.SortKey(), area_.SortOrder());
  if (!s.ok() && !s.IsNotFound()) {
    ctx_.Report("Error     : FileBase Problem - " + stem, '!');
    return ImportResult::kFileBaseError;
  }
  return ImportResult::kImported;
}

void Importer::RemoveDebris() {
  std::optional<std::string> area_host = ctx_.Host(area_.AreaDir());
  std::optional<std::string> dest = ctx_.paths->ToHostForCreate(out_.dest_path);
  if (!area_host || !dest) return;
  for (const char* prefix : {".KVNEW", ".KVOLD"}) {
    const bool kept_aside = prefix[3] == 'O';
    for (int i = 0; i < 1000; ++i) {
      const std::string p = *area_host + "/" + prefix + std::to_string(i);
      FileInfo info;
      if (!ctx_.env->Stat(p, &info).ok()) break;
      if (!info.is_regular) continue;
      if (kept_aside && !ctx_.env->Exists(*dest) && ctx_.env->Rename(p, *dest).ok()) continue;
      ctx_.env->Delete(p);
    }
  }
}

bool Importer::AlreadyInArea() {
  std::optional<std::string> dest = ctx_.Host(out_.dest_path);
  std::optional<std::string> source = ctx_.Host(out_.source_path);
  FileInfo there, here;
  uint32_t crc = 0;
  if (!dest || !source || !ctx_.env->Stat(*dest, &there).ok() || !there.is_regular ||
      !ctx_.env->Stat(*source, &here).ok() || there.size != here.size ||
      !Crc32File(ctx_.env, *dest, &crc).ok() || crc != received_crc_) {
    return false;
  }
  ctx_.Log("Resumed   : " + out_.final_name + " already in " + area_.AreaName(), '-');
  SetHistoryFlag(HistoryRecord::kAddedToBase);
  out_.crc = crc;
  out_.size = there.size;
  return true;
}

ImportResult Importer::Duplicate() {
  const std::string source = out_.source_path;
  const std::string name = req_.file_name;
  ctx_.Report((req_.in_place ? "Duplicate  : " : "Duplicate : ") + name + " , strike three!",
              '!');
  if (Untouchable()) return ImportResult::kDuplicateKept;
  const bool bad_area = ctx_.bad_files_area != nullptr && !ctx_.bad_files_area->Empty();
  if (ctx_.sys.UseBadFilesArea() == 'Y' && bad_area) {
    if (!MoveToBadFiles(ctx_, source)) return ImportResult::kDuplicateKept;
    RecordDupe(AreaKey(AreaRecord::kBadFilesName));
    ctx_.Report("Moved     : " + name + " to BAD_FILES", '!');
    return ImportResult::kDuplicateMoved;
  }
  std::optional<std::string> host = ctx_.Host(source);
  if (!host || !ctx_.env->Delete(*host).ok()) {
    ctx_.Report("Error     : Cannot delete " + source, '!');
    return ImportResult::kDuplicateKept;
  }
  ctx_.Report(req_.in_place ? "Deleted   : " + name : "Deleted      : " + source, '!');
  return ImportResult::kDuplicateDeleted;
}

void Importer::ArchiveSteps() {
  if (!CleanDirectory(ctx_, work_dir_, req_.protected_dirs)) error_ = true;
  if (!CleanDirectory(ctx_, embedded_dir_, req_.protected_dirs)) error_ = true;
  if (error_ || type_ == nullptr) return;

  arc_.dir = work_dir_;
  error_ = Extract(ctx_, arc_, type_, target_) != 0;
  if (error_) return;
  ArchiveCommand embedded = arc_;
  embedded.dir = embedded_dir_;
  error_ = ExtractEmbedded(ctx_, embedded) != 0;
  if (error_) return;
  if (area_.HasFlag(AreaRecord::kVirusScan)) {
    int rc = VirusScan(ctx_);
    SetHistoryFlag(HistoryRecord::kVirusScanned);
    // A find in the archive stands whatever the embedded archives hold.
    if (rc == 0) {
      rc = VirusScanEmbedded(ctx_);
      SetHistoryFlag(HistoryRecord::kVirusScanned);
    }
    error_ = rc != 0;
    if (error_) return;
  }

  if (area_.HasFlag(AreaRecord::kConvert) && target_ != nullptr &&
      target_->TypeName().find(type_->TypeName()) == std::string::npos &&
      !area_.HasFlag(AreaRecord::kReadOnly)) {
    Convert();
  }
}

void Importer::Convert() {
  const std::string tname = target_->TypeName();
  const std::string source = out_.source_path;
  const std::string stem = StemOf(DosBaseName(source));
  const std::string new_name = stem + "." + tname;
  const std::string new_path = DirPartOf(source) + new_name;
  SetHistoryFlag(HistoryRecord::kConverted);

  // The new archive is made in the work directory under a name no
  // extracted file has, and moved beside the received file afterwards.
  std::string temp;
  for (int i = 0; i < 100 && temp.empty(); ++i) {
    std::string name = std::string("KVCONV") + static_cast<char>('0' + i / 10) +
                       static_cast<char>('0' + i % 10) + "." + tname;
    std::string candidate = DosPaths::Join(work_dir_, name);
    if (!Exists(candidate)) temp = candidate;
  }
  int code = 0;
  bool ok = false;
  if (!temp.empty() && IsValid83Name(new_name)) {
    arc_.file = temp;
    ok = ConvertArchive(ctx_, arc_, target_, &code);
  }
  if (!ok) {
    ctx_.Log(req_.in_place ? "Error In Archive convert : " + std::to_string(code)
                           : "Error     : Archive convert ReturnCode : " + std::to_string(code),
             '!');
    ConversionFailed();
    return;
  }
  if (Exists(new_path)) {
    // Never over a file that waits beside the received one.
    ctx_.Log("Error     : Archive convert : " + new_path + " exists", '!');
    ConversionFailed();
    return;
  }
  int rc = ctx_.copier->Move(temp, new_path, false);
  if (rc != kCopyOk || !Exists(new_path)) {
    ctx_.Log("Error     : Archive convert : cannot move " + temp + " to " + new_path, '!');
    ConversionFailed();
    return;
  }

  const std::string new_dest = DosPaths::Join(area_.AreaDir(), new_name);
  orig_source_ = source;
  orig_final_ = out_.final_name;
  orig_dest_ = out_.dest_path;
  out_.converted = true;
  type_ = target_;
  out_.source_path = new_path;
  out_.dest_path = new_dest;
  out_.final_name = new_name;
  arc_.file = new_path;
  ctx_.Log("Conversion: " + req_.file_name + " to " + tname + " format", '-');
  if (!ctx_.quiet) {
    ShowInFileWindow(new_path, 18);
    ShowInFileWindow(new_dest, 19);
  }
}

void Importer::ConversionFailed() {
  arc_.file = out_.source_path;
  if (req_.in_place) {
    out_.his_flags &= static_cast<uint16_t>(~HistoryRecord::kConverted);
  } else {
    error_ = true;
  }
}

void Importer::ShowInFileWindow(std::string_view text, int row) {
  if (ctx_.console == nullptr || text.size() >= 60) return;
  const uint8_t attr = ctx_.console->roles().value;
  const std::string blank(47, ' ');
  // While the archivers own the screen, the file window lives in the saved
  // screen that comes back afterwards.
  if (screen_) {
    ctx_.console->PutSnapshotText(*screen_, blank, 23, row, attr);
    ctx_.console->PutSnapshotText(*screen_, text, 23, row, attr);
  } else {
    ctx_.console->PutText(blank, 23, row, attr);
    ctx_.console->PutText(text, 23, row, attr);
  }
}

void Importer::ArchiveChanges() {
  if (error_ || type_ == nullptr || Untouchable()) return;
  const std::string del = area_.DeleteFilesList();
  const std::string add = area_.AddFilesList();
  const std::string comment = area_.CommentFile();
  if (!del.empty() && DeleteFiles(ctx_, arc_, del, type_)) ++changed_;
  if (!add.empty() && AddFiles(ctx_, arc_, add, type_)) ++changed_;
  if (!comment.empty() && InsertComment(ctx_, arc_, comment, type_, false, &out_.his_flags)) {
    ++changed_;
  }
}

void Importer::FileIdDiz() {
  const std::string path = DosPaths::Join(work_dir_, "FILE_ID.DIZ");
  const bool exists = !work_dir_.empty() && Exists(path);
  if ((EchoFlag(EchoRecord::kFileIdDiz) || req_.without_tic) && exists && req_.diz != nullptr) {
    Print("");
    Print("Fetching File Id Description");
    req_.diz->ReadFile(path);
  }
  // A file without a TIC has no description to put into the archive.
  if (error_ || type_ == nullptr || req_.without_tic) return;
  const int mode = area_.DizMode();
  if (mode != AreaRecord::kDizAlways && !(mode == AreaRecord::kDizWhenMissing && !exists)) return;

  ArchiveCommand add = arc_;
  add.add_list = path;
  std::string command;
  Status s = add.Expand(SingleFileTemplate(type_->Command(ArchiverRecord::kSlotAddList)),
                        &command);
  const std::string failed = "Error     : " + out_.dest_path + " - Add File Id";
  if (!s.ok()) {
    ctx_.Log(failed, '+');
    error_ = true;
    return;
  }
  if (command.empty()) return;
  if (!req_.desc->WriteFile(path)) {
    ctx_.Log(failed, '+');
    error_ = true;
    return;
  }
  int rc = RunProgram(ctx_, command, "\n===>> Adding File_Id.Diz", false);
  if (rc != 0) {
    ctx_.Log(failed, '+');
    error_ = true;
    return;
  }
  diz_added_ = true;
  ctx_.Log("Added     : New File Id Using TIC Description", '-');
}

void Importer::CleanUp() {
  if (!ctx_.quiet && type_ != nullptr && screen_ && ctx_.console != nullptr) {
    ctx_.console->ClearScreen();
    ctx_.console->RestoreSnapshot(*screen_);
  }
  const std::string text = "Cleaning Up Work Directory, Please Wait...";
  if (req_.in_place) {
    ctx_.Print("\n===>> Cleaning up Work Directory\n");
  } else if (ctx_.quiet) {
    Print("");
    Print(text);
  } else if (type_ != nullptr) {
    ctx_.Show(text);
  }
  // The work directories are empty after every import; a missing one has
  // nothing to empty.
  if (!work_dir_.empty() && Exists(work_dir_)) {
    CleanDirectory(ctx_, work_dir_, req_.protected_dirs);
  }
  if (!embedded_dir_.empty() && Exists(embedded_dir_)) {
    CleanDirectory(ctx_, embedded_dir_, req_.protected_dirs);
  }
}

void Importer::UndoConversion() {
  if (!out_.converted) return;
  std::optional<std::string> host = ctx_.Host(out_.source_path);
  if (host) ctx_.env->Delete(*host);
  out_.source_path = orig_source_;
  out_.final_name = orig_final_;
  out_.dest_path = orig_dest_;
  out_.converted = false;
}

int Importer::Place() {
  const std::string area_host = *ctx_.Host(area_.AreaDir());
  std::optional<std::string> dest = ctx_.paths->ToHostForCreate(out_.dest_path);
  if (!dest) return kCopyNoDest;
  dest_host_ = *dest;

  // Temporary names that no DOS directory search shows, so nothing adopts
  // one left behind by a crash.
  auto unique = [&](const char* prefix) {
    for (int i = 0; i < 1000; ++i) {
      std::string p = area_host + "/" + prefix + std::to_string(i);
      if (!ctx_.env->Exists(p)) return p;
    }
    return std::string();
  };
  // The copy goes into a file created here exclusively: no other file is
  // written over, and the copier finds its destination without searching
  // the area directory (which may hold thousands of files) for the name in
  // another case.
  temp_host_.clear();
  for (int i = 0; i < 1000 && temp_host_.empty(); ++i) {
    std::string p = area_host + "/.KVNEW" + std::to_string(i);
    std::unique_ptr<RandomFile> f;
    Status s = ctx_.env->Open(p, OpenMode::kCreateExclusive, &f);
    if (s.IsExists()) continue;
    if (!s.ok() || !f->Close().ok()) {
      if (s.ok()) ctx_.env->Delete(p);
      return kCopyNoDest;
    }
    temp_host_ = p;
  }
  if (temp_host_.empty()) return kCopyNoDest;
  int rc = ctx_.copier->Copy(out_.source_path, temp_host_, area_.HasFlag(AreaRecord::kFileDate));
  // The copier does nothing for a source that has gone: the copy must
  // hold as many bytes as the source.
  FileInfo source_info, copy_info;
  std::optional<std::string> source_host = ctx_.Host(out_.source_path);
  if (rc == kCopyOk &&
      (!source_host || !ctx_.env->Stat(*source_host, &source_info).ok() ||
       !ctx_.env->Stat(temp_host_, &copy_info).ok() || !copy_info.is_regular ||
       copy_info.size != source_info.size)) {
    rc = kCopyNoSource;
  }
  if (rc != kCopyOk) {
    ctx_.env->Delete(temp_host_);
    return rc;
  }
  FileInfo there;
  if (ctx_.env->Stat(dest_host_, &there).ok()) {
    if (!there.is_regular) {  // appeared since the check: never moved aside
      ctx_.env->Delete(temp_host_);
      return kCopyNoDest;
    }
    backup_host_ = unique(".KVOLD");
    if (backup_host_.empty() || !ctx_.env->Rename(dest_host_, backup_host_).ok()) {
      backup_host_.clear();
      ctx_.env->Delete(temp_host_);
      return kCopyRenameFailed;
    }
  }
  if (!ctx_.env->Rename(temp_host_, dest_host_).ok()) {
    ctx_.env->Delete(temp_host_);
    if (!backup_host_.empty()) ctx_.env->Rename(backup_host_, dest_host_);
    backup_host_.clear();
    return kCopyRenameFailed;
  }
  return kCopyOk;
}

void Importer::UndoPlace() {
  ctx_.env->Delete(dest_host_);
  if (!backup_host_.empty()) ctx_.env->Rename(backup_host_, dest_host_);
  backup_host_.clear();
}

void Importer::CommitPlace() {
  if (!backup_host_.empty()) ctx_.env->Delete(backup_host_);
  backup_host_.clear();
}

ImportResult Importer::Catalogue() {
  const std::string area_name = area_.AreaName();
  const std::string source = out_.source_path;
  const std::string final_name = out_.final_name;
  std::optional<std::string> source_host = ctx_.Host(source);

  // The entry describes the file as it goes into the area.
  uint32_t crc = received_crc_;
  if (changed_ != 0 || out_.converted || diz_added_) {
    ctx_.Show(ctx_.quiet ? "Recalculating Duplicate Data Info" : "Recalculating Duplicate Data Info...");
    if (!source_host || !Crc32File(ctx_.env, *source_host, &crc).ok()) {
      ctx_.Report("Error     : Importing : " + source, '!');
      UndoConversion();
      return ImportResult::kArchiveError;
    }
  }
  FileInfo info;
  if (!source_host || !ctx_.env->Stat(*source_host, &info).ok() || info.size > kMaxFileSize) {
    ctx_.Report("Error     : Importing : " + source, '!');
    UndoConversion();
    return ImportResult::kArchiveError;
  }

  if (!req_.in_place) ctx_.Show("Copying File to Destination Directory...");
  if (!req_.in_place && Place() != kCopyOk) {
    ctx_.Report("Error     : Copying " + final_name + " to " + area_name, '!');
    UndoConversion();
    return ImportResult::kCopyFailed;
  }

  ctx_.Show(req_.in_place && ctx_.quiet ? "Adding to FileBase..." : "Adding To FileBase...");
  NewEntry entry;
  HeaderRecord& h = entry.header;
  std::string home = req_.echo != nullptr ? req_.echo->HomeArea() : std::string();
  h.SetAreaName(home.empty() ? area_name : home);
  h.SetFileName(final_name);
  h.SetFileDate(req_.in_place || area_.HasFlag(AreaRecord::kFileDate) ? FileBaseDateOf(info.mtime)
                                                                       : Clamp32(ctx_.Now()));
  h.SetFileSize(static_cast<int32_t>(info.size));
  h.SetEchoKey(req_.echo != nullptr ? AreaKey(req_.echo->EchoTag()) : 0);
  h.SetFileCrc(crc);

  // The description: the archive's FILE_ID.DIZ when the echo prefers it and
  // there is one, else the TIC's; the suffix line goes to the one in use.
  const bool prefer_diz =
      req_.diz != nullptr &&
      ((EchoFlag(EchoRecord::kFileIdDiz) && type_ != nullptr) || req_.without_tic);
  if (req_.echo != nullptr && !req_.echo->DescSuffix().empty()) {
    std::string line =
        ExpandSuffix(req_.echo->DescSuffix(), req_.echo->EchoTag(), req_.from_addr);
    if (line.size() < kMaxSuffix) (prefer_diz ? req_.diz : req_.desc)->AddLine(line);
  }
  KvTxt& desc = prefer_diz && req_.diz->LineCount() > 0 ? *req_.diz : *req_.desc;

  entry.index_name = DosUpper(final_name);
  entry.sort_key = area_.SortKey();
  entry.sort_order = area_.SortOrder();
  entry.change_list = ctx_.ProgramFile(kChangeListName);
  entry.change_list_area = area_name;
  entry.kept = &ctx_.kept_files;
  entry.defer_index_save = req_.defer_index_save;
  // What the list was before this entry's changes, for a failure.
  const size_t mark = req_.index->ChangeMark();

  // One entry per name: a file of a name already catalogued replaces that
  // entry, as Replaces does for its own name.
  bool replaced_same = false, replaced_other = false;
  while (req_.index->RemoveName(final_name)) replaced_same = true;
  const std::string& replaces = req_.replaces_name;
  if (!replaces.empty() && !SameDosName(replaces, final_name) && IsValid83Name(replaces)) {
    while (req_.index->RemoveName(replaces)) replaced_other = true;
  }

  const std::string stem = area_.FileBaseName();
  AddedEntry added;
  Status s = AddEntry(*req_.index, desc, stem, std::move(entry), &added);
  if (!s.ok()) {
    ctx_.Report("Error     : FileBase Problem - " + stem + " : " + s.ToString(), '!');
    if (req_.in_place) {
      ctx_.Log("Invalid FileBase Name!", '!');
    } else {
      UndoPlace();
    }
    // The list in memory goes back to what it was before this entry.
    req_.index->UndoTo(mark, stem, area_.SortKey(), area_.SortOrder());
    UndoConversion();
    return ImportResult::kFileBaseError;
  }
  CommitPlace();
  SetHistoryFlag(HistoryRecord::kAddedToBase);

  if (replaced_other) {
    std::optional<std::string> old = ctx_.Host(DosPaths::Join(area_.AreaDir(), replaces));
    if (old && ctx_.env->Exists(*old)) ctx_.env->Delete(*old);
    ctx_.Report("Replaced  : " + replaces + " from " + area_name, '-');
  }
  if (replaced_same) ctx_.Report("Replaced  : " + final_name + " from " + area_name, '-');

  // Adoptions are not counted as files that came in.
  if (ctx_.stats != nullptr && !req_.in_place) {
    ctx_.stats->counters[KVStat::kBbsFilesIn] += 1;
    ctx_.stats->counters[KVStat::kBbsKBytesIn] += static_cast<int32_t>(info.size / 1024);
  }
  if (record_dupe_) RecordDupe(area_key_);
  if (out_.converted) {
    std::optional<std::string> orig = ctx_.Host(orig_source_);
    if (orig) ctx_.env->Delete(*orig);
  }

  if (req_.in_place) {
    ctx_.Log("Adopted   : " + final_name + ": " + area_name + ", " + std::to_string(info.size) +
                 "b",
             '+');
    out_.crc = crc;
    out_.size = info.size;
    return ImportResult::kImported;
  }
  const std::string file_in =
      "File In   : " + source + " to " + area_name + "," + std::to_string(info.size) + "b";
  if (ctx_.quiet) {
    ctx_.Report(file_in, '-');
  } else {
    ctx_.Log(file_in, '-');
  }
  out_.crc = crc;
  out_.size = info.size;
  return ImportResult::kImported;
}

}  // namespace

ImportOutcome ImportFile(RunContext& ctx, const ImportRequest& request) {
  Importer importer(ctx, request);
  return importer.Run();
}

}  // namespace kv
