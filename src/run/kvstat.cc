/*
 * Builds the end-of-run summary from a KVStat's counters. Item writes one label with its number,
 * and Line joins five such items with single spaces into one row. Format frames the rows in four
 * headed sections using code page 437 box characters, giving exactly ten strings. WriteToLog sends
 * those strings to the log after a blank line.
 */
#include "run/kvstat.h"

#include <cstdio>

#include "support/log.h"

namespace kv {

namespace {

// One summary item: the label followed by the number, left-justified in at
// least `width` characters (a longer number is written in full).
std::string Item(const char* label, int32_t value, int width) {
  // The number comes straight after the label with no space. For example, label "Lists   :", value
  // 12 and width 4 give "Lists   :12  ".
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%-*d", label, width, static_cast<int>(value));
  return buf;
}

std::string Line(const KVStat& s, const char* l0, int c0, const char* l1, int c1,
                 const char* l2, int c2, const char* l3, int c3, const char* l4, int c4) {
  // The five items get widths 4, 4, 7, 7 and 4, so the third and fourth columns of every row line
  // up under one another.
  std::string line = Item(l0, s.counters[c0], 4);
  line += ' ';
  line += Item(l1, s.counters[c1], 4);
  line += ' ';
  line += Item(l2, s.counters[c2], 7);
  line += ' ';
  line += Item(l3, s.counters[c3], 7);
  line += ' ';
  line += Item(l4, s.counters[c4], 4);
  return line;
}

}  // namespace

// The count is top line, row, tee, row, tee, two rows, tee, row and bottom line, which makes the
// ten entries the array holds.
std::array<std::string, 10> KVStat::Format() const {
  // Code page 437 box characters: 218 corner, 195 tee, 192 corner, 196 line.
  const std::string top = "\xDA\xC4", tee = "\xC3\xC4", bottom = "\xC0\xC4";
  return {
      top + " Echo (TICS)",
      Line(*this, " Files In:", kEchoFilesIn, "Files Out:", kEchoFilesOut, "KB's In:",
           kEchoKBytesIn, "KB's Out:", kEchoKBytesOut, "UnFound :", kUnFound),
      tee + " File (BBS)",
      Line(*this, " Files In:", kBbsFilesIn, "Files Out:", kBbsFilesOut, "KB's In:",
           kBbsKBytesIn, "KB's Out:", kBbsKBytesOut, "Moved   :", kMoved),
      tee + " Area Manager",
      Line(*this, " Net In  :", kNetIn, "Net Out  :", kNetOut, "Adds   :", kAdds,
           "Deletes :", kDeletes, "Passwrd :", kPasswords),
      Line(*this, " Queries :", kQueries, "Lists    :", kLists, "Resends:", kResends,
           "Linked  :", kLinked, "Helps   :", kHelps),
      tee + " Requests",
      Line(*this, " Files In:", kReqFilesIn, "Files Out:", kReqFilesOut, "KB's In:",
           kReqKBytesIn, "KB's Out:", kReqKBytesOut, "Lists   :", kReqLists),
      bottom,
  };
}

void KVStat::WriteToLog(TLog& log) const {
  // The blank line sets the summary apart from whatever the log held before it.
  log.WritePlain("", 0);
  for (const std::string& line : Format()) log.WritePlain(line, 0);
}

}  // namespace kv
