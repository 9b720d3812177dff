// Child programs, the parts that need no run: splitting a command line at
// blanks, finding the program, turning DOS paths in the arguments into host
// paths ("DIR\*.*" becomes the entries of DIR), parsing the one command line
// the project's own interpreter takes, and starting a program directly with
// posix_spawn, never through a shell. The run's program runner
// (run/program_runner.h) puts them together.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_paths.h"
#include "platform/status.h"

namespace kv {

// The screen module plugs in here to save, clear and restore the screen
// around a full-screen child. Without a hook nothing is drawn.
class ChildScreenHook {
 public:
  virtual ~ChildScreenHook() = default;
  // Save screen and cursor, clear, standard palette.
  virtual void BeforeChild() = 0;
  // Program palette and character set, saved screen and cursor, cursor hidden.
  virtual void AfterChild() = 0;
  // Cursor to line 25, column 1 (comment insertion).
  virtual void CursorToStatusLine() {}
  virtual void HideCursor() {}
};

// Directory of the DOS archiver front-ends when the run names none: the
// directory of the running program (they are built beside it).
std::string DefaultFrontEndDir();
// The DOS names the front-ends answer to.
const std::vector<std::string>& FrontEndNames();

// Exit code of a run that never started because a name was refused.
inline constexpr int kRefusedExit = 22;  // EINVAL

// Trims blanks and tabs at both ends, then splits at every single blank:
// two blanks in a row give an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Host path of a program: as spelled on PATH (a name with a directory, or a
// DOS path, is taken as it stands); then a front-end (case, ".EXE", ".COM"
// and ".BAT" ignored); then lower-cased without such an extension on PATH.
std::optional<std::string> FindProgram(const DosPaths& paths, std::string_view name,
                                       std::string_view path_env,
                                       const std::string& frontend_dir);

// True when a name may go into a command line: no blank, no control
// character.
bool IsSafeArgumentName(std::string_view name);

// Control characters shown as ^X, for log lines about refused names.
std::string VisibleControlChars(std::string_view text);

// Host path of one DOS path argument (a trailing backslash kept as a
// slash); nullopt when its drive is not mapped.
std::optional<std::string> MapPathArgument(const DosPaths& paths, std::string_view dos);

// COMMAND.COM, COMMAND and the like: the project's own interpreter serves
// them.
bool IsCommandInterpreter(std::string_view program);

// Turns the arguments after the program name into what the child gets:
// DOS paths (drive and colon, or a backslash; also after a leading "@",
// "!", "=" or "-z" list or comment marker) become host paths, and an
// argument ending in "\*.*" becomes the sorted entries of that directory
// (the directory itself when it has none; links are left out). Fails,
// saying why, for an unmapped drive or an entry name with a blank or a
// control character.
Status MapArguments(const DosPaths& paths, std::vector<std::string>* args);

// Starts a program and waits for it (the real Env's RunChild). Returns its exit code, the error
// number when it could not start, or kSignalBase + signal when a signal
// ended it. in_path / out_path redirect standard input and output (host
// paths; empty = inherited).
int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& in_path, const std::string& out_path,
                 std::string* why);

// One command line as the interpreter takes it.
struct ShellCommand {
  std::string line;      // the command without its redirections
  std::string in_file;   // "<file", DOS path as written; empty = none
  std::string out_file;  // ">file"
};
// Parses one line: optional "<file" and ">file" (with or without a blank
// after the sign, also attached to a word); refuses ";", "|", "&", "$",
// quotes, backquotes, ">>" and a second redirection of the same kind.
Status ParseShellLine(std::string_view line, ShellCommand* cmd);

// Value of SWAPDIR, else "."; read only to be reported: nothing is swapped.
std::string SwapDir();

}  // namespace kv
