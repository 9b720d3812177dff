/*
 * Answers for child programs by name: a test stores an exit code or signal, plus an optional
 * action, per name. Run looks the program up first by its full path and then by its last path
 * part. It runs the action, then returns the exit code or a signal-offset code. Record and argvs
 * keep and return the command lines the Env passed in.
 */
#include "testutil/child_double.h"

#include <cerrno>

namespace kv {
namespace {

// Returns the text after the last '/', or the whole path when there is none: "/opt/fe/PKUNZIP"
// gives "PKUNZIP".
std::string LastPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void ChildDouble::Exit(const std::string& name, int exit_code, Action action) {
  answers_[name] = Answer{exit_code, 0, std::move(action)};
}

void ChildDouble::Kill(const std::string& name, int sig, Action action) {
  answers_[name] = Answer{0, sig, std::move(action)};
}

const ChildDouble::Answer* ChildDouble::Find(const std::string& path) const {
  auto it = answers_.find(path);
  // An answer stored under the exact path wins over one stored under the bare name.
  if (it == answers_.end()) it = answers_.find(LastPart(path));
  return it == answers_.end() ? nullptr : &it->second;
}

bool ChildDouble::Decides(const std::string& path) const {
  // When others are hidden, every path is decided here. Unknown ones then get false from
  // IsExecutable and ENOENT from Run instead of reaching the real Env.
  return hide_others_ || Find(path) != nullptr;
}

bool ChildDouble::IsExecutable(const std::string& path) const { return Find(path) != nullptr; }

int ChildDouble::Run(const ChildCommand& cmd, std::string* why) {
  const Answer* found = Find(cmd.program);
  if (found == nullptr) return ENOENT;
  const Answer answer = *found;  // the action may give the name a new answer
  if (answer.action) answer.action(cmd);
  if (answer.signal == 0) return answer.exit_code;
  // As the real Env says it.
  if (why != nullptr) {
    *why = cmd.argv.empty() ? cmd.program : cmd.argv[0];
    *why += " ended by signal " + std::to_string(answer.signal);
  }
  // A signal ending is returned as kSignalBase plus the signal number, so it is kept apart from a
  // plain exit code.
  return kSignalBase + answer.signal;
}

// Copies only the argv of each recorded command, in recording order.
std::vector<std::vector<std::string>> ChildDouble::argvs() const {
  std::vector<std::vector<std::string>> out;
  out.reserve(commands_.size());
  for (const ChildCommand& c : commands_) out.push_back(c.argv);
  return out;
}

}  // namespace kv
