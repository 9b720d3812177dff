// The work behind the front-ends, one set of operations per archive format,
// each done with Debian's archivers.
#pragma once

#include <string>
#include <vector>

namespace kv::fe {

enum class Format {
  kZip,   // zip, unzip
  kArj,   // arj
  kLha,   // lhasa extracts, jlha-utils writes
  kArc,   // arc, nomarch for what arc cannot read
  kUnar,  // RAR and ZOO: extraction only (unar)
};

// Exit code of an operation refused because a name would read as an option.
inline constexpr int kRefusedName = 13;

// Each returns the front-end's exit code (0 = success) and has reported
// what failed on standard error.

// Extracts into target_dir (which must exist): the archive goes into a
// private directory first and only regular files with safe names move on.
int Extract(Format f, const std::string& archive, const std::string& target_dir, bool keep_paths);
// Adds files (host paths) under their bare names.
int AddFiles(Format f, const std::string& archive, const std::vector<std::string>& files);
// Adds what "DIR\*.*" expanded to: files, and with recursive the trees of
// directories (names keep their path below DIR when keep_paths).
int AddTree(Format f, const std::string& archive, const std::vector<std::string>& entries,
            bool recursive, bool keep_paths);
// Deletes the members that the specifications select (see
// ExpandDeleteSpecs); list_marker is '@' or '!'.
int Delete(Format f, const std::string& archive, const std::vector<std::string>& specs,
           char list_marker);
// ZIP comment from standard input, archive date kept.
int ZipCommentFromStdin(const std::string& archive);
// ARJ archive comment from a file.
int ArjComment(const std::string& archive, const std::string& comment_file);

// Checks that the archive argument is an existing regular file.
bool CheckArchive(const std::string& archive, bool must_exist);

}  // namespace kv::fe
