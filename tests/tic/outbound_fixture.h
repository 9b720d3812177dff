// A run context for the outbound tests: drive C: mapped to a scratch
// directory that is also the current directory (the archivers find the pack
// list and DRIVES.CFG there), PassThruDir C:\HOLD, NetmailDir C:\NETMAIL,
// our main address 2:200/10, a stopped clock, the built-in archiver table
// and a log file to look into.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/kv_archive.h"
#include "netmail/msg_store.h"
#include "platform/dos_paths.h"
#include "platform/platform_fixture.h"
#include "platform/process.h"
#include "records/node_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/log.h"
#include "testutil/fault_env.h"

namespace kv::testing {

// Thursday 5 March 2026, 09:04:07 EST: 0x69A98D57, low half 36183, high
// half 27049.
inline constexpr int64_t kOutNow = 1772719447;

class OutboundTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    Mkdir("c/HOLD");
    Mkdir("c/NETMAIL");
    Mkdir("c/IN");
    Touch("DRIVES.CFG", "C: " + P("c") + "\n");
    env_.SetNowSeconds(kOutNow);
    paths_.MapDrive('C', P("c"));
    log_ = std::make_unique<TLog>(&env_, 1, P("KV.LOG"), "Kestova v1.0", "-+!#*");
    archivers_ = std::make_unique<KVArchive>(&paths_, root_);
    archivers_->LoadBuiltIn();
    ctx_.frontend_dir = std::string(KV_BINARY_DIR) + "/bin";
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.log = log_.get();
    ctx_.stats = &stats_;
    ctx_.archivers = archivers_.get();
    ctx_.quiet = true;
    ctx_.program_dir = root_;
    ctx_.sys.SetAddresses(0, "2:200/10");
    ctx_.sys.SetPassThruDir("C:\\HOLD");
    ctx_.sys.SetNetmailDir("C:\\NETMAIL");
    ctx_.sys.SetInboundDir("C:\\IN");
    ctx_.sys.SetSysopName("Ann Sysop");
    ctx_.sys.SetTimeZone("EST");
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    TempDirTest::TearDown();
  }

  static NodeRecord Node(const std::string& address, int tic_mode, const std::string& archiver = "ZIP",
                         int flavour = 1) {
    NodeRecord n;
    n.SetNodeAddress(address);
    n.SetNodeSysop("Bob Downlink");
    n.SetNodePassword("SECRET");
    n.SetTicMode(static_cast<uint8_t>(tic_mode));
    n.SetPackArchiver(archiver);
    n.SetNodeFlavour(static_cast<int8_t>(flavour));
    return n;
  }
  void WriteNodes(const std::vector<NodeRecord>& nodes) {
    std::string data;
    for (const NodeRecord& n : nodes) {
      data.append(reinterpret_cast<const char*>(n.raw.data()), NodeRecord::kSize);
    }
    Touch("NODES.DAT", data);
  }
  std::vector<NodeRecord> ReadNodes() {
    std::string data = Read("NODES.DAT");
    std::vector<NodeRecord> out(data.size() / NodeRecord::kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i * NodeRecord::kSize),
                  NodeRecord::kSize, out[i].raw.begin());
    }
    return out;
  }

  std::string LogText() { return Read("KV.LOG"); }
  bool Logged(const std::string& text) { return LogText().find(text) != std::string::npos; }
  // A log line with its mark (log style 1, the clock stands at 09:04:07).
  bool Logged(char mark, const std::string& text) {
    return Logged(std::string(1, mark) + "  09:04:07  " + text + "\r\n");
  }
  bool Exists(const std::string& rel) { return Env::Default()->Exists(P(rel)); }

  // The messages of the netmail directory by number.
  std::vector<StoredMessage> Messages() {
    std::vector<FileInfo> entries;
    Env::Default()->ListDir(P("c/NETMAIL"), &entries);
    std::vector<std::pair<int, std::string>> numbered;
    for (const FileInfo& e : entries) numbered.emplace_back(std::stoi(e.name), e.name);
    std::sort(numbered.begin(), numbered.end());
    std::vector<StoredMessage> out;
    for (const auto& [n, name] : numbered) {
      StoredMessage m;
      EXPECT_TRUE(ReadStoredMessage(&env_, P("c/NETMAIL/" + name), 255, &m).ok()) << name;
      out.push_back(m);
    }
    return out;
  }

  // Names inside an archive, as the real archiver lists them, sorted.
  std::vector<std::string> ZipMembers(const std::string& rel) {
    std::vector<std::string> out;
    std::string cmd = "unzip -Z1 '" + P(rel) + "' 2>/dev/null";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (f == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      out.push_back(s);
    }
    ::pclose(f);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string old_cwd_;
  FaultEnv env_;
  DosPaths paths_{&env_};
  std::unique_ptr<TLog> log_;
  std::unique_ptr<KVArchive> archivers_;
  KVStat stats_;
  RunContext ctx_;
};

}  // namespace kv::testing
