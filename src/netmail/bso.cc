#include "netmail/bso.h"

#include <cstdio>

#include "netmail/netmail_header.h"
#include "platform/ascii.h"
#include "platform/file_lock.h"

namespace kv {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a run of hexadecimal digits of exactly `digits` characters.
std::optional<int> HexValue(std::string_view s, size_t digits) {
  if (s.size() != digits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!IsHexDigit(c)) return std::nullopt;
    const char l = AsciiLower(c);
    v = v * 16 + (l <= '9' ? l - '0' : l - 'a' + 10);
  }
  return v;
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, value);
  return buf;
}

std::string BaseName(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

std::string Parent(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

// The two halves of an "nnnnffff" name, each four hexadecimal digits.
bool NetNodeOf(std::string_view base, int* hi, int* lo) {
  std::optional<int> a = HexValue(base.substr(0, 4), 4), b = HexValue(base.substr(4, 4), 4);
  if (!a || !b) return false;
  *hi = *a;
  *lo = *b;
  return true;
}

// "nnnnffff.Xlo": the net and node of a flow file's name (or the point,
// read as net and node 0/point, inside a point directory).
bool IsFlowName(std::string_view name, int* hi, int* lo) {
  if (name.size() != 12 || name[8] != '.') return false;
  const char flavour = AsciiLower(name[9]);
  if (std::string_view("fcdhi").find(flavour) == std::string_view::npos) return false;
  if (AsciiLower(name[10]) != 'l' || AsciiLower(name[11]) != 'o') return false;
  return NetNodeOf(name.substr(0, 8), hi, lo);
}

std::vector<FlowFile::Line> ParseFlowLines(std::string_view text) {
  std::vector<FlowFile::Line> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    FlowFile::Line l;
    if (std::string_view("~^#-@").find(line[0]) != std::string_view::npos) {
      l.sent = line[0] == '~';
      line.remove_prefix(1);
    }
    if (line.empty()) continue;
    l.path = std::string(line);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

char FlowFlavourLetter(int flavour) {
  switch (flavour) {
    case kFlavourCrash:
    case kFlavourCrashDirect:
      return 'c';
    case kFlavourHold:
    case kFlavourHoldDirect:
      return 'h';
    case kFlavourDirect:
      return 'd';
    case kFlavourImmediate:
      return 'i';
    default:
      return 'f';
  }
}

char PacketFlavourLetter(int flavour) {
  char c = FlowFlavourLetter(flavour);
  return c == 'f' ? 'o' : c;
}

BsoOutbound::BsoOutbound(BsoSettings settings, int main_zone)
    : settings_(std::move(settings)),
      default_zone_(settings_.default_zone != 0 ? settings_.default_zone : main_zone) {}

std::string BsoOutbound::ZoneDir(int zone) const {
  if (zone == default_zone_) return settings_.outbound;
  auto it = settings_.zone_outbounds.find(zone);
  if (it != settings_.zone_outbounds.end()) return it->second;
  return settings_.outbound + "." + Hex(static_cast<unsigned>(zone) & 0xFFFu, 3);
}

std::optional<BsoPlace> BsoOutbound::PlaceOf(const FidoNode& node) const {
  if (node.zone() <= 0 || node.net() <= 0 || node.node() < 0 || node.point() < 0) {
    return std::nullopt;
  }
  BsoPlace p;
  p.zone_dir = ZoneDir(node.zone());
  p.dir = p.zone_dir;
  p.shown_dir = BaseName(p.dir);
  const std::string netnode = Hex(static_cast<unsigned>(node.net()) & 0xFFFFu, 4) +
                              Hex(static_cast<unsigned>(node.node()) & 0xFFFFu, 4);
  if (node.point() == 0) {
    p.base = netnode;
  } else {
    p.dir += "/" + netnode + ".pnt";
    p.shown_dir += "/" + netnode + ".pnt";
    p.base = Hex(static_cast<unsigned>(node.point()), 8);
  }
  return p;
}

Status BsoOutbound::MakeDirs(Env* env, const BsoPlace& place) const {
  if (!env->IsDirectory(settings_.outbound)) {
    return Status::NotFound(settings_.outbound + ": no outbound directory");
  }
  for (const std::string& d : {place.zone_dir, place.dir}) {
    if (env->IsDirectory(d)) continue;
    Status s = env->CreateDir(d);
    if (!s.ok() && !env->IsDirectory(d)) return s;
  }
  return Status::OK();
}

Status BsoOutbound::ZoneDirs(Env* env, std::vector<ZoneDirEntry>* out) const {
  out->clear();
  out->push_back({default_zone_, settings_.outbound, BaseName(settings_.outbound)});
  for (const auto& [zone, dir] : settings_.zone_outbounds) {
    if (zone != default_zone_ && env->IsDirectory(dir)) out->push_back({zone, dir, BaseName(dir)});
  }
  // "outbound.zzz" beside the outbound, for zones without a directory of
  // their own.
  const std::string parent = Parent(settings_.outbound);
  const std::string stem = BaseName(settings_.outbound) + ".";
  std::vector<std::string> names;
  Status s = env->ListNames(parent, &names);
  if (!s.ok()) return s;
  for (const std::string& n : names) {
    if (n.size() != stem.size() + 3 || n.compare(0, stem.size(), stem) != 0) continue;
    std::optional<int> zone = HexValue(std::string_view(n).substr(stem.size()), 3);
    if (!zone || *zone == 0 || *zone == default_zone_ || settings_.zone_outbounds.count(*zone)) {
      continue;
    }
    const std::string dir = parent == "/" ? "/" + n : parent + "/" + n;
    if (env->IsDirectory(dir)) out->push_back({*zone, dir, n});
  }
  return Status::OK();
}

Status BsoOutbound::ScanDir(Env* env, const std::string& dir, int zone, int net, int node,
                            std::vector<FlowFile>* out) const {
  const bool points = net >= 0;
  std::vector<FileInfo> entries;
  Status s = env->ListDir(dir, &entries);
  if (!s.ok()) return s;
  for (const FileInfo& e : entries) {
    const std::string path = dir + "/" + e.name;
    int hi = 0, lo = 0;
    if (!points && e.is_dir && e.name.size() == 12 && EqualsNoCase(e.name.substr(8), ".pnt")) {
      if (!NetNodeOf(e.name.substr(0, 8), &hi, &lo)) continue;
      s = ScanDir(env, path, zone, hi, lo, out);
      if (!s.ok()) return s;
      continue;
    }
    if (!e.is_regular || !IsFlowName(e.name, &hi, &lo)) continue;
    FlowFile f;
    f.path = path;
    if (points) {
      f.node = FidoNode::Checked(static_cast<int16_t>(zone), static_cast<int16_t>(net),
                                 static_cast<int16_t>(node), static_cast<int16_t>(hi << 16 | lo),
                                 true);
    } else {
      f.node = FidoNode::Checked(static_cast<int16_t>(zone), static_cast<int16_t>(hi),
                                 static_cast<int16_t>(lo), 0, true);
    }
    f.busy = env->Exists(dir + "/" + e.name.substr(0, 8) + ".bsy") ||
             env->Exists(dir + "/" + LowerAscii(e.name.substr(0, 8)) + ".bsy");
    std::string text;
    s = env->ReadFileToString(path, &text);
    if (s.IsNotFound()) continue;  // sent and removed meanwhile
    if (!s.ok()) return s;
    f.lines = ParseFlowLines(text);
    out->push_back(std::move(f));
  }
  return Status::OK();
}

Status BsoOutbound::ScanFlowFiles(Env* env, std::vector<FlowFile>* out) const {
  out->clear();
  std::vector<ZoneDirEntry> zones;
  Status s = ZoneDirs(env, &zones);
  if (!s.ok()) return s;
  for (const ZoneDirEntry& z : zones) {
    s = ScanDir(env, z.dir, z.zone, -1, -1, out);
    if (!s.ok()) return s;
  }
  return Status::OK();
}

namespace {

// What our lock file says: the process id first (as the mailer's own locks
// do), then who wrote it, so that a lock of a dead run of ours can be told
// from anyone else's.
std::string LockOwnerText(int64_t pid) {
  return std::to_string(pid) + " kestova " + HostName() + "\n";
}

// A lock that a run of ours on this host left when it was killed: it names
// this host and a process that no longer exists. Every other lock (the
// mailer's, another host's, one we cannot read) is respected.
bool IsDeadRunsLock(Env* env, const std::string& busy_path) {
  std::unique_ptr<RandomFile> f;
  std::string text;
  if (!env->Open(busy_path, OpenMode::kRead, &f).ok() || !f->Read(0, 256, &text).ok()) {
    return false;
  }
  const size_t sp = text.find(' ');
  if (sp == 0 || sp == std::string::npos || sp > 10) return false;
  int64_t pid = 0;
  for (size_t i = 0; i < sp; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid > 0 && text == LockOwnerText(pid) && ProcessIsGone(pid);
}

}  // namespace

// The lock is written whole beside its place and renamed there (never
// over an existing one), so that no kill leaves a lock of ours that does
// not say whose it is.
Status BsoLock::Take(Env* env, const std::string& busy_path, std::unique_ptr<BsoLock>* out) {
  out->reset();
  const std::string draft = busy_path.substr(0, busy_path.size() - 3) + "kvb";
  std::unique_ptr<RandomFile> f;
  Status s = env->Open(draft, OpenMode::kCreateTruncate, &f);
  if (s.ok()) {
    // Whose lock it is, for a sysop who finds one left behind.
    s = f->Append(LockOwnerText(CurrentProcessId()));
    Status c = f->Close();
    if (s.ok()) s = c;
  }
  if (s.ok()) {
    s = env->Rename(draft, busy_path);
    if (s.IsExists() && IsDeadRunsLock(env, busy_path)) {
      // Only runs of ours write such a lock, and one runs at a time: taking
      // it over races with nobody.
      env->Delete(busy_path);
      s = env->Rename(draft, busy_path);
    }
  }
  if (!s.ok()) {
    env->Delete(draft);
    return s;
  }
  out->reset(new BsoLock(env, busy_path));
  return Status::OK();
}

BsoLock::~BsoLock() { env_->Delete(path_); }

std::string FlowLine(std::string_view host_path, bool delete_after_sending) {
  if (host_path.empty() || host_path[0] != '/') return {};
  for (char ch : host_path) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return {};
  }
  return (delete_after_sending ? "^" : "") + std::string(host_path);
}

Status AppendFlowLines(Env* env, const std::string& path, const std::vector<std::string>& lines) {
  if (lines.empty()) return Status::OK();
  FileInfo info;
  Status s = env->Stat(path, &info);
  const bool existed = s.ok();
  if (!s.ok() && !s.IsNotFound()) return s;
  if (existed && !info.is_regular) return Status::Invalid(path + ": not a regular file");
  std::string data;
  if (existed && info.size > 0) {
    std::unique_ptr<RandomFile> r;
    std::string last;
    s = env->Open(path, OpenMode::kRead, &r);
    if (s.ok()) s = r->Read(info.size - 1, 1, &last);
    if (!s.ok()) return s;
    if (last != "\n") data += '\n';
  }
  for (const std::string& l : lines) data += l + "\n";
  std::unique_ptr<RandomFile> f;
  s = env->Open(path, OpenMode::kAppend, &f);
  if (!s.ok()) return s;
  // No sync: the mailer reads the same page cache, and a flow file is
  // appended to thousands of times in a busy run.
  s = f->Append(data);
  if (!s.ok()) {
    if (existed) {
      f->Truncate(info.size);
      f->Close();
    } else {
      f->Close();
      env->Delete(path);
    }
    return s;
  }
  return f->Close();
}

Status AppendNetmailPacket(Env* env, const std::string& path, const PacketHeader& header,
                           std::string_view packed_message) {
  std::unique_ptr<RandomFile> f;
  Status s = env->Open(path, OpenMode::kReadWrite, &f);
  if (s.IsNotFound()) {
    s = env->Open(path, OpenMode::kCreateExclusive, &f);
    if (!s.ok()) return s;
    std::string data(header.bytes());
    data.append(packed_message).append(kPacketEnd);
    s = f->Write(0, data);
    if (s.ok()) s = f->Sync();
    Status c = f->Close();
    if (s.ok()) s = c;
    if (!s.ok()) env->Delete(path);
    return s;
  }
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = f->Size(&size);
  std::string head;
  if (s.ok()) s = f->Read(0, PacketHeader::kSize, &head);
  if (!s.ok()) return s;
  PacketHeader existing;
  if (!existing.Decode(head) || existing.PacketType() != PacketHeader::kType) {
    return Status::Corruption(path + ": not a packet of type 2, left alone");
  }
  s = AppendToPacket(f.get(), size, packed_message);
  Status c = f->Close();
  return s.ok() ? c : s;
}

}  // namespace kv
