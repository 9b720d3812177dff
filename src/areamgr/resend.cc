// Resend: a file of the file base sent again to the requester, copied into
// PassThruDir with a new TIC, and attached by one or two messages.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "areamgr/mgr_stages.h"
#include "filebase/crc.h"
#include "filebase/filebase.h"
#include "filebase/filebase_paths.h"
#include "filebase/filebase_records.h"
#include "netmail/fido_net_msg.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/record_file.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/text.h"
#include "tic/export.h"
#include "tic/unique_name.h"

namespace kv {

namespace {

// Makes each RESEND entry ready before the results reply and attaches it afterwards. FileFinder
// loads the area and echo record files once per request and looks a name up through each area's
// file base index, header and text files. Prepare checks the name and the node's group access,
// copies the file into PassThruDir with CopyIntoPassThru, and writes a TIC built by TicText
// through WriteTic. A PreparedResend carries the outcome: DropResend undoes it when the request is
// kept, and SendResend writes one or two file-attach messages for a resend in the sending state.
constexpr size_t kDescLimit = 55;
// WriteTic gives up after this many tries in which the unique name already exists.
constexpr int kNameTries = 8;

// A file of the file base as a resend finds it.
struct FoundFile {
  AreaRecord area;
  std::string name;  // the index entry's name
  HeaderRecord header;
  EchoRecord echo;
  std::string desc;  // first description line
};

// The record files a resend searches, read once per request.
class FileFinder {
 public:
  // If the area file cannot be read, loaded_ stays false and every Find returns nothing. An
  // unreadable echo file only leaves by_key_ empty, so every Find then fails at the echo lookup.
  explicit FileFinder(RunContext& ctx) : ctx_(ctx) {
    loaded_ = ReadRecordFile(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), &areas_).ok();
    std::vector<EchoRecord> echoes;
    if (ReadRecordFile(ctx.env, ctx.ProgramFile(EchoRecord::kFileName), &echoes).ok()) {
      // emplace keeps the first record of each key; later echoes with the same AreaKey are
      // dropped.
      for (EchoRecord& e : echoes) by_key_.emplace(AreaKey(e.EchoTag()), std::move(e));
    }
  }

  // Searches areas in file order and returns the first one whose index has a live entry matching
  // name without regard to case and whose header leads to a known echo. An area with no file base
  // name, an unmapped or unopenable index, or no matching entry is skipped, and the search goes
  // on.
  std::optional<FoundFile> Find(const std::string& name) {
    if (!loaded_) return std::nullopt;
    const std::string base = ctx_.sys.FileBaseDir();
    for (const AreaRecord& area : areas_) {
      const std::string fb = area.FileBaseName();
      if (fb.empty()) continue;
      std::optional<std::string> idx_host =
          ctx_.Host(FileBaseDosPath(base, FileBaseFile::kIndex, fb));
      if (!idx_host) continue;
      RecordFile<IndexRecord> idx;
      if (!idx.Open(ctx_.env, *idx_host, OpenMode::kRead).ok()) continue;
      IndexRecord entry;
      if (!idx.FindFirst(
                  [&](const IndexRecord& r) {
                    return !r.deleted() && EqualsNoCase(r.FileName(), name);
                  },
                  &entry)
               .ok()) {
        continue;
      }
      FoundFile f;
      // A header read failure or an unknown echo key moves on to the next area, so a later area
      // holding the same name can still answer.
      if (!ReadHeader(*ctx_.paths, base, fb, entry.HeaderNumber(), &f.header).ok()) continue;
      auto echo = by_key_.find(f.header.EchoKey());
      if (echo == by_key_.end()) continue;
      f.area = area;
      f.name = entry.FileName();
      f.echo = echo->second;
      // An unreadable description only leaves desc empty; the file is still found.
      f.desc = FirstDescLine(base, fb, f.header.DescOffset());
      return f;
    }
    return std::nullopt;
  }

 private:
  std::string FirstDescLine(const std::string& base, const std::string& fb, int32_t offset) {
    std::optional<std::string> host = ctx_.Host(FileBaseDosPath(base, FileBaseFile::kText, fb));
    std::unique_ptr<RandomFile> f;
    std::string data;
    // A negative offset, a missing text file or a failed read gives an empty description. At most
    // kDescLimit bytes are read and then cut at the first CR or LF: a read of "Utils\r\nmore"
    // yields "Utils".
    if (offset < 0 || !host || !ctx_.env->Open(*host, OpenMode::kRead, &f).ok() ||
        !f->Read(static_cast<uint64_t>(offset), kDescLimit, &data).ok()) {
      return {};
    }
    data = data.substr(0, data.find_first_of("\r\n"));
    return StripControlChars(data);
  }

  RunContext& ctx_;
  bool loaded_ = false;
  std::vector<AreaRecord> areas_;
  std::unordered_map<uint32_t, EchoRecord> by_key_;  // the first echo of each key
};

// Copies src into dst, a file created here exclusively. A file of that name
// already waiting in PassThruDir is used when it is the same file, and
// never overwritten.
bool CopyIntoPassThru(RunContext& ctx, const std::string& src, const std::string& dst,
                      const std::string& name, bool* made) {
  *made = false;
  const std::string failed = "Error     : Copying " + src + " to Passthru";
  std::optional<std::string> src_host = ctx.Host(src);
  std::optional<std::string> dst_host = ctx.paths->ToHostForCreate(dst);
  FileInfo source;
  // The source must exist as a regular file; otherwise nothing is created and *made stays false.
  if (!src_host || !dst_host || !ctx.env->Stat(*src_host, &source).ok() || !source.is_regular) {
    ctx.Report(failed, '!');
    return false;
  }
  const std::string waiting = "Error     : " + dst + " still waiting to be sent, " + name +
                              " not resent";
  FileInfo there;
  // An existing target is accepted only when it is a regular file matching the source in size and
  // CRC-32. *made stays false then, so DropResend never deletes it. Any other existing file blocks
  // the resend.
  if (ctx.env->Stat(*dst_host, &there).ok()) {
    uint32_t a = 0, b = 0;
    if (there.is_regular && there.size == source.size &&
        Crc32File(ctx.env, *src_host, &a).ok() && Crc32File(ctx.env, *dst_host, &b).ok() &&
        a == b) {
      return true;
    }
    ctx.Report(waiting, '!');
    return false;
  }
  std::unique_ptr<RandomFile> f;
  // The exclusive create covers the gap between the Stat above and the copy: a file that appears
  // meanwhile is reported as waiting, not overwritten.
  Status s = ctx.env->Open(*dst_host, OpenMode::kCreateExclusive, &f);
  if (s.IsExists()) {
    ctx.Report(waiting, '!');
    return false;
  }
  // The empty placeholder is closed before the copier writes to it. The copy is accepted only when
  // it ends as a regular file of the source's size.
  bool ok = s.ok() && f->Close().ok() && ctx.copier != nullptr &&
            ctx.copier->Copy(src, dst, true) == kCopyOk;
  FileInfo copy;
  ok = ok && ctx.env->Stat(*dst_host, &copy).ok() && copy.is_regular && copy.size == source.size;
  if (!ok) {
    // Only a file this call created is deleted on failure; when the exclusive open itself failed
    // there is nothing of ours to remove.
    if (s.ok()) ctx.env->Delete(*dst_host);
    ctx.Report(failed, '!');
    return false;
  }
  *made = true;
  return true;
}

// size: bytes of the copy sent, for the "Size" line (none when unknown).
std::string TicText(RunContext& ctx, const MgrRequest& req, const FoundFile& f,
                    std::optional<uint64_t> size) {
  const std::string ours = req.ours.text();
  const std::string who = req.requester.text();
  const int64_t now = ctx.Now();
  char crc[16];
  // The CRC is written as upper-case hex without leading zeros: 0x0012ABCD is written as 12ABCD.
  std::snprintf(crc, sizeof crc, "%X", static_cast<unsigned>(f.header.FileCrc()));
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  line("Area " + f.echo.EchoTag());
  line("Origin " + ours);
  line("From " + ours);
  line("To " + who);
  line("File " + f.name);
  if (size) line("Size " + std::to_string(*size));
  t += "Desc " + f.desc + "\n";
  line(std::string("CRC ") + crc);
  line(kTicCreatedBy);
  // Path line: our address, the ctx.Now value as a number, its date text and the system time zone.
  line("Path " + ours + " " + std::to_string(now) + " " + DateStr(now).Text(1) + " " +
       ctx.sys.TimeZone());
  line("Seenby " + who);
  line("Seenby " + ours);
  line("Pw " + req.node.NodePassword());
  return t;
}

// Writes the TIC under a new unique name in PassThruDir; its DOS path, or
// "" when it could not be written.
std::string WriteTic(RunContext& ctx, const std::string& text) {
  std::string path = UniqueName(ctx, UniqueForm::kTic);
  // An existing name draws a fresh one, up to kNameTries times. An empty name, an unmappable path
  // or any other open failure stops at once, and a failed write or close deletes the partial TIC.
  // Every failure ends in the same report and an empty result.
  for (int t = 0; t < kNameTries && !path.empty(); ++t) {
    std::optional<std::string> host = ctx.paths->ToHostForCreate(path);
    if (!host) break;
    std::unique_ptr<RandomFile> f;
    Status o = ctx.env->Open(*host, OpenMode::kCreateExclusive, &f);
    if (o.IsExists()) {
      path = UniqueName(ctx, UniqueForm::kTic);
      continue;
    }
    if (!o.ok()) break;
    Status a = f->Append(text);
    Status c = f->Close();
    if (a.ok() && c.ok()) return path;
    ctx.env->Delete(*host);
    break;
  }
  ctx.Report("Error     : Could not write a TIC in " + ctx.sys.PassThruDir(), '!');
  return {};
}

// Every failure returns the record in the default kNotFound state, except the group check, which
// sets kNoAccess; only a resend that got through every step is kSending.
PreparedResend Prepare(RunContext& ctx, const MgrRequest& req, FileFinder& finder,
                       const std::string& tag) {
  PreparedResend r;
  r.tag = tag;
  // The requested tag must be a plain 8.3 name before any file base is searched.
  if (!IsValid83Name(tag)) {
    ctx.Report("Error     : Resend of " + LogSafe(tag) + " refused, not a plain file name", '!');
    return r;
  }
  std::optional<FoundFile> f = finder.Find(tag);
  // A file not found logs nothing here; the results reply shows it as Not Found.
  if (!f) return r;
  r.file_name = f->name;
  const std::string who = req.requester.text();
  if (!MayUse(req.node, f->echo.EchoGroup())) {
    ctx.Report("Error    : " + who + " cannot Resend, No Folder access", '!');
    r.state = PreparedResend::State::kNoAccess;
    return r;
  }
  const std::string pass = ctx.sys.PassThruDir();
  // The stored name must be a plain 8.3 name as well, and PassThruDir must be set.
  if (!IsValid83Name(f->name) || pass.empty()) {
    ctx.Report("Error     : Resend of " + LogSafe(f->name) + " refused, no pass-through copy",
               '!');
    return r;
  }
  r.file_path = DosPaths::Join(pass, f->name);
  if (!CopyIntoPassThru(ctx, DosPaths::Join(f->area.AreaDir(), f->name), r.file_path, f->name,
                        &r.copy_made)) {
    return r;
  }
  // The size is read back from the copy; if that Stat fails, the TIC simply has no Size line.
  std::optional<uint64_t> size;
  if (std::optional<std::string> host = ctx.Host(r.file_path)) {
    FileInfo info;
    if (ctx.env->Stat(*host, &info).ok() && info.is_regular) size = info.size;
  }
  r.tic_path = WriteTic(ctx, TicText(ctx, req, *f, size));
  if (r.tic_path.empty()) {
    // Without a TIC the copy is removed, if this call made it, and copy_made is cleared; tic_path
    // is empty, so a later DropResend on this record removes nothing.
    DropResend(ctx, r);
    r.copy_made = false;
    return r;
  }
  // kill_sent follows the echo's kNoKillSent flag and picks the control order that SendResend
  // writes.
  r.kill_sent = !f->echo.HasFlag(EchoRecord::kNoKillSent);
  r.state = PreparedResend::State::kSending;
  ctx.Report("Sending to: " + req.node.NodeAddress() + "(Resend Request)", '!');
  return r;
}

}  // namespace

// The finder is built only at the first RESEND entry, so a request without one reads no record
// files. The result holds one record per RESEND entry, in entry order.
std::vector<PreparedResend> PrepareResends(RunContext& ctx, const MgrRequest& req) {
  std::vector<PreparedResend> out;
  std::optional<FileFinder> finder;
  for (const AreaRequest& e : req.body.entries) {
    if (!e.Has(kReqResend)) continue;
    if (!finder) finder.emplace(ctx);
    out.push_back(Prepare(ctx, req, *finder, e.tag));
  }
  return out;
}

// Removes the TIC whenever one was written, and the copy only when copy_made is set; an identical
// copy found waiting is left alone.
void DropResend(RunContext& ctx, const PreparedResend& r) {
  auto remove = [&](const std::string& dos) {
    if (dos.empty()) return;
    if (std::optional<std::string> host = ctx.Host(dos)) ctx.env->Delete(*host);
  };
  remove(r.tic_path);
  if (r.copy_made) remove(r.file_path);
}

void SendResend(RunContext& ctx, const MgrRequest& req, ReplyNumbers& numbers,
                const PreparedResend& r) {
  // Resends in any other state appear only in the results reply.
  if (r.state != PreparedResend::State::kSending) return;
  const int flavour = req.node.NodeFlavour();
  // One message is enough when both DOS paths, joined by one space, fit the subject limit: paths
  // of 40 and 30 characters need 71.
  const bool one = r.tic_path.size() + 1 + r.file_path.size() <= FidoNetMsg::kMaxSubject;
  const std::string order = r.kill_sent ? "MFTKIPDL" : "MFTIPDL";
  auto send = [&](const std::string& subject, std::vector<AttachedFile> files, bool direct) {
    MgrMessage msg;
    msg.header = ReplyHeader(ctx, req, subject);
    msg.header.SetAttribute(static_cast<uint16_t>(msg.header.Attribute() | kMsgFileAttached));
    msg.orig = req.ours;
    msg.dest = req.requester;
    msg.flavour = flavour;
    msg.files = std::move(files);
    msg.body = ControlBlock(ctx, req.ours, req.requester, direct, order);
    SendMgrMessage(ctx, numbers, true, std::move(msg));
  };
  // The TIC is this node's alone; the copy in PassThruDir may be another
  // node's forward copy too, and is left for the outbound cleanup. A mailer
  // that sends the files in their order gets the file before its TIC.
  const AttachedFile tic(r.tic_path, true), file(r.file_path);
  if (one) {
    send(r.tic_path + " " + r.file_path, {file, tic}, FlavourIsDirect(flavour));
    return;
  }
  if (ctx.netmail != nullptr) {
    // A run-installed writer (a BinkleyTerm-style outbound) lists the files
    // whatever the subject holds: one message keeps the file before its TIC.
    send(r.tic_path, {file, tic}, FlavourIsDirect(flavour));
    return;
  }
  // Otherwise the TIC and the file go in separate messages, the TIC first. The file's message is
  // direct only for the two direct flavours named.
  send(r.tic_path, {tic}, FlavourIsDirect(flavour));
  // The second message is written whether or not the first was.
  send(r.file_path, {file}, flavour == kFlavourCrashDirect || flavour == kFlavourHoldDirect);
}

}  // namespace kv
