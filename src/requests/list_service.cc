/*
 * Builds the list-service reply. Every listing file of the areas the node may list is copied into
 * the emptied work directory under a unique 8.3 name, and AREAS.CTL records which area each copy
 * belongs to. PKZIP packs the directory into a fresh archive, which goes to the node as an attach
 * before its record is updated.
 */
#include "requests/list_service.h"

#include <optional>

#include "archive/clean_directory.h"
#include "filebase/bad_files.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/record_file.h"
#include "requests/node_counters.h"
#include "requests/request_messages.h"
#include "requests/request_session.h"
#include "run/program_runner.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "tic/unique_name.h"

namespace kv {

namespace {

bool MayList(const NodeRecord& node, const AreaRecord& area) {
  return node.NodeLevel() >= area.AreaLevel() && area.Requestable() &&
         node.MayUseGroup(area.AreaGroup());
}

void DeleteDos(RunContext& ctx, const std::string& dos) {
  std::optional<std::string> host = ctx.Host(dos);
  if (host && ctx.env->Exists(*host)) ctx.env->Delete(*host);
}

}  // namespace

std::string UniqueListingName(std::string_view name, std::unordered_set<std::string>* used) {
  const std::string upper = UpperAscii(name);
  // Upper-casing first makes "files.bbs" and "FILES.BBS" the same name in `used`.
  if (!IsValid83Name(upper)) return {};
  if (used->insert(upper).second) return upper;
  const size_t dot = upper.find('.');
  const std::string stem = upper.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : upper.substr(dot);
  for (int n = 1; n < 10000000; ++n) {
    const std::string number = std::to_string(n);
    // The number replaces the stem's last characters so the stem stays within 8: with "FILES.BBS"
    // taken, "FILES1.BBS" follows; "LONGNAME.TXT" gives "LONGNAM1.TXT", and at 10 "LONGNA10.TXT".
    // Seven digits at most leave one stem character.
    std::string candidate = stem.substr(0, 8 - number.size()) + number + ext;
    if (used->insert(candidate).second) return candidate;
  }
  return {};
}

bool SendLists(RequestSession& s) {
  RunContext& ctx = s.ctx;
  RecordFile<AreaRecord> areas;
  if (ctx.copier == nullptr ||
      !areas.Open(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), OpenMode::kRead).ok()) {
    return false;
  }
  ctx.Show("Scanning Areas List");
  // Whatever else lay in the work directory would go into the archive.
  const std::string work = ctx.sys.WorkDir();
  if (work.empty() || !CleanDirectory(ctx, work)) {
    ctx.Log("Error     : Work directory " + work + " not usable, Freq Lists", '!');
    return false;
  }

  // AREAS.CTL opens with the run's day number, each line ending in CR LF.
  std::string control = "LASTDATE " + std::to_string(s.today) + "\r\n";
  // Seeding `used` with AREAS.CTL keeps a listing of that name from overwriting the control file.
  std::unordered_set<std::string> used{std::string(kAreasControlName)};
  Status scanned = areas.Scan([&](uint64_t, const AreaRecord& area) {
    if (!MayList(s.node, area)) return true;
    const std::string listing = area.ListingPath();
    std::optional<std::string> host = listing.empty() ? std::nullopt : ctx.Host(listing);
    FileInfo info;
    // An area without a listing, or whose listing is missing or not a regular file, is skipped
    // without a log line.
    if (!host || !ctx.env->Stat(*host, &info).ok() || !info.is_regular) return true;
    ctx.Show(listing);
    const std::string name = UniqueListingName(DosBaseName(listing), &used);
    if (name.empty()) {
      ctx.Log("Error     : Listing " + LogSafe(listing) + " has no DOS name, Freq Lists", '!');
      return true;
    }
    const int rc = ctx.copier->Copy(listing, DosPaths::Join(work, name), false);
    if (rc != kCopyOk) {
      ctx.Log("Copy Error: Errorcode : " + std::to_string(rc), '!');
      return true;
    }
    // Only listings actually copied get an AREA line, naming the area and the copy's name in the
    // archive.
    control += "AREA " + area.AreaName() + " " + name + "\r\n";
    return true;
  });
  areas.Close();
  std::optional<std::string> control_host =
      ctx.paths->ToHostForCreate(DosPaths::Join(work, kAreasControlName));
  // A failed scan is reported as the write error, and AREAS.CTL is then not written.
  Status written = scanned;
  if (written.ok()) {
    written = control_host ? ctx.env->WriteStringToFile(*control_host, control)
                           : Status::IOError("drive not mapped: " + work);
  }
  if (!written.ok()) {
    ctx.Log("Error     : Writing " + std::string(kAreasControlName) + " : " + written.ToString(),
            '!');
    return false;
  }

  const std::string unique = UniqueName(ctx, UniqueForm::kExtensionless, ".ZIP");
  if (unique.empty()) {
    ctx.Log("Error     : No archive name in " + ctx.sys.PassThruDir() + ", Freq Lists", '!');
    return false;
  }
  const std::string archive = unique + ".ZIP";
  ctx.Show("Compressing Lists...");
  // The archive takes everything in the work directory, AREAS.CTL included.
  const int rc =
      RunProgram(ctx, "PKZIP -a " + archive + " " + work + "\\*.*", "Compressing Lists", true);
  std::optional<std::string> archive_host = ctx.Host(archive);
  // Success needs both a zero exit code and a regular file at the archive's path.
  if (rc != 0 || !archive_host || !ctx.env->IsRegularFile(*archive_host)) {
    // No message for an archive that may not be there.
    ctx.Report("Error     : Archiver Error Code : " + std::to_string(rc) + ", Freq Lists", '!');
    ctx.Show(ctx.quiet ? "Deleting Work Directory" : "Deleting Temp Directory");
    CleanDirectory(ctx, work);
    DeleteDos(ctx, archive);
    return false;
  }

  ctx.Show("Returning Lists");
  ReplyEnds ends;
  ends.ours = s.ours;
  ends.node = s.sender;
  ends.flavour = s.node.NodeFlavour();
  OutgoingNetmail m = ListReturnMessage(ends, s.Stamp(), archive, s.today);
  // A reply that cannot be sent takes its archive with it and leaves the node record unchanged.
  if (!s.SendReply(m).ok()) {
    DeleteDos(ctx, archive);
    return false;
  }
  ctx.Show("Updating Node Record");
  // Its result is not checked; the function returns true once the reply is sent.
  s.UpdateNode([&](NodeRecord& n) { CountListsReturned(n, ctx.Now()); });
  return true;
}

}  // namespace kv
