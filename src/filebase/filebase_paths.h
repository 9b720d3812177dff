// Where an area's three file-base files lie: below the file-base directory
// (FileBaseDir) in HDR, IDX and TXT, named after the area's FileBaseName.
#pragma once

#include <string>
#include <string_view>

namespace kv {

enum class FileBaseFile { kHeader, kIndex, kText };

// DOS path "base\HDR\name.HDR", "base\IDX\name.IDX" or "base\TXT\name.TXT".
std::string FileBaseDosPath(std::string_view base_dir, FileBaseFile which,
                            std::string_view file_base_name);

// DOS names are compared without regard to case.
bool SameDosName(std::string_view a, std::string_view b);

}  // namespace kv
