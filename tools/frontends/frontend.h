// Shared parts of the DOS archiver front-ends: each front-end accepts the
// command lines that Kestova's archiver tables spell and does the work with
// Debian's archivers. Extraction always happens in a private directory
// (writes confined there by Landlock where the kernel has it) and only
// regular files with safe names are moved into the target afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace kv::fe {

// The front-end's DOS name, for messages ("PKZIP").
void SetName(std::string name);
const std::string& Name();

// Prints "NAME: msg" on standard error and returns code.
int Fail(std::string_view msg, int code = 1);
void Note(std::string_view msg);

// Arguments after the program name, with the empty ones (two blanks in a
// DOS command line) dropped.
std::vector<std::string> Arguments(int argc, char** argv);


// Absolute form of a host path (relative to the current directory).
std::string Absolute(const std::string& path);
bool IsRegularFile(const std::string& path);  // not a link
bool IsDirectory(const std::string& path);     // not a link

// A private directory inside dir, removed with everything in it when the
// object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& dir);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
void RemoveTree(const std::string& path);

struct ToolRun {
  std::vector<std::string> argv;  // argv[0] looked up on PATH
  std::string cwd;                // empty = the current directory
  std::string stdin_path;         // empty = /dev/null
  bool inherit_stdin = false;     // take the front-end's own standard input
  std::string confine_to;         // when set, the tool may write only below it
  std::string* capture = nullptr; // standard output collected here
};
// Runs an archiver and waits: its exit code, 127 when it could not start,
// 128 + signal when a signal ended it.
int Run(const ToolRun& run);

// A list file: DOS paths (or names), one a line, CR LF or LF, Ctrl-Z ends
// it; blank lines skipped. map_paths turns each line into its host path
// through DRIVES.CFG in the current directory.
bool ReadList(const std::string& host_path, bool map_paths, std::vector<std::string>* out,
              std::string* err);

// A name component that may be written: no "..", blank, control
// character, colon or backslash.
bool IsSafeComponent(std::string_view name);

// A name that starts with '-': an archiver would take it for an option.
inline bool LooksLikeOption(std::string_view name) { return !name.empty() && name[0] == '-'; }

// Moves the regular files below from into to (names upper-cased as a DOS
// file system stores them; directories kept when keep_paths). Links,
// devices and unsafe names are refused and reported. Returns false when
// anything was refused or could not be moved.
bool MoveExtracted(const std::string& from, const std::string& to, bool keep_paths);

// The files to add for an argument list that names files or directories
// of one parent directory (what "DIR\*.*" expands to). Regular files only;
// links are never followed. recursive: directories are walked and names
// keep their path below the parent; otherwise a directory is an error.
// Fails for entries of different parents or when nothing is left.
bool CollectFiles(const std::vector<std::string>& entries, bool recursive, std::string* parent,
                  std::vector<std::string>* rel_names, std::string* err);

// Names of the members of an archive (lsar; zipinfo for ZIP).
bool ListMembers(const std::string& archive, bool zip, std::vector<std::string>* out,
                 std::string* err);
// The members that DOS-style patterns select, case ignored. A pattern with
// a path matches the whole name, otherwise the name without its path.
std::vector<std::string> SelectMembers(const std::vector<std::string>& members,
                                       const std::vector<std::string>& patterns);

// Delete specifications: "@list" (or "!list" for ARJ), or a name that is
// an existing file (the program passes list files that way), each read as a
// list of names; anything else is a name pattern.
bool ExpandDeleteSpecs(const std::vector<std::string>& specs, char list_marker,
                       std::vector<std::string>* patterns, std::string* err);

// Add specifications: "@list"/"!list" read as lists of DOS paths, other
// arguments taken as files. Every result must be an existing regular file.
bool ExpandAddSpecs(const std::vector<std::string>& specs, char list_marker,
                    std::vector<std::string>* files, std::string* err);

// Writes lines (LF) into a file.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines);

// Keeps an archive's modification time across a change (PKZIP -k).
struct KeepTime {
  explicit KeepTime(const std::string& path);
  void Restore();
  std::string path;
  bool have = false;
  long long sec = 0, nsec = 0;
};

}  // namespace kv::fe
