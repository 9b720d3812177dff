/*
 * Turns a command line into a child program started through the run's Env. RunProgram and RunShell
 * both start at depth 0, with no redirection. RunParsed splits the line and hands a COMMAND.COM
 * line to Interpret. Interpret parses the "/C" line and calls RunParsed again one level deeper,
 * carrying any redirection down. At the innermost program, RunParsed checks the arguments, finds
 * the program, maps the arguments and redirection files to host paths, and runs the child with
 * either the message or the screen hook around it. Every refusal logs an error line and returns
 * kRefusedExit.
 */
#include "run/program_runner.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/process.h"
#include "run/run_context.h"

namespace kv {
namespace {

// A refusal is logged with the '!' mark and the "Error     : " prefix. With no log, nothing is
// written and the caller still gets its exit code.
void LogRefusal(RunContext& ctx, std::string_view why) {
  if (ctx.log != nullptr) ctx.Log("Error     : " + std::string(why), '!');
}

// Declared ahead because Interpret and RunParsed call each other for nested interpreters.
int RunParsed(RunContext& ctx, std::string_view command_line, const std::string& in_dos,
              const std::string& out_dos, const std::string* message, bool full_screen, int depth);

// "/C line" of COMMAND.COM: the line is one command with its redirections.
int Interpret(RunContext& ctx, std::string_view switch_arg, std::string_view line,
              const std::string& in_outer, const std::string& out_outer,
              const std::string* message, bool full_screen, int depth) {
  // The switch is compared in upper case, so the "/c" that RunShell passes is accepted too.
  if (UpperAscii(switch_arg) != "/C") {
    LogRefusal(ctx, "Command interpreter: only /C is understood: " + std::string(switch_arg));
    return kRefusedExit;
  }
  // Depth starts at 0 and each Interpret passes depth + 1 on. Interpreter levels entered at depths
  // 0 to 4 run, and a sixth nested COMMAND.COM is refused.
  if (depth > 4) {
    LogRefusal(ctx, "Command interpreter nested too deep");
    return kRefusedExit;
  }
  ShellCommand cmd;
  Status s = ParseShellLine(line, &cmd);
  if (!s.ok()) {
    LogRefusal(ctx, "Command interpreter: " + s.message());
    return kRefusedExit;
  }
  // An outer interpreter's redirection is inherited, as a child inherits
  // its parent's handles; the same one given twice is refused.
  if ((!in_outer.empty() && !cmd.in_file.empty()) || (!out_outer.empty() && !cmd.out_file.empty())) {
    LogRefusal(ctx, "Command interpreter: second redirection: " + std::string(line));
    return kRefusedExit;
  }
  const std::string& in = cmd.in_file.empty() ? in_outer : cmd.in_file;
  const std::string& out = cmd.out_file.empty() ? out_outer : cmd.out_file;
  return RunParsed(ctx, cmd.line, in, out, message, full_screen, depth + 1);
}

int RunParsed(RunContext& ctx, std::string_view command_line, const std::string& in_dos,
              const std::string& out_dos, const std::string* message, bool full_screen,
              int depth) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  // An empty line, or an empty first word, gives ENOENT as a missing program would. No log line is
  // written.
  if (args.empty() || args[0].empty()) return ENOENT;

  // The switch and the rest are cut from the raw text rather than from args. The inner line
  // therefore reaches ParseShellLine with its spacing and redirections as written. For example, "
  // COMMAND.COM /C copy a b >x" gives switch "/C" and line "copy a b >x".
  if (IsCommandInterpreter(args[0])) {
    // The rest of the line after "COMMAND.COM /C " as written.
    std::string_view rest = command_line;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    size_t sp = rest.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    size_t sp2 = rest.find(' ');
    std::string_view sw = rest.substr(0, sp2);
    std::string_view line = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    return Interpret(ctx, sw, line, in_dos, out_dos, message, full_screen, depth);
  }

  // Every word is checked, including the program name, before any lookup or mapping happens.
  for (const std::string& a : args) {
    if (!IsSafeArgumentName(a)) {
      LogRefusal(ctx, "Control character in command line: " + VisibleControlChars(a));
      return kRefusedExit;
    }
  }

  // Without a PATH in the environment, a fixed list of the usual system directories is searched.
  const char* path_env = std::getenv("PATH");
  // A program that is not found is not refused here. The argument and redirection mapping below
  // still runs, so a mapping refusal takes precedence over ENOENT.
  std::optional<std::string> program =
      FindProgram(*ctx.paths, args[0], path_env ? path_env : "/usr/local/bin:/usr/bin:/bin",
                  ctx.FrontEndDir());
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only the words after the program name are mapped, and MapArguments rewrites them in place.
  Status ms = MapArguments(*ctx.paths, &rest);
  if (!ms.ok()) {
    LogRefusal(ctx, ms.message());
    return kRefusedExit;
  }
  // An absent redirection stays an empty host string in the child's request.
  std::string in_host, out_host;
  if (!in_dos.empty()) {
    auto h = MapPathArgument(*ctx.paths, in_dos);
    if (!h) {
      LogRefusal(ctx, "Drive not mapped: " + in_dos);
      return kRefusedExit;
    }
    in_host = *h;
  }
  if (!out_dos.empty()) {
    auto h = MapPathArgument(*ctx.paths, out_dos);
    if (!h) {
      LogRefusal(ctx, "Drive not mapped: " + out_dos);
      return kRefusedExit;
    }
    out_host = *h;
  }
  std::vector<std::string> argv;
  argv.reserve(rest.size() + 1);
  // argv[0] keeps the name as written. The found host path goes separately as the first field of
  // the request.
  argv.push_back(args[0]);
  for (std::string& a : rest) argv.push_back(std::move(a));

  // RunShell passes no message. In a nested interpreter the message travels down and is printed
  // once, before the innermost program.
  if (!full_screen && message != nullptr) ctx.Print(*message + "\n\n");
  // AfterChild runs even when the program was not found, so every BeforeChild has its matching
  // call.
  ChildScreenHook* hook = full_screen && !ctx.quiet ? ctx.screen_hook : nullptr;
  if (hook != nullptr) hook->BeforeChild();
  int rc;
  std::string why;
  if (!program) {
    rc = ENOENT;
  } else {
    // Whatever text RunChild leaves in why is logged only after the screen has been restored.
    rc = ctx.env->RunChild({*program, std::move(argv), in_host, out_host}, &why);
  }
  if (hook != nullptr) hook->AfterChild();
  if (!why.empty()) LogRefusal(ctx, why);
  return rc;
}

}  // namespace

// The message is copied so that RunParsed can take a pointer; a null pointer means "no message".
int RunProgram(RunContext& ctx, std::string_view command_line, std::string_view message,
               bool full_screen) {
  std::string msg(message);
  return RunParsed(ctx, command_line, "", "", &msg, full_screen, 0);
}

int RunShell(RunContext& ctx, std::string_view command_line) {
  // COMSPEC may name any interpreter; the project's own one serves it, so
  // no command line ever reaches a shell.
  return Interpret(ctx, "/c", command_line, "", "", nullptr, false, 0);
}

}  // namespace kv
