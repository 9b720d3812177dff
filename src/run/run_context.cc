/*
 * Implements RunContext's output and path helpers. Report both shows and logs a message. Show
 * chooses between a plain line and the console status line. Each helper checks for a missing
 * console or log, so a run can lack either.
 */
#include "run/run_context.h"

#include "platform/process.h"
#include "support/log.h"
#include "support/screen.h"

namespace kv {

void RunContext::Report(std::string_view msg, char mark) {
  Show(msg);
  Log(msg, mark);
}

// In QuietMode the line still goes to the console's own output when a console exists, not to
// StdOut.
void RunContext::Show(std::string_view msg) {
  if (quiet || !console) {
    // Texts from outside never send control sequences to the terminal.
    std::string line = LogSafe(msg);
    line += '\n';
    (console ? console->out() : StdOut())->Write(line);
    return;
  }
  console->StatusLine(msg, Console::kRows, console->roles().status);
}

void RunContext::Print(std::string_view bytes) {
  (console ? console->out() : StdOut())->Write(bytes);
}

void RunContext::Log(std::string_view msg, char mark, int flags) {
  if (log) log->Write(msg, mark, flags);
}

void RunContext::StatusWindow(int kind, std::string_view text) {
  if (!quiet && console) console->StatusWindow(kind, text);
}

std::string RunContext::FrontEndDir() const {
  return frontend_dir.empty() ? DefaultFrontEndDir() : frontend_dir;
}

// An empty program_dir stands for ".", so dir is never empty below.
std::string RunContext::ProgramFile(std::string_view name) const {
  std::string dir = program_dir.empty() ? std::string(".") : program_dir;
  // Record files are DOS names: found without regard to case, in the
  // directory's kept listing.
  if (paths && name.find_first_of("/\\") == std::string_view::npos) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return paths->InDir(dir, name);
  }
  if (dir.back() != '/') dir += '/';
  std::string spelled = dir + std::string(name);
  // A name that includes a path is joined to the directory and mapped. An unmapped result falls
  // back to the joined spelling as it is.
  if (paths) {
    if (auto host = paths->ToHost(spelled)) return *host;
  }
  return spelled;
}

}  // namespace kv
