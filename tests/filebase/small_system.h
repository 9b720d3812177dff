// A small system for the listing and maintenance tests: drives C: and D:
// in a temporary directory, a file base with its three subdirectories, a
// template and a listing directory, FAREAS.DAT in the program directory
// (the current directory while a test runs), a fixed clock, and file-base
// files written record by record at their offsets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "filebase/filebase_records.h"
#include "platform/dos_paths.h"
#include "records/area_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/screen.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv::test {

// Tue Nov 14 17:13:20 2023 EST: "now" of every test, "11-14-23".
inline constexpr int64_t kNow = 1700000000;
// Seconds in a day; with kNow it gives the dates DaysAgo builds.
inline constexpr int64_t kDay = 86400;

// Little-endian, low byte first: 1000 gives E8 03 00 00.
inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
inline std::string Le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// resize cuts longer text to width and fills shorter text with NULs, so a name exactly as wide as
// its field has no terminator.
inline std::string Pad(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, '\0');
  return s;
}

// Names in a host directory (to see that no temporary file stays behind).
inline std::set<std::string> DirNamesOf(const std::string& dir) {
  // directory_iterator throws filesystem_error when dir does not exist.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

// One catalogued file as the fixture writes it.
struct BaseEntry {
  BaseEntry() = default;
  // By default an entry is marked kCreated, and its header names its own area and file.
  BaseEntry(std::string n, int32_t idate, int32_t hdate, uint32_t sz, std::vector<std::string> d,
            uint16_t f = IndexRecord::kCreated, std::string harea = "", std::string hname = "")
      : name(std::move(n)),
        index_date(idate),
        header_date(hdate),
        size(sz),
        desc(std::move(d)),
        flags(f),
        header_area(std::move(harea)),
        header_name(std::move(hname)) {}

  std::string name;
  // Goes into the index record; header_date goes into the header. The two can differ, so a test
  // can tell which one the code reads.
  int32_t index_date = 0;
  int32_t header_date = 0;
  uint32_t size = 0;
  std::vector<std::string> desc;
  uint16_t flags = IndexRecord::kCreated;
  std::string header_area;  // empty: the area's own name
  std::string header_name;  // empty: name
};

// The 128 header bytes of an entry, field by field.
inline std::string HeaderBytes(const std::string& area, const std::string& name, uint32_t size,
                               int32_t date, int32_t offset, uint16_t lines) {
  // The field widths add up to 31 + 13 + 32 + 4 * 4 + 2 + 4 + 2 * 3 + 24 = 128 bytes. Offset
  // points into the TXT file, and lines is the number of description lines there. The two fixed
  // 32-bit values are the same in every header written here.
  return Pad(area, 31) + Pad(name, 13) + std::string(32, '\0') + Le32(0x11223344) + Le32(size) +
         Le32(static_cast<uint32_t>(date)) + Le32(static_cast<uint32_t>(offset)) + Le16(lines) +
         Le32(0xCAFEF00D) + Le16(0) + Le16(0) + Le16(0) + std::string(24, '\0');
}
inline std::string IndexBytes(const std::string& name, int32_t date, uint16_t flags,
                              int32_t number) {
  // 23 bytes; number is the position of the entry's 128-byte header record in the HDR file.
  return Pad(name, 13) + Le32(static_cast<uint32_t>(date)) + Le16(flags) +
         Le32(static_cast<uint32_t>(number));
}

class SmallSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>("kvmaint");
    root_ = tmp_->path();
    // The directories must exist before CurrentDirScope moves into prog and before C:\FB is mapped
    // onto c/FB.
    for (const char* d : {"c/FB/HDR", "c/FB/IDX", "c/FB/TXT", "c/TPL", "c/LIST", "d", "prog"}) {
      std::filesystem::create_directories(P(d));
    }
    cwd_ = std::make_unique<CurrentDirScope>(P("prog"));
    // An ASSERT in SetUp ends SetUp, and the test body is then skipped.
    ASSERT_TRUE(cwd_->ok());
    env_.SetNowSeconds(kNow);
    paths_ = std::make_unique<DosPaths>(&env_);
    // DOS paths such as C:\FB and D:\FULL resolve under the temporary root through these mappings.
    paths_->MapDrive('C', P("c"));
    paths_->MapDrive('D', P("d"));
    log_ = std::make_unique<TLog>(&env_, 1, P("prog/KV.LOG"), "Kestova", "-+#!*");
    console_ = std::make_unique<Console>(&out_);
    copier_ = std::make_unique<FileCopy>(&env_, paths_.get());

    ctx_.env = &env_;
    ctx_.paths = paths_.get();
    ctx_.log = log_.get();
    ctx_.console = console_.get();
    ctx_.stats = &stats_;
    ctx_.copier = copier_.get();
    ctx_.program_dir = P("prog");
    ctx_.quiet = true;
    ctx_.sys.SetFileBaseDir("C:\\FB");
    ctx_.sys.SetTemplateDir("C:\\TPL");
    ctx_.sys.SetSystemName("Kestova Test BBS");
    ctx_.sys.SetSysopName("Sam Sysop");
    ctx_.sys.SetLocation("Riga, Latvia");
    ctx_.sys.SetPhone("+371-555-0142");
    ctx_.sys.SetBbsType(1);
    // The last step, so the drive table sees the drive mappings made above.
    MakeDrives();
  }

  void TearDown() override {
    // The current directory is left before the temporary tree, which contains it, is removed.
    cwd_.reset();
    tmp_.reset();
  }

  // The drive table, made again after a change of free space.
  void MakeDrives() {
    drives_ = std::make_unique<Drives>(&env_, paths_.get(), "", 0);
    ctx_.drives = drives_.get();
  }

  // rel uses '/' separators relative to the temporary root.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(P(rel)).parent_path());
    ASSERT_TRUE(WriteFileAll(P(rel), data)) << rel;
  }
  std::string Read(const std::string& rel) const { return ReadFileOrEmpty(P(rel)); }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(P(rel)); }
  std::string Log() const { return Read("prog/KV.LOG"); }
  bool Logged(const std::string& text, char mark) const {
    std::string log = Log();
    // Every occurrence of text is tried. A match counts only when the log line holding it starts
    // with mark, so the same text under a different mark is not accepted.
    size_t at = log.find(text);
    while (at != std::string::npos) {
      size_t line = log.rfind('\n', at);
      // No newline before the match means it is on the first line.
      line = line == std::string::npos ? 0 : line + 1;
      if (log[line] == mark) return true;
      at = log.find(text, at + 1);
    }
    return false;
  }

  // An area whose directory is C:\AREAS\<name> (created), file base and
  // listing named stem.
  AreaRecord Area(const std::string& name, const std::string& stem) {
    AreaRecord a;
    a.SetAreaName(name);
    a.SetAreaDesc(name + " files");
    a.SetAreaDir("C:\\AREAS\\" + name);
    a.SetFileBaseName(stem);
    a.SetListingPath("C:\\LIST\\" + stem + ".DIR");
    // The host directory is created so the area exists on disk; a test removes it to simulate a
    // missing area.
    std::filesystem::create_directories(P("c/AREAS/" + name));
    return a;
  }
  void WriteAreas(const std::vector<AreaRecord>& areas) {
    std::string data;
    for (const AreaRecord& a : areas) {
      // The raw records are written back to back in the given order, replacing any earlier
      // FAREAS.DAT.
      data.append(reinterpret_cast<const char*>(a.raw.data()), AreaRecord::kSize);
    }
    Write("prog/FAREAS.DAT", data);
  }

  // The three files of stem, the entries in the given order; header
  // records and description lines follow any already there.
  void WriteBase(const std::string& stem, const std::string& area_name,
                 const std::vector<BaseEntry>& entries) {
    // Existing HDR and TXT content is kept so new headers continue the numbering and text offsets;
    // the index starts empty and holds only this call's entries.
    std::string hdr = Read("c/FB/HDR/" + stem + ".HDR");
    std::string txt = Read("c/FB/TXT/" + stem + ".TXT");
    std::string idx;
    for (const BaseEntry& e : entries) {
      // E.g. one existing 128-byte header makes the first new entry's number 1.
      int32_t number = static_cast<int32_t>(hdr.size() / 128);
      int32_t offset = static_cast<int32_t>(txt.size());
      for (const std::string& l : e.desc) txt += l + "\r\n";
      hdr += HeaderBytes(e.header_area.empty() ? area_name : e.header_area,
                         e.header_name.empty() ? e.name : e.header_name, e.size, e.header_date,
                         offset, static_cast<uint16_t>(e.desc.size()));
      idx += IndexBytes(e.name, e.index_date, e.flags, number);
    }
    Write("c/FB/HDR/" + stem + ".HDR", hdr);
    Write("c/FB/TXT/" + stem + ".TXT", txt);
    Write("c/FB/IDX/" + stem + ".IDX", idx);
  }
  std::vector<IndexRecord> Index(const std::string& stem) const {
    std::string data = Read("c/FB/IDX/" + stem + ".IDX");
    // Integer division ignores any trailing partial record.
    std::vector<IndexRecord> out(data.size() / IndexRecord::kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      std::copy_n(data.data() + i * IndexRecord::kSize, IndexRecord::kSize, out[i].raw.begin());
    }
    return out;
  }
  std::vector<std::string> IndexNames(const std::string& stem) const {
    std::vector<std::string> names;
    // Names come back in file order, which the move test compares directly.
    for (const IndexRecord& r : Index(stem)) names.push_back(r.FileName());
    return names;
  }
  // A file in an area directory.
  void PutFile(const std::string& area, const std::string& name, const std::string& data = "x") {
    Write("c/AREAS/" + area + "/" + name, data);
  }
  bool HasFile(const std::string& area, const std::string& name) const {
    return Exists("c/AREAS/" + area + "/" + name);
  }

  std::unique_ptr<TempDir> tmp_;
  std::string root_;
  std::unique_ptr<CurrentDirScope> cwd_;
  FaultEnv env_;
  std::unique_ptr<DosPaths> paths_;
  std::unique_ptr<TLog> log_;
  StringOut out_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<FileCopy> copier_;
  std::unique_ptr<Drives> drives_;
  KVStat stats_;
  RunContext ctx_;
};

}  // namespace kv::test
