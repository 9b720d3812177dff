#include "filebase/filebase_paths.h"

namespace kv {

std::string FileBaseDosPath(std::string_view base_dir, FileBaseFile which,
                            std::string_view file_base_name) {
  std::string_view sub = which == FileBaseFile::kHeader  ? "HDR"
                         : which == FileBaseFile::kIndex ? "IDX"
                                                          : "TXT";
  std::string path(base_dir);
  path += '\\';
  path += sub;
  path += '\\';
  path += file_base_name;
  path += '.';
  path += sub;
  return path;
}

bool SameDosName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kv
