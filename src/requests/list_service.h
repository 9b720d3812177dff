// The list service: the listing files of the areas a node may see, with an
// AREAS.CTL that names them, packed into a ZIP archive in PassThruDir and
// sent to the node as a file attach.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace kv {

class RequestSession;

inline constexpr std::string_view kAreasControlName = "AREAS.CTL";

// Builds and sends the requesting node's lists and counts them in its
// record. False when nothing was sent (the reason is logged).
bool SendLists(RequestSession& s);

// The name a listing file takes in the work directory: its own name, or,
// when another file there has that name (FILES.BBS of every area), the
// name with a number in place of its last characters ("FILES1.BBS").
// `used` holds the names taken (upper case) and gets the new one. Empty
// when the name is no DOS name or no number is left.
std::string UniqueListingName(std::string_view name, std::unordered_set<std::string>* used);

}  // namespace kv
