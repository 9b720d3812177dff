// kestova-setup: the record files of a system (SYSINFO.DAT, FAREAS.DAT,
// FECHO.DAT, NODES.DAT), DRIVES.CFG and KESTOVA.CFG (the [bso] table: the
// BinkleyTerm-style outbound) from one TOML configuration, and back. A dump
// of existing files writes them back byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "record_codec.h"

namespace kv::setup {

struct BuiltFile {
  std::string name;   // file name in the system directory ("FECHO.DAT")
  std::string bytes;
};

struct BuiltSystem {
  std::vector<BuiltFile> files;        // in writing order
  std::vector<std::string> warnings;   // written, but worth a look
  const BuiltFile* Find(std::string_view name) const;
};

// Parses and checks a whole configuration. source_name names it in
// messages; base_dir (absolute) is where relative drive directories lie.
// Returns false, with every error in *diag, unless all of it is valid.
bool BuildConfig(std::string_view toml_text, const std::string& source_name,
                 const std::string& base_dir, BuiltSystem* out, Diagnostics* diag);

// The configuration of the record files in the host directory dir. Things
// that would not write back identically are described in *warnings.
Status DumpConfig(Env* env, const std::string& dir, std::string* text,
                  std::vector<std::string>* warnings);

struct WriteOptions {
  // Create every directory the configuration names (drive roots, system
  // directories, the file base with IDX, HDR and TXT, area directories).
  bool make_dirs = false;
};

// Writes the files into the host directory dir while holding DONTSCAN.NOW:
// all files go to temporary names first and are then renamed over the old
// ones. A run holding the semaphore gives an Exists status and writes
// nothing.
Status WriteSystem(Env* env, const std::string& dir, const BuiltSystem& sys,
                   const WriteOptions& options);

// Name of the drive map file.
inline constexpr const char* kDriveMapName = "DRIVES.CFG";

}  // namespace kv::setup
