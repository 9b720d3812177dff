// FileCopy and Drives: how files reach the file areas, the bad-files area
// and the outbound directory, and the drive table that knows which drives
// are CD-ROM drives and how much room the others have.
//
// Paths are DOS paths ("C:\FILES\A.ZIP", or a path without a drive letter,
// which is a host path); a DosPaths turns them into host paths. The services
// never log: they return the codes below and the callers log.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_paths.h"
#include "platform/env.h"

namespace kv {

// Result codes of Copy, Move and CopyFile.
enum CopyResult : int {
  kCopyOk = 0,            // done; also when the source does not exist
  kCopyNoSource = 1,      // the source cannot be opened or read
  kCopyNoDest = 2,        // the destination cannot be created or written
  kCopyNoSpace = 3,       // the destination has less free space than the source's size
  kCopyDeleteFailed = 4,  // move: deleting the source after copying failed
  kCopyDateFailed = 5,    // keep date: reading or setting the time stamp failed
  kCopyRenameFailed = 6,  // move: the destination exists or the rename failed
  kCopyNoBuffer1 = 8,     // CopyFile: the first buffer could not be had
  kCopyNoBuffer2 = 9,     // CopyFile: the second buffer could not be had
  kCopyNotReady = 255,    // the copier's buffer was never allocated
};

class FileCopy {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  FileCopy(Env* env, const DosPaths* paths);
  virtual ~FileCopy() = default;

  bool ready() const { return ready_; }
  // While set, each copy is flushed to the disk before it counts as done.
  bool verify() const { return verify_; }
  void set_verify(bool v) { verify_ = v; }

  // Copies src to dst (created or truncated). A source that is not a plain
  // file (a directory or a link) cannot be opened (1). A failed copy removes
  // what it wrote of dst. Copying a file onto itself does nothing.
  int Copy(std::string_view src, std::string_view dst, bool keep_date);
  // Moves src to dst. Never replaces an existing dst (6). On one drive (the
  // same letter, or without letters the same file system) the file is
  // renamed; otherwise it is copied with the space check and the source
  // deleted. A failed copy keeps the source.
  int Move(std::string_view src, std::string_view dst, bool keep_date);

 private:
  friend int CopyFile(Env*, const DosPaths&, std::string_view, std::string_view, bool, bool,
                      bool);
  FileCopy(Env* env, const DosPaths* paths, size_t buffer_size, bool verify, int* alloc_error);

  int Transfer(std::string_view src, std::string_view dst, bool move, bool keep_date);
  int CopyData(const std::string& src, const std::string& dst, bool exclusive);

  Env* env_;
  const DosPaths* paths_;
  bool ready_ = false;
  bool verify_ = true;
  std::string buffer_;
  size_t buffer_size_;
};

// The same services without a copier object: a buffer for this call only,
// move chooses Move or Copy, verify chooses whether the copy is flushed.
int CopyFile(Env* env, const DosPaths& paths, std::string_view src, std::string_view dst,
             bool move, bool keep_date, bool verify);

// The drive table. Space is kept in bytes (64-bit) and shown in units of
// 1000 bytes, as the minimum free space is configured.
class Drives {
 public:
  struct Entry {
    uint64_t free_bytes = 0;
    uint64_t total_bytes = 0;
    bool cdrom = false;
    uint64_t free_k() const { return free_bytes / 1000; }
    uint64_t total_k() const { return total_bytes / 1000; }
  };
  static constexpr int kEntries = 27;  // "A" + i

  // cdrom_letters: `CdromDrives` (upper-case letters, compared exactly);
  // min_free_k: `MinFreeSpaceK`, units of 1000 bytes. Drives C to Z are
  // queried now; a CD-ROM drive (listed, or mapped on a read-only mount) is
  // never queried and has no room.
  Drives(Env* env, const DosPaths* paths, std::string_view cdrom_letters, int64_t min_free_k);
  virtual ~Drives() = default;

  // Re-reads the drive's free space (letter in either case) and answers
  // whether it is more than the minimum. A failed query keeps the last value.
  bool HasRoom(char letter);
  // The same for the drive of a DOS path; a path without a letter is
  // answered for the host file system that holds it.
  bool HasRoom(std::string_view dos_path);
  bool HasRoom(const char* dos_path) { return HasRoom(std::string_view(dos_path)); }
  bool HasRoom(const std::string& dos_path) { return HasRoom(std::string_view(dos_path)); }

  bool IsCdrom(char letter) const;
  // CD-ROM test of the drive of a DOS path; a path without a letter counts
  // when it lies on a read-only mount.
  bool IsCdrom(std::string_view dos_path) const;
  bool IsCdrom(const char* dos_path) const { return IsCdrom(std::string_view(dos_path)); }
  bool IsCdrom(const std::string& dos_path) const { return IsCdrom(std::string_view(dos_path)); }

  // The entry of a drive letter (either case); an empty entry for any other
  // character.
  const Entry& entry(char letter) const;
  int64_t min_free_k() const { return min_free_k_; }
  // Drives found with free space at construction.
  int count() const { return count_; }

 private:
  static int Index(char letter);
  void Query(int index);

  Env* env_;
  const DosPaths* paths_;
  std::array<Entry, kEntries> entries_{};
  int64_t min_free_k_;
  int count_ = 0;
};

}  // namespace kv
