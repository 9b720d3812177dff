// Reading an inbound TIC file into the TicRecord and a description buffer.
//
// A TIC is DOS text: lines end at LF (a CR before it is dropped), Ctrl-Z
// ends the file, and a last line without a line end counts. A line is read
// with a limit of 255 characters; the rest of a longer line is read as the
// next line. Each line is a keyword, blanks and a value; keywords are
// compared without regard to case and only the blank separates words.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "tic/tic_record.h"

namespace kv {

struct RunContext;
struct EchoRecord;

// An inbound TIC as the reader found it.
struct TicFile {
  TicRecord tic;                  // TicPath as given, every other field as read
  std::vector<std::string> desc;  // description lines, at most 45 characters each
};

// The echo lookup of the inbound processor, called at the first "Area" line
// with the upper-cased tag. It loads the echo (and its file area) into the
// caller's buffers and returns the echo record now loaded, or nullptr when
// the echo is unknown. "Seenby" lines after it are matched against that
// record's area-manager links.
using EchoLookup = std::function<const EchoRecord*(const std::string& area_tag)>;

class TicReader {
 public:
  static constexpr size_t kLineLimit = 255;
  static constexpr size_t kDescWidth = 45;

  explicit TicReader(RunContext& ctx) : ctx_(ctx) {}

  // Reads the TIC at host_path (tic_path is its DOS path, for TicPath and
  // the log). Results:
  //  - OK: the values found are in *out (missing keywords leave their
  //    fields empty; the caller decides what that means);
  //  - NotFound or IOError: the file could not be read; the caller skips it
  //    without a message;
  //  - Invalid: the TIC is unusable (a value longer than its field, or a
  //    File/Replaces/Magic name that is not a plain 8.3 name). The reason is
  //    logged with mark '!'; nothing is cut, and the caller leaves the TIC
  //    and its file in the inbound directory.
  Status Read(const std::string& host_path, std::string_view tic_path, const EchoLookup& lookup,
              TicFile* out);

 private:
  RunContext& ctx_;
};

}  // namespace kv
