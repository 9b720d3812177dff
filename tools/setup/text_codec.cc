/*
 * Converts record text between code page 437 bytes and UTF-8 TOML strings, and raw bytes to and
 * from hexadecimal. A lazily built table maps each code point from Cp437Glyph back to its byte.
 * Utf8ToRecordText decodes input with NextCodePoint and looks up each non-ASCII code point in that
 * table. TomlQuote goes the other way, writing high bytes as those same glyphs so the text reads
 * back to the same bytes.
 */
#include "text_codec.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "platform/terminal.h"

namespace kv::setup {
namespace {

// Code point of the code page 437 character of each byte 128-255.
const std::map<uint32_t, unsigned char>& HighCodePoints() {
  static const std::map<uint32_t, unsigned char> table = [] {
    std::map<uint32_t, unsigned char> t;
    for (int b = 128; b < 256; ++b) {
      std::string_view g = Cp437Glyph(static_cast<unsigned char>(b));
      // Decode the glyph's UTF-8 (two or three bytes).
      uint32_t cp = 0;
      auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(g[i])); };
      if (g.size() == 2) cp = ((u(0) & 0x1F) << 6) | (u(1) & 0x3F);
      if (g.size() == 3) cp = ((u(0) & 0x0F) << 12) | ((u(1) & 0x3F) << 6) | (u(2) & 0x3F);
      // emplace keeps the first entry, so if two bytes shared a glyph the lower byte would win.
      t.emplace(cp, static_cast<unsigned char>(b));
    }
    return t;
  }();
  return table;
}

// Next code point of UTF-8 text at *i; false on malformed input.
bool NextCodePoint(std::string_view s, size_t* i, uint32_t* cp) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  uint32_t c = b(*i);
  // The lead byte fixes the sequence length: 0xC3 >> 5 is 6, giving 2; 0xE2 >> 4 is 0xE, giving 3;
  // continuation bytes and 0xF8 and above give 0 and fail.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || *i + n > s.size()) return false;
  uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(*i + k) & 0xC0) != 0x80) return false;
    v = (v << 6) | (b(*i + k) & 0x3F);
  }
  *i += n;
  *cp = v;
  return true;
}

}  // namespace

bool Utf8ToRecordText(std::string_view utf8, std::string* bytes, std::string* error) {
  bytes->clear();
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp = 0;
    if (!NextCodePoint(utf8, &i, &cp)) {
      *error = "text is not valid UTF-8";
      return false;
    }
    // U+0000 is valid UTF-8 but is refused, so record text never holds a zero byte.
    if (cp == 0) {
      *error = "text holds a NUL character";
      return false;
    }
    if (cp < 0x80) {
      bytes->push_back(static_cast<char>(cp));
      continue;
    }
    auto it = HighCodePoints().find(cp);
    if (it == HighCodePoints().end()) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "character U+%04X has no code page 437 form",
                    static_cast<unsigned>(cp));
      *error = buf;
      return false;
    }
    bytes->push_back(static_cast<char>(it->second));
  }
  return true;
}

std::string TomlQuote(std::string_view bytes) {
  // TOML literal strings have no escapes, so one is used only without apostrophes or control
  // bytes; 'C:\BBS' keeps its backslash as written.
  bool literal = true;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\'' || c < 0x20 || c == 0x7F) literal = false;
  }
  std::string out;
  out += literal ? '\'' : '"';
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out += Cp437Glyph(c);
    } else if (literal) {
      out += ch;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += literal ? '\'' : '"';
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool FromHex(std::string_view hex, std::string* bytes) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // On odd length *bytes is left untouched; a bad digit found later leaves the pairs already
  // decoded in it.
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    // "A5" gives 10 * 16 + 5 = 165.
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace kv::setup
