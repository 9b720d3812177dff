// A run stopped anywhere loses nothing: a file-echo run over a few TICs is
// stopped at its Nth write (FaultEnv refuses that write and every later
// one, as if the process had died there), then a full run follows. Every
// file must then be in its area once, every downlink must have got every
// file exactly once, nothing may have gone to the bad-files area because
// of the stop, and no temporary file may be left. A disk that runs full
// at any write keeps the TIC and its file and leaves no half record or
// semaphore. One real SIGKILL of the program shows the same on the real
// file system. Each test runs for both outbounds: attach messages for a DOS
// mailer and the BinkleyTerm-style outbound (flow files) for binkd.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil/crc_hex.h"
#include "filebase/crc.h"
#include "netmail/fido_net_msg.h"
#include "netmail/netmail_header.h"
#include "records/fido_node.h"
#include "support/text.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

extern char** environ;

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TestSystem;

constexpr char kInbound[] = "C:\\KV\\INBOUND\\";
constexpr char kLog[] = "C:\\KV\\KESTOVA.LOG";
// 2024-03-05 12:00:00 EST, and a day later.
constexpr int64_t kFirst = 1709658000;
constexpr int64_t kSecond = kFirst + 86400;

// The sample's downlinks: the point takes files only (attach messages),
// the zone-1 node takes archives of files and TICs.
constexpr char kPoint[] = "2:5020/1042.1";
constexpr char kPacker[] = "1:234/100";

struct Dropped {
  const char* tic;
  const char* area;
  const char* file;
};
// Two files of an imported echo around one of a pass-through echo.
const Dropped kTics[] = {
    {"AAA00001.TIC", "KV-UTIL", "AFILE.TXT"},
    {"BBB00002.TIC", "FIDO-PASS", "BFILE.TXT"},
    {"CCC00003.TIC", "KV-UTIL", "CFILE.TXT"},
};

std::string Content(const std::string& name) { return "Content of " + name + "\r\n"; }

using test::CrcHex;

std::string BaseName(const std::string& dos) {
  size_t cut = dos.find_last_of("\\/");
  return cut == std::string::npos ? dos : dos.substr(cut + 1);
}

class CrashTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Fresh(); }

  void Fresh() {
    sys_ = std::make_unique<TestSystem>();
    ASSERT_EQ(Bso() ? sys_->SetupSampleBso() : sys_->SetupSample(), "");
    for (const Dropped& d : kTics) {
      const std::string file = d.file;
      std::string tic = "Area " + std::string(d.area) + "\r\nFile " + file +
                        "\r\nOrigin 2:5020/100\r\nFrom 2:5020/100\r\nTo 2:5020/1042\r\n"
                        "Desc The file " + file + "\r\nCRC " + CrcHex(Content(file)) +
                        "\r\nPath 2:5020/100 1709650000\r\nSeenby 2:5020/100\r\nPw HUBPASS\r\n";
      sys_->WriteDos(kInbound + file, Content(file));
      sys_->WriteDos(kInbound + std::string(d.tic), tic);
    }
  }

  static bool Bso() { return GetParam(); }

  RunResult Ech(FaultEnv* env) { return sys_->RunInProcess({"QUI", "ECH"}, env); }

  // A run stopped at its nth write; false when it ended before that write.
  bool StoppedRun(uint64_t n) {
    FaultEnv env;
    env.SetNowSeconds(kFirst);
    env.StopAtWrite(n);
    env.UncountedWrites(*sys_->Host(kLog));
    Ech(&env);
    // The process died there: its semaphore is a dead run's. (This process
    // lives on, so the file that names it is taken away instead.)
    fs::remove(sys_->Path("DONTSCAN.NOW"));
    // Its outbound locks name it: they are made a dead process's.
    if (Bso()) {
      for (auto& e : fs::recursive_directory_iterator(sys_->dir())) {
        if (e.path().extension() != ".bsy") continue;
        std::string text = test::ReadFileOrEmpty(e.path().string());
        const size_t sp = text.find(' ');
        if (sp == std::string::npos) continue;
        test::WriteFileAll(e.path().string(),
                           std::to_string(test::DeadProcessId()) + text.substr(sp));
      }
    }
    return env.stopped();
  }

  void FullRun() {
    FaultEnv env;
    env.SetNowSeconds(kSecond);
    RunResult r = Ech(&env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }

  // What dest was sent: the names of the files its attach messages or its
  // flow file name, one entry per attach or flow line.
  std::vector<std::string> Attached(const std::string& dest) {
    return Bso() ? FlowLines(dest) : AttachedByMessages(dest);
  }

  std::vector<std::string> AttachedByMessages(const std::string& dest) {
    std::vector<std::string> out;
    const std::string dir = *sys_->Host("C:\\KV\\NETMAIL");
    for (const std::string& m : sys_->ListDos("C:\\KV\\NETMAIL")) {
      std::string data = test::ReadFileOrEmpty(dir + "/" + m);
      if (data.size() < netmail_header::kSize) continue;
      netmail_header h;
      std::copy(data.begin(), data.begin() + netmail_header::kSize, h.raw.begin());
      if ((h.Attribute() & 0x0010) == 0) continue;
      FidoNode to = FidoNode::Checked(h.DestZone(), h.DestNet(), h.DestNode(), h.DestPoint());
      if (to.text() != dest) continue;
      for (const std::string& w : SplitWords(h.Subject())) out.push_back(BaseName(w));
    }
    return out;
  }

  // The lines of dest's flow files (any flavour), prefixes dropped.
  std::vector<std::string> FlowLines(const std::string& dest) {
    const std::map<std::string, std::pair<std::string, std::string>> kFlow = {
        {kPoint, {"outbound/139c0412.pnt", "00000001"}},
        {kPacker, {"outbound.001", "00ea0064"}},
    };
    const auto& [rel, base] = kFlow.at(dest);
    std::vector<std::string> out;
    if (!fs::is_directory(sys_->Path(rel))) return out;
    for (const auto& e : fs::directory_iterator(sys_->Path(rel))) {
      const std::string name = e.path().filename().string();
      if (name.size() != base.size() + 4 || name.rfind(base + ".", 0) != 0 ||
          name.substr(name.size() - 2) != "lo") {
        continue;
      }
      const std::string text = test::ReadFileOrEmpty(e.path().string());
      for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string path = text.substr(at, end - at);
        if (!path.empty() && (path[0] == '^' || path[0] == '#')) path.erase(0, 1);
        if (!path.empty()) out.push_back(BaseName(path));
      }
    }
    return out;
  }

  // Everything that must hold after the full run.
  void ExpectDelivered(const std::string& when) {
    SCOPED_TRACE(when);
    // Every imported file in its area once, catalogued once.
    const std::string idx = sys_->ReadDos("D:\\FILEBASE\\IDX\\UTIL.IDX");
    for (const char* f : {"AFILE.TXT", "CFILE.TXT"}) {
      EXPECT_EQ(sys_->ReadDos(std::string("D:\\FILES\\UTIL\\") + f), Content(f)) << f;
      size_t n = 0;
      for (size_t at = idx.find(f); at != std::string::npos; at = idx.find(f, at + 1)) ++n;
      EXPECT_EQ(n, 1u) << f << " in UTIL.IDX";
    }
    // The point: one attach of each file of its echo (its TICs aside).
    std::multiset<std::string> point;
    for (const std::string& n : Attached(kPoint)) {
      if (n.size() < 4 || n.substr(n.size() - 4) != ".TIC") point.insert(n);
    }
    EXPECT_EQ(point, (std::multiset<std::string>{"AFILE.TXT", "CFILE.TXT"}));
    // The packing node: every file once and one TIC each, in archives
    // attached once each.
    std::multiset<std::string> files, archives;
    size_t tics = 0;
    for (const std::string& a : Attached(kPacker)) {
      archives.insert(a);
      const std::string host = *sys_->Host("C:\\KV\\PASSTHRU\\" + a);
      for (const std::string& m : SplitWords(test::CommandOutput("unzip -Z1 '" + host + "' | tr '\\n' ' '"))) {
        if (m.size() > 4 && m.substr(m.size() - 4) == ".TIC") {
          ++tics;
        } else {
          files.insert(m);
        }
      }
    }
    for (const std::string& a : archives) EXPECT_EQ(archives.count(a), 1u) << a;
    EXPECT_EQ(files, (std::multiset<std::string>{"AFILE.TXT", "BFILE.TXT", "CFILE.TXT"}));
    EXPECT_EQ(tics, 3u);
    // Nothing went to the bad-files area; the inbound keeps only the file
    // of the pass-through echo (it does not delete received files).
    EXPECT_TRUE(sys_->ListDos("D:\\FILES\\BAD").empty());
    EXPECT_EQ(sys_->ListDos("C:\\KV\\INBOUND"), std::vector<std::string>{"BFILE.TXT"});
    EXPECT_EQ(sys_->Log().find("Duplicate"), std::string::npos);
    // No temporary file anywhere, no queue, journal or outbound lock left.
    const std::regex temp(R"(^\.KV(NEW|OLD)\d+$|\.tmp\d+_\d+$|^\.kvfe-|^KVTIC(OUT|IN)\.DAT$|\.(kvb|bsy)$)");
    for (auto& e : fs::recursive_directory_iterator(sys_->dir())) {
      EXPECT_FALSE(std::regex_search(e.path().filename().string(), temp)) << e.path();
    }
    EXPECT_TRUE(sys_->ListDos("C:\\KV\\WORK").empty());
  }

  std::unique_ptr<TestSystem> sys_;
};

TEST_P(CrashTest, RunStoppedAtAnyWriteLosesNothing) {
  // The writes of a whole run, counted by a run that is never stopped.
  {
    FaultEnv env;
    env.SetNowSeconds(kFirst);
    env.UncountedWrites(*sys_->Host(kLog));
    ASSERT_EQ(Ech(&env).exit_code, 0);
    ExpectDelivered("without a stop");
    ASSERT_GT(env.writes(), 10u);
  }
  for (uint64_t n = 1;; ++n) {
    Fresh();
    if (!StoppedRun(n)) break;
    FullRun();
    ExpectDelivered("stopped at write " + std::to_string(n));
    if (HasFailure()) {
      std::fprintf(stderr, "%s\n", sys_->Log().c_str());
      break;  // the first stop that loses something tells enough
    }
  }
}

// A FaultEnv that notes the file-system syncs among the deletes and the
// index replacements it sees.
class SyncNotingEnv : public FaultEnv {
 public:
  Status SyncFileSystem(const std::string& path) override {
    events.push_back("sync");
    return FaultEnv::SyncFileSystem(path);
  }
  std::vector<std::string> events;
};

// The TICs of one run form one batch: the area's index is written once for
// both of its files, and the received files and TICs leave the inbound
// only after everything the batch wrote was synced.
TEST_P(CrashTest, BatchWritesTheIndexOnceAndSyncsBeforeEmptyingTheInbound) {
  SyncNotingEnv env;
  env.SetNowSeconds(kFirst);
  const std::string idx = *sys_->Host("D:\\FILEBASE\\IDX\\UTIL.IDX");
  const std::string inbound = *sys_->Host("C:\\KV\\INBOUND");
  env.Before(FaultEnv::Op::kRenameReplace, FaultEnv::kAnyPath, [&](const FaultEnv::Call& c) {
    if (c.to == idx) env.events.push_back("index");
  });
  env.Before(FaultEnv::Op::kDelete, FaultEnv::kAnyPath, [&](const FaultEnv::Call& c) {
    if (c.path.rfind(inbound + "/", 0) == 0) env.events.push_back("delete " + BaseName(c.path));
  });
  ASSERT_EQ(Ech(&env).exit_code, 0);
  ExpectDelivered("one batch");
  const std::vector<std::string> want = {
      "index",
      "sync",
      // The file before its TIC; the pass-through echo keeps its file.
      "delete AFILE.TXT",
      "delete AAA00001.TIC",
      "delete BBB00002.TIC",
      "delete CFILE.TXT",
      "delete CCC00003.TIC",
  };
  std::vector<std::string> got = env.events;
  // Later syncs (of the queue's packing) do not matter here.
  while (!got.empty() && got.back() == "sync") got.pop_back();
  EXPECT_EQ(got, want);
}

// A disk that fills at any write: the TIC and its file wait for the next
// run, the failure is logged, no half record and no semaphore stay; once
// there is room again everything goes out once.
TEST_P(CrashTest, FullDiskAtAnyWriteKeepsTheTicForTheNextRun) {
  // Every 97th byte: each write of the run (all but the smallest) is cut
  // somewhere.
  for (uint64_t budget = 0;; budget += 97) {
    Fresh();
    FaultEnv env;
    env.SetNowSeconds(kFirst);
    env.SetWriteBudget(budget);
    Ech(&env);
    const bool full = env.injected_failures() > 0;
    EXPECT_FALSE(fs::exists(sys_->Path("DONTSCAN.NOW"))) << budget;
    // Record files hold whole records only.
    for (const char* f : {"KVTICOUT.DAT", "KVDUPE.DAT", "KESTOVA.HIS"}) {
      const std::string data = sys_->ReadFile(f);
      const std::string name = f;
      const size_t size = name == "KVTICOUT.DAT" ? 72 : name == "KVDUPE.DAT" ? 8 : 129;
      EXPECT_EQ(data.size() % size, 0u) << f << " at budget " << budget;
    }
    FullRun();
    ExpectDelivered("disk full after " + std::to_string(budget) + " bytes");
    if (HasFailure()) std::fprintf(stderr, "%s\n", sys_->Log().c_str());
    if (!full || HasFailure()) break;
  }
}

// The program itself, killed with SIGKILL while its packer runs (after
// the inbound was emptied): the next run sends everything once.
TEST_P(CrashTest, KilledProgramLosesNothing) {
  // A packer that says where it is and waits to be killed (found on PATH
  // as the archiver table spells it, before the front-ends).
  const std::string bin = sys_->Path("slowbin");
  fs::create_directories(bin);
  const std::string marker = sys_->Path("packer.pid");
  ASSERT_TRUE(test::WriteFileAll(bin + "/PKZIP.EXE", "#!/bin/sh\necho $$ > '" + marker +
                                                     "'\nexec sleep 60\n"));
  fs::permissions(bin + "/PKZIP.EXE", fs::perms::owner_all);
  ASSERT_EQ(::symlink(test::BinaryPath("bin/kestova").c_str(), sys_->Path("kestova").c_str()), 0);

  std::vector<std::string> args = {sys_->Path("kestova"), "QUI", "ECH"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs = {"TZ=EST5EDT", "PATH=" + bin + ":" + ::getenv("PATH")};
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, sys_->dir().c_str());
  pid_t run = 0;
  ASSERT_EQ(posix_spawn(&run, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  pid_t packer = 0;
  for (int i = 0; i < 600 && packer == 0; ++i) {
    std::string text = test::ReadFileOrEmpty(marker);
    if (!text.empty()) packer = static_cast<pid_t>(std::stol(text));
    if (packer == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(run, SIGKILL);
  int status = 0;
  ::waitpid(run, &status, 0);
  if (packer != 0) ::kill(packer, SIGKILL);  // the packer is the killed run's child, not ours
  ASSERT_NE(packer, 0) << "the packer never ran\n" << sys_->Log();
  EXPECT_TRUE(WIFSIGNALED(status));
  // The inbound was emptied before the pack: only the queue file knows.
  EXPECT_EQ(sys_->ListDos("C:\\KV\\INBOUND"), std::vector<std::string>{"BFILE.TXT"});
  EXPECT_EQ(sys_->ReadFile("KVTICOUT.DAT").size(), 5 * 72u);

  // The next run, with the real packer.
  RunResult r = sys_->Run({"QUI", "ECH"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ExpectDelivered("after SIGKILL");
}

INSTANTIATE_TEST_SUITE_P(Outbounds, CrashTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Bso" : "StoredMessages");
                         });

}  // namespace
}  // namespace kv
