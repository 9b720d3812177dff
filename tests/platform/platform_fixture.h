// A scratch directory under /tmp for platform tests, removed afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace kv::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvplatXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Read-only leftovers must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
      if (!e.is_symlink()) ::chmod(e.path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ec);
  }
  // Host path below the scratch directory.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Mkdir(const std::string& rel) { std::filesystem::create_directories(P(rel)); }
  void Touch(const std::string& rel, const std::string& data = "x") {
    ASSERT_TRUE(Env::Default()->WriteStringToFile(P(rel), data).ok()) << rel;
  }
  std::string Read(const std::string& rel) {
    std::string s;
    Env::Default()->ReadFileToString(P(rel), &s);
    return s;
  }

  std::string root_;
};

}  // namespace kv::testing
