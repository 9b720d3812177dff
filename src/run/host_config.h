// KESTOVA.CFG in ProgramDir: the settings of this system that belong to the
// host rather than to the record files (which keep their DOS layout). Today
// it says how files and netmail reach the mailer: stored messages in
// NetmailDir for a DOS mailer, or a BinkleyTerm-style outbound (flow files
// and netmail packets) for a mailer that reads one.
//
// The file is text, one setting a line ("Keyword value"); blank lines and
// lines starting with ';' or '#' are ignored:
//
//   BsoEnabled Yes
//   BsoOutbound /var/spool/ftn/outb
//   BsoDefaultZone 2
//   BsoZoneOutbound 1 /var/spool/ftn/outb.001
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace kv {

struct BsoSettings {
  bool enabled = false;
  // Host directory of the outbound of the default zone.
  std::string outbound;
  // Zone whose nodes use `outbound` itself; 0: the zone of our main address.
  int default_zone = 0;
  // Directories of other zones; a zone not listed uses `outbound` with
  // ".zzz" (three lower-case hexadecimal digits) appended.
  std::map<int, std::string> zone_outbounds;

  bool operator==(const BsoSettings&) const = default;
};

struct HostConfig {
  BsoSettings bso;

  bool operator==(const HostConfig&) const = default;
};

inline constexpr std::string_view kHostConfigName = "KESTOVA.CFG";

// Zones are 1 to this.
inline constexpr int kMaxBsoZone = 32767;

// A directory setting is an absolute host path without blanks or control
// characters: it goes into flow files and mailer configurations as it is.
bool IsPlainHostDir(std::string_view dir);

// Parses the text of KESTOVA.CFG. Invalid (naming the line) for an unknown
// keyword, a bad value, or BSO enabled without an outbound.
Status ParseHostConfig(std::string_view text, HostConfig* out);

// The text that ParseHostConfig reads back as `config`.
std::string FormatHostConfig(const HostConfig& config);

// Reads KESTOVA.CFG at host_path; a missing file is the default
// configuration (no BSO).
Status LoadHostConfig(Env* env, const std::string& host_path, HostConfig* out);

}  // namespace kv
