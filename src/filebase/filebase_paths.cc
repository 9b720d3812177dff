/*
 * Builds the DOS paths of an area's file-base files and compares DOS names without regard to case.
 */
#include "filebase/filebase_paths.h"

#include "platform/ascii.h"

namespace kv {

std::string FileBaseDosPath(std::string_view base_dir, FileBaseFile which,
                            std::string_view file_base_name) {
  // For example, base C:\FB, kIndex and name AREA1 give C:\FB\IDX\AREA1.IDX; kText gets TXT.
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

bool SameDosName(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

}  // namespace kv
