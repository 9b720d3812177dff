// A run context for netmail tests: drive C: mapped to a scratch directory,
// NetmailDir C:\NETMAIL, a stopped clock and a log file to look into.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos_paths.h"
#include "platform/platform_fixture.h"
#include "run/run_context.h"
#include "support/log.h"
#include "testutil/fault_env.h"

namespace kv::testing {

// Thursday 5 March 2026, 09:04:07 EST; 0x69a98d57.
inline constexpr int64_t kNetmailNow = 1772719447;

class NetmailTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Mkdir("c/NETMAIL");
    Mkdir("c/HOLD");
    env_.SetNowSeconds(kNetmailNow);
    paths_.MapDrive('C', P("c"));
    log_ = std::make_unique<TLog>(&env_, 1, P("KV.LOG"), "Kestova v1.0", "-+!#*");
    ctx_.env = &env_;
    ctx_.paths = &paths_;
    ctx_.log = log_.get();
    ctx_.quiet = true;
    ctx_.sys.SetNetmailDir("C:\\NETMAIL");
    ctx_.sys.SetSysopName("Ann Sysop");
  }

  std::string LogText() { return Read("KV.LOG"); }
  std::string Netmail(const std::string& name) { return Read("c/NETMAIL/" + name); }
  // Names in the netmail directory, sorted.
  std::vector<std::string> NetmailNames() {
    std::vector<FileInfo> entries;
    Env::Default()->ListDir(P("c/NETMAIL"), &entries);
    std::vector<std::string> names;
    for (const FileInfo& e : entries) names.push_back(e.name);
    return names;
  }

  FaultEnv env_;
  DosPaths paths_{&env_};
  std::unique_ptr<TLog> log_;
  RunContext ctx_;
};

}  // namespace kv::testing
