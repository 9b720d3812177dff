#include "netmail/msg_store.h"

#include <cstdlib>

#include "netmail/control_lines.h"
#include "support/run_context.h"

namespace kv {

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<DosEntry> MsgFiles(const DosPaths& paths, std::string_view dir) {
  std::vector<DosEntry> entries;
  if (dir.empty()) return entries;  // no directory: never the drive root
  Status s = FindFiles(paths, DosPaths::Join(dir, "*.MSG"), SearchKind::kFiles, &entries);
  if (!s.ok()) entries.clear();
  return entries;
}

}  // namespace

std::string MsgFileName(std::string_view dir, int number) {
  return DosPaths::Join(dir, std::to_string(number) + ".MSG");
}

uint16_t ScanNextMsgNumber(const DosPaths& paths, std::string_view dir) {
  uint32_t highest = 0;
  for (const DosEntry& e : MsgFiles(paths, dir)) {
    std::string_view stem(e.name);
    stem = stem.substr(0, stem.find('.'));
    if (!AllDigits(stem)) continue;
    uint32_t n = static_cast<uint16_t>(std::strtoul(std::string(stem).c_str(), nullptr, 10));
    if (n > highest) highest = n;
  }
  if (highest >= static_cast<uint32_t>(kMaxMsgNumber)) return 0;
  return static_cast<uint16_t>(highest + 1);
}

int16_t NextFreeMsgNumber(const DosPaths& paths, std::string_view dir) {
  int highest = 0;
  for (const DosEntry& e : MsgFiles(paths, dir)) {
    if (e.name.size() < 4) continue;
    std::string stem = e.name.substr(0, e.name.size() - 4);
    int n = static_cast<int16_t>(std::atoi(stem.c_str()));
    if (n > highest) highest = n;
  }
  if (highest >= kMaxReplyMsgNumber) return 0;
  return static_cast<int16_t>(highest + 1);
}

Status CreateMessageFile(RunContext& ctx, std::string_view dir, int* number, int max_number,
                         std::unique_ptr<RandomFile>* file, std::string* host_path) {
  if (dir.empty()) return Status::Invalid("no netmail directory");
  for (int n = *number < 1 ? max_number + 1 : *number; n <= max_number; ++n) {
    std::optional<std::string> host = ctx.paths->ToHostForCreate(MsgFileName(dir, n));
    if (!host) return Status::IOError("drive not mapped: " + std::string(dir));
    Status s = ctx.env->Open(*host, OpenMode::kCreateExclusive, file);
    if (s.IsExists()) continue;  // never overwrite a message: take the next number
    if (!s.ok()) return s;
    *number = n;
    if (host_path != nullptr) *host_path = *host;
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
