/*
 * Answers host facts about DOS drives and paths. Each public call turns its DOS path or letter
 * into a host path through DosPaths, then asks the Env about the deepest part of that path that
 * exists, because a destination may not have been created yet. The space lookups and the
 * read-only-mount test share this walk up to an existing directory.
 */
#include "platform/drives_host.h"

namespace kv {
namespace {

// The path, else the nearest existing directory above it.
std::string NearestExisting(Env* env, std::string host) {
  for (;;) {
    if (env->Exists(host)) return host;
    size_t cut = host.find_last_of('/');
    // A relative path with no existing part ends at the current directory, e.g. "out/x" tries
    // "out/x", then "out", then ".".
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    host.resize(cut);
  }
}

Status SpaceOfHost(Env* env, const std::string& host, DriveSpace* out) {
  std::string at = NearestExisting(env, host.empty() ? "." : host);
  Status s = env->FreeSpace(at, &out->free_bytes);
  if (!s.ok()) return s;
  // Only FreeSpace decides success; when TotalSpace fails, the total is left at 0.
  if (!env->TotalSpace(at, &out->total_bytes).ok()) out->total_bytes = 0;
  return Status::OK();
}

}  // namespace

Status SpaceOfDosPath(const DosPaths& paths, std::string_view dos_path, DriveSpace* out) {
  std::optional<std::string> host = paths.ToHost(dos_path);
  if (!host) return Status::NotFound(std::string(dos_path) + ": drive is not mapped");
  return SpaceOfHost(paths.env(), *host, out);
}

Status SpaceOfDrive(const DosPaths& paths, char letter, DriveSpace* out) {
  std::string root = paths.DriveRoot(letter);
  if (root.empty()) return Status::NotFound(std::string(1, letter) + ": drive is not mapped");
  return SpaceOfHost(paths.env(), root, out);
}

bool IsCdromDrive(const DosPaths& paths, char letter, std::string_view cdrom_letters) {
  char u = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  if (u < 'A' || u > 'Z') return false;
  // A listed letter counts even when the drive is not mapped.
  if (cdrom_letters.find(u) != std::string_view::npos) return true;
  std::string root = paths.DriveRoot(u);
  // An unmapped drive that is not listed ends here as false.
  return !root.empty() && paths.env()->IsReadOnlyMount(root);
}

bool IsCdromPath(const DosPaths& paths, std::string_view dos_path,
                 std::string_view cdrom_letters) {
  char letter = DosPaths::DriveOf(dos_path);
  if (letter != 0) return IsCdromDrive(paths, letter, cdrom_letters);
  std::optional<std::string> host = paths.ToHost(dos_path);
  if (!host) return false;
  return paths.env()->IsReadOnlyMount(NearestExisting(paths.env(), host->empty() ? "." : *host));
}

}  // namespace kv
