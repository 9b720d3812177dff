#include "netmail/msg_store.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "netmail/control_lines.h"
#include "platform/ascii.h"
#include "run/run_context.h"

namespace kv {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The kept numbers of host_dir, or null while no scope holds the cache.
MsgNumberCache::Highest* KeptFor(MsgNumberCache* cache, const std::string& host_dir) {
  if (cache == nullptr || !cache->active) return nullptr;
  return &cache->dirs[host_dir];
}

// Reply writers' reading of a stem: its leading digits as signed 16-bit.
int ReplyNumberOf(const std::string& name) {
  if (name.size() < 4) return 0;
  std::string stem = name.substr(0, name.size() - 4);
  return static_cast<int>(static_cast<int16_t>(std::atoi(stem.c_str())));
}

int AttachNumberOf(const std::string& name) {
  std::string_view stem(name);
  stem = stem.substr(0, stem.find('.'));
  if (!AllDigits(stem)) return 0;
  return static_cast<int>(
      static_cast<uint16_t>(std::strtoul(std::string(stem).c_str(), nullptr, 10)));
}

// The highest number `number_of` gives to a "*.MSG" file in host_dir, 0 when
// none gives more. The same files as a DOS search for "*.MSG" finds
// (valid 8.3 names, regular files, never links), but only the names that
// could be the highest are looked at: a netmail directory may hold
// thousands of messages and a writer asks for every new one.
template <typename NumberOf>
int ListHighest(const DosPaths& paths, const std::string& host_dir, NumberOf number_of) {
  std::vector<std::string> names;
  if (!paths.env()->ListNames(host_dir, &names).ok()) return 0;
  std::vector<std::pair<int, const std::string*>> numbered;
  for (const std::string& name : names) {
    if (!IsValid83Name(name)) continue;
    const std::string upper = UpperAscii(name);
    if (!DosWildcardMatch("*.MSG", upper)) continue;
    int n = number_of(upper);
    if (n > 0) numbered.emplace_back(n, &name);
  }
  // Highest first; usually the first one looked at is a message file.
  while (!numbered.empty()) {
    auto top = std::max_element(numbered.begin(), numbered.end());
    FileInfo info;
    if (paths.env()->Stat(host_dir + "/" + *top->second, &info).ok() && info.is_regular &&
        !info.is_symlink) {
      return top->first;
    }
    *top = numbered.back();
    numbered.pop_back();
  }
  return 0;
}

// The highest number a rule gives to the messages in dir; the kept
// numbers while a scope holds them.
int HighestMsgNumber(const DosPaths& paths, std::string_view dir, bool reply,
                     MsgNumberCache* cache) {
  if (dir.empty()) return 0;  // no directory: never the drive root
  std::optional<std::string> host = paths.ToHost(dir);
  if (!host) return 0;
  const std::string host_dir = host->empty() ? "." : *host;
  MsgNumberCache::Highest* kept = KeptFor(cache, host_dir);
  int* highest = kept == nullptr ? nullptr : (reply ? &kept->reply : &kept->attach);
  if (highest != nullptr && *highest >= 0) return *highest;
  int n = reply ? ListHighest(paths, host_dir, ReplyNumberOf)
                : ListHighest(paths, host_dir, AttachNumberOf);
  if (highest != nullptr) *highest = n;
  return n;
}

}  // namespace

std::string MsgFileName(std::string_view dir, int number) {
  return DosPaths::Join(dir, std::to_string(number) + ".MSG");
}

MsgNumberScope::MsgNumberScope(MsgNumberCache& cache) : cache_(cache) {
  cache_.dirs.clear();
  cache_.active = true;
}

MsgNumberScope::~MsgNumberScope() {
  cache_.active = false;
  cache_.dirs.clear();
}

uint16_t ScanNextMsgNumber(const DosPaths& paths, std::string_view dir, MsgNumberCache* cache) {
  uint32_t highest = static_cast<uint32_t>(HighestMsgNumber(paths, dir, false, cache));
  if (highest >= static_cast<uint32_t>(kMaxMsgNumber)) return 0;
  return static_cast<uint16_t>(highest + 1);
}

int16_t NextFreeMsgNumber(const DosPaths& paths, std::string_view dir, MsgNumberCache* cache) {
  int highest = HighestMsgNumber(paths, dir, true, cache);
  if (highest >= kMaxReplyMsgNumber) return 0;
  return static_cast<int16_t>(highest + 1);
}

Status CreateMessageFile(RunContext& ctx, std::string_view dir, int* number, int max_number,
                         std::unique_ptr<RandomFile>* file, std::string* host_path) {
  if (dir.empty()) return Status::Invalid("no netmail directory");
  // The directory is resolved once. A message name differs from another
  // spelling of it only in the case of "MSG": a name taken in any of the
  // eight spellings is taken, as resolving each name against a listing of
  // the directory would find.
  std::optional<std::string> host_dir;
  bool resolved = false;
  for (int n = *number < 1 ? max_number + 1 : *number; n <= max_number; ++n) {
    if (!resolved) {
      host_dir = ctx.paths->ToHost(dir);
      resolved = true;
    }
    if (!host_dir) return Status::IOError("drive not mapped: " + std::string(dir));
    std::string base = *host_dir;
    if (!base.empty() && base.back() != '/') base += '/';
    base += std::to_string(n) + '.';
    bool taken = false;
    for (int spelling = 1; spelling < 8 && !taken; ++spelling) {
      std::string other = base;
      other += (spelling & 1) ? 'm' : 'M';
      other += (spelling & 2) ? 's' : 'S';
      other += (spelling & 4) ? 'g' : 'G';
      FileInfo info;
      taken = ctx.env->Stat(other, &info).ok();
    }
    if (taken) continue;
    const std::string host = base + "MSG";
    Status s = ctx.env->Open(host, OpenMode::kCreateExclusive, file);
    if (s.IsExists()) continue;  // never overwrite a message: take the next number
    if (!s.ok()) return s;
    *number = n;
    if (host_path != nullptr) *host_path = host;
    // The run's scans count the new message.
    const std::string name = std::to_string(n) + ".MSG";
    if (MsgNumberCache::Highest* kept =
            KeptFor(&ctx.msg_numbers, host_dir->empty() ? "." : *host_dir)) {
      if (kept->attach >= 0) kept->attach = std::max(kept->attach, AttachNumberOf(name));
      if (kept->reply >= 0) kept->reply = std::max(kept->reply, ReplyNumberOf(name));
    }
    return Status::OK();
  }
  ctx.Log("Error     : No free message number in " + std::string(dir), '!');
  return Status::NoSpace("no free message number in " + std::string(dir));
}

Status WriteStoredMessage(RunContext& ctx, std::string_view dir, int* number, int max_number,
                          const netmail_header& header, std::string_view body) {
  std::unique_ptr<RandomFile> file;
  std::string host;
  Status s = CreateMessageFile(ctx, dir, number, max_number, &file, &host);
  if (!s.ok()) return s;
  std::string data(header.bytes());
  data += body;
  s = file->Append(data);
  Status c = file->Close();
  if (s.ok()) s = c;
  if (!s.ok()) ctx.env->Delete(host);
  return s;
}

namespace {

Status ReadPrefix(Env* env, const std::string& host_path, size_t max, std::string* data) {
  std::unique_ptr<RandomFile> file;
  Status s = env->Open(host_path, OpenMode::kRead, &file);
  if (!s.ok()) return s;
  uint64_t size = 0;
  s = file->Size(&size);
  if (!s.ok()) return s;
  if (size < netmail_header::kSize) {
    return Status::Corruption(host_path + ": shorter than a message header");
  }
  size_t n = size > max ? max : static_cast<size_t>(size);
  s = file->Read(0, n, data);
  if (!s.ok()) return s;
  if (data->size() < netmail_header::kSize) {
    return Status::Corruption(host_path + ": shorter than a message header");
  }
  return Status::OK();
}

}  // namespace

Status ReadMessageHeader(Env* env, const std::string& host_path, netmail_header* header) {
  std::string data;
  Status s = ReadPrefix(env, host_path, netmail_header::kSize, &data);
  if (!s.ok()) return s;
  header->Decode(data);
  return Status::OK();
}

Status ReadStoredMessage(Env* env, const std::string& host_path, size_t line_limit,
                         StoredMessage* msg) {
  std::string data;
  // Stored messages are small; a file that does not fit the formats is read
  // only up to 2 GiB, like every other file.
  Status s = ReadPrefix(env, host_path, size_t{0x7FFFFFFF}, &data);
  if (!s.ok()) return s;
  msg->header.Decode(data);
  msg->control_lines.clear();
  msg->lines.clear();
  msg->last_line_unterminated = false;
  if (line_limit == 0) line_limit = 1;

  bool in_control = true;
  auto emit = [&](std::string line) {
    if (in_control && !line.empty() && line[0] == kSoh) {
      msg->control_lines.push_back(std::move(line));
    } else {
      in_control = false;
      msg->lines.push_back(std::move(line));
    }
  };

  std::string line;
  size_t i = netmail_header::kSize;
  for (; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\0') break;  // the text ends at its NUL
    if (c == '\r') {
      emit(std::move(line));
      line.clear();
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
      continue;
    }
    if (line.size() == line_limit) {  // the rest is read as the next line
      emit(std::move(line));
      line.clear();
    }
    line += c;
  }
  if (!line.empty()) {
    emit(std::move(line));
    msg->last_line_unterminated = true;
  }
  return Status::OK();
}

}  // namespace kv
