// KVI: the index list of one file area, loaded from and saved to its .IDX
// file. The list keeps the order of the area's SortKey and SortOrder: Load
// gives exactly the order that inserting the records one by one would give
// (equal keys keep file order), but sorts in O(n log n).
//
// A run that imports many files into one area keeps its KVI: Refresh keeps
// the list while the index file is the one it last read or wrote (no change
// reported by the directory watcher, or else its size, time stamp and inode
// unchanged), so neither the 50,000-entry file nor its sort is read again
// for every file; a file another program changed is read again, and
// entries added since the last Save stay in the list. A
// sorted list takes a new entry at the place a binary search finds. Names
// are found through a hash index, not by walking the list.
//
// Iteration follows the cursor model the operations use:
//   kvi.Rewind();
//   while (kvi.HasNext()) { KviEntry* e = kvi.Next(); ... kvi.Remove(e); ... }
// Removing the current entry moves the cursor back to its predecessor, so
// the loop goes on with the entry after it.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "filebase/filebase_records.h"
#include "platform/dos_paths.h"
#include "platform/status.h"

namespace kv {

class KVI;
class KviEntry;

// The order of a sorted list (SortKey 1 or 2): a goes before b.
struct KviOrder {
  int sort_key = 0;
  int sort_order = 0;
  bool operator()(const KviEntry* a, const KviEntry* b) const;
};

// One entry: a copy of its index record. Pointers to entries stay valid
// until the entry is removed or the list is cleared or loaded again. The
// name and date of an entry are fixed (the name index and the order hold
// them): a new name or date is a new entry. Its flags change through
// KVI::SetFlags, so the list knows it differs from the file.
class KviEntry : public IndexRecord {
 private:
  friend class KVI;
  using IndexRecord::SetFileName;
  using IndexRecord::SetFileDate;
  using IndexRecord::SetFlags;
  KviEntry* prev_ = nullptr;
  KviEntry* next_ = nullptr;
  bool ordered_ = false;  // held by KVI::order_ at order_pos_
  std::multiset<KviEntry*, KviOrder>::iterator order_pos_;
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
  // replaces the index file with it in one step; with sync the file is on
  // disk before it returns (without, the caller syncs the file system).
  Status Save(std::string_view file_base_name, bool sync = true) const;

  // Entries added (or removed) since the last Save, whose Save the caller
  // does later (a batch of imports writes the index once). Refresh keeps
  // them, also when another program changed the file meanwhile.
  void MarkUnsaved() { unsaved_ = true; }
  bool unsaved() const { return unsaved_; }
  // A point in the changes since the last Save or Load, and the list as it
  // was there: the file read again with the changes before the mark done
  // again (the changes after it, of a failed step, are gone).
  size_t ChangeMark() const { return changes_.size(); }
  Status UndoTo(size_t mark, std::string_view file_base_name, int sort_key, int sort_order);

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

  // Sets an entry's flags (the next Save writes them).
  void SetFlags(KviEntry* entry, uint16_t flags);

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
  // What identifies the index file's state.
  // A stamp of the directory watcher when there is one (exact); else size,
  // time stamp and inode, trusted only once the time stamp is old enough
  // that a file system with coarse time stamps would show a later change.
  struct FileState {
    bool known = false;
    bool stamped = false;
    uint64_t stamp = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    uint64_t ino = 0;
    uint64_t dev = 0;
    bool operator==(const FileState&) const = default;
  };
  // True when a list read from the file in state `then` is still the file.
  bool Unchanged(const FileState& then, const FileState& now) const;
  FileState StateOf(const std::string& host) const;

  // The list now is what the file held in state `state`.
  void Synced(std::string_view file_base_name, int sort_key, int sort_order,
              FileState state) const;
  // The sorted order of the list for a rule, built from the list when
  // missing; false when the list is not in that order (found by a walk).
  bool Ordered(int sort_key, int sort_order);
  void Unorder(KviEntry* e);
  // Changes since the list last was the file, replayed onto a file that
  // another program changed meanwhile.
  struct Change {
    enum Kind { kInsert, kRemove, kFlags } kind = kInsert;
    IndexRecord rec;    // kInsert
    int sort_key = 0;   // kInsert
    int sort_order = 0;
    std::string name;   // kRemove, kFlags: the first entry of the name
    uint16_t flags = 0;  // kFlags
  };
  // The list made from data (the file in `state`), with `again` done again
  // on top.
  Status Reread(std::string_view file_base_name, int sort_key, int sort_order,
                const std::string& data, FileState state, std::vector<Change> again);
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
  std::multiset<KviEntry*, KviOrder> order_;
  bool order_built_ = false;
  // The file as the list last matched it, by stem and sort rule.
  mutable FileState synced_;
  mutable std::string synced_stem_;
  mutable int synced_key_ = -1;
  mutable int synced_order_ = -1;
  mutable std::vector<Change> changes_;
  mutable bool unsaved_ = false;
};

}  // namespace kv
