// DOS paths on a Linux host. Record files hold DOS paths ("C:\FILES\NEW");
// DosPaths turns them into host paths through the drive map DRIVES.CFG and
// resolves each component without regard to case. Nothing else in the code
// touches a path's syntax.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/env.h"

namespace kv {

class DosPaths {
 public:
  explicit DosPaths(Env* env) : env_(env) {}

  // Reads "X: /host/dir" lines; blank lines and lines starting with ';' or
  // '#' are ignored. A missing file maps no drive. A bad line is an error
  // naming the line.
  Status LoadDriveMap(const std::string& host_path);
  void MapDrive(char letter, std::string host_dir);
  // Host directory of a drive letter (either case), empty when not mapped.
  std::string DriveRoot(char letter) const;

  // Host path of a DOS path. "X:\rest" lies below drive X; a path without
  // a drive keeps its meaning (relative to the current directory, or an
  // absolute host path). Each component is taken as spelled when it
  // exists, else the first entry (byte order) equal to it without regard
  // to case; components that do not exist are kept as spelled. ".." never
  // climbs above a drive's root. "" stays "" (no path), "." is ".".
  // nullopt when the drive is not mapped: nothing may be read or created.
  std::optional<std::string> ToHost(std::string_view dos) const;
  // Like ToHost, but the last component of a file that does not exist yet
  // is upper-cased, as DOS would store a new name.
  std::optional<std::string> ToHostForCreate(std::string_view dos) const;

  // Drive letter of a DOS path (upper case), 0 when it names none.
  static char DriveOf(std::string_view dos);
  // "%s\%s": a directory setting (without trailing backslash) and a name.
  static std::string Join(std::string_view dir, std::string_view name);

  Env* env() const { return env_; }

  // Actual name in host directory dir of an entry equal to name without
  // regard to case (the first in byte order), or nullopt. Answered from a
  // kept listing: one kept exact by change notification, else one kept
  // while the directory is unchanged.
  std::optional<std::string> FindNoCase(const std::string& dir, std::string_view name) const;
  // The same, but only from a listing kept exact by change notification
  // (made now when there is none): *known is false when the directory's
  // changes cannot be followed, and the caller asks the file system.
  std::optional<std::string> FindNoCaseWatched(const std::string& dir, std::string_view name,
                                               bool* known) const;
  // Host path of the entry `name` in host directory dir: as spelled when it
  // exists, else the first entry equal to it without regard to case, else
  // as spelled.
  std::string InDir(const std::string& dir, std::string_view name) const;
  // A stamp that changes whenever the file at host_path (a resolved path)
  // is created, written, replaced or removed, by anyone: compared with an
  // earlier stamp it tells whether the file may differ from what was read
  // then. nullopt when the directory's changes are not watched.
  std::optional<uint64_t> ChangeStamp(const std::string& host_path) const;

 private:
  // The names of one directory: upper-cased name -> smallest actual name,
  // and the rarer other spellings of the same upper-case name.
  struct Names {
    std::unordered_map<std::string, std::string> first;
    std::unordered_map<std::string, std::vector<std::string>> more;
    void Add(std::string name);
    void Remove(const std::string& name);
    bool HasExactly(std::string_view name) const;
    const std::string* Smallest(std::string_view name) const;
  };
  // One kept listing: exact while `watch` is set (the watcher reports every
  // change), else valid while the directory's state is what it was.
  struct CaseMap {
    int watch = -1;
    uint64_t born = 0;  // the stamp of the listing
    // Files whose changes are stamped (ChangeStamp): the stamp of the
    // last change of each, by exact name.
    std::unordered_map<std::string, uint64_t> stamps;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    uint64_t ino = 0;
    uint64_t dev = 0;
    uint64_t used = 0;
    Names names;
  };
  static constexpr size_t kMaxCaseMaps = 64;
  // How a path component below base resolves with a watched listing: 1
  // found (*actual set), 0 missing, -1 no watched listing.
  int LookUpWatched(const std::string& base, std::string_view name, bool make,
                    std::string* actual) const;
  // The actual name of the entry `name` in base (a watched listing's, else
  // the file system's), or nullopt when there is none.
  std::optional<std::string> LookUp(const std::string& base, std::string_view name,
                                    bool make) const;
  // The watched listing of dir, made when `make`; null when none.
  CaseMap* Watched(const std::string& dir, bool make) const;
  // Applies the changes the watcher reports.
  void Poll() const;
  void Drop(const std::string& dir) const;
  // Drops the listings of dir and of every directory below it.
  void DropTree(const std::string& dir) const;
  void Evict() const;
  // Resolves the components one by one below base (see ToHost).
  std::string Resolve(std::string base, const std::vector<std::string_view>& comps,
                      bool for_create, bool clamp_at_base) const;
  std::optional<std::string> ToHostImpl(std::string_view dos, bool for_create) const;

  Env* env_;
  std::array<std::string, 26> drives_;
  mutable std::unordered_map<std::string, CaseMap> case_maps_;
  mutable std::unique_ptr<DirWatcher> watcher_;
  mutable bool watcher_tried_ = false;
  // Directories whose changes cannot be watched (a network file system).
  mutable std::unordered_map<std::string, bool> unwatchable_;
  // Directories asked for once so far (watched from the second time on).
  static constexpr size_t kMaxAskedOnce = 4096;
  mutable std::unordered_set<std::string> asked_once_;
  mutable uint64_t clock_ = 0;
  mutable uint64_t stamp_ = 0;  // the last stamp given
  mutable std::vector<DirChange> changes_;
};

// A plain DOS 8.3 name: 1-8 characters, optionally a dot and 1-3 more, no
// blanks, control characters, path separators, drive colons or wildcards,
// at most one dot. Case is not checked.
bool IsValid83Name(std::string_view name);

// One entry of a DOS directory search.
struct DosEntry {
  std::string name;        // 8.3 name, upper case
  std::string host_path;   // host path of the entry
  uint64_t size = 0;
  int64_t mtime = 0;       // seconds since 1970 UTC
  uint32_t packed = 0;     // DOS packed date (high 16 bits) and time (low)
  uint8_t attr = 0;        // 0x01 read-only, 0x10 directory, 0x20 archive
  bool link = false;       // a symbolic link to a directory (kFilesAndDirs only)
};

enum class SearchKind { kFiles, kFilesAndDirs };

// Entries of the directory of a DOS pattern ("C:\IN\*.TIC") whose names
// match the DOS wildcard, in a stable order (name order). Names that are not
// valid 8.3 names are never returned; they are added to *invalid (when not
// null) so the caller can log them. A symbolic link is never returned as a
// file; with kFilesAndDirs a link to a directory is returned as a directory
// (attr 0x10, link set), so a walk that must not leave its tree skips those.
// Devices, pipes and sockets are never returned. An unmapped drive or a
// missing directory is NotFound; an empty name pattern finds nothing.
Status FindFiles(const DosPaths& paths, std::string_view dos_pattern, SearchKind kind,
                 std::vector<DosEntry>* out, std::vector<std::string>* invalid = nullptr);

// DOS wildcard match of an 8.3 name (case ignored): '*' and '?' in the base
// name and extension as DOS search does ("*.*" matches all, "*.TIC" ...).
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Packed DOS date and time of a local time stamp, and back.
uint32_t PackDosDateTime(int64_t mtime);
int64_t UnpackDosDateTime(uint32_t packed);

}  // namespace kv
