/*
 * Turns a received netmail into request data. ParseRequestBody walks the body lines, passing lines
 * that start with '%' to ParseCommand and other lines of two or more characters to ParseAreaLine;
 * both fill the same RequestBody. AddressesOf derives the requester's address and ours from the
 * header and control lines. IsAddressedToManager decides from the recipient name whether a message
 * is a request at all.
 */
#include "areamgr/mgr_request.h"

#include <cstdlib>

#include "archive/kv_archive.h"
#include "netmail/control_lines.h"
#include "platform/ascii.h"

namespace kv {

namespace {

bool Contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

std::string Cut(std::string s, size_t width) {
  if (s.size() > width) s.resize(width);
  return s;
}

// TICMODE keywords and the modes they choose.
struct TicModeWord {
  std::string_view word;
  int mode;
};
constexpr TicModeWord kTicModes[] = {
    {"FILESONLY", 1}, {"PACKTICS", 2}, {"FILESANDTICS", 3}, {"PACKFILESONLY", 4}, {"PACKBOTH", 5},
};

// The archiver table's spelling of a name, or "" when it has no such entry
// or the name does not fit the node record's field.
std::string ArchiverNamed(const KVArchive* archivers, std::string_view word) {
  if (archivers == nullptr || word.empty()) return {};
  for (const ArchiverRecord& r : archivers->records()) {
    const std::string name = r.TypeName();
    if (name.empty() || !EqualsNoCase(name, word)) continue;
    // A matching name as long as the node record's field or longer is refused, and the search ends
    // there without trying later entries.
    return name.size() < NodeRecord::kPackArchiverWidth ? name : std::string();
  }
  return {};
}

void ParseCommand(const std::string& line, const KVArchive* archivers, RequestBody* body) {
  // Every keyword found anywhere in the line takes effect.
  struct Keyword {
    std::string_view word;
    uint16_t bit;
  };
  static constexpr Keyword kReports[] = {
      {"QUERY", kCmdQuery}, {"LIST", kCmdList},  {"LINKED", kCmdLinked}, {"UNLINKED", kCmdUnlinked},
      {"HELP", kCmdHelp},   {"+ALL", kCmdAddAll}, {"-ALL", kCmdRemoveAll},
  };
  for (const Keyword& k : kReports) {
    // Matching is by substring, so "%UNLINKED" sets both kCmdUnlinked and kCmdLinked.
    if (Contains(line, k.word)) body->commands |= k.bit;
  }
  // PASSWORD, TICMODE, ARCHIVER and RESEND all use this one word, so a line naming several of them
  // gives each the same argument.
  const std::string word2 = ControlWord(line, 2);
  if (Contains(line, "PASSWORD") && !word2.empty()) {
    // An empty or missing password changes nothing.
    body->commands |= kCmdPassword;
    // The new password is already upper case, because the whole line was upper-cased before
    // parsing.
    body->new_password = Cut(word2, kMaxTagLength);
    ++body->password_lines;
  }
  if (Contains(line, "TICMODE")) {
    // kCmdTicMode is set even for an unknown word; new_tic_mode then stays unset and tic_mode_word
    // keeps the word as given.
    body->commands |= kCmdTicMode;
    body->tic_mode_word = word2;
    for (const TicModeWord& m : kTicModes) {
      if (EqualsNoCase(word2, m.word)) body->new_tic_mode = m.mode;
    }
  }
  if (Contains(line, "ARCHIVER")) {
    std::string name = ArchiverNamed(archivers, word2);
    if (!name.empty()) {
      body->commands |= kCmdArchiver;
      body->new_archiver = std::move(name);
    }
  }
  if (Contains(line, "RESEND")) {
    // A RESEND line adds an entry even when it names no file, and that entry counts toward
    // kMaxRequestEntries.
    AreaRequest e;
    e.tag = Cut(word2, kMaxTagLength);
    e.flags = kReqResend;
    body->entries.push_back(std::move(e));
    body->commands |= kCmdResend;
    ++body->resend_lines;
  }
}

void ParseAreaLine(const std::string& line, RequestBody* body) {
  AreaRequest e;
  e.tag = Trim(line);
  // The sign goes only when the line begins with it: a blank after it stays
  // in the tag, and a line that begins with a blank keeps its sign.
  if (line[0] == '-' || line[0] == '+') e.tag.erase(0, 1);
  e.tag = Cut(std::move(e.tag), kMaxTagLength);
  // A line such as "+ " trims to "+", loses the sign and is dropped here, counted in neither
  // total.
  if (e.tag.empty()) return;
  const bool remove = line[0] == '-';
  e.flags = remove ? kReqRemove : kReqAdd;
  ++(remove ? body->remove_lines : body->add_lines);
  body->commands |= kCmdAreas;
  body->entries.push_back(std::move(e));
}

}  // namespace

RequestBody ParseRequestBody(const std::vector<std::string>& lines, const KVArchive* archivers) {
  RequestBody body;
  for (const std::string& raw : lines) {
    // The cap is checked before each line, so once 1100 entries are held every later line,
    // commands included, is ignored.
    if (body.entries.size() >= kMaxRequestEntries) break;
    // The SOH test runs on the raw line, before upper-casing.
    if (!raw.empty() && raw[0] == kSoh) continue;
    const std::string line = UpperAscii(raw);
    if (line.empty()) continue;
    // "---" anywhere in a line ends the body, not only at its start, so a line like "A---B" stops
    // parsing.
    if (Contains(line, "---")) break;
    if (line[0] == '%') {
      ParseCommand(line, archivers, &body);
    } else if (line.size() >= 2) {
      ParseAreaLine(line, &body);
    }
  }
  return body;
}

void AddressesOf(const StoredMessage& msg, FidoNode* requester, FidoNode* ours) {
  const netmail_header& h = msg.header;
  // Points start at 0 and only TOPT or FROMPT/FMPT lines change them.
  requester->Set(h.OrigZone(), h.OrigNet(), h.OrigNode(), 0, true);
  ours->Set(h.DestZone(), h.DestNet(), h.DestNode(), 0, true);
  auto with_point = [](FidoNode* a, int point) {
    a->Set(a->zone(), a->net(), a->node(), static_cast<int16_t>(point), true);
  };
  bool intl_seen = false;
  for (const std::string& line : msg.control_lines) {
    const std::string kind = UpperAscii(ControlWord(line, 1));
    // INTL carries the destination before the origin, so its second word is our address and its
    // third the requester's.
    if (kind == "INTL" || kind == "INTL:") {
      requester->SetText(ControlWord(line, 3));
      ours->SetText(ControlWord(line, 2));
      intl_seen = true;
    } else if (kind == "MSGID:") {
      // Once an INTL has been seen, a later MSGID no longer changes the requester, while an INTL
      // after a MSGID overrides it.
      if (!intl_seen) requester->SetText(ControlWord(line, 2));
    } else if (kind == "TOPT") {
      // atoi gives 0 for text that is not a number, the same as no point.
      with_point(ours, std::atoi(ControlWord(line, 2).c_str()));
    } else if (kind == "FROMPT" || kind == "FMPT") {
      with_point(requester, std::atoi(ControlWord(line, 2).c_str()));
    }
  }
}

bool IsAddressedToManager(const netmail_header& header) {
  const std::string to = UpperAscii(header.ToUser());
  for (std::string_view alias : kAreaManagerAliases) {
    // Aliases are matched as substrings, so a recipient like "THE FILEMGR ROBOT" counts as a
    // request.
    if (Contains(to, alias)) return true;
  }
  return false;
}

}  // namespace kv
