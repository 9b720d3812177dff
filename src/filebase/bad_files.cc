/*
 * Moves a rejected file into the bad-files area and catalogues it there, and holds small helpers
 * shared with the import. MoveToBadFiles checks the file, then the target area and its directory,
 * takes the CRC before the move and moves without replacing; CatalogueBadFile then writes the
 * description line, the header record and the index record in that order. A cataloguing failure
 * after the move is only logged, and the call still returns true because the file has moved.
 */
#include "filebase/bad_files.h"

#include <limits>
#include <optional>

#include "filebase/crc.h"
#include "filebase/filebase.h"
#include "filebase/filebase_records.h"
#include "filebase/kvtxt.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "run/run_context.h"
#include "support/file_copy.h"

namespace kv {

std::string_view DosBaseName(std::string_view path) {
  // For example C:\FILES\A.ZIP gives A.ZIP; a path with no separator or colon comes back whole.
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string DosUpper(std::string_view text) { return UpperAscii(text); }

int32_t Clamp32(int64_t seconds) {
  if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(seconds);
}

int32_t FileBaseDateOf(int64_t mtime) {
  // Packing to the DOS date and unpacking again gives the stored value the same two-second steps a
  // DOS directory shows.
  return Clamp32(UnpackDosDateTime(PackDosDateTime(mtime)));
}

namespace {

// Largest file the 32-bit size fields hold.
constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

// Catalogues a file that now lies in the bad-files area: description line,
// header record, then the index record appended unsorted (the next Load
// sorts). Nothing points at data that was not written.
Status CatalogueBadFile(RunContext& ctx, const AreaRecord& bad, const std::string& name,
                        uint64_t size, int32_t date, uint32_t crc) {
  const std::string base_dir = ctx.sys.FileBaseDir();
  const std::string stem = bad.FileBaseName();
  if (stem.empty()) return Status::Invalid("the bad-files area has no file-base name");
  KvTxt desc(ctx.paths, base_dir);
  desc.AddLine(kBadFilesDescription);
  // The file's current length is where the new line will start, so it is taken before Append and
  // becomes the header's description offset.
  int64_t offset = desc.TxtLength(stem);
  if (offset < 0) return Status::IOError("cannot examine the description file");
  if (offset > std::numeric_limits<int32_t>::max()) {
    return Status::Invalid("description file too large");
  }

  HeaderRecord h;
  h.SetAreaName(AreaRecord::kBadFilesName);
  h.SetFileName(name);
  // The size fits because MoveToBadFiles refuses anything above kMaxFileSize.
  h.SetFileSize(static_cast<int32_t>(size));
  h.SetFileDate(date);
  h.SetDescOffset(static_cast<int32_t>(offset));
  h.SetDescLines(1);
  h.SetFileCrc(crc);
  h.SetHeaderFlags(HeaderRecord::kBadFilesMove);

  // The description goes first, then the header, then the index record that points at the header,
  // so no record points at data that was not written.
  if (!desc.Append(stem)) return Status::IOError("cannot append to the description file");
  int32_t number = 0;
  Status s = AppendHeader(*ctx.paths, base_dir, stem, h, &number);
  if (!s.ok()) return s;

  IndexRecord rec;
  rec.SetFileName(name);
  rec.SetFileDate(date);
  rec.SetFlags(IndexRecord::kCreated);
  rec.SetHeaderNumber(number);
  return AppendIndexRecord(*ctx.paths, base_dir, stem, rec);
}

}  // namespace

bool MoveToBadFiles(RunContext& ctx, std::string_view dos_path) {
  const std::string path(dos_path);
  const std::string failed = "Error     : Moving " + path + " to BAD_FILES Area";

  const AreaRecord* bad = ctx.bad_files_area;
  if (bad == nullptr || bad->Empty()) {
    ctx.Log("ERROR     : Can't move to bad, NO BAD_FILES : " + path, '!');
    return false;
  }

  // Only a plain file moves; a link would carry whatever it points at.
  std::optional<std::string> host = ctx.Host(path);
  FileInfo info;
  // A failed mapping, a failed stat or anything but a plain file refuses the move.
  if (!host || !ctx.env->Stat(*host, &info).ok() || !info.is_regular) {
    ctx.Log(failed, '!');
    return false;
  }
  const std::string name = DosUpper(DosBaseName(path));
  // The name is upper-cased first and must be a valid 8.3 name; a file too large for the 32-bit
  // size fields is also refused.
  if (!IsValid83Name(name) || info.size > kMaxFileSize) {
    ctx.Log(failed, '!');
    return false;
  }

  // The area must be able to take it: an existing, active directory.
  const std::string bad_dir = bad->AreaDir();
  std::optional<std::string> bad_host = ctx.Host(bad_dir);
  if (bad_dir.empty() || !bad_host || !ctx.env->IsDirectory(*bad_host) ||
      bad->HasFlag(AreaRecord::kReadOnly)) {
    ctx.Log("Error     : BAD_FILES Area directory " + bad_dir + " not available", '!');
    ctx.Log(failed, '!');
    return false;
  }

  uint32_t crc = 0;
  // The CRC is taken at the original location, before the move.
  if (!Crc32File(ctx.env, *host, &crc).ok()) {
    ctx.Log(failed, '!');
    return false;
  }
  const int32_t date = FileBaseDateOf(info.mtime);

  // Move never replaces a file of the same name.
  int rc = ctx.copier->Move(path, DosPaths::Join(bad_dir, name), true);
  if (rc != kCopyOk) {
    ctx.Log(failed, '!');
    return false;
  }
  ctx.Log("Moved     : " + path + " to BAD_FILES Area", '!');

  // The file has already moved, so a cataloguing failure is logged and true is still returned.
  Status s = CatalogueBadFile(ctx, *bad, name, info.size, date, crc);
  if (!s.ok()) {
    ctx.Log("Error     : FileBase Problem - " + bad->FileBaseName() + " : " + s.ToString(), '!');
  }
  return true;
}

}  // namespace kv
