/*
 * Reads and appends an area's fixed-size file-base records, and adds or flags entries. Each
 * function builds a DOS path with FileBaseDosPath, maps it to a host path through DosPaths, then
 * works through the Env. AddEntry writes in a fixed order: description text, then the header
 * record whose number the index record stores, then the index. Before any write, AppendUndo notes
 * the text and header files' lengths so that each failure path can cut them back. A header's
 * number is its byte offset divided by HeaderRecord::kSize.
 */
#include "filebase/filebase.h"

#include <memory>

#include "filebase/filebase_paths.h"
#include "records/record_file.h"

namespace kv {

// Counts whole records only: a 300-byte file gives 300 / 128 = 2, so the next record is number 2
// and the 44 torn bytes do not count.
Status NextHeaderNumber(const DosPaths& paths, std::string_view base_dir,
                        std::string_view file_base_name, int32_t* number) {
  *number = 0;
  std::string dos = FileBaseDosPath(base_dir, FileBaseFile::kHeader, file_base_name);
  std::optional<std::string> host = paths.ToHost(dos);
  // A path that cannot be mapped is NotFound with the DOS path, while a missing file gives OK and
  // number 0.
  if (!host) return Status::NotFound(dos);
  FileInfo info;
  Status s = paths.env()->Stat(*host, &info);
  if (s.IsNotFound()) return Status::OK();
  if (!s.ok()) return s;
  uint64_t n = info.size / HeaderRecord::kSize;
  // The number has to fit the int32 header-number field of the index record.
  if (n > INT32_MAX) return Status::Invalid(*host + ": header file too large");
  *number = static_cast<int32_t>(n);
  return Status::OK();
}

Status AppendHeader(const DosPaths& paths, std::string_view base_dir,
                    std::string_view file_base_name, const HeaderRecord& rec, int32_t* number) {
  std::string dos = FileBaseDosPath(base_dir, FileBaseFile::kHeader, file_base_name);
  // ToHostForCreate is used so a header file that is not there yet can be made by the append.
  std::optional<std::string> host = paths.ToHostForCreate(dos);
  if (!host) return Status::NotFound(dos);
  uint64_t n = 0;
  Status s = AppendWholeRecord(paths.env(), *host, RawBytes(rec.raw), &n);
  if (!s.ok()) return s;
  if (n > INT32_MAX) return Status::Invalid(*host + ": header file too large");
  *number = static_cast<int32_t>(n);
  return Status::OK();
}

Status ReadHeader(const DosPaths& paths, std::string_view base_dir,
                  std::string_view file_base_name, int32_t number, HeaderRecord* rec) {
  std::string dos = FileBaseDosPath(base_dir, FileBaseFile::kHeader, file_base_name);
  // Negative numbers are refused before the multiply, so the offset cast to uint64 cannot wrap to
  // a huge value.
  if (number < 0) return Status::NotFound(dos);
  std::optional<std::string> host = paths.ToHost(dos);
  if (!host) return Status::NotFound(dos);
  std::unique_ptr<RandomFile> f;
  Status s = paths.env()->Open(*host, OpenMode::kRead, &f);
  if (!s.ok()) return s;
  std::string data;
  // Record n starts at n * 128; number 3 reads bytes 384 to 511.
  s = f->Read(static_cast<uint64_t>(number) * HeaderRecord::kSize, HeaderRecord::kSize, &data);
  if (!s.ok()) return s;
  // A short read, past the end or on a torn record, counts as a missing record rather than an I/O
  // error.
  if (data.size() != HeaderRecord::kSize) return Status::NotFound(*host + ": no such record");
  std::copy(data.begin(), data.end(), rec->raw.begin());
  return Status::OK();
}

Status HeaderReader::Open(const DosPaths& paths, std::string_view base_dir,
                          std::string_view file_base_name) {
  // Any earlier file is dropped first, so a failed Open leaves is_open() false.
  file_.reset();
  std::string dos = FileBaseDosPath(base_dir, FileBaseFile::kHeader, file_base_name);
  std::optional<std::string> host = paths.ToHost(dos);
  if (!host) return Status::NotFound(dos);
  // host_ is kept only for the text of later Read errors.
  host_ = *host;
  return paths.env()->Open(host_, OpenMode::kRead, &file_);
}

Status HeaderReader::Read(int32_t number, HeaderRecord* rec) {
  if (!file_) return Status::IOError("header file not open");
  if (number < 0) return Status::NotFound(host_ + ": no such record");
  std::string data;
  Status s = file_->Read(static_cast<uint64_t>(number) * HeaderRecord::kSize, HeaderRecord::kSize,
                         &data);
  if (!s.ok()) return s;
  if (data.size() != HeaderRecord::kSize) return Status::NotFound(host_ + ": no such record");
  std::copy(data.begin(), data.end(), rec->raw.begin());
  return Status::OK();
}

int64_t EffectiveEntryDate(int64_t date, int64_t now) {
  // For example, date 0 gives now, date 1000 gives kEarliestEntryDate, and any later date is
  // returned unchanged.
  if (date == 0) return now;
  return date < kEarliestEntryDate ? kEarliestEntryDate : date;
}

Status AppendIndexRecord(const DosPaths& paths, std::string_view base_dir,
                         std::string_view file_base_name, const IndexRecord& rec) {
  std::string dos = FileBaseDosPath(base_dir, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> host = paths.ToHostForCreate(dos);
  if (!host) return Status::NotFound(dos);
  // No record number is asked for: the record is not sorted in here, and its position is not
  // wanted.
  return AppendWholeRecord(paths.env(), *host, RawBytes(rec.raw), nullptr);
}

Status AppendChangeList(Env* env, const std::string& host_path, std::string_view area_name) {
  std::unique_ptr<RandomFile> f;
  Status s = env->Open(host_path, OpenMode::kAppend, &f);
  if (!s.ok()) return s;
  std::string line(area_name);
  line += "\r\n";
  s = f->Append(line);
  // Close runs even after a failed Append; the Append error wins, otherwise the Close result is
  // returned.
  Status c = f->Close();
  return s.ok() ? c : s;
}

Status ReadChangeList(Env* env, const std::string& host_path, std::vector<std::string>* lines) {
  lines->clear();
  std::string data;
  Status s = env->ReadFileToString(host_path, &data);
  // A missing list means no area has changed: OK with no lines.
  if (s.IsNotFound()) return Status::OK();
  if (!s.ok()) return s;
  // No line of the list is longer than an area name; keep whole lines.
  SplitDosLines(data, data.size() + 1, -1, lines);
  return Status::OK();
}

namespace {

// A file as it was before an append, so a failed append can be undone.
class AppendUndo {
 public:
  // Notes whether the file existed and its length before the append; an unmappable path leaves
  // host_ empty, so Undo does nothing.
  AppendUndo(const DosPaths& paths, std::string_view dos) : env_(paths.env()) {
    if (std::optional<std::string> host = paths.ToHostForCreate(dos)) {
      host_ = *host;
      FileInfo info;
      had_ = env_->Stat(host_, &info).ok();
      size_ = info.size;
    }
  }
  // Cuts the file back to its old length (a file the append made goes).
  void Undo() {
    if (host_.empty()) return;
    if (!had_) {
      // A file that the append created is deleted rather than truncated.
      if (env_->Exists(host_)) env_->Delete(host_);
      return;
    }
    std::unique_ptr<RandomFile> f;
    if (!env_->Open(host_, OpenMode::kReadWrite, &f).ok()) return;
    uint64_t now = 0;
    // Only shrinks: a file no longer than before is left as it is.
    if (f->Size(&now).ok() && now > size_) f->Truncate(size_);
    f->Close();
  }

 private:
  Env* env_;
  std::string host_;
  bool had_ = false;
  uint64_t size_ = 0;
};

}  // namespace

Status AddEntry(KVI& index, KvTxt& desc, std::string_view file_base_name, NewEntry entry,
                AddedEntry* added) {
  *added = AddedEntry();
  const DosPaths& paths = *index.paths();
  HeaderRecord& h = entry.header;
  // A failed append leaves no description lines or header record that no
  // index entry names: both files are cut back to where they ended.
  AppendUndo txt(paths, FileBaseDosPath(index.base_dir(), FileBaseFile::kText, file_base_name));
  // Both lengths are taken before anything is written; undo cuts the header file first, then the
  // text.
  AppendUndo hdr(paths, FileBaseDosPath(index.base_dir(), FileBaseFile::kHeader, file_base_name));
  auto undo = [&] {
    hdr.Undo();
    txt.Undo();
  };

  IndexRecord rec;
  if (!rec.SetFileName(entry.index_name)) return Status::Invalid("file name too long");
  rec.SetFileDate(h.FileDate());
  rec.SetFlags(IndexRecord::kCreated);
  // The line count goes into the header before the header record is written below.
  h.SetDescLines(static_cast<uint16_t>(desc.LineCount()));

  // Without the run's kept files each file is opened for this entry only.
  KeptFiles own;
  KeptFiles& kept = entry.kept != nullptr ? *entry.kept : own;

  // The description lines first: the header records where they start.
  std::optional<std::string> txt_host =
      paths.ToHostForCreate(FileBaseDosPath(index.base_dir(), FileBaseFile::kText, file_base_name));
  if (!txt_host) return Status::IOError("cannot examine the description file");
  KeptFile& kept_txt = kept.Get(paths.env(), *txt_host, KeptFile::Kind::kText);
  uint64_t offset = 0;
  // With no lines nothing is written, and the text file's current length serves as the offset.
  Status s = desc.LineCount() > 0 ? kept_txt.AppendText(desc.Text(), &offset)
                                  : kept_txt.Size(&offset);
  if (!s.ok()) {
    undo();
    return desc.LineCount() > 0 ? Status::IOError("cannot append to the description file")
                                : Status::IOError("cannot examine the description file");
  }
  // DescOffset is an int32 field, so an offset past 2^31 - 1 is refused and the text append is
  // undone.
  if (offset > INT32_MAX) {
    undo();
    return Status::Invalid("description file too large");
  }
  h.SetDescOffset(static_cast<int32_t>(offset));

  std::optional<std::string> hdr_host = paths.ToHostForCreate(
      FileBaseDosPath(index.base_dir(), FileBaseFile::kHeader, file_base_name));
  if (!hdr_host) {
    undo();
    return Status::NotFound("no header file");
  }
  uint64_t n = 0;
  s = kept.Get(paths.env(), *hdr_host, KeptFile::Kind::kRecords).AppendRecord(RawBytes(h.raw), &n);
  if (s.ok() && n > INT32_MAX) s = Status::Invalid(*hdr_host + ": header file too large");
  // Files opened for this entry only are closed before the index names them.
  if (s.ok() && &kept == &own) s = own.CloseAll();
  if (!s.ok()) {
    undo();
    return s;
  }
  const int32_t number = static_cast<int32_t>(n);
  rec.SetHeaderNumber(number);
  // The inserted entry is kept so a failed save removes exactly that one.
  KviEntry* e = index.Insert(rec, entry.sort_key, entry.sort_order);
  if (entry.defer_index_save) {
    // With a deferred save, nothing here cuts the text or header file back if the later batch save
    // fails.
    index.MarkUnsaved();
  } else {
    s = index.Save(file_base_name);
    if (!s.ok()) {
      // Memory and the disk keep what the disk held.
      index.Remove(e);
      undo();
      return s;
    }
  }
  added->header_number = number;
  added->desc_offset = static_cast<int32_t>(offset);
  added->entry = e;
  // The change-list line is written only once the entry stands; its status goes into
  // added->change_list and never makes AddEntry fail.
  if (!entry.change_list.empty()) {
    std::string line = entry.change_list_area;
    line += "\r\n";
    added->change_list =
        kept.Get(paths.env(), entry.change_list, KeptFile::Kind::kText).AppendText(line);
    if (added->change_list.ok() && &kept == &own) added->change_list = own.CloseAll();
  }
  return Status::OK();
}

Status DeleteEntry(KVI& index, KviEntry* entry, std::string_view file_base_name) {
  // The deleted bit is ORed in, so the other flag bits, such as kCreated, stay set.
  index.SetFlags(entry, entry->Flags() | IndexRecord::kDeleted);
  return index.Save(file_base_name);
}

}  // namespace kv
