// A small Kestova system in a scratch directory for the archive tests:
// drive C: mapped to <root>/c, ProgramDir <root>/prog (made the current
// directory, as the program does), a log, the built-in archiver table and
// the DOS archiver front-ends of this build.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/kv_archive.h"
#include "platform/dos_paths.h"
#include "platform/env.h"
#include "platform/process.h"
#include "run/run_context.h"
#include "support/log.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv::testing {

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<test::TempDir>("kvarc");
    root_ = tmp_->path();
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"c", "c/WORK", "c/EMBED", "c/IN", "c/FILES", "c/NET", "c/PASS", "prog"}) {
      Mkdir(d);
    }
    cwd_ = std::make_unique<test::CurrentDirScope>(P("prog"));
    ASSERT_TRUE(cwd_->ok());
    paths_ = std::make_unique<DosPaths>(&env_);
    paths_->MapDrive('C', P("c"));
    // The front-ends read the same drive map from ProgramDir.
    Touch("prog/DRIVES.CFG", "C: " + P("c") + "\n");
    log_ = std::make_unique<TLog>(&env_, 1, P("prog/KV.LOG"), "Kestova", "-+#!*");
    ctx_.env = &env_;
    ctx_.paths = paths_.get();
    ctx_.log = log_.get();
    ctx_.program_dir = P("prog");
    ctx_.quiet = true;
    ctx_.sys.SetWorkDir("C:\\WORK");
    ctx_.sys.SetEmbeddedDir("C:\\EMBED");
    ctx_.sys.SetInboundDir("C:\\IN");
    ctx_.sys.SetFileBaseDir("C:\\FILES");
    ctx_.sys.SetNetmailDir("C:\\NET");
    ctx_.sys.SetPassThruDir("C:\\PASS");
    ctx_.sys.SetSystemName("Sys");
    ctx_.sys.SetSysopName("Ann Sysop");
    ctx_.sys.SetAddresses(0, "2:250/1");
    table_ = std::make_unique<KVArchive>(paths_.get(), P("prog"));
    table_->LoadBuiltIn();
    ctx_.archivers = table_.get();
    ctx_.frontend_dir = std::string(KV_BINARY_DIR) + "/bin";
  }

  void TearDown() override {
    cwd_.reset();
    tmp_.reset();
  }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Mkdir(const std::string& rel) { std::filesystem::create_directories(P(rel)); }
  void Touch(const std::string& rel, const std::string& data = "x") {
    ASSERT_TRUE(env_.WriteStringToFile(P(rel), data).ok()) << rel;
  }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(P(rel).c_str(), &st) == 0;
  }
  std::string Read(const std::string& rel) {
    std::string s;
    env_.ReadFileToString(P(rel), &s);
    return s;
  }
  std::string LogText() { return Read("prog/KV.LOG"); }
  // Sorted names below a directory, "SUB/NAME" for nested files.
  std::vector<std::string> Tree(const std::string& rel) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(P(rel))) {
      out.push_back(std::filesystem::relative(e.path(), P(rel)).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<test::TempDir> tmp_;
  std::unique_ptr<test::CurrentDirScope> cwd_;
  std::string root_;
  FaultEnv env_;  // the real Env until a test sets a clock, faults or child programs
  std::unique_ptr<DosPaths> paths_;
  std::unique_ptr<TLog> log_;
  std::unique_ptr<KVArchive> table_;
  ArchiveCommand arc_;  // the macro values of the next archive operation
  RunContext ctx_;
};

}  // namespace kv::testing
