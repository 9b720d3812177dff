// Loading and checking SYSINFO.DAT, the system record.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_paths.h"
#include "platform/env.h"
#include "records/system_record.h"

namespace kv {

struct SystemCheckMessage {
  std::string text;
  int exit_code = 0;  // 0: a warning, the run goes on
};

struct SystemCheck {
  int exit_code = 0;  // of the last failed check; 0 when the record is usable
  std::vector<SystemCheckMessage> messages;  // in check order
  bool announce_dir_missing = false;  // announcements are to be disabled
};

// A DOS directory setting names an existing directory: a directory search
// for the path itself finds it (so a trailing backslash, a bare drive root,
// an unmapped drive or an empty field does not pass).
bool DosDirectoryExists(const DosPaths& paths, const std::string& dos_dir);

// Reads "sysinfo.dat" (found without regard to case) in program_dir. A
// shorter file reads the missing bytes as zero. False when it cannot be
// opened or read.
bool LoadSystemRecord(Env* env, const DosPaths& paths, const std::string& program_dir,
                      SystemRecord* rec);

// Runs every check in order. An empty AnnouncePktDir is set to InboundDir
// in memory first.
SystemCheck ValidateSystemRecord(const DosPaths& paths, SystemRecord* rec);

// Both: a missing file gives only its own message and code 1.
SystemCheck LoadAndValidateSystemRecord(Env* env, const DosPaths& paths,
                                        const std::string& program_dir, SystemRecord* rec);

}  // namespace kv
