// String: the text class of the parsers (TIC and netmail lines, archive
// command templates, listings, area manager requests). Its worth is in the
// clamping: positions and lengths past the end never fail, they are cut to
// what the text has, and the parsers rely on exactly that.
//
// Positions count from 0. Answers chosen where a DOS-era text class would
// read outside its text:
//  - CharAt on the empty text gives '\0'.
//  - Split with an empty separator finds no separator: one piece, the text.
//  - Find of the empty text gives 0 (it occurs at the start).
//  - NumberValue beyond the 32-bit range gives the nearest 32-bit value.
//  - Trim with a side other than 0, 1 or 2 and Justify with a kind other
//    than 0, 1 or 2 act as side 1 (both ends) and kind 0 (left).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class String {
 public:
  // Trim sides and justify kinds.
  static constexpr int kStart = 0, kBoth = 1, kEnd = 2;
  static constexpr int kLeft = 0, kCenter = 1, kRight = 2;

  String() = default;
  String(std::string_view text) : text_(text) {}  // NOLINT: texts convert freely
  String(const char* text) : text_(text ? text : "") {}  // NOLINT
  String(std::string text) : text_(std::move(text)) {}  // NOLINT

  // n copies of c.
  static String Fill(char c, size_t n);
  // The characters from pos, at most n of them (pos past the end counts as
  // the end; n past what remains counts as what remains).
  static String Part(std::string_view text, size_t pos, size_t n);
  // v as signed decimal text.
  static String Number(int32_t v);

  // Changing operations; each returns *this.
  String& Assign(std::string_view text);
  String& AssignNumber(int16_t v);
  String& AssignNumber(int32_t v);
  String& AssignNumber(uint32_t v);
  String& Append(std::string_view text);
  // The other text before position pos (pos past the end appends).
  String& Insert(size_t pos, std::string_view text);
  // Removes n characters from pos (at most to the end); nothing when pos is
  // at or past the end or n is 0.
  String& Erase(size_t pos, size_t n);
  String& Left(size_t n);
  String& Right(size_t n);
  String& Mid(size_t pos, size_t n);
  String& Upper();
  String& Lower();
  // Removes every c from the start (kStart), both ends (kBoth) or the end
  // (kEnd); c of 0 means white space (blank, tab, LF, VT, FF, CR).
  String& Trim(int side, char c = 0);
  // Trims white space at both ends, then pads with blanks to width (kind
  // kLeft: blanks after, kRight: before, kCenter: half before, rounded
  // down); a text at least width long is cut to width when cut is set
  // (kLeft keeps the first characters, kRight the last, kCenter the middle).
  String& Justify(int kind, size_t width, bool cut);

  // Reading operations.
  // The character at i; at or past the end, the last character.
  char CharAt(size_t i) const;
  // Position of the first occurrence of other, -1 when none.
  int Find(std::string_view other) const;
  // Leading white space skipped, an optional sign, then decimal digits up
  // to the first non-digit.
  int32_t NumberValue() const;
  // Pieces between non-overlapping separators, scanned from the start:
  // n separators give n + 1 pieces, empty pieces included.
  std::vector<String> Split(std::string_view separator) const;

  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  size_t length() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  operator std::string_view() const { return text_; }  // NOLINT

  String& operator=(std::string_view text) { return Assign(text); }
  String& operator=(const char* text) { return Assign(text ? text : ""); }
  String& operator=(const std::string& text) { return Assign(text); }
  String& operator+=(std::string_view text) { return Append(text); }
  String& operator+=(const char* text) { return Append(text ? text : ""); }
  String& operator+=(const std::string& text) { return Append(text); }
  String& operator+=(const String& text) { return Append(text.text_); }

  // Concatenation: a new String of two operands.
  friend String operator+(const String& a, const String& b) { return Concat(a.text_, b.text_); }
  friend String operator+(const String& a, const char* b) { return Concat(a.text_, b); }
  friend String operator+(const char* a, const String& b) { return Concat(a, b.text_); }
  friend String operator+(const String& a, const std::string& b) { return Concat(a.text_, b); }
  friend String operator+(const std::string& a, const String& b) { return Concat(a, b.text_); }
  friend String operator+(const String& a, std::string_view b) { return Concat(a.text_, b); }
  friend String operator+(std::string_view a, const String& b) { return Concat(a, b.text_); }

  friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
  friend bool operator==(const String& a, const char* b) { return a.text_ == b; }
  friend bool operator==(const String& a, const std::string& b) { return a.text_ == b; }
  friend bool operator==(const String& a, std::string_view b) { return a.text_ == b; }

 private:
  static String Concat(std::string_view a, std::string_view b) {
    std::string r;
    r.reserve(a.size() + b.size());
    r.append(a);
    r.append(b);
    return String(std::move(r));
  }

  std::string text_;
};

}  // namespace kv
