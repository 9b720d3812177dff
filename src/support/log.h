// TLog: the run's log file. Each line goes to the file in one write, so
// another program reading it sees whole lines as they are written. The file
// stays open between lines; the path is looked at before each line, and a
// log another program moved away or removed is started again (with its
// creation line). No error of the log reaches the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kv {

class TLog {
 public:
  // Write flags.
  static constexpr int kBlankAfter = 1;
  static constexpr int kBlankBefore = 2;

  // style 1..5 (anything else is taken as 1); host_path of the log file;
  // title shown in the creation line and run header; marks that are written.
  TLog(Env* env, int style, std::string host_path, std::string title, std::string marks);

  // The normal log line: formatted by style, with the time of the call.
  void Write(std::string_view text, char mark, int flags = 0);
  // The text as it is: no time, no mark test.
  void WritePlain(std::string_view text, int flags = 0);
  // The line that opens a run.
  void WriteRunHeader(char mark, int flags);

  int style() const { return style_; }
  const std::string& path() const { return path_; }

 private:
  bool AppendLines(std::string_view text);
  // The log open for writing; *created when it was made now.
  bool Ready(bool* created);
  Env* env_;
  int style_;
  std::string path_;
  std::string title_;
  std::string marks_;
  std::unique_ptr<RandomFile> file_;
  uint64_t ino_ = 0;
  uint64_t dev_ = 0;
};

// Text that came from outside, made safe for one log line: characters below
// 32 are shown as ^X.
std::string LogSafe(std::string_view text);

// What the log and the screen show in place of a password.
inline constexpr std::string_view kMaskedPassword = "********";

}  // namespace kv
