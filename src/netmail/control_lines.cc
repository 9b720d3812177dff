/*
 * Each builder wraps its text in Line, and the reader splits lines back into blank-separated
 * words. FromPtLine and ToPtLine return empty for point 0, so callers can append their result
 * unconditionally. ParseControlLines looks only at lines starting with SOH, names each by its
 * first word and fills the matching ControlInfo fields.
 */
#include "netmail/control_lines.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "platform/ascii.h"

namespace kv {

namespace {

// Adds the SOH byte in front and CR at the end; the reserve covers exactly those two extra bytes.
std::string Line(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s += kSoh;
  s += text;
  s += '\r';
  return s;
}

}  // namespace

std::string MsgIdLine(std::string_view origin, std::string_view stamp) {
  std::string t = "MSGID: ";
  t += origin;
  t += ' ';
  t += stamp;
  return Line(t);
}

std::string IntlLine(std::string_view dest, std::string_view orig, IntlForm form) {
  std::string t = form == IntlForm::kPlain ? "INTL " : "INTL: ";
  t += dest;
  // Only kColonTwoBlanks puts two blanks between the addresses: IntlLine("2:5/1", "1:2/3",
  // IntlForm::kColonTwoBlanks) gives 0x01 "INTL: 2:5/1  1:2/3" CR.
  t += form == IntlForm::kColonTwoBlanks ? "  " : " ";
  t += orig;
  return Line(t);
}

std::string FromPtLine(int point) {
  if (point == 0) return {};
  return Line("FROMPT " + std::to_string(point));
}

std::string ToPtLine(int point) {
  if (point == 0) return {};
  return Line("TOPT " + std::to_string(point));
}

std::string PidLine(std::string_view program, PidForm form) {
  std::string t = form == PidForm::kPlain ? "PID: " : "PID : ";
  t += program;
  return Line(t);
}

std::string FlagsLine(std::string_view flags) {
  std::string t = "FLAGS ";
  t += flags;
  return Line(t);
}

std::string BodyLine(std::string_view text) {
  std::string s(text);
  s += '\r';
  return s;
}

// A run of blanks counts as one separator, so word 2 of "INTL  2:5/1 1:2/3" is "2:5/1". An n below
// 1 is read as 1, and the loop ends only through a return.
std::string ControlWord(std::string_view line, int n) {
  if (!line.empty() && line[0] == kSoh) line.remove_prefix(1);
  if (n < 1) n = 1;
  size_t i = 0;
  for (int w = 1;; ++w) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) return {};
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (w == n) return std::string(line.substr(start, i - start));
  }
}

ControlInfo ParseControlLines(const std::vector<std::string>& lines) {
  ControlInfo info;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] != kSoh) continue;
    std::string kind = ControlWord(line, 1);
    // Both forms are accepted because the writers here produce "INTL " and "INTL: " lines.
    if (EqualsNoCase(kind, "INTL") || EqualsNoCase(kind, "INTL:")) {
      info.intl_dest = ControlWord(line, 2);
      info.intl_orig = ControlWord(line, 3);
    } else if (EqualsNoCase(kind, "MSGID:")) {
      info.msgid_orig = ControlWord(line, 2);
    } else if (EqualsNoCase(kind, "FROMPT") || EqualsNoCase(kind, "FMPT")) {
      // A missing or non-numeric word goes through atoi as 0, so a bare FMPT line still sets
      // from_point, to 0.
      info.from_point = std::atoi(ControlWord(line, 2).c_str());
    } else if (EqualsNoCase(kind, "TOPT")) {
      info.to_point = std::atoi(ControlWord(line, 2).c_str());
    }
  }
  return info;
}

}  // namespace kv
