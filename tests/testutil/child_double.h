// ChildDouble: stands in for child programs, so tests of what starts
// archivers and scanners run without them. A program is named by its path
// (one file: a front-end, say), or by a bare name such as "zip" (the
// program of that name in every directory, so the first directory of PATH
// has it). For a program it knows the double answers IsExecutable, and
// RunChild ends with the exit code or signal it was given, after doing the
// program's file work, if any. Every command line that reaches RunChild is
// recorded, answered here or not.
//
//   FaultEnv env;
//   env.children().Exit(frontend_dir + "/PKUNZIP", 0, [&](const ChildCommand& c) {
//     Write(c.argv.back() + "/README.TXT", "...");   // what it would extract
//   });
//   env.children().Kill("ARJ", SIGSEGV);
//   env.children().HideOthers();   // no real program is ever found
//   ... env.children().argvs() == {{"PKUNZIP.EXE", "-o", "-d", ...}}
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kv {

class ChildDouble {
 public:
  // The program's work on files (the archive it writes, the files it
  // extracts), done before it ends.
  using Action = std::function<void(const ChildCommand&)>;

  // The program ends with exit_code.
  void Exit(const std::string& name, int exit_code, Action action = {});
  // The program is ended by signal sig (after action, as a program killed
  // half-way leaves what it wrote).
  void Kill(const std::string& name, int sig, Action action = {});
  // Programs not answered here are missing: not executable, and RunChild
  // fails with ENOENT. Without this call they are the real ones.
  void HideOthers() { hide_others_ = true; }

  // For the Env: whether path names an answered program (or, hiding the
  // others, whether it counts as missing), and the answer.
  bool Decides(const std::string& path) const;
  bool IsExecutable(const std::string& path) const;
  int Run(const ChildCommand& cmd, std::string* why);
  void Record(const ChildCommand& cmd) { commands_.push_back(cmd); }

  // Every command that reached RunChild, in order.
  const std::vector<ChildCommand>& commands() const { return commands_; }
  // Their argument vectors (argv[0] as the command line spelled it).
  std::vector<std::vector<std::string>> argvs() const;
  void ClearCommands() { commands_.clear(); }

 private:
  struct Answer {
    int exit_code = 0;
    int signal = 0;
    Action action;
  };
  const Answer* Find(const std::string& path) const;

  std::map<std::string, Answer> answers_;
  bool hide_others_ = false;
  std::vector<ChildCommand> commands_;
};

}  // namespace kv
