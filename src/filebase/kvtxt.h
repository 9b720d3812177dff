// KvTxt: the description lines of one file-base entry. Lines are at most
// 45 characters, and the buffer holds 140 of them; lines beyond the 140th
// are dropped. Descriptions are read from and appended to an area's .TXT
// file (DOS text: lines end with CR LF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_paths.h"
#include "platform/status.h"

namespace kv {

class KvTxt {
 public:
  static constexpr int kMaxLines = 140;
  static constexpr size_t kLineWidth = 45;
  // Longest line a read takes at once; a longer line continues as the next.
  static constexpr size_t kReadWidth = 79;
  // Read refuses this many lines or more.
  static constexpr int kReadLimit = 160;

  // base_dir is FileBaseDir (a DOS path).
  KvTxt(const DosPaths* paths, std::string base_dir);
  virtual ~KvTxt();

  void Clear() { lines_.clear(); }
  // Stores the first 45 characters of text as the next line. Returns its
  // index, or -1 when the buffer is full and the line is dropped.
  int AddLine(std::string_view text);
  // Word-wraps text into lines of at most width characters (every wrapped
  // line ends with a blank).
  void AddText(std::string_view text, bool clear, size_t width = kLineWidth);

  // Loads count lines from offset of the area's description file. False
  // (buffer empty) when count is 0 or 160 or more, the file is missing or
  // unreadable, or the offset lies beyond its end.
  bool Read(std::string_view file_base_name, int64_t offset, int count);
  // The same from a description file the caller holds open (size bytes
  // long), for operations that read many entries of one area.
  bool Read(RandomFile& file, uint64_t size, int64_t offset, int count);
  // Loads a whole text file (a FILE_ID.DIZ, DOS path), word-wrapped.
  bool ReadFile(std::string_view dos_path);
  // Appends the lines to the area's description file (created when
  // missing). False when there are no lines or the write fails.
  bool Append(std::string_view file_base_name);
  // Writes the lines to a new text file (an existing one is truncated).
  bool WriteFile(std::string_view dos_path);
  // Length of the area's description file; 0 when it does not exist, -1
  // when it exists but cannot be examined.
  int64_t TxtLength(std::string_view file_base_name);

  int LineCount() const { return static_cast<int>(lines_.size()); }
  const std::string& Line(int i) const { return lines_[static_cast<size_t>(i)]; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& base_dir() const { return base_dir_; }
  const DosPaths* paths() const { return paths_; }

  // The lines as the description file holds them (each with CR LF).
  std::string Text() const;

 private:
  const DosPaths* paths_;
  std::string base_dir_;
  std::vector<std::string> lines_;
};

// Splits DOS text into lines the way the description reads do: a line ends
// at LF (a CR before it is dropped), Ctrl-Z ends the text, and a line longer
// than max_width continues as the next line. Stops after max_lines lines
// (when not negative). Returns the number of bytes consumed.
size_t SplitDosLines(std::string_view text, size_t max_width, int max_lines,
                     std::vector<std::string>* out);

}  // namespace kv
