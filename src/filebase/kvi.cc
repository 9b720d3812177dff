/*
 * Keeps an index file of a file base as an in-memory circular doubly linked list of fixed-size
 * records, ordered by a sort key (1 the name, 2 the file date, any other the file's own order) and
 * a sort order. Entries come from an arena with a free list; an upper-case name multimap and a
 * multiset in the rule's order are built only when first needed and kept current as entries are
 * linked and unlinked. Insert, Remove, RemoveName and SetFlags log each change; Save writes the
 * list atomically and records the file's state, which Refresh compares to reuse the list, or
 * rereads the file and replays the log. Load or Refresh should come first, as Save keeps the sort
 * key and order they recorded.
 */
#include "filebase/kvi.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "filebase/filebase_paths.h"
#include "platform/ascii.h"

namespace kv {
namespace {

// strcmp of the two ASCIIZ name fields (read up to their width).
int CompareNames(const IndexRecord& a, const IndexRecord& b) {
  const char* pa = reinterpret_cast<const char*>(a.raw.data());
  const char* pb = reinterpret_cast<const char*>(b.raw.data());
  // strnlen stops at the field width, so a name with no NUL is read to exactly its width; equal
  // prefixes then put the shorter name first: "AB" against "ABC" compares two equal bytes, then 2
  // < 3 gives -1.
  size_t la = strnlen(pa, IndexRecord::kFileNameWidth);
  size_t lb = strnlen(pb, IndexRecord::kFileNameWidth);
  int r = std::memcmp(pa, pb, std::min(la, lb));
  if (r != 0) return r;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// The name index's key: the name in upper case, as SameDosName compares.
std::string NameKey(std::string_view name) {
  return UpperAscii(name);
}

}  // namespace

KVI::KVI(const DosPaths* paths, std::string base_dir)
    : paths_(paths), base_dir_(std::move(base_dir)) {
  // An empty list is the sentinel linked to itself; a cursor on the sentinel stands before the
  // first entry.
  sentinel_.prev_ = sentinel_.next_ = &sentinel_;
  cursor_ = &sentinel_;
}

KVI::~KVI() = default;

bool KVI::GoesBefore(const IndexRecord& added, const IndexRecord& existing, int sort_key,
                     int sort_order) {
  // Worked cases: key 1, order 1, existing "B", added "A": CompareNames(B, A) > 0, so A goes
  // before B. Key 2, order 1, existing date 100, added 200: 100 < 200, so the newer file goes
  // first. Any other key returns false, so additions go to the end.
  if (sort_key == 1) {
    int c = CompareNames(existing, added);
    return sort_order == 1 ? c > 0 : c < 0;
  }
  if (sort_key == 2) {
    int32_t e = existing.FileDate(), n = added.FileDate();
    return sort_order == 1 ? e < n : e > n;
  }
  return false;
}

KviEntry* KVI::NewEntry(const IndexRecord& rec) {
  KviEntry* e;
  // A freed entry is reused before the arena grows; its links are set later by LinkBefore, only
  // the record bytes are copied here.
  if (!free_.empty()) {
    e = free_.back();
    free_.pop_back();
  } else {
    e = &arena_.emplace_back();
  }
  e->raw = rec.raw;
  return e;
}

// Passing the sentinel as pos appends at the tail.
void KVI::LinkBefore(KviEntry* pos, KviEntry* e) {
  e->next_ = pos;
  e->prev_ = pos->prev_;
  pos->prev_->next_ = e;
  pos->prev_ = e;
  ++count_;
  if (by_name_built_) IndexName(e);
}

void KVI::Unlink(KviEntry* e) {
  if (by_name_built_) UnindexName(e);
  Unorder(e);
  // The cursor steps back so that a following Next yields the entry that came after the removed
  // one.
  if (cursor_ == e) cursor_ = e->prev_;
  e->prev_->next_ = e->next_;
  e->next_->prev_ = e->prev_;
  // Null links mark an unlinked entry; Remove checks next_ to refuse an entry taken out already.
  e->prev_ = e->next_ = nullptr;
  --count_;
  free_.push_back(e);
}

bool KviOrder::operator()(const KviEntry* a, const KviEntry* b) const {
  return KVI::GoesBefore(*a, *b, sort_key, sort_order);
}

Status KVI::ReadIndex(std::string_view file_base_name, std::string* host,
                      std::string* data) const {
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> h = paths_->ToHost(dos);
  if (!h) return Status::NotFound(dos);
  *host = *h;
  return paths_->env()->ReadFileToString(*host, data);
}

KVI::FileState KVI::StateOf(const std::string& host) const {
  FileState st;
  // A change stamp, when the platform gives one, decides alone; otherwise stat fields are used,
  // and a non-regular file or one with inode and device both 0 stays unknown, which never counts
  // as unchanged.
  if (std::optional<uint64_t> stamp = paths_->ChangeStamp(host)) {
    st.known = st.stamped = true;
    st.stamp = *stamp;
    return st;
  }
  FileInfo info;
  if (!paths_->env()->Stat(host, &info).ok() || !info.is_regular ||
      (info.ino == 0 && info.dev == 0)) {
    return st;
  }
  st.known = true;
  st.size = info.size;
  st.mtime = info.mtime;
  st.mtime_nsec = info.mtime_nsec;
  st.ino = info.ino;
  st.dev = info.dev;
  return st;
}

bool KVI::Unchanged(const FileState& then, const FileState& now) const {
  if (!then.known || !now.known || !(then == now)) return false;
  if (now.stamped) return true;
  // A change within the time stamp's grain would keep the same stamp.
  const int64_t micros = now.mtime * 1000000 + now.mtime_nsec / 1000;
  return micros < paths_->env()->NowMicros() - 2000000;
}

void KVI::Synced(std::string_view file_base_name, int sort_key, int sort_order,
                 FileState state) const {
  // The list now matches the file in this state, so the change log starts afresh.
  synced_ = state;
  synced_stem_ = std::string(file_base_name);
  synced_key_ = sort_key;
  synced_order_ = sort_order;
  changes_.clear();
  unsaved_ = false;
}

Status KVI::Load(std::string_view file_base_name, int sort_key, int sort_order) {
  Clear();
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> host = paths_->ToHost(dos);
  if (!host) return Status::NotFound(dos);
  // The state before the read: a change made during it shows next time.
  const FileState state = StateOf(*host);
  std::string data;
  Status s = paths_->env()->ReadFileToString(*host, &data);
  // A missing index counts as an empty list synced to an unknown state, but NotFound is still
  // returned.
  if (s.IsNotFound()) Synced(file_base_name, sort_key, sort_order, FileState());
  if (!s.ok()) return s;
  if (data.size() % IndexRecord::kSize != 0) {
    return Status::Corruption(*host + ": torn index record");
  }
  LoadData(data, sort_key, sort_order);
  Synced(file_base_name, sort_key, sort_order, state);
  return Status::OK();
}

Status KVI::Refresh(std::string_view file_base_name, int sort_key, int sort_order) {
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> host = paths_->ToHost(dos);
  if (!host) {
    Clear();
    return Status::NotFound(dos);
  }
  const FileState state = StateOf(*host);
  // Changes logged since the last Save but not marked unsaved make the list differ from the file:
  // it is then rebuilt from the file and those changes are dropped.
  const bool same_list = synced_stem_ == file_base_name && synced_key_ == sort_key &&
                         synced_order_ == sort_order && (changes_.empty() || unsaved_);
  if (same_list && Unchanged(synced_, state)) {
    cursor_ = &sentinel_;
    return Status::OK();
  }
  std::string data;
  Status s = paths_->env()->ReadFileToString(*host, &data);
  // With no file and only unsaved entries, the list is kept as it is and NotFound is still
  // returned.
  if (s.IsNotFound() && same_list && unsaved_) {
    // No file yet: the entries not saved are the whole list.
    cursor_ = &sentinel_;
    return s;
  }
  if (!s.ok()) {
    Clear();
    if (s.IsNotFound()) Synced(file_base_name, sort_key, sort_order, FileState());
    return s;
  }
  if (data.size() % IndexRecord::kSize != 0) {
    Clear();
    return Status::Corruption(*host + ": torn index record");
  }
  // The file's state changed but its bytes match this list, so only the state is recorded.
  if (changes_.empty() && ListIs(data, sort_key, sort_order)) {
    cursor_ = &sentinel_;
    Synced(file_base_name, sort_key, sort_order, state);
    return Status::OK();
  }
  // Changed by another program: read afresh, with the entries added or
  // removed since the last Save done again on top (unless nobody will
  // save them: then they are dropped, as the file does not hold them).
  std::vector<Change> again;
  if (unsaved_) again = std::move(changes_);
  return Reread(file_base_name, sort_key, sort_order, data, state, std::move(again));
}

Status KVI::UndoTo(size_t mark, std::string_view file_base_name, int sort_key, int sort_order) {
  // Only the first mark changes are kept: with five logged and mark 2, the file is reread and the
  // first two are replayed.
  std::vector<Change> again = std::move(changes_);
  if (again.size() > mark) again.resize(mark);
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> host = paths_->ToHost(dos);
  if (!host) {
    Clear();
    return Status::NotFound(dos);
  }
  const FileState state = StateOf(*host);
  std::string data;
  Status s = paths_->env()->ReadFileToString(*host, &data);
  // A missing file reads as an empty list here, so the replay alone rebuilds it.
  if (s.IsNotFound()) data.clear();
  if ((!s.ok() && !s.IsNotFound()) || data.size() % IndexRecord::kSize != 0) {
    Clear();
    return s.ok() ? Status::Corruption(*host + ": torn index record") : s;
  }
  return Reread(file_base_name, sort_key, sort_order, data, state, std::move(again));
}

Status KVI::Reread(std::string_view file_base_name, int sort_key, int sort_order,
                   const std::string& data, FileState state, std::vector<Change> again) {
  Clear();
  LoadData(data, sort_key, sort_order);
  Synced(file_base_name, sort_key, sort_order, state);
  // Each insert uses its own recorded sort rule; removes and flag changes match by name, so they
  // hit the first entry of that name in the reread list.
  for (const Change& c : again) {
    switch (c.kind) {
      case Change::kInsert:
        Insert(c.rec, c.sort_key, c.sort_order);
        break;
      case Change::kRemove:
        RemoveName(c.name);
        break;
      case Change::kFlags:
        if (KviEntry* e = FirstNamed(c.name)) SetFlags(e, c.flags);
        break;
    }
  }
  unsaved_ = !again.empty();
  return Status::OK();
}

bool KVI::ListIs(const std::string& data, int sort_key, int sort_order) const {
  // A count that differs from the file's record count rules out a match before any byte is
  // compared.
  if (data.size() != static_cast<size_t>(count_) * IndexRecord::kSize) return false;
  const bool sorted = sort_key == 1 || sort_key == 2;
  const char* p = data.data();
  for (const KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    // Deleted entries too: Load keeps those the file holds.
    if (std::memcmp(e->raw.data(), p, IndexRecord::kSize) != 0) return false;
    // Load keeps file order among equal keys, so a list in the rule's
    // order is what it would make; one out of order is not.
    if (sorted && e->prev_ != &sentinel_ && GoesBefore(*e, *e->prev_, sort_key, sort_order)) {
      return false;
    }
    p += IndexRecord::kSize;
  }
  return true;
}

void KVI::LoadData(const std::string& data, int sort_key, int sort_order) {
  const size_t n = data.size() / IndexRecord::kSize;
  // The records are copied out first and an index vector is sorted, so the sort moves only
  // numbers.
  std::vector<IndexRecord> recs(n);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(recs[i].raw.data(), data.data() + i * IndexRecord::kSize, IndexRecord::kSize);
  }
  // Inserting one by one places each record after every entry that does
  // not go after it: a stable sort with the same rule gives that order.
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  if (sort_key == 1 || sort_key == 2) {
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return GoesBefore(recs[a], recs[b], sort_key, sort_order);
    });
  }
  // Appending at the sentinel in sorted order builds the list front to back.
  for (uint32_t i : order) LinkBefore(&sentinel_, NewEntry(recs[i]));
  cursor_ = &sentinel_;
}

Status KVI::Save(std::string_view file_base_name, bool sync) const {
  std::string dos = FileBaseDosPath(base_dir_, FileBaseFile::kIndex, file_base_name);
  std::optional<std::string> host = paths_->ToHostForCreate(dos);
  if (!host) return Status::NotFound(dos);
  std::string data;
  data.reserve(static_cast<size_t>(count_) * IndexRecord::kSize);
  bool dropped = false;
  for (const KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    // Entries marked deleted are left out of the file but stay in the list.
    if (e->deleted()) {
      dropped = true;
      continue;
    }
    data.append(reinterpret_cast<const char*>(e->raw.data()), IndexRecord::kSize);
  }
  Status s = paths_->env()->ReplaceFileAtomically(*host, data, sync);
  if (!s.ok()) return s;
  // The list is the file now, unless it still holds deleted entries the
  // file no longer does (the next Refresh then reads the file).
  Synced(file_base_name, synced_key_, synced_order_, dropped ? FileState() : StateOf(*host));
  return Status::OK();
}

bool KVI::Ordered(int sort_key, int sort_order) {
  // The multiset is reused while it was built for the same rule; any other rule rebuilds it.
  if (order_built_ && order_.key_comp().sort_key == sort_key &&
      order_.key_comp().sort_order == sort_order) {
    return true;
  }
  for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) e->ordered_ = false;
  order_ = std::multiset<KviEntry*, KviOrder>(KviOrder{sort_key, sort_order});
  order_built_ = false;
  const KviEntry* prev = nullptr;
  for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    // One pair out of order abandons the build: the ordered_ flags set so far are cleared, the set
    // is emptied, and Insert falls back to a list walk.
    if (prev != nullptr && GoesBefore(*e, *prev, sort_key, sort_order)) {
      // Not in this rule's order: a walk finds the place.
      for (KviEntry* f = sentinel_.next_; f != e; f = f->next_) f->ordered_ = false;
      order_.clear();
      return false;
    }
    // Inserting at end() as hint keeps list order among equal keys, so set order matches the list.
    e->order_pos_ = order_.insert(order_.end(), e);
    e->ordered_ = true;
    prev = e;
  }
  order_built_ = true;
  return true;
}

void KVI::Unorder(KviEntry* e) {
  if (!e->ordered_) return;
  order_.erase(e->order_pos_);
  e->ordered_ = false;
}

KviEntry* KVI::Insert(const IndexRecord& rec, int sort_key, int sort_order) {
  KviEntry* e = NewEntry(rec);
  KviEntry* pos = &sentinel_;
  if (sort_key == 1 || sort_key == 2) {
    // A multiset insert lands after all equal keys; the entry that follows it in the set is the
    // list position, or the tail when none does.
    if (Ordered(sort_key, sort_order)) {
      // After every entry it does not go before: the upper bound.
      e->order_pos_ = order_.insert(e);
      e->ordered_ = true;
      auto next = std::next(e->order_pos_);
      if (next != order_.end()) pos = *next;
    } else {
      // Out of order: the record goes before the first entry it sorts ahead of, or to the tail.
      for (KviEntry* x = sentinel_.next_; x != &sentinel_; x = x->next_) {
        if (GoesBefore(rec, *x, sort_key, sort_order)) {
          pos = x;
          break;
        }
      }
    }
  }
  LinkBefore(pos, e);
  // The cursor rests on the new entry.
  cursor_ = e;
  Change c;
  c.kind = Change::kInsert;
  c.rec = rec;
  c.sort_key = sort_key;
  c.sort_order = sort_order;
  changes_.push_back(std::move(c));
  return e;
}

KviEntry* KVI::Next() {
  // At the last entry the cursor stays where it is instead of wrapping to the sentinel.
  if (cursor_->next_ != &sentinel_) cursor_ = cursor_->next_;
  return Current();
}

// Built on first lookup from a const method; every linked entry is indexed, deleted ones included.
void KVI::BuildNameIndex() const {
  by_name_.clear();
  by_name_.reserve(static_cast<size_t>(count_));
  for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) IndexName(e);
  by_name_built_ = true;
}

void KVI::IndexName(KviEntry* e) const { by_name_.emplace(NameKey(e->FileName()), e); }

void KVI::UnindexName(KviEntry* e) {
  auto [lo, hi] = by_name_.equal_range(NameKey(e->FileName()));
  for (auto it = lo; it != hi; ++it) {
    if (it->second == e) {
      by_name_.erase(it);
      return;
    }
  }
}

KviEntry* KVI::FirstNamed(std::string_view name) {
  if (!by_name_built_) BuildNameIndex();
  auto [lo, hi] = by_name_.equal_range(NameKey(name));
  if (lo == hi) return nullptr;
  // With one match the map answers at once; with several, the list is walked so the first in list
  // order wins.
  if (std::next(lo) == hi) return lo->second;
  // Several entries of the name: the first in list order.
  for (KviEntry* e = sentinel_.next_; e != &sentinel_; e = e->next_) {
    for (auto it = lo; it != hi; ++it) {
      if (it->second == e) return e;
    }
  }
  return nullptr;
}

int KVI::CountName(std::string_view name) const {
  if (!by_name_built_) BuildNameIndex();
  // Deleted entries still in the list are counted too.
  return static_cast<int>(by_name_.count(NameKey(name)));
}

bool KVI::RemoveName(std::string_view name) {
  KviEntry* e = FirstNamed(name);
  if (e == nullptr) return false;
  Unlink(e);
  Change c;
  c.kind = Change::kRemove;
  // The name is logged as given, so a replay removes the first entry matching it then.
  c.name = std::string(name);
  changes_.push_back(std::move(c));
  return true;
}

void KVI::SetFlags(KviEntry* entry, uint16_t flags) {
  // A null pointer or the sentinel (the cursor before the first entry) is ignored and logs
  // nothing.
  if (entry == nullptr || entry == &sentinel_) return;
  entry->IndexRecord::SetFlags(flags);
  Change c;
  c.kind = Change::kFlags;
  c.name = entry->FileName();
  c.flags = flags;
  changes_.push_back(std::move(c));
}

void KVI::Remove(KviEntry* entry) {
  if (entry == nullptr || entry == &sentinel_ || entry->next_ == nullptr) return;
  // An entry just inserted and taken out again leaves no change behind.
  if (!changes_.empty() && changes_.back().kind == Change::kInsert &&
      changes_.back().rec.raw == entry->raw) {
    changes_.pop_back();
  } else {
    Change c;
    c.kind = Change::kRemove;
    c.name = entry->FileName();
    changes_.push_back(std::move(c));
  }
  Unlink(entry);
}

void KVI::Clear() {
  sentinel_.prev_ = sentinel_.next_ = &sentinel_;
  cursor_ = &sentinel_;
  count_ = 0;
  order_.clear();
  order_built_ = false;
  // Clearing the arena frees every entry, so pointers obtained earlier must not be used
  // afterwards.
  arena_.clear();
  free_.clear();
  by_name_.clear();
  by_name_built_ = false;
  synced_ = FileState();
  synced_stem_.clear();
  // Key and order of -1 match no rule, so the next Refresh cannot reuse this list.
  synced_key_ = synced_order_ = -1;
  changes_.clear();
  unsaved_ = false;
}

}  // namespace kv
