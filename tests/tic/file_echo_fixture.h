// A small system on disk for the file-echo tests: drive C: mapped into a
// temporary directory with the inbound, pass-through, work, file-base and
// area directories, a system record and the run's shared objects, quiet,
// with a fixed clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "archive/kv_archive.h"
#include "filebase/dupebase.h"
#include "platform/dos_paths.h"
#include "platform/env.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "records/system_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/screen.h"
#include "testutil/fault_env.h"

namespace kv::test {

// 2024-03-05 12:00:00 EST.
inline constexpr int64_t kEchoNow = 1709658000;

class EchoSystem {
 public:
  // paths is built from &env, which is safe because env is declared before paths. The clock is
  // fixed before anything else runs, so log times and history times all read kEchoNow.
  EchoSystem() : paths(&env) {
    env.SetNowSeconds(kEchoNow);
    // mkdtemp fills in the six X's in place and creates the directory. If it fails, the test
    // records the failure and goes on with a fallback root, so construction never throws.
    char tmpl[] = "/tmp/kvecho.XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    root = p ? p : "/tmp/kvecho-failed";
    // These directories are the host side of every DOS path set below. create_directories also
    // makes parents, so the order of the list does not matter.
    for (const char* d : {"c", "c/IN", "c/OUT", "c/WORK", "c/EMB", "c/NETMAIL", "c/PKT",
                          "c/FB", "c/FB/HDR", "c/FB/IDX", "c/FB/TXT", "c/FILES", "c/FILES/UTILS",
                          "c/BAD"}) {
      std::filesystem::create_directories(root + "/" + d);
    }
    // From here on every "C:\\..." path resolves under root/c; for example C:\\IN becomes
    // root/c/IN, which is what C("IN/...") returns.
    paths.MapDrive('C', root + "/c");
    SystemRecord& s = ctx.sys;
    // There are two addresses, one in zone 1 and one in zone 2. TICs sent To 1:100/1 count as
    // ours, and a TIC with no To line counts as ours only if its sender is in one of these zones.
    s.SetAddresses(0, "1:100/1");
    s.SetAddresses(1, "2:200/10");
    s.SetInboundDir("C:\\IN");
    s.SetPassThruDir("C:\\OUT");
    s.SetWorkDir("C:\\WORK");
    s.SetEmbeddedDir("C:\\EMB");
    s.SetNetmailDir("C:\\NETMAIL");
    s.SetFileBaseDir("C:\\FB");
    s.SetAnnouncePktDir("C:\\PKT");
    // 'N' keeps the bad-files area off by default. The failure table switches it to 'Y' for the
    // rows that move refused files.
    s.SetUseBadFilesArea('N');
    s.SetSystemName("Test BBS");
    s.SetSysopName("Test Sysop");
    s.SetBbsType(2);
    // The log sits in the program directory, not on drive C:, and LogText reads it back from
    // there.
    log_path = root + "/KESTOVA.LOG";
    log = std::make_unique<TLog>(&env, 1, log_path, "Kestova v1.o", "-+#!*");
    console = std::make_unique<Console>(&out, nullptr);
    copier = std::make_unique<FileCopy>(&env, &paths);
    ctx.env = &env;
    ctx.paths = &paths;
    ctx.log = log.get();
    ctx.console = console.get();
    ctx.stats = &stats;
    ctx.copier = copier.get();
    ctx.bad_files_area = &bad_files;
    ctx.program_dir = root;
    // The quiet flag and the kSwQui switch together keep the scan from drawing on the console
    // unless a test turns them off.
    ctx.quiet = true;
    ctx.switches = kSwQui;
  }
  ~EchoSystem() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // The objects that need the system record filled in.
  void Finish() {
    // Finish must run after a test has edited ctx.sys and written the record files. Drives reads
    // the CD-ROM list and the minimum free space when it is built, and the drive-space refusal row
    // depends on that. DupeBase::Open reads the context.
    drives = std::make_unique<Drives>(&env, &paths, ctx.sys.CdromDrives(),
                                      ctx.sys.MinFreeSpaceK());
    ctx.drives = drives.get();
    archivers = std::make_unique<KVArchive>(&paths, root);
    archivers->LoadBuiltIn();
    ctx.archivers = archivers.get();
    dupes = DupeBase::Open(ctx);
    ctx.dupes = dupes.get();
  }

  // C turns a path relative to drive C: into a host path. P names a file in the program directory,
  // where the record files, the log and the history file are kept.
  std::string C(const std::string& rel) const { return root + "/c/" + rel; }
  std::string P(const std::string& name) const { return root + "/" + name; }

  template <class R>
  void WriteRecords(const std::vector<R>& recs) {
    std::string data;
    // A record file is just the raw bytes of each record laid end to end, R::kSize bytes per
    // record, stored under R::kFileName.
    for (const R& r : recs) data.append(reinterpret_cast<const char*>(r.raw.data()), R::kSize);
    Write(P(R::kFileName), data);
  }
  template <class R>
  std::vector<R> ReadRecords() {
    std::vector<R> out;
    // ReadRecordFile reads back the file that WriteRecords wrote, so tests can check the counters
    // the scan saved.
    ReadRecordFile(&env, P(R::kFileName), &out);
    return out;
  }

  static void Write(const std::string& path, const std::string& data) {
    // Binary mode with truncation replaces the whole file and keeps "\r\n" line ends byte for
    // byte.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  std::string LogText() const { return Read(log_path); }
  bool Logged(const std::string& text) const {
    // This is a substring search over the whole log, so the expected text only has to appear
    // somewhere in a line.
    return LogText().find(text) != std::string::npos;
  }

  FaultEnv env;
  DosPaths paths;
  std::string root;
  std::string log_path;
  // The run's context holds raw pointers to the objects below and to env, paths, stats and
  // bad_files. Those members outlive every use the context makes of them inside a test.
  RunContext ctx;
  StringOut out;
  KVStat stats;
  AreaRecord bad_files;
  std::unique_ptr<TLog> log;
  std::unique_ptr<Console> console;
  std::unique_ptr<FileCopy> copier;
  std::unique_ptr<Drives> drives;
  std::unique_ptr<KVArchive> archivers;
  std::unique_ptr<DupeBase> dupes;
};

inline EchoRecord MakeEcho(const std::string& tag, const std::string& area, uint16_t flags) {
  // The echo area and the home area are both set to area, and AKA-use slot 0 is set to 1.
  EchoRecord e;
  e.SetEchoTag(tag);
  e.SetEchoArea(area);
  e.SetHomeArea(area);
  e.SetEchoFlags(flags);
  e.SetAkaUse(0, 1);
  return e;
}

inline AreaRecord MakeArea(const std::string& name, const std::string& dir,
                           const std::string& base) {
  AreaRecord a;
  a.SetAreaName(name);
  a.SetAreaDesc(name + " files");
  a.SetAreaDir(dir);
  a.SetFileBaseName(base);
  return a;
}

inline NodeRecord MakeNode(const std::string& address, const std::string& password) {
  // Every node gets kFilesAndTics and a fixed sysop name, so files exported to these nodes are
  // queued along with their TICs.
  NodeRecord n;
  n.SetNodeAddress(address);
  n.SetNodePassword(password);
  n.SetNodeSysop("Some Sysop");
  n.SetTicMode(NodeRecord::kFilesAndTics);
  return n;
}

}  // namespace kv::test
