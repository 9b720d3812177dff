// What a run keeps so that it does not ask the file system again for what it
// already knows: the MSGID stamps it gave, the highest message numbers of the
// netmail directories and the names taken in the directories it makes unique
// names in. Each lives in the RunContext, so two runs never share one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

namespace kv {

// MSGID stamps: the time in seconds since 1970, but never equal to or below
// a stamp already given in this run, so replies written in one second keep
// distinct MSGIDs (a duplicate MSGID gets a message dropped downstream).
class MsgIdStamper {
 public:
  // The stamp for a message written at now_seconds: at least the last + 1.
  uint32_t Next(int64_t now_seconds);
  // Hexadecimal, lower case, no leading zeros.
  static std::string Text(uint32_t stamp);

 private:
  bool have_last_ = false;
  uint32_t last_ = 0;
};

// The highest message numbers of the directories a run writes messages to,
// kept while an operation holds a MsgNumberScope (the file echo writes an
// attach message for every outbound file: one listing numbers them all).
struct MsgNumberCache {
  // Highest numbers of one directory by each rule; -1: not listed yet.
  struct Highest {
    int attach = -1;
    int reply = -1;
  };
  bool active = false;
  std::map<std::string, Highest> dirs;  // by host directory
};

// The names taken in the directories a run makes unique names in, kept
// while an operation holds a UniqueNameScope.
struct UniqueNameCache {
  struct Dir {
    std::unordered_set<std::string> taken;   // upper case
    std::unordered_set<std::string> handed;  // names handed out, upper case
    // The last search: every number from its start up to its answer was
    // taken then and still is, so the next search from the same start
    // goes on from the answer.
    int form = -1;
    std::string ext;
    int start = 0, answer = 0;
  };
  bool active = false;
  std::map<std::string, Dir> dirs;  // by host directory
};

}  // namespace kv
