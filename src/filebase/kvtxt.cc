/*
 * Holds the description lines of one file-base entry and moves them between memory and DOS text
 * files. SplitDosLines cuts raw bytes into lines. Read takes a byte range of the area's
 * description file at an entry's offset. ReadFile takes a whole file and word-wraps each line
 * through AddText. AddLine is the one place that enforces the 140-line and 45-character limits.
 * Text renders the buffer with CR LF, and Append and WriteFile store that text.
 */
#include "filebase/kvtxt.h"

#include <memory>

#include "filebase/filebase_paths.h"

namespace kv {

size_t SplitDosLines(std::string_view text, size_t max_width, int max_lines,
                     std::vector<std::string>* out) {
  // Only lines added by this call count toward max_lines, since out may already hold lines.
  const size_t start_lines = out->size();
  auto room = [&] {
    return max_lines < 0 || out->size() - start_lines < static_cast<size_t>(max_lines);
  };
  std::string cur;
  size_t pos = 0;
  bool pending = false;  // cur holds characters of an unfinished line
  while (pos < text.size() && room()) {
    char c = text[pos];
    if (c == 0x1A) break;  // Ctrl-Z ends DOS text
    // A CR not followed by LF, including one as the last byte, stays in the line as an ordinary
    // character.
    if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
      ++pos;
      c = '\n';
    }
    if (c == '\n') {
      ++pos;
      out->push_back(std::move(cur));
      cur.clear();
      pending = false;
      continue;
    }
    // Checked after the LF test and before the character is added, so a line of exactly max_width
    // characters ending in LF stays one line. With max_width 79, a 100-character line gives 79 and
    // 21. pos is not advanced, so the held character starts the next line.
    if (cur.size() == max_width) {
      // A long line continues as the next line, as a fixed read buffer gives.
      out->push_back(std::move(cur));
      cur.clear();
      pending = false;
      continue;
    }
    cur += c;
    pending = true;
    ++pos;
  }
  // A last line without LF is kept, but text ending in LF adds no empty line.
  if (pending && room()) out->push_back(std::move(cur));
  // pos stops at a Ctrl-Z or just after the last line taken, so a caller can split the rest with
  // another width.
  return pos;
}

KvTxt::KvTxt(const DosPaths* paths, std::string base_dir)
    : paths_(paths), base_dir_(std::move(base_dir)) {
  lines_.reserve(kMaxLines);
}

KvTxt::~KvTxt() = default;

int KvTxt::AddLine(std::string_view text) {
  if (lines_.size() >= static_cast<size_t>(kMaxLines)) return -1;
  // The slot holds a C string: it ends at a NUL and at 45 characters.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  lines_.emplace_back(text.substr(0, kLineWidth));
  return static_cast<int>(lines_.size()) - 1;
}

void KvTxt::AddText(std::string_view text, bool clear, size_t width) {
  if (clear) Clear();
  // Text that fits is stored unchanged, without a trailing blank.
  if (text.size() <= width) {
    AddLine(text);
    return;
  }
  // Words are split at every single blank: two blanks give an empty word.
  std::string line;
  size_t pos = 0;
  while (true) {
    size_t blank = text.find(' ', pos);
    std::string_view word =
        text.substr(pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
    // line already ends in a blank, so with width 45 a 4-character line and a 41-character word
    // reach 45 and are flushed. A single word longer than the width is kept whole here and cut at
    // 45 by AddLine.
    if (!line.empty() && word.size() + line.size() >= width) {
      AddLine(line);
      line.clear();
    }
    line.append(word);
    line += ' ';
    if (blank == std::string_view::npos) break;
    pos = blank + 1;
  }
  if (!line.empty()) AddLine(line);
}

bool KvTxt::Read(std::string_view file_base_name, int64_t offset, int count) {
  Clear();
  if (count <= 0 || count >= kReadLimit || offset < 0) return false;
  std::optional<std::string> host =
      paths_->ToHost(FileBaseDosPath(base_dir_, FileBaseFile::kText, file_base_name));
  if (!host) return false;
  std::unique_ptr<RandomFile> f;
  if (!paths_->env()->Open(*host, OpenMode::kRead, &f).ok()) return false;
  uint64_t size = 0;
  if (!f->Size(&size).ok()) return false;
  return Read(*f, size, offset, count);
}

bool KvTxt::Read(RandomFile& file, uint64_t size, int64_t offset, int count) {
  Clear();
  if (count <= 0 || count >= kReadLimit || offset < 0) return false;
  // An offset equal to the size passes and reads nothing, giving true with no lines.
  if (static_cast<uint64_t>(offset) > size) return false;
  // Each line takes at most its width and CR LF.
  std::string chunk;
  // For count 3 this is 3 * 81 + 1 = 244 bytes. Lines beyond the 140th are dropped by AddLine.
  size_t want = static_cast<size_t>(count) * (kReadWidth + 2) + 1;
  if (!file.Read(static_cast<uint64_t>(offset), want, &chunk).ok()) return false;
  std::vector<std::string> lines;
  SplitDosLines(chunk, kReadWidth, count, &lines);
  for (const std::string& l : lines) AddLine(l);
  return true;
}

bool KvTxt::ReadFile(std::string_view dos_path) {
  std::optional<std::string> host = paths_->ToHost(dos_path);
  if (!host) return false;
  std::string data;
  if (!paths_->env()->ReadFileToString(*host, &data).ok()) return false;
  // Cleared only after the file was read, so on failure the earlier lines stay, unlike Read, which
  // clears first.
  Clear();
  std::vector<std::string> lines;
  SplitDosLines(data, kReadWidth, -1, &lines);
  for (const std::string& l : lines) AddText(l, false, kLineWidth);
  return true;
}

std::string KvTxt::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

bool KvTxt::Append(std::string_view file_base_name) {
  // An empty buffer leaves the file untouched, not even created.
  if (lines_.empty()) return false;
  std::optional<std::string> host =
      paths_->ToHostForCreate(FileBaseDosPath(base_dir_, FileBaseFile::kText, file_base_name));
  if (!host) return false;
  std::unique_ptr<RandomFile> f;
  if (!paths_->env()->Open(*host, OpenMode::kAppend, &f).ok()) return false;
  Status s = f->Append(Text());
  // The Close status counts too, so a write that fails only when the file is closed is reported.
  Status c = f->Close();
  return s.ok() && c.ok();
}

bool KvTxt::WriteFile(std::string_view dos_path) {
  std::optional<std::string> host = paths_->ToHostForCreate(dos_path);
  if (!host) return false;
  return paths_->env()->WriteStringToFile(*host, Text()).ok();
}

int64_t KvTxt::TxtLength(std::string_view file_base_name) {
  std::optional<std::string> host =
      paths_->ToHost(FileBaseDosPath(base_dir_, FileBaseFile::kText, file_base_name));
  if (!host) return 0;
  FileInfo info;
  Status s = paths_->env()->Stat(*host, &info);
  // An unmapped path also gives 0.
  if (s.IsNotFound()) return 0;
  if (!s.ok()) return -1;
  return static_cast<int64_t>(info.size);
}

}  // namespace kv
