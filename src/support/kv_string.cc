/*
 * Implements String, a wrapper over std::string whose editing methods return *this for chaining
 * and clamp positions and counts instead of throwing. Edits that take another text build the
 * result in a separate string and swap it in, so an argument that views this String's own text
 * stays readable while it is used. Left, Right and Mid are built on Part. Trim with a zero
 * character strips any ASCII white space, Justify trims before padding or cutting, and NumberValue
 * reads a leading signed integer and saturates at the int32 limits.
 */
#include "support/kv_string.h"

#include <cstdint>
#include <limits>

#include "platform/ascii.h"

namespace kv {
namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

String String::Fill(char c, size_t n) { return String(std::string(n, c)); }

String String::Part(std::string_view text, size_t pos, size_t n) {
  // A pos past the end becomes the end, so the result is empty instead of substr throwing.
  if (pos > text.size()) pos = text.size();
  return String(text.substr(pos, n));  // substr cuts n to what remains
}

String String::Number(int32_t v) { return String(std::to_string(v)); }

// The argument may view this String's own text: every change builds the new
// text apart and then replaces the old one as a whole.
String& String::Assign(std::string_view text) {
  std::string t(text);
  text_.swap(t);
  return *this;
}

String& String::AssignNumber(int16_t v) { return Assign(std::to_string(v)); }
String& String::AssignNumber(int32_t v) { return Assign(std::to_string(v)); }
String& String::AssignNumber(uint32_t v) { return Assign(std::to_string(v)); }

String& String::Append(std::string_view text) {
  std::string t;
  t.reserve(text_.size() + text.size());
  t.append(text_);
  t.append(text);
  text_.swap(t);
  return *this;
}

String& String::Insert(size_t pos, std::string_view text) {
  // The same clamp applies here: a pos past the end appends the text.
  if (pos > text_.size()) pos = text_.size();
  std::string t;
  t.reserve(text_.size() + text.size());
  t.append(text_, 0, pos);
  t.append(text);
  t.append(text_, pos, std::string::npos);
  text_.swap(t);
  return *this;
}

String& String::Erase(size_t pos, size_t n) {
  // A pos at or past the end does nothing; std::string::erase would throw for a pos beyond the
  // size.
  if (pos >= text_.size() || n == 0) return *this;
  text_.erase(pos, n);  // erase cuts n at the end
  return *this;
}

String& String::Left(size_t n) { return Assign(Part(text_, 0, n).str()); }

String& String::Right(size_t n) {
  // An n at or above the length keeps everything. For example, "abcdef" with Right(2) takes Part
  // from 4, giving "ef".
  if (n >= text_.size()) return *this;
  return Assign(Part(text_, text_.size() - n, n).str());
}

String& String::Mid(size_t pos, size_t n) { return Assign(Part(text_, pos, n).str()); }

String& String::Upper() {
  for (char& c : text_) c = AsciiUpper(c);
  return *this;
}

String& String::Lower() {
  for (char& c : text_) c = AsciiLower(c);
  return *this;
}

String& String::Trim(int side, char c) {
  // A c of 0 strips any of the six white-space characters; any other c strips only that character.
  auto strip = [c](char x) { return c == 0 ? IsWhite(x) : x == c; };
  size_t begin = 0;
  size_t end = text_.size();
  // kEnd strips only the end, kStart only the start, and any other side strips both.
  if (side != kEnd) {
    while (begin < end && strip(text_[begin])) ++begin;
  }
  if (side != kStart) {
    while (end > begin && strip(text_[end - 1])) --end;
  }
  return Assign(std::string_view(text_).substr(begin, end - begin));
}

String& String::Justify(int kind, size_t width, bool cut) {
  Trim(kBoth, 0);
  size_t len = text_.size();
  if (len < width) {
    size_t pad = width - len;
    // For example, "ab" centered in width 7 gives pad 5 and before 2, so three spaces follow: the
    // odd space goes on the right.
    size_t before = kind == kRight ? pad : kind == kCenter ? pad / 2 : 0;
    std::string t;
    t.reserve(width);
    t.append(before, ' ');
    t.append(text_);
    t.append(pad - before, ' ');
    text_.swap(t);
  } else if (cut) {
    // When cutting, right keeps the last width characters and center drops (len - width) / 2 from
    // the front. For example, "abcdefg" centered in width 4 starts at 1 and gives "bcde".
    size_t from = kind == kRight ? len - width : kind == kCenter ? (len - width) / 2 : 0;
    Assign(std::string_view(text_).substr(from, width));
  }
  return *this;
}

char String::CharAt(size_t i) const {
  if (text_.empty()) return '\0';
  // An index past the end gives the last character; an empty text gives NUL.
  if (i >= text_.size()) return text_.back();
  return text_[i];
}

int String::Find(std::string_view other) const {
  size_t pos = text_.find(other);
  // A position beyond the int range is reported as not found.
  if (pos == std::string::npos || pos > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return -1;
  }
  return static_cast<int>(pos);
}

int32_t String::NumberValue() const {
  size_t i = 0;
  while (i < text_.size() && IsWhite(text_[i])) ++i;
  bool negative = false;
  if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) {
    negative = text_[i] == '-';
    ++i;
  }
  int64_t v = 0;
  // The limit is one above int32 max, so "-2147483648" reaches int32 min. Longer digit runs stick
  // at the limit, so v never overflows, and a text without digits gives 0.
  const int64_t limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
  for (; i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; ++i) {
    v = v * 10 + (text_[i] - '0');
    if (v > limit) v = limit;  // saturate; the clamp below picks the bound
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::vector<String> String::Split(std::string_view separator) const {
  std::vector<String> pieces;
  // An empty separator returns the whole text as one piece.
  if (separator.empty()) {
    pieces.emplace_back(text_);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t hit = text_.find(separator, start);
    if (hit == std::string::npos) break;
    pieces.emplace_back(std::string_view(text_).substr(start, hit - start));
    start = hit + separator.size();
  }
  // The tail is always added, so "a,,b" split on "," gives "a", "" and "b", and an empty text
  // gives one empty piece.
  pieces.emplace_back(std::string_view(text_).substr(start));
  return pieces;
}

}  // namespace kv
