// KVStat: the run counters and the ten-line end-of-run summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv {

class TLog;

class KVStat {
 public:
  // Counter indexes raised by the operations.
  enum : int {
    kEchoFilesIn = 0,
    kEchoKBytesIn = 1,
    kEchoFilesOut = 2,
    kEchoKBytesOut = 3,
    kUnFound = 4,
    kBbsFilesIn = 6,
    kBbsKBytesIn = 7,
    kBbsFilesOut = 8,
    kBbsKBytesOut = 9,
    kMoved = 10,
    kNetIn = 11,
    kNetOut = 12,
    kAdds = 13,
    kDeletes = 14,
    kQueries = 15,
    kResends = 16,
    kHelps = 17,
    kLists = 18,
    kPasswords = 19,
    kUnlinked = 20,
    kLinked = 21,
    kReqFilesIn = 22,
    kReqFilesOut = 23,
    kReqKBytesIn = 24,
    kReqKBytesOut = 25,
    kReqLists = 26,
    kListCommands1 = 27,
    kListCommands2 = 28,
  };
  static constexpr int kCounterCount = 35;

  std::array<int32_t, kCounterCount> counters{};

  // The ten summary lines (code page 437 box characters as single bytes).
  std::array<std::string, 10> Format() const;
  // An empty line, then the ten lines, each with WritePlain.
  void WriteToLog(TLog& log) const;
};

}  // namespace kv
