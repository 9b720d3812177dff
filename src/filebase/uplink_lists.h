// Uplink lists (switch UPD): the lists of file echoes that uplinks publish,
// named by the node records (UplinkLists), are copied from the inbound
// directory into UplinkListDir, where the area manager's forwarding looks
// for echoes. With NAS as well, a list in the area-list form (".NA" or
// ".NO") updates the descriptions of the echoes in FECHO.DAT.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RunContext;

// One echo of an area list.
struct ListedEcho {
  std::string tag;
  std::string desc;
};

// What one list may give: its first 650 entries; tags of at most 30 and
// descriptions of at most 64 characters (longer ones are cut); lines of
// at most 99 characters (the rest of a longer line is read as the next).
inline constexpr size_t kMaxListedEchoes = 650;
inline constexpr size_t kListedTagWidth = 30;
inline constexpr size_t kListedDescWidth = 64;
inline constexpr size_t kListLineWidth = 99;

// The entries of an area list's text. A line beginning with "%" is a
// comment. The tag is the line's second word (words are separated by
// blanks); the description is the text from column 28 (0-based) or, when
// blanks stand there, from the first character after them. A line without
// a tag or without description text gives no entry. Control characters
// are removed from descriptions.
std::vector<ListedEcho> ParseAreaList(std::string_view text);

// Reads the list at list_path (DOS path) and gives every echo of FECHO.DAT
// whose tag equals a listed tag (without regard to case; the first entry
// of a tag counts) that entry's description. Only records whose
// description changes are written. Returns the number of echoes changed;
// a list or FECHO.DAT that cannot be read changes nothing (no message).
int ImportListDescriptions(RunContext& ctx, const std::string& list_path);

// The UPD operation: every list a node record names that lies in
// InboundDir is copied into UplinkListDir ("Copied    : NAME to Uplink
// Directory", '!'); with the NAS switch, lists whose names hold ".NA" or
// ".NO" also update the echo descriptions. The lists stay in InboundDir.
// A missing UplinkListDir or an unreadable NODES.DAT ends the operation
// with a '#' line. The inbound directory is listed once; nothing in it
// means nothing more is read.
void ImportUplinkLists(RunContext& ctx);

}  // namespace kv
