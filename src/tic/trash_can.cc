/*
 * Reads a trash-can list fresh on every call and tests one sender address or file name against its
 * lines, stopping at the first match. A list with an empty path or one that cannot be read gives
 * false.
 */
#include "tic/trash_can.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "filebase/kvtxt.h"
#include "platform/ascii.h"

namespace kv {
namespace {

bool ReadLines(Env* env, const std::string& host_path, size_t width,
               std::vector<std::string>* lines) {
  if (host_path.empty()) return false;
  std::string data;
  if (!env->ReadFileToString(host_path, &data).ok()) return false;
  SplitDosLines(data, width, -1, lines);
  return true;
}

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}


}  // namespace

bool NodeInTrashCan(Env* env, const std::string& host_path, std::string_view sender,
                    std::string* entry) {
  std::vector<std::string> lines;
  if (!ReadLines(env, host_path, 255, &lines)) return false;
  for (const std::string& line : lines) {
    if (Blank(line)) continue;
    std::string pattern;
    for (char c : line) {
      if (c != '*') pattern += c;
    }
    // "*" alone is the deliberate wildcard for every sender: an empty
    // pattern occurs in every text.
    if (sender.find(pattern) != std::string_view::npos ||
        (!sender.empty() && pattern.find(sender) != std::string::npos)) {
      if (entry != nullptr) *entry = line;
      return true;
    }
  }
  return false;
}

bool FileInTrashCan(Env* env, const std::string& host_path, std::string_view file_name,
                    std::string* entry) {
  std::vector<std::string> lines;
  if (!ReadLines(env, host_path, 80, &lines)) return false;
  std::string name = UpperAscii(file_name);
  for (const std::string& line : lines) {
    // Blank is true for an empty line, so line[0] is read only when the line has at least one
    // character.
    if (Blank(line) || line[0] == '%') continue;
    // Containment is tested on upper-cased texts, so the entry ".exe" matches "SETUP.EXE".
    if (name.find(UpperAscii(line)) != std::string::npos) {
      if (entry != nullptr) *entry = line;
      return true;
    }
  }
  return false;
}

}  // namespace kv
