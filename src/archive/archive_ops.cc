/*
 * Runs the external archivers and virus scanners for a file: extracting, extracting archives found
 * inside the work directory, converting, adding and deleting members, inserting a comment, and
 * scanning. Two families share the helpers. The table-driven calls expand a slot of an
 * ArchiverRecord through ArchiveCommand::Expand. The "Fixed" calls pick a hard-coded "%s %s"
 * template by archive type and fill it with Fill. All of them reach the host through RunContext
 * (Host, env, sys, Log and Report). A refused expansion becomes kRefusedExit or a false result.
 * Comment insertion writes kCommentFile with BuildCommentFile, runs the archiver on it, then
 * deletes it.
 */
#include "archive/archive_ops.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "archive/kv_archive.h"
#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/dos_paths.h"
#include "platform/process.h"
#include "run/program_runner.h"
#include "run/run_context.h"

namespace kv {
namespace {

std::string Num(long long v) { return std::to_string(v); }

// Gives '\0' past the end, so a short type can be tested at index 2 without a bounds check:
// UpperAt("AR", 2) is '\0', and RowForChange then picks kArc.
char UpperAt(std::string_view s, size_t i) {
  if (i >= s.size()) return '\0';
  return AsciiUpper(s[i]);
}

// Only one leading '%' is removed; callers use the rest as a DOS path.
std::string_view StripPercent(std::string_view setting) {
  if (!setting.empty() && setting[0] == '%') setting.remove_prefix(1);
  return setting;
}

// Host state of a DOS path.
bool DosExists(RunContext& ctx, std::string_view dos) {
  // An empty path counts as absent, and a path that Host cannot map counts as absent too.
  if (dos.empty()) return false;
  auto host = ctx.Host(dos);
  return host && ctx.env->Exists(*host);
}
bool DosIsDir(RunContext& ctx, std::string_view dos) {
  auto host = ctx.Host(dos);
  return host && ctx.env->IsDirectory(*host);
}

// Expands a slot; a refused macro value is logged and gives nullopt.
std::optional<std::string> ExpandSlot(RunContext& ctx, const ArchiveCommand& values,
                                      const ArchiverRecord* rec, size_t slot) {
  // An empty expansion means the slot is not set up; each caller decides whether that counts as
  // success.
  std::string cmd;
  Status s = values.Expand(rec->Command(slot), &cmd);
  if (!s.ok()) {
    ctx.Log("Error     : " + s.message(), '!');
    return std::nullopt;
  }
  return cmd;
}

// "%s %s" templates of the fixed table filled with two values. A value
// with a blank or control character would change the command line: it is
// refused.
std::optional<std::string> Fill(RunContext& ctx, std::string_view tmpl, std::string_view a,
                                std::string_view b) {
  // Both values are checked before any substitution, so a refused value never yields a partial
  // command; an empty value is refused as well.
  for (std::string_view v : {a, b}) {
    if (!IsSafeArgumentName(v) || v.empty()) {
      ctx.Log("Error     : Name with a blank or control character refused: " + std::string(v),
              '!');
      return std::nullopt;
    }
  }
  std::string out;
  int n = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    // Only the first two "%s" are replaced, by a and then b; any other '%' is copied as is. For
    // example, "ARJ a -e %s %s" with X.ARJ and !L.LST gives "ARJ a -e X.ARJ !L.LST".
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's' && n < 2) {
      out += n++ == 0 ? a : b;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

void CursorToStatusLine(RunContext& ctx, bool silent) {
  // The status line is used only when neither the run nor this caller is silent; without a screen
  // hook nothing happens.
  if (!ctx.quiet && !silent) {
    if (ChildScreenHook* h = ctx.screen_hook) h->CursorToStatusLine();
  }
}

void HideCursor(RunContext& ctx) {
  if (ChildScreenHook* h = ctx.screen_hook) h->HideCursor();
}

void DeleteCommentFile(RunContext& ctx) {
  // Checked first, so calling this when there is no comment file does nothing.
  if (ctx.env->Exists(kCommentFile)) ctx.env->Delete(kCommentFile);
}

enum class Row { kNone, kArj, kArc, kLha, kPak, kRar, kZip, kZoo };

// Add and delete columns: by the first character, A and Z split by the third.
Row RowForChange(std::string_view type) {
  switch (UpperAt(type, 0)) {
    case 'A': return UpperAt(type, 2) == 'J' ? Row::kArj : Row::kArc;
    case 'L': return Row::kLha;
    case 'P': return Row::kPak;
    case 'R': return Row::kRar;
    case 'Z': return UpperAt(type, 2) == 'P' ? Row::kZip : Row::kZoo;
    default: return Row::kNone;
  }
}

// The dot is looked for only after the last backslash, slash or colon: "C:\IN\F.ZIP" gives "ZIP",
// and "C:\A.B\F" gives an empty extension.
std::string_view ExtensionOf(std::string_view path) {
  size_t slash = path.find_last_of("\\/:");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string BaseName(std::string_view path) {
  size_t slash = path.find_last_of("\\/:");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// " text ", built by appending: GCC 12 at -O3 takes " " + std::string for an
// overlapping copy (-Wrestrict).
std::string Blanked(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += ' ';
  out += text;
  out += ' ';
  return out;
}

int RunScanners(RunContext& ctx, const std::string& dir, const char* message,
                const char* error_prefix, bool log_success) {
  // Scanner slots run in order and empty slots are skipped. The first nonzero exit code is
  // reported and returned, so later scanners do not run on that directory.
  for (size_t i = 0; i < SystemRecord::kScannerCount; ++i) {
    std::string program = ctx.sys.VirusScanners(i);
    if (program.empty()) continue;
    // A scanner set up without arguments gets none: two blanks in a row
    // would give it an empty one.
    std::string cmd = program + " ";
    if (const std::string args = ctx.sys.VirusScanArgs(i); !args.empty()) cmd += args + " ";
    // Each scanner gets the directory's wildcard as its last argument, for example "SCAN /A
    // C:\WORK\*.*".
    cmd += dir + "\\*.*";
    int rc = RunProgram(ctx, cmd, message, false);
    if (rc != 0) {
      ctx.Report(std::string(error_prefix) + Num(rc) + ",possible virus?", '!');
      return rc;
    }
    if (log_success) ctx.Log("Success   : Virus Scan Return Code : " + Num(rc), '-');
  }
  return 0;
}

}  // namespace

int Extract(RunContext& ctx, const ArchiveCommand& cmd_values, const ArchiverRecord* source,
            const ArchiverRecord* target) {
  // A null source means there is nothing to extract and counts as success.
  if (source == nullptr) return 0;
  size_t slot = ArchiverRecord::kSlotExtract;
  // The flat-extract slot is chosen only when converting to a different archive type that does not
  // keep paths.
  if (target != nullptr && target->TypeName() != source->TypeName() && !target->KeepsPaths()) {
    slot = ArchiverRecord::kSlotExtractFlat;
  }
  std::optional<std::string> cmd = ExpandSlot(ctx, cmd_values, source, slot);
  if (!cmd) return kRefusedExit;
  if (cmd->empty()) return 0;
  int rc = RunProgram(ctx, *cmd, "===>> Extracting File", false);
  if (rc != 0) ctx.Log("Error     : Extract Return Code : " + Num(rc), '!');
  return rc;
}

// Every file in the work directory that Detect recognises is extracted with that type's extract
// slot. The first failure, including a refused expansion, logs the error and returns 1 without
// looking at the rest.
int ExtractEmbedded(RunContext& ctx, const ArchiveCommand& into) {
  const KVArchive& table = *ctx.archivers;
  ArchiveCommand values = into;
  std::string work = ctx.sys.WorkDir();
  std::vector<DosEntry> files;
  FindFiles(*ctx.paths, DosPaths::Join(work, "*.*"), SearchKind::kFiles, &files);
  for (const DosEntry& e : files) {
    std::string path = DosPaths::Join(work, e.name);
    const ArchiverRecord* rec = table.Detect(path);
    if (rec == nullptr) continue;
    values.file = path;
    std::optional<std::string> cmd = ExpandSlot(ctx, values, rec, ArchiverRecord::kSlotExtract);
    int rc = cmd ? (cmd->empty() ? 0 : RunProgram(ctx, *cmd, "\n===>> Embedded Archive Extraction",
                                                  false))
                 : kRefusedExit;
    if (rc != 0) {
      ctx.Log("Error     : Embedded Extract Return Code : " + Num(rc), '!');
      return 1;
    }
    ctx.Log("Embedded  : " + e.name + " found", '-');
  }
  return 0;
}

bool ConvertArchive(RunContext& ctx, const ArchiveCommand& values, const ArchiverRecord* target,
                    int* result) {
  *result = 0;
  if (target == nullptr) return false;
  std::optional<std::string> cmd = ExpandSlot(ctx, values, target, ArchiverRecord::kSlotAddDir);
  if (!cmd) {
    *result = kRefusedExit;
    return false;
  }
  if (cmd->empty()) return false;
  *result = RunProgram(ctx, *cmd, "\n===>> Archive Convert", false);
  return *result == 0;
}

bool AddFiles(RunContext& ctx, const ArchiveCommand& archive, std::string_view setting,
              const ArchiverRecord* rec) {
  std::string_view name = StripPercent(setting);
  // The file to add must exist and must not be a directory.
  if (rec == nullptr || !DosExists(ctx, name) || DosIsDir(ctx, name)) return false;
  ArchiveCommand table = archive;
  table.add_list = std::string(name);
  std::optional<std::string> cmd = ExpandSlot(ctx, table, rec, ArchiverRecord::kSlotAddList);
  if (!cmd) return false;
  // An empty add command counts as success here, unlike DeleteFiles.
  if (cmd->empty()) return true;
  int rc = RunProgram(ctx, *cmd, "\n===>> Add File(s)", false);
  if (rc != 0) {
    ctx.Log("Error     : AddFile Fail To " + table.file, '!');
    return false;
  }
  std::string_view shown = setting;
  // A leading '@' is dropped only for the log line.
  if (!shown.empty() && shown[0] == '@') shown.remove_prefix(1);
  ctx.Log("Added     : " + std::string(shown) + " to " + table.file, '-');
  return true;
}

bool DeleteFiles(RunContext& ctx, const ArchiveCommand& archive, std::string_view setting,
                 const ArchiverRecord* rec) {
  ArchiveCommand table = archive;
  std::string_view name = StripPercent(setting);
  // The archive must exist as a file and the list must exist before the delete command is
  // expanded.
  if (rec == nullptr || !DosExists(ctx, table.file) || DosIsDir(ctx, table.file) ||
      !DosExists(ctx, name)) {
    return false;
  }
  table.delete_list = std::string(name);
  std::optional<std::string> cmd = ExpandSlot(ctx, table, rec, ArchiverRecord::kSlotDelete);
  // A refused or empty delete command gives false.
  if (!cmd || cmd->empty()) return false;
  int rc = RunProgram(ctx, *cmd, "\n===>> Delete File(s)", false);
  if (rc != 0) {
    ctx.Log("Error     : Delete File Fail : " + table.file, '!');
    return false;
  }
  ctx.Log("Deleted   : " + std::string(setting) + " From " + table.file, '-');
  return true;
}

bool BuildCommentFile(RunContext& ctx, std::string_view setting, std::string_view archive_path) {
  std::string out;
  // A setting without a leading '%' is the comment text itself. With '%', the rest names a
  // template file that is expanded. If that template cannot be mapped or read, an empty comment
  // file is still written.
  if (setting.empty() || setting[0] != '%') {
    out = std::string(setting);
  } else {
    std::string data;
    auto tmpl = ctx.Host(setting.substr(1));
    if (tmpl && ctx.env->IsRegularFile(*tmpl) && ctx.env->ReadFileToString(*tmpl, &data).ok()) {
      // The template ends at the first 0x1A byte.
      if (size_t z = data.find('\x1a'); z != std::string::npos) data.resize(z);
      LocalTime now = ToLocal(ctx.Now());
      char date[16], time[16];
      // The date is month-day-two-digit-year, and each field is zero padded.
      std::snprintf(date, sizeof date, "%02d-%02d-%02d", now.month, now.day, now.year % 100);
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour, now.minute, now.second);
      uint64_t size = 0;
      // The size stays 0 when the archive cannot be mapped or stat'd.
      if (auto host = ctx.Host(archive_path)) {
        FileInfo info;
        if (ctx.env->Stat(*host, &info).ok()) size = info.size;
      }
      // The macro letters are B, D, F, N, O, P, S and T. Each value gets one blank on each side;
      // an unknown letter yields nullopt and is copied literally.
      auto value = [&](char c) -> std::optional<std::string> {
        switch (c) {
          case 'B': return Blanked(ctx.sys.SystemName());
          case 'D': return Blanked(date);
          case 'F': return Blanked(BaseName(archive_path));
          case 'N': return Blanked(ctx.sys.Addresses(0));
          case 'O': return Blanked(ctx.sys.SysopName());
          case 'P': return std::string(" Kestova v1.0 ");
          case 'S': return Blanked(std::to_string(size) + " bytes");
          case 'T': return Blanked(time);
          default: return std::nullopt;
        }
      };
      // Lines as the DOS program read them: at most 89 characters at a time.
      size_t pos = 0;
      while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        bool had_eol = end != std::string::npos;
        if (!had_eol) end = data.size();
        // A longer line is cut into pieces, and the rest becomes the next line: 200 characters
        // give 89, 89 and 22. No character is skipped because had_eol is false.
        if (end - pos > 89) {
          end = pos + 89;
          had_eol = false;
        }
        std::string line = data.substr(pos, end - pos);
        pos = had_eol ? end + 1 : end;
        // A CR before the LF is dropped, and every output line, including the last one, ends with
        // CRLF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string done;
        for (size_t i = 0; i < line.size(); ++i) {
          // A macro needs its closing '%' two places on: with archive C:\OUT\A.ZIP, "%F%" becomes
          // " A.ZIP ", and "%F" alone is left unchanged.
          if (line[i] == '%' && i + 2 < line.size() && line[i + 2] == '%') {
            if (auto v = value(line[i + 1])) {
              done += *v;
              i += 2;
              continue;
            }
          }
          done.push_back(line[i]);
        }
        out += done;
        out += "\r\n";
      }
    }
  }
  ctx.env->WriteStringToFile(kCommentFile, out);
  return ctx.env->Exists(kCommentFile);
}

bool InsertComment(RunContext& ctx, const ArchiveCommand& archive, std::string_view setting,
                   const ArchiverRecord* rec, bool silent, uint16_t* his_flags) {
  ArchiveCommand table = archive;
  // The setting with one '%' removed must exist as a DOS path before the comment file is built.
  if (rec == nullptr || !DosExists(ctx, StripPercent(setting))) return false;
  if (!BuildCommentFile(ctx, setting, table.file)) return false;
  table.comment = kCommentFile;
  std::optional<std::string> cmd = ExpandSlot(ctx, table, rec, ArchiverRecord::kSlotComment);
  if (!cmd) {
    DeleteCommentFile(ctx);
    return false;
  }
  if (cmd->empty()) return true;
  if (!ctx.quiet && !silent) {
    CursorToStatusLine(ctx, silent);
    ctx.Print("\n===>> Comment Insertion");
  }
  // The command goes to RunShell, not RunProgram. On success the caller's history flags gain
  // kHisCommentInserted.
  int rc = RunShell(ctx, *cmd);
  if (rc != 0) {
    ctx.Report("Error     : Comment File : " + table.file, '!');
  } else if (his_flags != nullptr) {
    *his_flags |= kHisCommentInserted;
  }
  DeleteCommentFile(ctx);
  if (!ctx.quiet) HideCursor(ctx);
  return rc == 0;
}

// The template is chosen by the extension's first letter. 'A' splits on the third letter (ARJ or
// ARC) and 'Z' on the second (ZIP or ZOO); any other combination gives an empty template.
std::string FixedConvertCommand(std::string_view ext) {
  switch (UpperAt(ext, 0)) {
    case 'A':
      if (UpperAt(ext, 2) == 'J') return "ARJ.EXE a -r -e %s %s";
      if (UpperAt(ext, 2) == 'C') return "PKARC.EXE a %s %s";
      return "";
    case 'L': return "LHA.EXE u /p /r %s %s";
    case 'P': return "PKPAK.EXE -a %s %s";
    case 'R': return "RAR a -std -epl %s %s";
    case 'Z':
      if (UpperAt(ext, 1) == 'I') return "PKZIP.EXE -u -r %s %s";
      if (UpperAt(ext, 1) == 'O') return "ZOO.EXE a %s %s";
      return "";
    default: return "";
  }
}

std::string FixedAddCommand(std::string_view type) {
  switch (RowForChange(type)) {
    case Row::kArj: return "ARJ a -e %s %s";
    case Row::kArc: return "PKARC -a %s %s";
    case Row::kLha: return "LHA a %s %s";
    case Row::kPak: return "PKPAK -a %s %s";
    case Row::kRar: return "RAR.EXE a -std %s %s";
    case Row::kZip: return "PKZIP.EXE -u %s %s";
    case Row::kZoo: return "ZOO -a %s %s";
    case Row::kNone: break;
  }
  return "";
}

std::string FixedDeleteCommand(std::string_view type) {
  switch (RowForChange(type)) {
    case Row::kArj: return "ARJ d %s %s";
    case Row::kArc: return "PKARC -d %s %s";
    case Row::kLha: return "LHA -d %s %s";
    case Row::kPak: return "PKPAK -d %s %s";
    case Row::kRar: return "RAR.EXE d -std %s %s";
    case Row::kZip: return "PKZIP -d %s %s";
    case Row::kZoo: return "ZOO -D %s %s";
    case Row::kNone: break;
  }
  return "";
}

// Every template runs through COMMAND.COM, so '<' feeds the comment file as input. LHA has no
// entry, and an R type gets one only when its third letter is 'R'.
std::string FixedCommentCommand(std::string_view type) {
  char third = UpperAt(type, 2);
  switch (UpperAt(type, 0)) {
    case 'A':
      if (third == 'J') return "COMMAND.COM /C ARJ.EXE c %s -z%s";
      if (third == 'C') return "COMMAND.COM /C PKARC.EXE -x %s<%s";
      return "";
    case 'P': return "COMMAND.COM /C PKPAK.EXE -x %s<%s";
    case 'R': return third == 'R' ? "COMMAND.COM /C RAR.EXE c -std %s =%s" : "";
    case 'Z':
      if (third == 'P') return "COMMAND.COM /C PKZIP.EXE -k -z %s <%s";
      if (third == 'O') return "COMMAND.COM /C ZOO.EXE -c %s %s";
      return "";
    default: return "";
  }
}

ConvertResult ConvertFixed(RunContext& ctx, std::string_view new_archive) {
  std::string_view ext = ExtensionOf(new_archive);
  char first = UpperAt(ext, 0);
  // An extension outside the five letters means no conversion. A known letter without a template,
  // such as "AXX", counts as a failure.
  if (first != 'A' && first != 'L' && first != 'P' && first != 'R' && first != 'Z') {
    return ConvertResult::kNoConversion;
  }
  std::string tmpl = FixedConvertCommand(ext);
  if (tmpl.empty()) return ConvertResult::kFailed;
  std::optional<std::string> cmd =
      Fill(ctx, tmpl, new_archive, DosPaths::Join(ctx.sys.WorkDir(), "*.*"));
  if (!cmd) return ConvertResult::kFailed;
  return RunProgram(ctx, *cmd, " Archive Convert ", false) == 0 ? ConvertResult::kConverted
                                                                : ConvertResult::kFailed;
}

// The caller's setting is rewritten: a leading '%' becomes the list marker '!' for ARJ and '@' for
// the others. LHA then loses its template, so the call returns true without running anything, as
// it does for an unknown type.
bool AddFilesFixed(RunContext& ctx, std::string_view archive, std::string* setting,
                   std::string_view type) {
  std::string name(StripPercent(*setting));
  if (!DosExists(ctx, archive) || !DosExists(ctx, name) || DosIsDir(ctx, name)) return false;
  Row row = RowForChange(type);
  std::string tmpl = FixedAddCommand(type);
  if (!setting->empty() && (*setting)[0] == '%') {
    (*setting)[0] = row == Row::kArj ? '!' : '@';
    if (row == Row::kLha) tmpl.clear();  // LHA has no list-file form
  }
  if (tmpl.empty()) return true;
  std::optional<std::string> cmd = Fill(ctx, tmpl, archive, *setting);
  int rc = cmd ? RunProgram(ctx, *cmd, " Add File ", false) : kRefusedExit;
  if (rc != 0) {
    ctx.Log("Error     : AddFile Fail To " + std::string(archive), '!');
    return false;
  }
  std::string_view shown = *setting;
  if (!shown.empty() && shown[0] == '@') shown.remove_prefix(1);
  ctx.Log("Added     : " + std::string(shown) + " to " + std::string(archive), '-');
  return true;
}

bool DeleteFilesFixed(RunContext& ctx, std::string_view archive, std::string* setting,
                      std::string_view type) {
  std::string name(StripPercent(*setting));
  // Both the archive and the list must exist and neither may be a directory.
  if (!DosExists(ctx, archive) || DosIsDir(ctx, archive) || !DosExists(ctx, name) ||
      DosIsDir(ctx, name)) {
    return false;
  }
  Row row = RowForChange(type);
  std::string tmpl = FixedDeleteCommand(type);
  if (!setting->empty() && (*setting)[0] == '%') {
    (*setting)[0] = row == Row::kArj ? '!' : '@';
    if (row == Row::kLha) tmpl.clear();
  }
  // Unlike AddFilesFixed, a missing template here, including LHA with a list, gives false.
  if (tmpl.empty()) return false;
  std::optional<std::string> cmd = Fill(ctx, tmpl, archive, *setting);
  int rc = cmd ? RunProgram(ctx, *cmd, "\n===> Delete Files", false) : kRefusedExit;
  if (rc != 0) {
    ctx.Log("Error     : Delete File Fail : " + std::string(archive), '!');
    return false;
  }
  ctx.Log("Deleted   : " + *setting + " From " + std::string(archive), '-');
  return true;
}

bool InsertCommentFixed(RunContext& ctx, std::string_view archive, std::string_view setting,
                        std::string_view type, bool silent, uint16_t* his_flags) {
  if (!DosExists(ctx, StripPercent(setting))) return false;
  if (!BuildCommentFile(ctx, setting, archive)) return false;
  std::string tmpl = FixedCommentCommand(type);
  // For a type without a comment template this returns true and runs nothing.
  if (tmpl.empty()) return true;
  CursorToStatusLine(ctx, silent);
  std::optional<std::string> cmd = Fill(ctx, tmpl, archive, kCommentFile);
  int rc = cmd ? RunShell(ctx, *cmd) : kRefusedExit;
  if (rc != 0) {
    ctx.Report("ERROR    : Comment File : " + std::string(archive), '!');
  } else if (his_flags != nullptr) {
    *his_flags |= kHisCommentInserted;
  }
  DeleteCommentFile(ctx);
  HideCursor(ctx);
  return rc == 0;
}

int VirusScan(RunContext& ctx) {
  std::string work = ctx.sys.WorkDir();
  // -1 means no work directory is set up; otherwise the first scanner's nonzero exit code is
  // passed through.
  if (work.empty()) return -1;
  int rc = RunScanners(ctx, work, "\n===>> Virus Scanning", "Error     : Virus Execution : ", true);
  if (rc != 0) return rc;
  HideCursor(ctx);
  return 0;
}

int VirusScanEmbedded(RunContext& ctx) {
  std::string dir = ctx.sys.EmbeddedDir();
  if (dir.empty()) return -1;
  std::vector<DosEntry> files;
  FindFiles(*ctx.paths, DosPaths::Join(dir, "*.*"), SearchKind::kFiles, &files);
  // An empty embedded directory is not scanned and counts as clean; successful scans here are not
  // logged.
  if (files.empty()) return 0;
  return RunScanners(ctx, dir, "\n===>> Virus Scanning for Embedded Archives",
                     "Error     : (Embedded) Virus Execution : ", false);
}

}  // namespace kv
