#include "platform/dos_paths.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/ascii.h"
#include "platform/clock.h"

namespace kv {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool HasDrive(std::string_view dos) { return dos.size() >= 2 && IsLetter(dos[0]) && dos[1] == ':'; }

std::string JoinHost(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Splits "a/b\c" at either separator, dropping empty and "." components.
std::vector<std::string_view> Components(std::string_view rest) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = rest.size();
    std::string_view c = rest.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Blank-padded 11-character form of an 8.3 name or pattern, as DOS
// directory search compares them; '*' fills the rest of its field with '?'.
// False when the name does not fit the fields.
bool Expand83(std::string_view s, bool pattern, char out[11]) {
  std::fill(out, out + 11, ' ');
  size_t dot = s.find('.');
  std::string_view base = s.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  auto fill = [&](std::string_view field, char* dst, size_t width) {
    for (size_t i = 0; i < field.size(); ++i) {
      if (pattern && field[i] == '*') {
        std::fill(dst + i, dst + width, '?');
        return true;
      }
      if (i >= width) return pattern;  // a pattern's extra characters are ignored
      dst[i] = AsciiUpper(field[i]);
    }
    return true;
  };
  return fill(base, out, 8) && fill(ext, out + 8, 3);
}

// Whole-name wildcard match ('*' any run, '?' one character), case ignored;
// used to decide which long names a pattern is after.
bool GlobMatch(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || AsciiUpper(p[pi]) == AsciiUpper(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool LongNameMatch(std::string_view pattern, std::string_view name) {
  if (GlobMatch(pattern, name)) return true;
  // "X.*" also means names without an extension, as in DOS.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return GlobMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

}  // namespace

Status DosPaths::LoadDriveMap(const std::string& host_path) {
  std::string text;
  Status s = env_->ReadFileToString(host_path, &text);
  if (s.IsNotFound()) return Status::OK();
  if (!s.ok()) return s;
  Status first_error;
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    std::string_view dir = line.size() >= 2 ? Trim(line.substr(2)) : std::string_view();
    if (!HasDrive(line) || dir.empty()) {
      if (first_error.ok()) {
        first_error = Status::Invalid(host_path + " line " + std::to_string(line_no) + ": \"" +
                                      std::string(line) + "\" is not \"X: /host/dir\"");
      }
      continue;
    }
    MapDrive(line[0], std::string(dir));
  }
  return first_error;
}

void DosPaths::MapDrive(char letter, std::string host_dir) {
  char u = AsciiUpper(letter);
  if (u < 'A' || u > 'Z') return;
  while (host_dir.size() > 1 && host_dir.back() == '/') host_dir.pop_back();
  drives_[u - 'A'] = std::move(host_dir);
}

std::string DosPaths::DriveRoot(char letter) const {
  char u = AsciiUpper(letter);
  if (u < 'A' || u > 'Z') return std::string();
  return drives_[u - 'A'];
}

void DosPaths::Names::Add(std::string name) {
  std::string key = UpperAscii(name);
  auto [it, fresh] = first.try_emplace(key, name);
  if (fresh || it->second == name) return;
  std::vector<std::string>& others = more[key];
  if (std::find(others.begin(), others.end(), name) != others.end()) return;
  if (name < it->second) std::swap(name, it->second);
  others.insert(std::upper_bound(others.begin(), others.end(), name), std::move(name));
}

void DosPaths::Names::Remove(const std::string& name) {
  std::string key = UpperAscii(name);
  auto it = first.find(key);
  if (it == first.end()) return;
  auto m = more.find(key);
  if (it->second == name) {
    if (m == more.end()) {
      first.erase(it);
      return;
    }
    it->second = std::move(m->second.front());
    m->second.erase(m->second.begin());
  } else if (m != more.end()) {
    auto at = std::find(m->second.begin(), m->second.end(), name);
    if (at != m->second.end()) m->second.erase(at);
  }
  if (m != more.end() && m->second.empty()) more.erase(m);
}

bool DosPaths::Names::HasExactly(std::string_view name) const {
  std::string key = UpperAscii(name);
  auto it = first.find(key);
  if (it == first.end()) return false;
  if (it->second == name) return true;
  auto m = more.find(key);
  return m != more.end() && std::find(m->second.begin(), m->second.end(), name) != m->second.end();
}

const std::string* DosPaths::Names::Smallest(std::string_view name) const {
  auto it = first.find(UpperAscii(name));
  return it == first.end() ? nullptr : &it->second;
}

void DosPaths::Drop(const std::string& dir) const {
  auto it = case_maps_.find(dir);
  if (it == case_maps_.end()) return;
  const int watch = it->second.watch;
  case_maps_.erase(it);
  if (watch < 0 || !watcher_) return;
  // Two paths of one directory share its watch.
  for (const auto& [d, m] : case_maps_) {
    if (m.watch == watch) return;
  }
  watcher_->Unwatch(watch);
}

void DosPaths::DropTree(const std::string& dir) const {
  std::vector<std::string> gone;
  for (const auto& [d, m] : case_maps_) {
    if (d == dir || (d.size() > dir.size() && d.compare(0, dir.size(), dir) == 0 &&
                     (d[dir.size()] == '/' || dir.back() == '/'))) {
      gone.push_back(d);
    }
  }
  for (const std::string& d : gone) Drop(d);
}

void DosPaths::Evict() const {
  if (case_maps_.size() < kMaxCaseMaps) return;
  auto oldest = std::min_element(case_maps_.begin(), case_maps_.end(), [](const auto& a, const auto& b) {
    return a.second.used < b.second.used;
  });
  Drop(std::string(oldest->first));
}

void DosPaths::Poll() const {
  if (!watcher_) return;
  bool watching = false;
  for (const auto& [d, m] : case_maps_) watching = watching || m.watch >= 0;
  if (!watching) return;
  if (!watcher_->Poll(&changes_).ok()) {
    // Whatever was missed is unknown: every watched listing goes.
    changes_.clear();
    changes_.push_back(DirChange{DirChange::Kind::kLost, -1, {}});
  }
  for (const DirChange& c : changes_) {
    if (c.kind == DirChange::Kind::kLost) {
      std::vector<std::string> all;
      for (const auto& [d, m] : case_maps_) {
        if (m.watch >= 0) all.push_back(d);
      }
      for (const std::string& d : all) Drop(d);
      continue;
    }
    std::vector<std::string> dirs;
    for (const auto& [d, m] : case_maps_) {
      if (m.watch == c.watch) dirs.push_back(d);
    }
    for (const std::string& d : dirs) {
      if (c.kind == DirChange::Kind::kGone) {
        DropTree(d);
        continue;
      }
      // What lay below an entry that came or went is no longer known.
      if (c.kind != DirChange::Kind::kModified) DropTree(d == "." ? c.name : JoinHost(d, c.name));
      auto it = case_maps_.find(d);
      if (it == case_maps_.end()) continue;
      CaseMap& m = it->second;
      if (c.kind == DirChange::Kind::kAdded) {
        m.names.Add(c.name);
      } else if (c.kind == DirChange::Kind::kRemoved) {
        m.names.Remove(c.name);
      }
      auto stamped = m.stamps.find(c.name);
      if (stamped != m.stamps.end()) stamped->second = ++stamp_;
    }
  }
  changes_.clear();
}

DosPaths::CaseMap* DosPaths::Watched(const std::string& dir, bool make) const {
  auto it = case_maps_.find(dir);
  if (it != case_maps_.end() && it->second.watch >= 0) {
    it->second.used = ++clock_;
    return &it->second;
  }
  if (!make) return nullptr;
  // A directory asked for once is looked at on disk: a watch (and the
  // watcher a short-lived user would make for it) costs more than that
  // until the directory is asked for again.
  if (asked_once_.insert(dir).second) {
    if (asked_once_.size() > kMaxAskedOnce) asked_once_ = {dir};
    return nullptr;
  }
  if (!watcher_tried_) {
    watcher_tried_ = true;
    if (!env_->NewDirWatcher(&watcher_).ok()) watcher_.reset();
  }
  if (!watcher_ || unwatchable_.count(dir) != 0) return nullptr;
  if (it != case_maps_.end()) case_maps_.erase(it);  // an unwatched one is replaced
  Evict();
  // Watched before it is listed: what changes during the listing is
  // reported and applied afterwards.
  int watch = -1;
  Status w = watcher_->Watch(dir, &watch);
  if (!w.ok()) {
    // A directory that may appear later is tried again then; one whose
    // changes cannot be reported, or no watch left, is not.
    if (w.sys_errno() == ENOTSUP || w.sys_errno() == ENOSPC) {
      if (unwatchable_.size() >= kMaxCaseMaps) unwatchable_.clear();
      unwatchable_.emplace(dir, true);
    }
    return nullptr;
  }
  std::vector<std::string> names;
  if (!env_->ListNamesUnordered(dir, &names).ok()) {
    bool shared = false;
    for (const auto& [d, m] : case_maps_) shared = shared || m.watch == watch;
    if (!shared) watcher_->Unwatch(watch);
    return nullptr;
  }
  CaseMap& m = case_maps_[dir];
  m.watch = watch;
  m.used = ++clock_;
  m.born = ++stamp_;
  m.names.first.reserve(names.size());
  for (std::string& n : names) m.names.Add(std::move(n));
  Poll();
  it = case_maps_.find(dir);
  return it == case_maps_.end() ? nullptr : &it->second;
}

int DosPaths::LookUpWatched(const std::string& base, std::string_view name, bool make,
                            std::string* actual) const {
  CaseMap* m = Watched(base.empty() ? "." : base, make);
  if (m == nullptr) return -1;
  if (m->names.HasExactly(name)) {
    *actual = std::string(name);
    return 1;
  }
  const std::string* found = m->names.Smallest(name);
  if (found == nullptr) return 0;
  *actual = *found;
  return 1;
}

std::optional<std::string> DosPaths::LookUp(const std::string& base, std::string_view name,
                                            bool make) const {
  std::string actual;
  const int known = LookUpWatched(base, name, make, &actual);
  if (known == 1) return actual;
  if (known == 0) return std::nullopt;
  FileInfo info;
  if (env_->Stat(JoinHost(base, name), &info).ok()) return std::string(name);
  return FindNoCase(base.empty() ? "." : base, name);
}

// A component that exists as spelled is kept; otherwise the first entry
// equal to it without regard to case; otherwise it and everything after it
// stay as spelled (only the final one upper-cased when for_create).
// Directories of a drive are looked up in listings kept exact by the
// watcher, made as they are first used; other paths are looked at on disk.
std::string DosPaths::Resolve(std::string base, const std::vector<std::string_view>& comps,
                              bool for_create, bool clamp_at_base) const {
  Poll();
  size_t floor = base.size();
  bool exists = true;
  for (size_t i = 0; i < comps.size(); ++i) {
    std::string_view c = comps[i];
    bool last = i + 1 == comps.size();
    if (c == ".." && clamp_at_base) {
      // Never climbs above the drive's root.
      size_t cut = base.rfind('/');
      if (base.size() > floor && cut != std::string::npos) base.resize(std::max(cut, floor));
      continue;
    }
    if (c == "..") {
      base = JoinHost(base, c);
      continue;
    }
    if (exists) {
      if (std::optional<std::string> found = LookUp(base, c, clamp_at_base)) {
        base = JoinHost(base, *found);
        continue;
      }
      exists = false;
    }
    base = JoinHost(base, (for_create && last) ? UpperAscii(c) : std::string(c));
  }
  return base;
}

std::optional<std::string> DosPaths::ToHostImpl(std::string_view dos, bool for_create) const {
  if (HasDrive(dos)) {
    std::string root = DriveRoot(dos[0]);
    if (root.empty()) return std::nullopt;
    return Resolve(root, Components(dos.substr(2)), for_create, true);
  }
  if (dos.empty()) return std::string();
  bool absolute = dos[0] == '/' || dos[0] == '\\';
  std::string host = Resolve(absolute ? "/" : "", Components(dos), for_create, false);
  return host.empty() ? std::string(".") : host;
}

std::optional<std::string> DosPaths::FindNoCaseWatched(const std::string& dir,
                                                       std::string_view name,
                                                       bool* known) const {
  Poll();
  const CaseMap* m = Watched(dir.empty() ? "." : dir, true);
  *known = m != nullptr;
  // The first in byte order, even when the name exists as spelled.
  const std::string* first = m != nullptr ? m->names.Smallest(name) : nullptr;
  if (first == nullptr) return std::nullopt;
  return *first;
}

std::optional<uint64_t> DosPaths::ChangeStamp(const std::string& host_path) const {
  size_t cut = host_path.rfind('/');
  const std::string dir = cut == std::string::npos ? std::string(".")
                          : cut == 0               ? std::string("/")
                                                   : host_path.substr(0, cut);
  const std::string name = cut == std::string::npos ? host_path : host_path.substr(cut + 1);
  Poll();
  CaseMap* m = Watched(dir, true);
  if (m == nullptr) return std::nullopt;
  // Stamped from now on; until its first change the listing's stamp
  // stands for it (a listing made again gets a new one).
  return m->stamps.try_emplace(name, m->born).first->second;
}

std::string DosPaths::InDir(const std::string& dir, std::string_view name) const {
  Poll();
  std::optional<std::string> found = LookUp(dir, name, true);
  return found ? JoinHost(dir, *found) : JoinHost(dir, name);
}

std::optional<std::string> DosPaths::FindNoCase(const std::string& dir,
                                                std::string_view name) const {
  bool known = false;
  std::optional<std::string> watched = FindNoCaseWatched(dir, name, &known);
  if (known) return watched;

  auto answer = [&](const CaseMap& m) -> std::optional<std::string> {
    const std::string* found = m.names.Smallest(name);
    if (found == nullptr) return std::nullopt;
    return *found;
  };

  // The directory's state before listing it: a change made after this stat
  // shows as a new state next time, so a kept listing never hides one.
  FileInfo st;
  bool known_state = env_->StatTarget(dir, &st).ok() && st.is_dir && (st.ino != 0 || st.dev != 0);
  if (known_state) {
    auto it = case_maps_.find(dir);
    if (it != case_maps_.end()) {
      const CaseMap& m = it->second;
      if (m.mtime == st.mtime && m.mtime_nsec == st.mtime_nsec && m.ino == st.ino &&
          m.dev == st.dev) {
        it->second.used = ++clock_;
        return answer(m);
      }
      case_maps_.erase(it);
    }
  }

  // Some file systems keep coarse time stamps: a directory changed within
  // the last two seconds may change again without a new time stamp, so
  // its listing is not kept.
  int64_t mtime_micros = st.mtime * 1000000 + st.mtime_nsec / 1000;
  bool settled = known_state && mtime_micros < env_->NowMicros() - 2000000;

  std::vector<std::string> names;
  if (!env_->ListNamesUnordered(dir, &names).ok()) return std::nullopt;
  if (!settled) {
    const std::string* best = nullptr;
    for (const std::string& n : names) {
      if (EqualsNoCase(n, name) && (best == nullptr || n < *best)) best = &n;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
  }
  Evict();
  CaseMap& m = case_maps_[dir];
  m.names.first.reserve(names.size());
  for (std::string& n : names) m.names.Add(std::move(n));
  m.mtime = st.mtime;
  m.mtime_nsec = st.mtime_nsec;
  m.ino = st.ino;
  m.dev = st.dev;
  m.used = ++clock_;
  return answer(m);
}

std::optional<std::string> DosPaths::ToHost(std::string_view dos) const {
  return ToHostImpl(dos, false);
}

std::optional<std::string> DosPaths::ToHostForCreate(std::string_view dos) const {
  return ToHostImpl(dos, true);
}

char DosPaths::DriveOf(std::string_view dos) { return HasDrive(dos) ? AsciiUpper(dos[0]) : 0; }

std::string DosPaths::Join(std::string_view dir, std::string_view name) {
  std::string r(dir);
  r += '\\';
  r += name;
  return r;
}

bool IsValid83Name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3) return false;
    if (ext.find('.') != std::string_view::npos) return false;
  }
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 33 || c == 127) return false;  // blanks and control characters
    // Characters DOS never allows in a name (separators, drive colon,
    // wildcards, redirection).
    static constexpr std::string_view kBad = "\"*+,/:;<=>?[\\]|";
    if (kBad.find(ch) != std::string_view::npos) return false;
  }
  return true;
}

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  char p[11], n[11];
  if (!Expand83(pattern, true, p) || !Expand83(name, false, n)) return false;
  for (int i = 0; i < 11; ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

Status FindFiles(const DosPaths& paths, std::string_view dos_pattern, SearchKind kind,
                 std::vector<DosEntry>* out, std::vector<std::string>* invalid) {
  out->clear();
  size_t cut = dos_pattern.find_last_of("/\\");
  std::string_view dir, pattern;
  if (cut != std::string_view::npos) {
    dir = dos_pattern.substr(0, cut + 1);
    pattern = dos_pattern.substr(cut + 1);
  } else if (HasDrive(dos_pattern)) {
    dir = dos_pattern.substr(0, 2);
    pattern = dos_pattern.substr(2);
  } else {
    pattern = dos_pattern;
  }
  std::optional<std::string> host_dir = paths.ToHost(dir);
  if (!host_dir) {
    return Status::NotFound(std::string(dos_pattern) + ": drive " +
                            std::string(1, DosPaths::DriveOf(dos_pattern)) + ": is not mapped");
  }
  if (pattern.empty()) return Status::OK();

  Env* env = paths.env();
  std::vector<FileInfo> entries;
  Status s = env->ListDir(host_dir->empty() ? "." : *host_dir, &entries);
  if (!s.ok()) return s;

  // One entry per DOS name: two host names that differ only in case are
  // one name to DOS; keep the one ToHost would pick (exact upper-case
  // spelling, else the first in byte order) and report the other.
  std::map<std::string, size_t> by_name;
  for (const FileInfo& e : entries) {
    bool dir_entry = e.is_dir;
    bool link = e.is_symlink;
    if (link) {
      // A link is never a file; a link to a directory is shown as that
      // directory (a sysop may link an area or inbound directory in).
      FileInfo target;
      if (kind == SearchKind::kFiles ||
          !env->StatTarget(JoinHost(*host_dir, e.name), &target).ok() || !target.is_dir) {
        continue;
      }
      dir_entry = true;
    } else if (!e.is_regular && !dir_entry) {
      continue;  // devices, pipes, sockets
    }
    if (dir_entry && kind == SearchKind::kFiles) continue;
    if (!IsValid83Name(e.name)) {
      if (invalid != nullptr && LongNameMatch(pattern, e.name)) invalid->push_back(e.name);
      continue;
    }
    std::string upper = UpperAscii(e.name);
    if (!DosWildcardMatch(pattern, upper)) continue;
    DosEntry d;
    d.name = upper;
    d.host_path = JoinHost(*host_dir, e.name);
    d.size = e.size;
    d.mtime = e.mtime;
    d.packed = PackDosDateTime(e.mtime);
    d.link = link;
    if (dir_entry) {
      d.attr = 0x10;
    } else {
      d.attr = 0x20;
      if ((e.mode & 0222) == 0) d.attr |= 0x01;
    }
    auto [it, fresh] = by_name.emplace(upper, out->size());
    if (fresh) {
      out->push_back(std::move(d));
    } else if (e.name == upper) {
      // The exact spelling wins over an earlier mixed-case twin.
      std::string loser = (*out)[it->second].host_path;
      if (invalid != nullptr) invalid->push_back(loser.substr(loser.rfind('/') + 1));
      (*out)[it->second] = std::move(d);
    } else if (invalid != nullptr) {
      invalid->push_back(e.name);
    }
  }
  std::sort(out->begin(), out->end(),
            [](const DosEntry& a, const DosEntry& b) { return a.name < b.name; });
  return Status::OK();
}

uint32_t PackDosDateTime(int64_t mtime) {
  LocalTime t = ToLocal(mtime);
  if (t.year < 1980) return (1u << 5 | 1u) << 16;  // 1 January 1980 00:00:00
  if (t.year > 2107) {
    // 31 December 2107 23:59:58
    return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
  }
  uint32_t date = static_cast<uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  uint32_t time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return date << 16 | time;
}

int64_t UnpackDosDateTime(uint32_t packed) {
  uint32_t date = packed >> 16, time = packed & 0xFFFF;
  int year = 1980 + static_cast<int>(date >> 9);
  int month = static_cast<int>((date >> 5) & 0x0F);
  int day = static_cast<int>(date & 0x1F);
  // A zero month or day (an unset entry) is read as the first.
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  return FromLocal(year, month, day, static_cast<int>(time >> 11),
                   static_cast<int>((time >> 5) & 0x3F), static_cast<int>(time & 0x1F) * 2);
}

}  // namespace kv
