// New-file announcements: one echomail message per file, its text made from
// a template with macros, written into an echomail packet in
// AnnouncePktDir as if it came from the file's sender. A later announcement
// from the same sender joins the packet that is still waiting there.
//
// Template macros (upper or lower case; each but %C%, %Zn% and an empty %S%
// writes its value and one blank, and every macro swallows the character
// after it):
//   %A% area tag of the file    %C% description lines, indented
//   %D% file date, MM-DD-YY     %E% today, MM/DD/YYYY
//   %F% file name               %L% Location
//   %N% SystemName              %O% sender's address
//   %S% file size in bytes      %T% time now, HH:MM:SS, hours modulo 12
//   %Zn% (upper-case Z, digit n) indent of %C%: n times four blanks
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RunContext;
struct SystemRecord;
struct EchoRecord;
class KvTxt;

// The work file of the expanded text, in the current (program) directory.
inline constexpr std::string_view kAnnounceWorkFile = "P_ANNOU.$$$";
// The largest template, in bytes.
inline constexpr size_t kMaxTemplateSize = 32766;

// What one announcement needs.
struct AnnounceJob {
  // DOS path of the template (the echo's AnnounceParam, or a node's
  // AnnounceParam2).
  std::string template_path;
  // Addressee of the message ("ALL" from the file echo).
  std::string to = "ALL";
  // The echomail area the message goes to (AnnounceArea, AnnounceParam1).
  std::string area;
  // The file: its echo tag (%A%), name (%F%), sender (the packet's origin
  // and %O%) and the received file (its size is %S%).
  std::string area_tag;
  std::string file_name;
  std::string from_addr;
  std::string source_path;
  // AkaUse chooses our address (the first entry of Addresses whose byte is
  // not 0), OriginIndex the origin line (none from 50 on).
  const EchoRecord* echo = nullptr;
  // Lines for %C%; may be null (no lines).
  const KvTxt* desc = nullptr;
  // %D%: the date the import recorded for the file (seconds since 1970).
  int64_t file_date = 0;
};

// Writes the announcement. 1 when the message is in a packet, else 0 after
// logging why: template missing ("Error     : %s is missing"), area tag
// shorter than two characters ("... is invalid"), template unusable or
// work file not writable ("Error     : Parsing %s"), no address of ours
// in use by the echo ("Error     : Invalid AKA"), packet not created or
// not written. The caller logs its own "Error     : Announcement to %s".
// P_ANNOU.$$$ is gone afterwards.
int Announce(RunContext& ctx, const AnnounceJob& job);

// Expands the template into P_ANNOU.$$$ (DOS text) and *text (the same
// bytes). False when the template is missing, larger than 32766 bytes or
// unreadable, or the work file cannot be written.
bool ExpandTemplate(RunContext& ctx, const AnnounceJob& job, std::string* text);

// Expands one template line (without its line end); indent is the %Zn%
// level, carried from line to line.
std::string ExpandLine(RunContext& ctx, const AnnounceJob& job, std::string_view line,
                       int* indent);

// The message text that follows the MSGID line: the expanded lines (at most
// 155 characters each, a longer one going on as the next line), the tear
// line, the origin line, PATH and SEENBY, each ended by CR. Exposed for
// tests.
std::string AnnounceBody(const SystemRecord& sys, std::string_view expanded, int origin_index,
                         const std::string& origin_text, const std::string& our_text);

}  // namespace kv
