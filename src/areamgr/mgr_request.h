// One area-manager request as it flows through the pass: read from its
// stored message (addresses from the header and control lines), its lines
// parsed into area entries and commands, the sender found and checked, and
// then handed to the link changes and the replies. Everything a request
// needs travels in this value; nothing is kept on shared objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/msg_store.h"
#include "netmail/netmail_header.h"
#include "records/fido_node.h"
#include "records/node_record.h"

namespace kv {

class KVArchive;

// Names in the recipient field that make a message a request (the field is
// upper-cased before the test).
inline constexpr std::string_view kAreaManagerAliases[] = {"FILEMGR", "ALLFIX", "KESTO",
                                                           "KESTOVA"};

// The most area and resend lines one request may hold, and the longest tag.
inline constexpr size_t kMaxRequestEntries = 1100;
inline constexpr size_t kMaxTagLength = 30;
// Body lines are read up to this many characters.
inline constexpr size_t kRequestLineLimit = 255;

// RequestFlags of one entry.
enum : uint16_t {
  kReqAdd = 0x0001,
  kReqRemove = 0x0002,
  kReqDone = 0x0004,
  kReqUplinked = 0x0010,
  kReqResend = 0x0020,
};

// CommandFlags of a request.
enum : uint16_t {
  kCmdQuery = 0x0001,
  kCmdList = 0x0002,
  kCmdLinked = 0x0004,
  kCmdUnlinked = 0x0008,
  kCmdHelp = 0x0010,
  kCmdPassword = 0x0020,
  kCmdAddAll = 0x0040,
  kCmdRemoveAll = 0x0080,
  kCmdResend = 0x0100,
  kCmdAreas = 0x0200,
  kCmdTicMode = 0x0400,
  kCmdArchiver = 0x0800,
};

// One area line or RESEND line.
struct AreaRequest {
  std::string tag;     // upper case, at most 30 characters; a file name for a resend
  std::string uplink;  // NodeAddress of the uplink that offers the area; empty until found
  uint16_t flags = 0;

  bool Has(uint16_t f) const { return (flags & f) != 0; }
};

// What the lines of a request ask for.
struct RequestBody {
  std::vector<AreaRequest> entries;  // at most kMaxRequestEntries
  uint16_t commands = 0;
  std::string new_password;        // PASSWORD: upper case, at most 30 characters
  std::optional<int> new_tic_mode;  // TICMODE: 1 to 5; nullopt for an unknown word
  std::string tic_mode_word;        // TICMODE: the word as given
  std::string new_archiver;         // ARCHIVER: the archiver table's spelling
  // Lines read, for the run statistics.
  int add_lines = 0;
  int remove_lines = 0;
  int resend_lines = 0;
  int password_lines = 0;

  bool Has(uint16_t c) const { return (commands & c) != 0; }
};

// Parses the body lines of a request (without their CR): upper-cased, empty
// lines skipped, up to a line that holds "---" or the 1100th entry. Lines
// starting with SOH are control lines, never commands. `archivers` (may be
// null) is the table an ARCHIVER word is looked up in.
RequestBody ParseRequestBody(const std::vector<std::string>& lines, const KVArchive* archivers);

// The request as it goes through the pass.
struct MgrRequest {
  std::string file_name;  // "12.MSG", as the directory search found it
  std::string host_path;
  StoredMessage message;  // header as received, control lines, body lines
  FidoNode requester{true};
  FidoNode ours{true};  // the address the request was sent to; replies come from it
  // The sender's node record and its position in NODES.DAT.
  NodeRecord node;
  uint64_t node_index = 0;
  RequestBody body;
};

// The two addresses of a received message: from the header (points 0), then
// its control lines in order: INTL gives both, MSGID the sender when no INTL
// came before it, TOPT and FROMPT (or FMPT) the points.
void AddressesOf(const StoredMessage& msg, FidoNode* requester, FidoNode* ours);

// True when the recipient name, upper-cased, holds one of the aliases.
bool IsAddressedToManager(const netmail_header& header);

}  // namespace kv
