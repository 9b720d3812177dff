// Changing an area's file base: header records, adding and deleting
// entries, and the change list that tells listing generation which areas
// changed. The index list is KVI (kvi.h), the description buffer KvTxt
// (kvtxt.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filebase/filebase_records.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "platform/status.h"
#include "support/kept_files.h"

namespace kv {

// The change list in the program directory.
inline constexpr std::string_view kChangeListName = "DIRWRITE.$$$";

// Number the next header record gets: the header file's length / 128 (a
// torn last record does not count); 0 for a missing or empty file.
Status NextHeaderNumber(const DosPaths& paths, std::string_view base_dir,
                        std::string_view file_base_name, int32_t* number);

// Writes rec as the next header record (at the number above, so a torn last
// record is replaced) and returns its number. The header file is created
// when missing.
Status AppendHeader(const DosPaths& paths, std::string_view base_dir,
                    std::string_view file_base_name, const HeaderRecord& rec, int32_t* number);

// Reads header record number. NotFound when the file or record is missing.
Status ReadHeader(const DosPaths& paths, std::string_view base_dir,
                  std::string_view file_base_name, int32_t number, HeaderRecord* rec);

// An area's header file held open for the many reads of one operation
// (listings, movement): one file open per area, not one per entry.
class HeaderReader {
 public:
  // NotFound when the file (or its drive) does not exist.
  Status Open(const DosPaths& paths, std::string_view base_dir, std::string_view file_base_name);
  // Header record number; NotFound when the file holds no whole record there.
  Status Read(int32_t number, HeaderRecord* rec);
  bool is_open() const { return file_ != nullptr; }

 private:
  std::unique_ptr<RandomFile> file_;
  std::string host_;
};

// The earliest moment a DOS file date holds: 1 January 1980 00:00 in the
// zone five hours west of UTC. Entries dated earlier count as dated then.
inline constexpr int64_t kEarliestEntryDate = 315550800;

// The moment an entry's date stands for when it is shown or aged: a date of
// 0 is now, a date before kEarliestEntryDate is kEarliestEntryDate.
int64_t EffectiveEntryDate(int64_t date, int64_t now);

// Appends one index record to the index file without sorting (the next Load
// sorts), at the last whole-record boundary.
Status AppendIndexRecord(const DosPaths& paths, std::string_view base_dir,
                         std::string_view file_base_name, const IndexRecord& rec);

// Appends one line (the changed area's name, CR LF) to the change list at
// host_path.
Status AppendChangeList(Env* env, const std::string& host_path, std::string_view area_name);
// The change list's lines; an empty list when it does not exist.
Status ReadChangeList(Env* env, const std::string& host_path, std::vector<std::string>* lines);

// A new entry. The caller fills the header (starting from all zeros): area
// name, file name, echo key, size, date, CRC, header flags. index_name is
// the file's name as found on disk.
struct NewEntry {
  HeaderRecord header;
  std::string index_name;
  int sort_key = 0;
  int sort_order = 0;
  // Host path of the change list; no line is written when empty.
  std::string change_list;
  std::string change_list_area;  // the name written to the change list
  // The run's kept files: the description, header and change-list appends
  // go through them (null: each file is opened for its append).
  KeptFiles* kept = nullptr;
  // The index is not saved now: the caller saves it later with the other
  // entries of a batch (the list is marked unsaved meanwhile).
  bool defer_index_save = false;
};

struct AddedEntry {
  int32_t header_number = -1;
  int32_t desc_offset = 0;
  KviEntry* entry = nullptr;
  Status change_list;  // the entry stands even when this line failed
};

// Adds an entry to the area whose index is loaded in `index`: description
// offset := TxtLength, header record, index entry (flags 0x2000) inserted
// and saved (unless deferred), description lines appended, change list line. The writes go
// in the order that leaves nothing pointing at missing data when one fails:
// description lines, then the header record, then the index. A failed step
// stops the adding; in particular no index entry is made without its
// header record. Sizes and offsets that do not fit 31 bits are refused.
Status AddEntry(KVI& index, KvTxt& desc, std::string_view file_base_name, NewEntry entry,
                AddedEntry* added);

// Flags the entry deleted and saves the index; the header record and the
// description lines stay where they are.
Status DeleteEntry(KVI& index, KviEntry* entry, std::string_view file_base_name);

}  // namespace kv
