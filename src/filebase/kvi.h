// KVI: the index list of one file area, loaded from and saved to its .IDX
// file. The list keeps the order of the area's SortKey and SortOrder: Load
// gives exactly the order that inserting the records one by one would give
// (equal keys keep file order), but sorts in O(n log n).
//
// A run that imports many files into one area keeps its KVI: Refresh
// reads the index file and keeps the list when it already is exactly what
// Load would make of that file (its own last Save, or an unchanged file),
// so the 50,000-entry sort happens only when another program changed the
// index. Names are found through a hash index, not by walking the list.
//
// Iteration follows the cursor model the operations use:
//   kvi.Rewind();
//   while (kvi.HasNext()) { KviEntry* e = kvi.Next(); ... kvi.Remove(e); ... }
// Removing the current entry moves the cursor back to its predecessor, so
// the loop goes on with the entry after it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filebase/filebase_records.h"
#include "platform/dos_paths.h"
#include "platform/status.h"

namespace kv {

class KVI;

// One entry: a copy of its index record. Pointers to entries stay valid
// until the entry is removed or the list is cleared or loaded again. The
// name of an entry is fixed (the name index holds it): a new name is a new
// entry.
class KviEntry : public IndexRecord {
 private:
  friend class KVI;
  using IndexRecord::SetFileName;
  KviEntry* prev_ = nullptr;
  KviEntry* next_ = nullptr;
};

class KVI {
 public:
  // base_dir is FileBaseDir (a DOS path); empty when there is no system record.
  KVI(const DosPaths* paths, std::string base_dir);
  virtual ~KVI();
  KVI(const KVI&) = delete;
  KVI& operator=(const KVI&) = delete;

  // Empties the list and reads the area's index file. NotFound (and an
  // empty list) when the file does not exist: the area has no file base.
  // Any other error (unreadable, or a torn last record) also leaves the
  // list empty; the caller must skip the area and never Save over it.
  Status Load(std::string_view file_base_name, int sort_key, int sort_order);
  // The same result as Load, cheaper for a list kept between two uses: the
  // file is read, and the list stays as it is (cursor rewound, entry
  // pointers valid) when its entries, deleted ones included, are exactly
  // the file's records in the sort rule's order, since Load would then give
  // the same list. Anything else is loaded afresh, so a change by another
  // program, or an entry changed and not saved, is seen. (After a Save that
  // dropped deleted entries the list no longer matches: it is reloaded.)
  Status Refresh(std::string_view file_base_name, int sort_key, int sort_order);
  // Writes every entry that is not flagged deleted, in list order, and
  // replaces the index file with it in one step.
  Status Save(std::string_view file_base_name) const;

  // Links a copy of rec in at the place the sort rule gives and makes it
  // the current entry.
  KviEntry* Insert(const IndexRecord& rec, int sort_key, int sort_order);

  void Rewind() { cursor_ = &sentinel_; }
  // Moves the cursor on unless the next entry is the end; returns the
  // cursor (nullptr while it is before the first entry).
  KviEntry* Next();
  bool HasNext() const { return cursor_->next_ != &sentinel_; }
  KviEntry* Current() const { return cursor_ == &sentinel_ ? nullptr : cursor_; }
  KviEntry* First() const { return sentinel_.next_ == &sentinel_ ? nullptr : sentinel_.next_; }

  // Entries whose file name equals name (case ignored).
  int CountName(std::string_view name) const;
  // Removes the first entry, in list order, whose file name equals name
  // (case ignored). False when none does.
  bool RemoveName(std::string_view name);
  void Remove(KviEntry* entry);
  void Clear();
  int Count() const { return count_; }

  const std::string& base_dir() const { return base_dir_; }
  const DosPaths* paths() const { return paths_; }

  // The insertion rule: a new record goes before the first existing entry
  // for which this is true, else at the end.
  static bool GoesBefore(const IndexRecord& added, const IndexRecord& existing, int sort_key,
                         int sort_order);

 private:
  KviEntry* NewEntry(const IndexRecord& rec);
  void LinkBefore(KviEntry* pos, KviEntry* e);
  void Unlink(KviEntry* e);
  Status ReadIndex(std::string_view file_base_name, std::string* host, std::string* data) const;
  void LoadData(const std::string& data, int sort_key, int sort_order);
  // True when Load of data with this rule would give the list as it is.
  bool ListIs(const std::string& data, int sort_key, int sort_order) const;
  // Entries of one name (upper case), built on the first name look-up
  // (CountName included, so counting every name of a directory is linear).
  void BuildNameIndex() const;
  void IndexName(KviEntry* e) const;
  void UnindexName(KviEntry* e);
  KviEntry* FirstNamed(std::string_view name);

  const DosPaths* paths_;
  std::string base_dir_;
  KviEntry sentinel_;
  KviEntry* cursor_;
  int count_ = 0;
  std::deque<KviEntry> arena_;       // stable storage for entries
  std::vector<KviEntry*> free_;      // removed entries, reused by Insert
  mutable std::unordered_multimap<std::string, KviEntry*> by_name_;
  mutable bool by_name_built_ = false;
};

}  // namespace kv
