// The two trash-can lists of the file echo: senders whose TICs are processed
// but who are never added as nodes, and files that are never imported.
//
// Both are DOS text files read line by line; a blank line matches nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/env.h"

namespace kv {

// Node trash can: every "*" is removed from an entry, and the entry matches
// when it occurs in the sender's address text or that text occurs in it
// (so "1:234/*" matches every node of net 1:234). Lines of more than 255
// characters continue as the next entry. True when an entry matches;
// *entry gets it as written. A missing or unreadable list matches nothing.
bool NodeInTrashCan(Env* env, const std::string& host_path, std::string_view sender,
                    std::string* entry = nullptr);

// File trash can: lines that begin with "%" are comments; an entry matches
// when it occurs anywhere in the file's name and extension, without regard
// to case (".EXE" matches every file with that extension). Lines of more
// than 80 characters continue as the next entry.
bool FileInTrashCan(Env* env, const std::string& host_path, std::string_view file_name,
                    std::string* entry = nullptr);

}  // namespace kv
