#include "tic/magic_list.h"

#include <vector>

#include "records/system_record.h"
#include "run/run_context.h"

namespace kv {
namespace {

constexpr size_t kNameWidth = 25;

// The text of a line up to its first blank.
std::string_view FirstField(std::string_view line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start);
  return line.substr(0, line.find(' '));
}

}  // namespace

std::string MagicLine(std::string_view magic_name, std::string_view path) {
  std::string line(magic_name);
  if (line.size() < kNameWidth) line.append(kNameWidth - line.size(), ' ');
  line += ' ';
  line += path;
  return line;
}

bool UpdateMagicList(RunContext& ctx, std::string_view magic_name, std::string_view path) {
  const std::string list = ctx.sys.MagicListFile();
  auto unable = [&] {
    ctx.Report("Error     : unable to open " + list, '!');
    return false;
  };
  std::optional<std::string> host = ctx.Host(list);
  if (list.empty() || !host) return unable();
  std::string data;
  // The list is opened for update: a list that does not exist is an error,
  // as is one that cannot be written.
  std::unique_ptr<RandomFile> probe;
  if (!ctx.env->Open(*host, OpenMode::kReadWrite, &probe).ok()) return unable();
  probe.reset();
  if (!ctx.env->ReadFileToString(*host, &data).ok()) return unable();

  const std::string line = MagicLine(magic_name, path);

  // Lines are kept byte for byte; only their ends are looked for. Text
  // after a Ctrl-Z is not part of the list.
  size_t end = data.find('\x1a');
  if (end != std::string::npos) data.resize(end);
  std::vector<std::string> lines;
  bool found = false;
  for (size_t pos = 0; pos < data.size();) {
    size_t nl = data.find('\n', pos);
    std::string one = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!one.empty() && one.back() == '\r') one.pop_back();
    if (FirstField(one) == magic_name) found = true;
    lines.push_back(std::move(one));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }

  if (!found) {
    // A last line without its end gets one first, so the new line stands
    // on its own.
    std::string add;
    if (!data.empty() && data.back() != '\n') add += "\r\n";
    add += line + "\r\n";
    std::unique_ptr<RandomFile> f;
    if (!ctx.env->Open(*host, OpenMode::kReadWrite, &f).ok()) return unable();
    Status s = f->Append(add);
    if (s.ok()) s = f->Close();
    if (!s.ok()) {
      ctx.Report("Error     : unable to write " + list, '!');
      return false;
    }
    ctx.Report("Magic List: Added " + std::string(path) + " to Magic List", '-');
    return true;
  }

  std::string out;
  int replaced = 0;
  for (const std::string& one : lines) {
    if (FirstField(one) == magic_name) {
      out += line;
      ++replaced;
    } else {
      out += one;
    }
    out += "\r\n";
  }
  if (!ctx.env->ReplaceFileAtomically(*host, out).ok()) {
    ctx.Report("Error     : Unable to create temp file for Magic", '!');
    return false;
  }
  for (int i = 0; i < replaced; ++i) {
    ctx.Report("Replaced  : " + std::string(magic_name) + " in " + list, '-');
  }
  return true;
}

}  // namespace kv
