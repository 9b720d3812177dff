/*
 * Unpacks compressed inbound TIC bundles so that their contents lie in the inbound before the file
 * echo runs. Run finds every "*.Z?C" of the inbound and records the inbound's names in upper case.
 * It then empties a scratch directory below WorkDir and hands each bundle to Unpack. Unpack
 * detects the archive type, runs its flat-extract command into a directory named after the bundle,
 * and calls Place to move each acceptable entry into the inbound. A bundle is deleted only when
 * Place moved every entry, and the summary counts bundles unpacked or kept.
 */
#include "tic/zic.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/clean_directory.h"
#include "archive/kv_archive.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "run/program_runner.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"

namespace kv {
namespace {

class Unpacker {
 public:
  explicit Unpacker(RunContext& ctx)
      : ctx_(ctx), inbound_(ctx.sys.InboundDir()), scratch_(ScratchDir(ctx)) {}

  ZicSummary Run();

 private:
  static std::string ScratchDir(const RunContext& ctx) {
    const std::string work = ctx.sys.WorkDir();
    return work.empty() ? std::string() : DosPaths::Join(work, kZicScratchName);
  }
  // The scratch directory, existing and empty; false (logged) otherwise.
  bool EmptyScratch();
  void Unpack(const DosEntry& bundle);
  // Moves what the extraction put into dir into the inbound; true when
  // every entry found its place.
  bool Place(const std::string& bundle_path, const std::string& dir);

  RunContext& ctx_;
  const std::string inbound_;
  const std::string scratch_;
  // Set only in Run, and only after at least one bundle was found; Place returns false while it is
  // unset, so every bundle is then kept.
  std::optional<std::string> inbound_host_;
  // Grows with each file Place moves, so a later entry or bundle of the same run with that name is
  // skipped instead of overwriting it.
  std::unordered_set<std::string> in_inbound_;  // names, upper case
  ZicSummary summary_;
};

ZicSummary Unpacker::Run() {
  ctx_.Show("Checking for Compressed TIC Files, please wait...");
  std::vector<DosEntry> bundles;
  if (!inbound_.empty()) {
    FindFiles(*ctx_.paths, DosPaths::Join(inbound_, "*.Z?C"), SearchKind::kFiles, &bundles);
  }
  // Without an archiver table the bundles stay where they are, yet the summary reports zero kept.
  if (bundles.empty() || ctx_.archivers == nullptr) return summary_;

  inbound_host_ = ctx_.Host(inbound_);
  std::vector<std::string> names;
  if (inbound_host_) ctx_.env->ListNamesUnordered(*inbound_host_, &names);
  for (const std::string& n : names) in_inbound_.insert(UpperAscii(n));

  // Each bundle gets a directory of its own in the scratch directory, so
  // what one leaves there stays while the next is unpacked.
  if (!EmptyScratch()) {
    // No bundle is touched, but every one is counted as kept.
    summary_.kept = static_cast<int>(bundles.size());
    return summary_;
  }
  for (const DosEntry& bundle : bundles) Unpack(bundle);
  return summary_;
}

bool Unpacker::EmptyScratch() {
  // The scratch path is mapped for creation because it may not exist yet; an empty WorkDir leaves
  // scratch_ empty, which counts as a failure.
  std::optional<std::string> host =
      scratch_.empty() ? std::nullopt : ctx_.paths->ToHostForCreate(scratch_);
  if (host && ctx_.env->IsDirectory(*host)) {
    // When cleaning an existing directory fails, control falls through to the error line below.
    if (CleanDirectory(ctx_, scratch_)) return true;
  } else if (host && ctx_.env->CreateDir(*host).ok()) {
    return true;
  }
  ctx_.Log("Error     : Cannot make an empty " +
               (scratch_.empty() ? std::string("WorkDir") : scratch_) +
               ", compressed TICs left in the inbound",
           '!');
  return false;
}

void Unpacker::Unpack(const DosEntry& bundle) {
  const std::string path = DosPaths::Join(inbound_, bundle.name);
  const ArchiverRecord* type = ctx_.archivers->Detect(path);
  // An unknown type, or a type without a flat-extract command, returns silently and counts neither
  // as unpacked nor as kept.
  if (type == nullptr) return;
  const std::string tmpl = type->Command(ArchiverRecord::kSlotExtractFlat);
  if (tmpl.empty()) return;
  const std::string dir = DosPaths::Join(scratch_, bundle.name);
  std::optional<std::string> dir_host = ctx_.paths->ToHostForCreate(dir);
  if (!dir_host || !ctx_.env->CreateDir(*dir_host).ok()) {
    ctx_.Log("Error     : Cannot make " + dir + ", " + path + " left in the inbound", '!');
    ++summary_.kept;
    return;
  }
  ArchiveCommand values;
  values.dir = dir;
  values.file = path;
  std::string command;
  Status s = values.Expand(tmpl, &command);
  // When macro expansion fails, rc is -1 and the report shows the status message instead of a
  // return code.
  const int rc = s.ok() ? RunProgram(ctx_, command, " UnCompressing Inbound Tics ", true) : -1;
  if (rc != 0) {
    ctx_.Report("Error     : Extracting " + path +
                    (s.ok() ? " failed, ReturnCode : " + std::to_string(rc) : " : " + s.message()) +
                    ", left in the inbound",
                '!');
    ++summary_.kept;
    return;
  }
  // Place runs first and the "Extracted" line follows whatever it found, so that line also appears
  // for a bundle that is kept below.
  const bool placed = Place(path, dir);
  ctx_.Report("Extracted : " + path + " into " + inbound_, '-');
  std::optional<std::string> host = ctx_.Host(path);
  // A bundle whose files were all placed but whose deletion fails is also counted as kept.
  if (placed && host && ctx_.env->Delete(*host).ok()) {
    ++summary_.unpacked;
    return;
  }
  ctx_.Log("Kept      : " + path + ", not every file it holds was placed", '!');
  ++summary_.kept;
}

bool Unpacker::Place(const std::string& bundle_path, const std::string& dir) {
  std::optional<std::string> host = ctx_.Host(dir);
  std::vector<FileInfo> entries;
  if (!host || !ctx_.env->ListDir(*host, &entries).ok() || !inbound_host_) return false;
  bool all = true;
  for (const FileInfo& e : entries) {
    const std::string upper = UpperAscii(e.name);
    const std::string left = ", left in " + dir;
    if (!e.is_regular || !IsValid83Name(e.name)) {
      ctx_.Log("Skipped   : " + LogSafe(e.name) + " of " + bundle_path +
                   " is not a plain file with a DOS name" + left,
               '!');
      all = false;
      continue;
    }
    // A file waiting in the inbound is never replaced by one of a bundle.
    if (in_inbound_.count(upper) != 0) {
      ctx_.Log("Skipped   : " + upper + " of " + bundle_path + " already in the inbound" + left,
               '!');
      all = false;
      continue;
    }
    // A missing copier yields kCopyNotReady and is handled like any failed move; the target uses
    // the upper-case name, the same form that in_inbound_ holds.
    int rc = ctx_.copier != nullptr ? ctx_.copier->Move(DosPaths::Join(dir, e.name),
                                                        DosPaths::Join(inbound_, upper), true)
                                    : kCopyNotReady;
    if (rc != kCopyOk) {
      ctx_.Log("Error     : Moving " + upper + " of " + bundle_path + " to the inbound, code " +
                   std::to_string(rc) + left,
               '!');
      all = false;
      continue;
    }
    // Recorded so that an entry of the same name later in this run is left in its scratch
    // directory.
    in_inbound_.insert(upper);
  }
  return all;
}

}  // namespace

ZicSummary UnpackCompressedTics(RunContext& ctx) {
  ctx.Log("START     : COMPRESSED TICS", '-');
  Unpacker unpacker(ctx);
  ZicSummary summary = unpacker.Run();
  ctx.Log("END       : COMPRESSED TICS", '-');
  return summary;
}

}  // namespace kv
