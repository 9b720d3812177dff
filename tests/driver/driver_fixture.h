// A small valid Kestova system in a scratch directory: DRIVES.CFG maps C:
// to <root>/c, the directories that SYSINFO.DAT names exist, and the record
// is built with the SystemRecord setters.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "records/system_record.h"

namespace kv::testing {

class SystemDirTest : public ::testing::Test {
 public:
  // Each test gets a fresh scratch root holding a c/ tree and DRIVES.CFG. sys_ starts as a valid
  // record, but SYSINFO.DAT exists only after WriteSysinfo, so a test can change sys_ before
  // writing it.
  void SetUp() override {
    // The current directory is saved first, so TearDown can return to it even if a later step
    // fails.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    char tmpl[] = "/tmp/kvdrvXXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place, so root_ is copied from tmpl only after the
    // call succeeds.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"c/WORK", "c/FILES/IDX", "c/FILES/HDR", "c/FILES/TXT", "c/IN",
                          "c/PASS", "c/NET", "c/TPL", "c/EMB", "c/PKT"}) {
      Mkdir(d);
    }
    // CRLF line ends, with a leading ';' comment line.
    Write("DRIVES.CFG", "; test system\r\nC: " + root_ + "/c\r\n");
    sys_ = ValidRecord();
  }

  void TearDown() override {
    // In-process runs make the program directory current.
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The log path points into C:, so a run's log lands at <root>/c/KESTOVA.LOG.
  static SystemRecord ValidRecord() {
    SystemRecord r;
    r.SetAddresses(0, "2:250/1");
    r.SetSysopName("Test Sysop");
    r.SetWorkDir("C:\\WORK");
    r.SetFileBaseDir("C:\\FILES");
    r.SetPassThruDir("C:\\PASS");
    r.SetInboundDir("C:\\IN");
    r.SetNetmailDir("C:\\NET");
    r.SetTemplateDir("C:\\TPL");
    r.SetEmbeddedDir("C:\\EMB");
    r.SetAnnouncePktDir("C:\\PKT");
    r.SetLogPath("C:\\KESTOVA.LOG");
    r.SetLogStyle(1);
    r.SetLogAllMarks('Y');
    r.SetScreenMode(2);
    return r;
  }

  // This writes the first size bytes of r.raw; a smaller size gives a short file, and name allows
  // other file names.
  void WriteSysinfo(const SystemRecord& r, const std::string& name = "SYSINFO.DAT",
                    size_t size = SystemRecord::kSize) {
    Write(name, std::string(reinterpret_cast<const char*>(r.raw.data()), size));
  }
  void WriteSysinfo() { WriteSysinfo(sys_); }

  // rel is taken from root_, not from c/.
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Mkdir(const std::string& rel) { std::filesystem::create_directories(P(rel)); }
  void Remove(const std::string& rel) {
    std::error_code ec;
    std::filesystem::remove_all(P(rel), ec);
  }
  bool Exists(const std::string& rel) const {
    std::error_code ec;
    // symlink_status counts a dangling link as existing, such as the kestova link before the
    // binary is built. Errors give false.
    return std::filesystem::exists(std::filesystem::symlink_status(P(rel), ec));
  }
  void Write(const std::string& rel, const std::string& data) {
    // On failure only this helper returns; the message names rel.
    ASSERT_TRUE(Env::Default()->WriteStringToFile(P(rel), data).ok()) << rel;
  }
  std::string Read(const std::string& rel) const {
    std::string s;
    // The status is not checked, so the caller gets whatever ReadFileToString left in s, which
    // starts empty.
    Env::Default()->ReadFileToString(P(rel), &s);
    return s;
  }

  // Lines of a text file without their line ends.
  std::vector<std::string> Lines(const std::string& rel) const {
    std::vector<std::string> out;
    std::string text = Read(rel), line;
    for (char ch : text) {
      if (ch == '\n') {
        // Only a CR right before an LF is dropped. For example, "a\r\n\r\nb" gives {"a", "", "b"}.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    // A final line without a line end is kept if it is not empty; a trailing LF adds no empty
    // line.
    if (!line.empty()) out.push_back(line);
    return out;
  }

  struct Result {
    // Stays -1 if popen fails or the child did not exit normally.
    int code = -1;
    std::string out;
  };

  // Runs build/bin/kestova through a link in the system directory, as a
  // sysop sets it up, without a controlling terminal. Standard error is
  // dropped; standard output is returned.
  Result RunBinary(const std::vector<std::string>& args) {
    std::string link = P("kestova");
    // The link is made once per root and reused by later calls.
    if (!Exists("kestova")) {
      std::filesystem::create_symlink(std::string(KV_BINARY_DIR) + "/bin/kestova", link);
    }
    // "cd /" keeps the scratch root from being the child's current directory. "setsid -w" gives
    // the child a new session without a terminal and waits, so its exit status comes back.
    std::string cmd = "cd / && setsid -w " + link;
    // Single quotes keep the shell from splitting or expanding each argument.
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " 2>/dev/null </dev/null";
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  // The path as mkdtemp made it, not resolved; tests compare against RealPath where that matters.
  std::string root_;
  std::string old_cwd_;
  SystemRecord sys_;
};

}  // namespace kv::testing
