// Host facts behind the DOS drive letters: the space of the file system
// that holds a DOS path, and whether a drive counts as a CD-ROM drive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_paths.h"

namespace kv {

struct DriveSpace {
  uint64_t free_bytes = 0;   // available to this user
  uint64_t total_bytes = 0;
};

// Space of the file system holding a DOS path: the path itself, else the
// nearest existing directory above it (a destination need not exist yet).
// "X:" is the drive's mapped directory; a path without a letter lies on
// the host file system that holds it. NotFound for an unmapped drive.
Status SpaceOfDosPath(const DosPaths& paths, std::string_view dos_path, DriveSpace* out);
// Space of a drive letter (either case).
Status SpaceOfDrive(const DosPaths& paths, char letter, DriveSpace* out);

// A drive is a CD-ROM drive when its letter (upper-cased) is listed in
// cdrom_letters (`CdromDrives`, upper-case letters) or its mapped
// directory lies on a read-only mount. An unmapped drive that is not
// listed is not one.
bool IsCdromDrive(const DosPaths& paths, char letter, std::string_view cdrom_letters);
// The same for the drive of a DOS path; a path without a letter counts
// when the nearest existing directory of it is on a read-only mount.
bool IsCdromPath(const DosPaths& paths, std::string_view dos_path,
                 std::string_view cdrom_letters);

}  // namespace kv
