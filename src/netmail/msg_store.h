// A netmail directory of stored messages: one file per message, named by
// its number in decimal and ".MSG". Numbering, exclusive creation, and
// reading a stored message back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/netmail_header.h"
#include "platform/dos_paths.h"
#include "platform/env.h"
#include "platform/status.h"
#include "run/run_caches.h"

namespace kv {

struct RunContext;

// Highest numbers a writer may use: the attach writer counts unsigned,
// the reply writers signed 16-bit. Numbers never wrap into an existing
// message.
inline constexpr int kMaxMsgNumber = 65535;
inline constexpr int kMaxReplyMsgNumber = 32767;

// "%s\%i.MSG": the DOS path of message number n in dir.
std::string MsgFileName(std::string_view dir, int number);

// While one holds a run's MsgNumberCache, the two scans below list a
// directory once instead of once per message: the highest numbers found
// then, raised by every message CreateMessageFile makes there since, give
// the next number. A number another program takes meanwhile is passed over
// by the exclusive creation; one it takes further up is not seen, so the
// run's next messages may stay below it. The file echo, which writes an
// attach message for every outbound file, holds one for its run.
class MsgNumberScope {
 public:
  explicit MsgNumberScope(MsgNumberCache& cache);
  ~MsgNumberScope();
  MsgNumberScope(const MsgNumberScope&) = delete;
  MsgNumberScope& operator=(const MsgNumberScope&) = delete;

 private:
  MsgNumberCache& cache_;
};

// Highest number + 1 of the "*.MSG" files in dir whose stem (the name up to
// its first ".") is all digits, compared as unsigned 16-bit; 1 when there is
// none. 0 when 65535 is taken: no number is left. `cache` (may be null)
// keeps the numbers while a scope holds it.
uint16_t ScanNextMsgNumber(const DosPaths& paths, std::string_view dir,
                           MsgNumberCache* cache = nullptr);

// The reply writers' number: the stem is the name without its last four
// characters, read by its leading digits (none: 0), compared as signed
// 16-bit. Highest + 1; 0 when 32767 is taken. Writers of several replies
// take it once and count up.
int16_t NextFreeMsgNumber(const DosPaths& paths, std::string_view dir,
                          MsgNumberCache* cache = nullptr);

// Creates message *number in dir exclusively (an existing message is never
// overwritten); when the name is taken, tries the next numbers up to
// max_number and leaves the number used in *number. When no number up to
// max_number is free, logs "Error     : No free message number in %s" with
// mark '!' and returns NoSpace; nothing is created.
Status CreateMessageFile(RunContext& ctx, std::string_view dir, int* number, int max_number,
                         std::unique_ptr<RandomFile>* file, std::string* host_path = nullptr);

// The reply writers' building block: creates the next free message as
// CreateMessageFile does and writes the header and the body (control lines
// and text lines, each already ended by CR). A failed write removes the
// partial file.
Status WriteStoredMessage(RunContext& ctx, std::string_view dir, int* number, int max_number,
                          const netmail_header& header, std::string_view body);

// A stored message as read back.
struct StoredMessage {
  netmail_header header;
  // The lines at the top of the body that begin with SOH (0x01), SOH kept.
  std::vector<std::string> control_lines;
  // The body lines after them, without their CR.
  std::vector<std::string> lines;
  // The last line of the file had no CR (some services do not read it).
  bool last_line_unterminated = false;
};

// Reads a message: the 190-byte header, then the body as lines ended by CR
// (a LF right after the CR belongs to the line end; a NUL ends the text). A
// line longer than line_limit is split: the characters beyond the limit are
// read as the next line. A file shorter than the header is not a message:
// Corruption, and the caller skips it.
Status ReadStoredMessage(Env* env, const std::string& host_path, size_t line_limit,
                         StoredMessage* msg);

// Only the header (the outbound cleanup reads no more); Corruption for a
// file shorter than 190 bytes.
Status ReadMessageHeader(Env* env, const std::string& host_path, netmail_header* header);

}  // namespace kv
