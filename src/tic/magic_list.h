// The magic list: one line per magic request name, the name padded with
// blanks to 25 characters, a blank and the path of the file that answers a
// request for it. The file echo adds or replaces the line of a TIC's
// "Magic" name when the echo asks for it.
#pragma once

#include <string>
#include <string_view>

namespace kv {

struct RunContext;

// The line of a magic name (without its line end).
std::string MagicLine(std::string_view magic_name, std::string_view path);

// Adds or replaces the line of magic_name in MagicListFile. The line of a
// name is the line whose first field equals it exactly; every such line is
// replaced and the others are kept as they are. The list is rewritten as a
// whole (temporary file and rename) when a line changes, appended to
// otherwise. Logs "Magic List: Added %s to Magic List" or
// "Replaced  : %s in %s" ('-'), or the error ('!'). True when the list
// holds the new line.
bool UpdateMagicList(RunContext& ctx, std::string_view magic_name, std::string_view path);

}  // namespace kv
