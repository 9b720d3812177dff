/*
 * Reads and writes the host settings file, a line-based list of BSO outbound settings.
 * ParseHostConfig builds a local HostConfig, stops at the first bad line with a message that gives
 * the line's number and text, and assigns to *out only on success. FormatHostConfig writes the
 * settings back as lines that ParseHostConfig accepts. LoadHostConfig treats a missing file as the
 * default settings.
 */
#include "run/host_config.h"

#include <charconv>
#include <vector>

#include "platform/ascii.h"

namespace kv {
namespace {

// A trailing '\r' is trimmed too, so a file with CRLF line ends parses the same way.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The first word of s and the rest, trimmed.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view s) {
  // When the line has no blank, the value is empty, and each check that needs a value then fails.
  size_t end = s.find_first_of(" \t");
  if (end == std::string_view::npos) return {s, {}};
  return {s.substr(0, end), Trim(s.substr(end))};
}

bool ParseZone(std::string_view s, int* zone) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number within 1 to kMaxBsoZone, so "12a", "0" and "" are all turned
  // down.
  if (ec != std::errc() || p != s.data() + s.size() || v < 1 || v > kMaxBsoZone) return false;
  *zone = v;
  return true;
}

std::string WithoutTrailingSlash(std::string_view dir) {
  std::string out(dir);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

bool IsPlainHostDir(std::string_view dir) {
  // Bytes of 0x80 and above pass this test; only blanks, control characters and DEL fail.
  if (dir.empty() || dir[0] != '/') return false;
  for (char ch : dir) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

Status ParseHostConfig(std::string_view text, HostConfig* out) {
  HostConfig config;
  size_t pos = 0;
  int line_no = 0;
  auto fail = [&](std::string_view line, const std::string& why) {
    return Status::Invalid(std::string(kHostConfigName) + " line " + std::to_string(line_no) +
                           ": \"" + std::string(line) + "\": " + why);
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line with no newline is still read, and setting pos past the end then ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++line_no;
    // Blank lines and comment lines still count in line_no, so error messages give the real line
    // number in the file.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    auto [key, value] = SplitWord(line);
    // Keys are matched case-insensitively. A repeated single setting overwrites the earlier one,
    // while a repeated zone in BsoZoneOutbound is an error.
    if (EqualsNoCase(key, "BsoEnabled")) {
      if (EqualsNoCase(value, "Yes")) {
        config.bso.enabled = true;
      } else if (EqualsNoCase(value, "No")) {
        config.bso.enabled = false;
      } else {
        return fail(line, "Yes or No");
      }
    } else if (EqualsNoCase(key, "BsoOutbound")) {
      if (!IsPlainHostDir(value)) {
        return fail(line, "an absolute directory without blanks or control characters");
      }
      config.bso.outbound = WithoutTrailingSlash(value);
    } else if (EqualsNoCase(key, "BsoDefaultZone")) {
      if (!ParseZone(value, &config.bso.default_zone)) return fail(line, "a zone 1 to 32767");
    } else if (EqualsNoCase(key, "BsoZoneOutbound")) {
      // "2 /out/z2" splits into zone 2 and the directory "/out/z2".
      auto [zone_text, dir] = SplitWord(value);
      int zone = 0;
      if (!ParseZone(zone_text, &zone)) return fail(line, "a zone 1 to 32767, then a directory");
      if (!IsPlainHostDir(dir)) {
        return fail(line, "an absolute directory without blanks or control characters");
      }
      if (!config.bso.zone_outbounds.emplace(zone, WithoutTrailingSlash(dir)).second) {
        return fail(line, "zone " + std::to_string(zone) + " is given twice");
      }
    } else {
      return fail(line, "unknown setting");
    }
  }
  // This check runs after all lines are read, so BsoEnabled and BsoOutbound may appear in either
  // order.
  if (config.bso.enabled && config.bso.outbound.empty()) {
    return Status::Invalid(std::string(kHostConfigName) +
                           ": BsoEnabled Yes needs a BsoOutbound directory");
  }
  *out = std::move(config);
  return Status::OK();
}

std::string FormatHostConfig(const HostConfig& config) {
  const BsoSettings& b = config.bso;
  std::string out = "; Host settings of this Kestova system. Written by kestova-setup.\n";
  out += std::string("BsoEnabled ") + (b.enabled ? "Yes" : "No") + "\n";
  if (!b.outbound.empty()) out += "BsoOutbound " + b.outbound + "\n";
  // A default_zone of 0 means unset and is not written; the parser never produces 0.
  if (b.default_zone != 0) out += "BsoDefaultZone " + std::to_string(b.default_zone) + "\n";
  for (const auto& [zone, dir] : b.zone_outbounds) {
    out += "BsoZoneOutbound " + std::to_string(zone) + " " + dir + "\n";
  }
  return out;
}

Status LoadHostConfig(Env* env, const std::string& host_path, HostConfig* out) {
  std::string text;
  Status s = env->ReadFileToString(host_path, &text);
  // A missing file yields default settings and OK, while any other read error is returned.
  if (s.IsNotFound()) {
    *out = HostConfig();
    return Status::OK();
  }
  if (!s.ok()) return s;
  return ParseHostConfig(text, out);
}

}  // namespace kv
