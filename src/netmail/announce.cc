#include "netmail/announce.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include "filebase/crc.h"
#include "filebase/kvtxt.h"
#include "netmail/control_lines.h"
#include "netmail/netmail_header.h"
#include "netmail/packet.h"
#include "platform/dos_paths.h"
#include "records/echo_record.h"
#include "records/fido_node.h"
#include "records/system_record.h"
#include "run/run_caches.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/text.h"

namespace kv {

namespace {

// Template lines are read up to this many characters, lines of the work
// file up to kWorkLineWidth.
constexpr size_t kTemplateLineWidth = 126;
constexpr size_t kWorkLineWidth = 155;
// OriginLines entries from this index on mean "no origin line".
constexpr int kNoOriginFrom = 50;

constexpr std::string_view kSender = "Kestova v1.o";
constexpr std::string_view kSubject = "New File Announcement";
constexpr std::string_view kTearLine = "--- Via Kestova  v1.o BETA";

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string TwoDigits3(const char* fmt, int a, int b, int c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// Size of a DOS path's file, or nullopt when there is no such file.
std::optional<uint64_t> FileSize(RunContext& ctx, std::string_view dos) {
  if (dos.empty()) return std::nullopt;
  std::optional<std::string> host = ctx.Host(dos);
  FileInfo info;
  if (!host || !ctx.env->Stat(*host, &info).ok() || !info.is_regular) return std::nullopt;
  return info.size;
}

// The text a letter macro writes, or nullopt when the letter is no macro.
// %C% and an empty %S% write no blank after themselves; every other value
// is followed by one.
std::optional<std::string> MacroValue(RunContext& ctx, const AnnounceJob& job, char letter,
                                      int indent) {
  auto with_blank = [](std::string v) { return v + " "; };
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'A':
      return with_blank(StripControlChars(job.area_tag));
    case 'C': {
      std::string out;
      if (job.desc) {
        const std::string pad(static_cast<size_t>(indent) * 4, ' ');
        // A description comes from the sender (a TIC, an archive's
        // FILE_ID.DIZ): no control character of it reaches the echo.
        for (const std::string& line : job.desc->lines()) {
          out += pad + StripControlChars(line) + "\r\n";
        }
      }
      return out;
    }
    case 'D':
      return with_blank(DateOfTime(job.file_date));
    case 'E': {
      MBase now(ctx.env);
      return with_blank(TwoDigits3("%02d/%02d/%04d", now.month(), now.day(), now.year()));
    }
    case 'F':
      return with_blank(job.file_name);
    case 'L':
      return with_blank(ctx.sys.Location());
    case 'N':
      return with_blank(ctx.sys.SystemName());
    case 'O':
      return with_blank(StripControlChars(job.from_addr));
    case 'S': {
      std::optional<uint64_t> size = FileSize(ctx, job.source_path);
      if (!size) return std::string();
      return with_blank(std::to_string(*size));
    }
    case 'T': {
      MBase now(ctx.env);
      return with_blank(TwoDigits3("%02d:%02d:%02d", now.hour() % 12, now.minute(), now.second()));
    }
    default:
      return std::nullopt;
  }
}

// Our address in the echo: the first entry of Addresses whose AkaUse byte
// is not 0. An empty entry is no address.
std::optional<FidoNode> OurAddress(const SystemRecord& sys, const EchoRecord* echo) {
  if (echo == nullptr) return std::nullopt;
  for (size_t i = 0; i < EchoRecord::kAkaCount && i < SystemRecord::kAddressCount; ++i) {
    if (echo->AkaUse(i) == 0) continue;
    std::string text = sys.Addresses(i);
    if (text.empty()) continue;
    return FidoNode(text);
  }
  return std::nullopt;
}

void DeleteWorkFile(RunContext& ctx) {
  std::string work = ctx.ProgramFile(kAnnounceWorkFile);
  if (ctx.env->Exists(work)) ctx.env->Delete(work);
}

// The packet in dir that holds messages from the origin's node, opened for
// reading and writing; a packet that stays locked after one retry a second
// later is passed over.
struct FoundPacket {
  std::unique_ptr<RandomFile> file;
  std::string name;
  uint64_t size = 0;
};

std::optional<FoundPacket> FindPacket(RunContext& ctx, const FidoNode& orig) {
  if (ctx.sys.AnnouncePktDir().empty()) return std::nullopt;
  std::vector<DosEntry> entries;
  if (!FindFiles(*ctx.paths, DosPaths::Join(ctx.sys.AnnouncePktDir(), "*.PKT"),
                 SearchKind::kFiles, &entries)
           .ok()) {
    return std::nullopt;
  }
  for (const DosEntry& e : entries) {
    FoundPacket p;
    if (!ctx.env->Open(e.host_path, OpenMode::kReadWrite, &p.file).ok()) {
      ctx.Show(DosPaths::Join(ctx.sys.AnnouncePktDir(), e.name) +
               " : Sharing Violation, waiting 1 second");
      ctx.env->SleepMillis(1000);
      if (!ctx.env->Open(e.host_path, OpenMode::kReadWrite, &p.file).ok()) continue;
    }
    std::string data;
    PacketHeader h;
    if (!p.file->Read(0, PacketHeader::kSize, &data).ok() || !h.Decode(data)) continue;
    // Only a type 2 packet takes our messages in their layout.
    if (h.PacketType() != PacketHeader::kType || !h.FromSameNode(orig)) continue;
    if (!p.file->Size(&p.size).ok()) continue;
    p.name = e.name;
    return p;
  }
  return std::nullopt;
}

}  // namespace

std::string ExpandLine(RunContext& ctx, const AnnounceJob& job, std::string_view line,
                       int* indent) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '%' && i + 3 < line.size() && line[i + 1] == 'Z' && IsDigit(line[i + 2]) &&
        line[i + 3] == '%') {
      if (line[i + 2] != '0') *indent = line[i + 2] - '0';
      i += 4;
      if (i < line.size()) ++i;  // the character after the macro
      continue;
    }
    if (c == '%' && i + 2 < line.size() && IsLetter(line[i + 1]) && line[i + 2] == '%') {
      std::optional<std::string> value = MacroValue(ctx, job, line[i + 1], *indent);
      if (value) {
        out += *value;
        i += 3;
        if (i < line.size()) ++i;
      } else {
        ++i;  // no macro: only the "%" goes
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

bool ExpandTemplate(RunContext& ctx, const AnnounceJob& job, std::string* text) {
  std::optional<std::string> host = ctx.Host(job.template_path);
  FileInfo info;
  if (!host || !ctx.env->Stat(*host, &info).ok() || !info.is_regular) return false;
  if (info.size > kMaxTemplateSize) return false;
  std::string data;
  if (!ctx.env->ReadFileToString(*host, &data).ok()) return false;

  std::vector<std::string> lines;
  SplitDosLines(data, kTemplateLineWidth, -1, &lines);
  std::string out;
  int indent = 0;
  for (const std::string& line : lines) {
    out += ExpandLine(ctx, job, line, &indent);
    out += "\r\n";
  }

  const std::string work = ctx.ProgramFile(kAnnounceWorkFile);
  if (ctx.env->Exists(work) && !ctx.env->Delete(work).ok()) return false;
  if (!ctx.env->WriteStringToFile(work, out).ok()) {
    ctx.env->Delete(work);
    return false;
  }
  *text = std::move(out);
  return true;
}

std::string AnnounceBody(const SystemRecord& sys, std::string_view expanded, int origin_index,
                         const std::string& origin_text, const std::string& our_text) {
  std::string body;
  std::vector<std::string> lines;
  SplitDosLines(expanded, kWorkLineWidth, -1, &lines);
  for (const std::string& line : lines) body += line + "\r";
  body += std::string(kTearLine) + "\r";
  if (origin_index < kNoOriginFrom) {
    body += " * Origin: " + sys.OriginLines(static_cast<size_t>(origin_index)) + " (" +
            our_text + ")\r";
  }
  body += std::string(1, kSoh) + "PATH: " + origin_text + "\r";
  size_t colon = origin_text.find(':');
  std::string seenby = colon == std::string::npos ? origin_text : origin_text.substr(colon + 1);
  body += std::string(1, kSoh) + "SEENBY: " + seenby;
  size_t slash = our_text.find('/');
  if (slash != std::string::npos) {
    body += ' ';
    body.append(our_text, slash + 1);
  }
  body += "\r";
  return body;
}

int Announce(RunContext& ctx, const AnnounceJob& job) {
  std::optional<std::string> tmpl = ctx.Host(job.template_path);
  if (job.template_path.empty() || !tmpl || !ctx.env->IsRegularFile(*tmpl)) {
    ctx.Log("Error     : " + job.template_path + " is missing", '-');
    return 0;
  }
  if (job.area.size() < 2) {
    ctx.Log("Error     : " + job.area + " is invalid", '-');
    return 0;
  }
  std::string expanded;
  if (!ExpandTemplate(ctx, job, &expanded)) {
    DeleteWorkFile(ctx);
    ctx.Log("Error     : Parsing " + job.template_path, '-');
    return 0;
  }

  const FidoNode orig(job.from_addr);
  const std::optional<FidoNode> ours = OurAddress(ctx.sys, job.echo);
  if (!ours) {
    ctx.Log("Error     : Invalid AKA", '!');
    DeleteWorkFile(ctx);
    return 0;
  }

  std::optional<FoundPacket> packet = FindPacket(ctx, orig);

  PackedMessage msg;
  msg.SetAddresses(orig, *ours);
  msg.attribute = packet ? kAttrAppended : kAttrNewPacket;
  msg.date = MessageDate(ctx.Now());
  msg.to = job.to;
  msg.from = std::string(kSender);
  msg.subject = std::string(kSubject);
  const std::string rest = AnnounceBody(ctx.sys, expanded, job.echo->OriginIndex(), orig.text(),
                                        ours->text());
  // The serial runs the CRC register over the message header, as the
  // message id always did, and on over the message itself: every sender's
  // messages share one header, and tossers drop a repeated MSGID as a dupe.
  const uint32_t serial =
      AreaKey(msg.HeaderBytes() + msg.date + '\0' + msg.to + '\0' + msg.from + '\0' +
              msg.subject + '\0' + job.area + '\r' + rest);
  msg.text = "AREA: " + job.area + "\r" + std::string(1, kSoh) + "MSGID: " + ours->text() + " " +
             MsgIdStamper::Text(serial) + "\r" + rest;
  const std::string packed = msg.Encode();
  DeleteWorkFile(ctx);

  if (packet) {
    ctx.Report("Announce  : EchoArea " + job.area + " to " + packet->name, '-');
    Status s = AppendToPacket(packet->file.get(), packet->size, packed);
    Status c = packet->file->Close();
    if (s.ok()) s = c;
    if (!s.ok()) {
      ctx.Report("Error     : Writing " + DosPaths::Join(ctx.sys.AnnouncePktDir(), packet->name),
                 '!');
      return 0;
    }
    return 1;
  }

  const std::string dir = ctx.sys.AnnouncePktDir();
  std::optional<std::string> path = NewPacketPath(ctx, dir);
  Status s = path ? Status::OK() : Status::NotFound(dir);
  if (s.ok()) {
    const PacketHeader header = PacketHeader::Make(orig, *ours, MBase(ctx.env));
    s = WriteNewPacket(ctx, *path, header.bytes(), packed);
    // Someone took the name meanwhile: one more name.
    if (s.IsExists()) {
      path = NewPacketPath(ctx, dir);
      if (path) s = WriteNewPacket(ctx, *path, header.bytes(), packed);
    }
  }
  if (!s.ok()) {
    ctx.Report("Error     : Creating packet in " + dir, '!');
    return 0;
  }
  ctx.Report("Packet    : Created " + *path + " from " + orig.text(), '!');
  return 1;
}

}  // namespace kv
