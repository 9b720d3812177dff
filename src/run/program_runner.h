// The run's program runner: a command line becomes a child program through
// the run's Env, never through a shell. DOS paths in the arguments become
// host paths, "DIR\*.*" becomes the entries of DIR, and COMMAND.COM is the
// project's own small interpreter: "/C" and one command line with optional
// "<file" and ">file", nothing else. Where the front-ends lie and what saves
// the screen around a child are the run's settings (RunContext).
#pragma once

#include <string_view>

namespace kv {

struct RunContext;

// Runs a command line as a child program. When full_screen is false the
// message and two line ends go to standard output first; when it is true
// (and not QuietMode) the run's screen hook saves and restores the screen.
// Returns the child's exit code, or the error number when it did not start;
// 0 means success. A command line starting with COMMAND.COM goes to the
// interpreter.
int RunProgram(RunContext& ctx, std::string_view command_line, std::string_view message,
               bool full_screen);

// Runs a command line through the command interpreter (COMSPEC names it;
// whatever it names, the project's own interpreter serves it).
int RunShell(RunContext& ctx, std::string_view command_line);

}  // namespace kv
