/*
 * Builds packets of packed messages. PacketHeader::Make fills a packet header from two addresses
 * and a moment. PackedMessage::Encode lays a message out as a word header followed by five
 * zero-ended texts. NewPacketPath picks an unused time-based name. WriteNewPacket writes header,
 * messages and the end bytes to a temporary name, then renames the file. AppendToPacket puts
 * further messages in front of an existing end.
 */
#include "netmail/packet.h"

#include <cstdio>
#include <memory>

#include "platform/dos_paths.h"
#include "run/run_context.h"
#include "support/dates.h"

namespace kv {

namespace {

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void PutWord(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// A zero byte ends each text, so none may stand inside one: it would end
// the message early and let the rest read as another message.
void PutZeroText(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c != '\0') out->push_back(c);
  }
  out->push_back('\0');
}

// One day of hundredths: every name a packet can get.
constexpr int kNamesPerDay = 24 * 60 * 60 * 100;

bool DosFileExists(RunContext& ctx, std::string_view dos) {
  std::optional<std::string> host = ctx.Host(dos);
  return host && ctx.env->Exists(*host);
}

}  // namespace

PacketHeader PacketHeader::Make(const FidoNode& orig, const FidoNode& dest, const MBase& when) {
  PacketHeader h;
  h.SetOrigNode(static_cast<uint16_t>(orig.node()));
  h.SetDestNode(static_cast<uint16_t>(dest.node()));
  h.SetYear(static_cast<uint16_t>(when.year()));
  // The month field counts from zero, so March (3) is stored as 2.
  h.SetMonth(static_cast<uint16_t>(when.month() - 1));
  h.SetDay(static_cast<uint16_t>(when.day()));
  h.SetHour(static_cast<uint16_t>(when.hour()));
  h.SetMinute(static_cast<uint16_t>(when.minute()));
  h.SetSecond(static_cast<uint16_t>(when.second()));
  h.SetPacketType(kType);
  h.SetOrigNet(static_cast<uint16_t>(orig.net()));
  h.SetDestNet(static_cast<uint16_t>(dest.net()));
  h.SetOrigZone(static_cast<uint16_t>(orig.zone()));
  h.SetDestZone(static_cast<uint16_t>(dest.zone()));
  h.SetOrigPoint(static_cast<uint16_t>(orig.point()));
  h.SetDestPoint(static_cast<uint16_t>(dest.point()));
  return h;
}

bool PacketHeader::Decode(std::string_view data) {
  if (data.size() < kSize) return false;
  for (size_t i = 0; i < kSize; ++i) raw[i] = static_cast<uint8_t>(data[i]);
  return true;
}

// Points are not compared, so 1:2/3.4 matches 1:2/3.
bool PacketHeader::FromSameNode(const FidoNode& orig) const {
  return OrigZone() == static_cast<uint16_t>(orig.zone()) &&
         OrigNet() == static_cast<uint16_t>(orig.net()) &&
         OrigNode() == static_cast<uint16_t>(orig.node());
}

void PackedMessage::SetAddresses(const FidoNode& orig, const FidoNode& dest) {
  orig_node = static_cast<uint16_t>(orig.node());
  dest_node = static_cast<uint16_t>(dest.node());
  orig_net = static_cast<uint16_t>(orig.net());
  dest_net = static_cast<uint16_t>(dest.net());
}

std::string PackedMessage::HeaderBytes() const {
  std::string out;
  out.reserve(kHeaderSize);
  PutWord(&out, 2);
  PutWord(&out, orig_node);
  PutWord(&out, dest_node);
  PutWord(&out, orig_net);
  PutWord(&out, dest_net);
  PutWord(&out, attribute);
  PutWord(&out, cost);
  return out;
}

std::string PackedMessage::Encode() const {
  std::string out = HeaderBytes();
  // The texts follow in this order, each ended by its own zero.
  PutZeroText(&out, date);
  PutZeroText(&out, to);
  PutZeroText(&out, from);
  PutZeroText(&out, subject);
  PutZeroText(&out, text);
  return out;
}

std::string PacketName(const MBase& when) {
  char buf[16];
  // Each time part becomes two hex digits: 14:07:33.05 gives "0E072105.PKT", 12 characters plus
  // NUL, within buf.
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X.PKT", when.hour() & 0xFF,
                when.minute() & 0xFF, when.second() & 0xFF, when.hundredths() & 0xFF);
  return buf;
}

std::string PacketTempPath(std::string_view packet_path) {
  std::string p(packet_path);
  size_t dot = p.rfind('.');
  size_t sep = p.find_last_of("\\/:");
  // The extension is cut only when its dot comes after the last separator: "OUT\X.PKT" becomes
  // "OUT\X.TMP", but "OUT.D\X" becomes "OUT.D\X.TMP".
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) p.resize(dot);
  return p + ".TMP";
}

std::optional<std::string> NewPacketPath(RunContext& ctx, std::string_view dir) {
  // Joining a placeholder name checks that the directory's drive maps to the host.
  if (dir.empty() || !ctx.Host(DosPaths::Join(dir, "X"))) return std::nullopt;
  const int64_t micros = ctx.env->NowMicros();
  int64_t secs = micros / 1000000;
  int64_t cs = (micros % 1000000) / 10000;
  // Before the epoch the remainder is negative; borrowing a second keeps cs in 0..99, e.g.
  // -1500000 µs gives secs -2, cs 50.
  if (cs < 0) {
    secs -= 1;
    cs += 100;
  }
  // A taken name moves on by one hundredth, as a later clock reading would;
  // no waiting, so a stopped clock cannot hang the run.
  for (int i = 0; i < kNamesPerDay; ++i) {
    std::string path = DosPaths::Join(dir, PacketName(MBase(secs, static_cast<int>(cs))));
    // A name whose ".TMP" exists counts as taken, since WriteNewPacket is writing that packet.
    if (!DosFileExists(ctx, path) && !DosFileExists(ctx, PacketTempPath(path))) return path;
    if (++cs == 100) {
      cs = 0;
      ++secs;
    }
  }
  // Every hundredth of a day was taken.
  return std::nullopt;
}

Status WriteNewPacket(RunContext& ctx, const std::string& dos_path, std::string_view header,
                      std::string_view messages) {
  const std::string dos_temp = PacketTempPath(dos_path);
  std::optional<std::string> temp = ctx.paths->ToHostForCreate(dos_temp);
  std::optional<std::string> dest = ctx.paths->ToHostForCreate(dos_path);
  if (!temp || !dest) return Status::NotFound(dos_path + ": drive not mapped");

  std::unique_ptr<RandomFile> file;
  // Exclusive creation makes a second writer that picked the same name fail here instead of
  // sharing the file.
  Status s = ctx.env->Open(*temp, OpenMode::kCreateExclusive, &file);
  if (!s.ok()) return s;
  std::string data;
  data.reserve(header.size() + messages.size() + kPacketEnd.size());
  data.append(header).append(messages).append(kPacketEnd);
  s = file->Write(0, data);
  Status c = file->Close();
  if (s.ok()) s = c;
  file.reset();
  // Only a whole packet gets a name a tosser picks up.
  if (s.ok()) s = ctx.env->Rename(*temp, *dest);
  // On any failure only the temporary file is removed; the packet name is never created.
  if (!s.ok()) ctx.env->Delete(*temp);
  return s;
}

Status AppendToPacket(RandomFile* file, uint64_t size, std::string_view messages) {
  uint64_t at = size;
  // The end bytes are looked for only when the file can hold a header and an end; otherwise the
  // messages go at the file's end.
  if (size >= PacketHeader::kSize + kPacketEnd.size()) {
    std::string tail;
    Status s = file->Read(size - kPacketEnd.size(), kPacketEnd.size(), &tail);
    if (!s.ok()) return s;
    if (tail == kPacketEnd) at = size - kPacketEnd.size();
  }
  std::string data(messages);
  data.append(kPacketEnd);
  // The old end bytes are overwritten last, so a packet that cannot take
  // the whole message keeps its end until then and is cut back to it.
  const size_t head = at != size ? kPacketEnd.size() : 0;
  // With size 102 and an end at 100, the messages except their first end-sized bytes go from 102
  // on, and those first bytes replace the old end last.
  Status s = file->Write(at + head, std::string_view(data).substr(head));
  bool end_touched = false;
  if (s.ok() && head > 0) {
    end_touched = true;
    s = file->Write(at, std::string_view(data).substr(0, head));
  }
  if (s.ok()) s = file->Sync();
  if (!s.ok()) {
    // The file is cut back to its old size, and a touched end is written back, so the packet keeps
    // its former messages and end.
    file->Truncate(size);
    if (end_touched) file->Write(at, kPacketEnd);
    return s;
  }
  return Status::OK();
}

}  // namespace kv
