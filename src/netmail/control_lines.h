// Control lines (kludges) of stored messages: the forms this program writes,
// the MSGID stamp, and the meaning of the lines it reads. Each builder
// returns the whole line: the SOH byte (0x01), the text and the ending CR.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr char kSoh = '\x01';

// 0x01 "MSGID: " origin " " stamp CR.
std::string MsgIdLine(std::string_view origin, std::string_view stamp);

enum class IntlForm {
  kPlain,           // 0x01 "INTL " dest " " orig CR
  kColon,           // 0x01 "INTL: " dest " " orig CR (request service)
  kColonTwoBlanks,  // 0x01 "INTL: " dest "  " orig CR (list sender)
};
std::string IntlLine(std::string_view dest, std::string_view orig,
                     IntlForm form = IntlForm::kPlain);

// 0x01 "FROMPT " / "TOPT " point CR; empty when the point is 0, since those
// lines are written only for points.
std::string FromPtLine(int point);
std::string ToPtLine(int point);

enum class PidForm {
  kPlain,             // 0x01 "PID: " text CR
  kBlankBeforeColon,  // 0x01 "PID : " text CR (request service)
};
std::string PidLine(std::string_view program, PidForm form = PidForm::kPlain);

// 0x01 "FLAGS " flags CR, e.g. FlagsLine("DIR").
std::string FlagsLine(std::string_view flags);

// A body text line: the text and CR.
std::string BodyLine(std::string_view text);

// Word n (counted from 1) of a control line, words separated by blanks; the
// SOH byte is not part of the first word. Empty beyond the last word.
std::string ControlWord(std::string_view line, int n);

// What the services take from the control lines of a received message.
struct ControlInfo {
  std::optional<std::string> intl_dest;   // INTL word 2
  std::optional<std::string> intl_orig;   // INTL word 3
  std::optional<std::string> msgid_orig;  // MSGID word 2
  std::optional<int> from_point;          // FROMPT (or the usual FMPT) word 2
  std::optional<int> to_point;            // TOPT word 2
};

// Lines that start with SOH; the first word ("INTL", "INTL:", "MSGID:",
// "FROMPT" or "FMPT", "TOPT") names the line, without regard to case. Later
// lines of one kind replace earlier ones.
ControlInfo ParseControlLines(const std::vector<std::string>& lines);

}  // namespace kv
