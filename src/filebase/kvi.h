// KVI: the index list of one file area, loaded from and saved to its .IDX
// file. The list keeps the order of the area's SortKey and SortOrder: Load
// gives exactly the order that inserting the records one by one would give
// (equal keys keep file order), but sorts in O(n log n).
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
#include <vector>

#include "filebase/filebase_records.h"
#include "platform/dos_paths.h"
#include "support/status.h"

namespace kv {

class KVI;

// One entry: a copy of its index record. Pointers to entries stay valid
// until the entry is removed or the list is cleared or loaded again.
class KviEntry : public IndexRecord {
 private:
  friend class KVI;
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

  const DosPaths* paths_;
  std::string base_dir_;
  KviEntry sentinel_;
  KviEntry* cursor_;
  int count_ = 0;
  std::deque<KviEntry> arena_;       // stable storage for entries
  std::vector<KviEntry*> free_;      // removed entries, reused by Insert
};

}  // namespace kv
