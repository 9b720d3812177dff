/*
 * Reads the fixed-size system record from sysinfo.dat in the program directory and checks the
 * directories and main address it names. Each failed check adds a message with its exit code; code
 * 0 marks a warning that lets the run go on. A missing or unreadable file stops with code 1 before
 * any check.
 */
#include "driver/sysinfo.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace kv {

// Empty names fail without a search; otherwise some found entry must carry the DOS directory
// attribute bit 0x10.
bool DosDirectoryExists(const DosPaths& paths, const std::string& dos_dir) {
  if (dos_dir.empty()) return false;
  std::vector<DosEntry> found;
  if (!FindFiles(paths, dos_dir, SearchKind::kFilesAndDirs, &found).ok()) return false;
  // A plain file of that name is no directory to work in.
  return std::any_of(found.begin(), found.end(),
                     [](const DosEntry& e) { return (e.attr & 0x10) != 0; });
}

bool LoadSystemRecord(Env* env, const DosPaths& paths, const std::string& program_dir,
                      SystemRecord* rec) {
  std::string dir = program_dir.empty() ? std::string(".") : program_dir;
  std::string spelled = dir + "/sysinfo.dat";
  // An existing name is found regardless of case; without one, the spelled path is tried as is.
  std::string path = paths.ToHost(spelled).value_or(spelled);
  std::unique_ptr<RandomFile> file;
  if (!env->Open(path, OpenMode::kRead, &file).ok()) return false;
  std::string data;
  if (!file->Read(0, SystemRecord::kSize, &data).ok()) return false;
  // A short file is accepted: zero-filling first leaves the unread tail as zeros, e.g. 100 bytes
  // read fill the first 100 and zero the rest.
  rec->raw.fill(0);
  std::copy(data.begin(), data.begin() + std::min(data.size(), SystemRecord::kSize),
            rec->raw.begin());
  return true;
}

SystemCheck ValidateSystemRecord(const DosPaths& paths, SystemRecord* rec) {
  SystemCheck check;
  // Every failure is recorded, warnings included; each nonzero code overwrites exit_code, so the
  // last failing check wins, e.g. no FileBase (3) and no main address (7) exit with 7.
  auto require = [&](bool ok, const char* message, int code) {
    if (ok) return;
    check.messages.push_back({message, code});
    if (code != 0) check.exit_code = code;
  };
  auto dir = [&](const std::string& d) { return DosDirectoryExists(paths, d); };

  // Archive work is confined to the work directories themselves: a link
  // there would hold every import that extracts an archive.
  auto link = [&](const std::string& d) {
    // False when the path does not resolve or cannot be stat'ed, so only a confirmed link fails
    // the check.
    std::optional<std::string> host = paths.ToHost(d);
    FileInfo info;
    return host && paths.env()->Stat(*host, &info).ok() && info.is_symlink;
  };

  const std::string base = rec->FileBaseDir();
  const bool work = dir(rec->WorkDir());
  require(work, "Invalid Work Directory, Exiting...", 2);
  // Tested only when the directory exists, so a missing one yields a single message.
  require(!work || !link(rec->WorkDir()),
          "Invalid Work Directory (a symbolic link), Exiting...", 2);
  require(dir(base), "Invalid FileBase Directory, Exiting...", 3);
  require(dir(rec->PassThruDir()), "Invalid PassThru Directory, Big Trouble for Routing!", 0);
  // Subdirectories are joined with a backslash because these are DOS paths.
  require(dir(base + "\\IDX"), "No Index Directory, Exiting...", 4);
  require(dir(base + "\\HDR"), "No Header Directory, Exiting...", 5);
  require(dir(base + "\\TXT"), "No Text Directory, Exiting...", 6);
  require(!rec->Addresses(0).empty(), "No Main Node Address, Exiting...", 7);
  require(dir(rec->InboundDir()), "Invalid Inbound Directory, Exiting...", 8);
  require(dir(rec->NetmailDir()), "Invalid Netmail Directory, Exiting...", 9);
  require(dir(rec->TemplateDir()), "Invalid Header Directory, Exiting...", 10);
  const bool embedded = dir(rec->EmbeddedDir());
  require(embedded, "Invalid Embedded Directory, Exiting...", 12);
  require(!embedded || !link(rec->EmbeddedDir()),
          "Invalid Embedded Directory (a symbolic link), Exiting...", 12);
  // An empty setting falls back to the inbound directory, written into the record itself.
  if (rec->AnnouncePktDir().empty()) rec->SetAnnouncePktDir(rec->InboundDir());
  check.announce_dir_missing = !dir(rec->AnnouncePktDir());
  require(!check.announce_dir_missing,
          "Invalid Announce Packet Directory, Disabling Announcements!", 0);
  return check;
}

SystemCheck LoadAndValidateSystemRecord(Env* env, const DosPaths& paths,
                                        const std::string& program_dir, SystemRecord* rec) {
  if (!LoadSystemRecord(env, paths, program_dir, rec)) {
    SystemCheck check;
    check.exit_code = 1;
    check.messages.push_back({"Error: SYSINFO.DAT Not Found!", 1});
    return check;
  }
  return ValidateSystemRecord(paths, rec);
}

}  // namespace kv
