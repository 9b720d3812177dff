// Emptying a work directory. Guarded: it never follows a link out of the
// tree, and refuses (logging why) a drive root or a directory that is or
// holds one of the system's own directories.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RunContext;

// The directories CleanDirectory never empties (drive roots, the program
// directory, FileBaseDir, InboundDir, NetmailDir, PassThruDir and every
// area's AreaDir), resolved to canonical paths. A run that empties the
// work directories for every file keeps one, so the area directories are
// not resolved again on every call: the area file is read on each call and
// the list is made again when its bytes or the system's directory settings
// differ from those it was made from (an area appended by this run or
// changed by another program). A directory setting that did not change is
// not resolved again, so a link retargeted during the run is not seen.
class ProtectedDirs {
 public:
  struct Dir {
    std::string what;  // "ProgramDir", "area NAME"...; the letter of a drive root
    std::string path;  // canonical
    bool drive_root = false;
  };

  // The list for ctx as it stands now: the drive roots (A to Z) first.
  const std::vector<Dir>& Get(RunContext& ctx);

 private:
  friend bool CleanDirectory(RunContext&, std::string_view, ProtectedDirs*);
  // The canonical path of a directory setting, resolved once while the
  // settings stand.
  std::string Canonical(RunContext& ctx, std::string_view dos);

  bool made_ = false;
  std::string settings_;    // the directory settings the list was made from
  std::string area_file_;   // the area file's bytes it was made from
  // The directory watcher's stamp of the area file then, when it has one:
  // while it stands, the file is not read again.
  std::optional<uint64_t> area_stamp_;
  std::vector<Dir> dirs_;
  std::map<std::string, std::string> canonical_;  // setting -> canonical path
};

// Deletes every file and subdirectory below dos_dir; dos_dir itself stays.
// A directory that does not exist is left alone. Returns true when the
// directory exists and is empty afterwards. The current directory is
// never changed. keep: the run's protected directories (null: resolved for
// this call alone).
bool CleanDirectory(RunContext& ctx, std::string_view dos_dir, ProtectedDirs* keep = nullptr);

}  // namespace kv
