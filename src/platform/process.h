// Child programs. A command line is split at blanks and started directly
// with posix_spawn, never through a shell. DOS paths in the arguments become
// host paths, "DIR\*.*" becomes the entries of DIR, and COMMAND.COM is the
// project's own small interpreter: "/C" and one command line with optional
// "<file" and ">file", nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_paths.h"
#include "support/status.h"

namespace kv {

struct RunContext;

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
void SetChildScreenHook(ChildScreenHook* hook);
ChildScreenHook* GetChildScreenHook();

// Directory of the DOS archiver front-ends: the directory of the running
// program (they are built beside it) unless set here, as tests do.
void SetFrontEndDir(std::string host_dir);
std::string FrontEndDir();
// The DOS names the front-ends answer to.
const std::vector<std::string>& FrontEndNames();

// Exit code of a run that never started because a name was refused.
inline constexpr int kRefusedExit = 22;  // EINVAL
// A child killed by a signal returns kSignalBase + the signal number.
inline constexpr int kSignalBase = 128;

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

// Turns the arguments after the program name into what the child gets:
// DOS paths (drive and colon, or a backslash; also after a leading "@",
// "!", "=" or "-z" list or comment marker) become host paths, and an
// argument ending in "\*.*" becomes the sorted entries of that directory
// (the directory itself when it has none; links are left out). Fails,
// saying why, for an unmapped drive or an entry name with a blank or a
// control character.
Status MapArguments(const DosPaths& paths, std::vector<std::string>* args);

// Starts a program and waits for it. Returns its exit code, the error
// number when it could not start, or kSignalBase + signal when a signal
// ended it. in_path / out_path redirect standard input and output (host
// paths; empty = inherited).
int SpawnAndWait(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& in_path, const std::string& out_path,
                 std::string* why);

// Runs a command line as a child program. When full_screen is false the
// message and two line ends go to standard output first; when it is true
// (and not QuietMode) the screen hook saves and restores the screen.
// Returns the child's exit code, or the error number when it did not start;
// 0 means success. A command line starting with COMMAND.COM goes to the
// interpreter.
int RunProgram(RunContext& ctx, std::string_view command_line, std::string_view message,
               bool full_screen);

// Runs a command line through the command interpreter (COMSPEC names it;
// whatever it names, the project's own interpreter serves it).
int RunShell(RunContext& ctx, std::string_view command_line);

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

// Env::CanonicalPath of the real Env (kept for callers without an Env; code
// that has one asks it, so a test double sees the question).
std::string CanonicalPath(const std::string& host_path);

// Value of SWAPDIR, else "."; read only to be reported: nothing is swapped.
std::string SwapDir();

}  // namespace kv
