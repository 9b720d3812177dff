// End-to-end test support: a Kestova system laid out in a temporary
// directory from a configuration text (the same code as kestova-setup), the
// programs run on it, and what they leave behind read back.
//
//   kv::test::TestSystem sys;
//   ASSERT_EQ(sys.SetupSample(), "");
//   kv::test::RunResult r = sys.Run({"QUI", "ALL"});
//   EXPECT_EQ(r.exit_code, 0);
//   std::vector<kv::NodeRecord> nodes = sys.Nodes();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"

namespace kv::test {

// Paths in the source tree and the build tree.
std::string SourcePath(std::string_view rel);
std::string BinaryPath(std::string_view rel);

// Whole file, or "" when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);
// Writes a file, creating its parent directories; false on failure.
bool WriteFileAll(const std::string& path, std::string_view data);
// Standard output of a fixed command line run by the shell (its errors
// dropped); "" when it cannot run. Never give it outside text.
std::string CommandOutput(const std::string& cmd);
// The id of a process that has just ended (a child forked and reaped), for
// files that must name a dead process.
long DeadProcessId();

// A directory made with mkdtemp under /tmp, removed with all its contents.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "kvtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Makes a directory the current one and goes back to the old one when it
// ends (fixtures whose code opens files by bare name, as a run does).
class CurrentDirScope {
 public:
  explicit CurrentDirScope(const std::string& dir);
  ~CurrentDirScope();
  CurrentDirScope(const CurrentDirScope&) = delete;
  CurrentDirScope& operator=(const CurrentDirScope&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal number when the program was killed
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs program with args in cwd, without a shell; standard input is
// /dev/null. TZ is EST5EDT unless extra_env sets it ("NAME=value").
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& extra_env = {});

class TestSystem {
 public:
  TestSystem();
  TestSystem(const TestSystem&) = delete;
  TestSystem& operator=(const TestSystem&) = delete;

  // The sample system's configuration (examples/sample/kestova.toml) for a
  // DOS mailer: its [bso] table switched off, so file attaches and netmail
  // are stored messages in NetmailDir.
  static std::string SampleConfig();
  // The sample as it is: a BinkleyTerm-style outbound ("outbound" in the
  // system directory) for binkd.
  static std::string SampleBsoConfig();

  // Copies the sample's plain files (templates, lists, FILEMGR.HLP).
  void CopySampleFiles();
  // Writes the record files and DRIVES.CFG of a configuration (relative
  // drive directories lie in this system's directory) and creates every
  // directory it names. Returns "" or the error messages, one a line.
  std::string Setup(std::string_view config);
  // CopySampleFiles() and Setup(SampleConfig()).
  std::string SetupSample();
  // CopySampleFiles() and Setup(SampleBsoConfig()).
  std::string SetupSampleBso();

  const std::string& dir() const { return dir_.path(); }
  std::string Path(std::string_view rel) const { return dir_.Path(rel); }
  // Host path of a DOS path through this system's DRIVES.CFG.
  std::optional<std::string> Host(std::string_view dos) const;

  // Runs build/bin/kestova as ./kestova (a link in this directory).
  RunResult Run(const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env = {});
  // Runs the driver in this process with env as its environment (a fixed
  // clock, injected faults); standard output is captured in `out`. The
  // current directory is restored afterwards.
  RunResult RunInProcess(const std::vector<std::string>& args, Env* env);
  // Runs build/bin/kestova-setup in this directory.
  RunResult RunSetup(const std::vector<std::string>& args);

  // Record files read back (whole records), and written as given.
  SystemRecord System() const;
  std::vector<AreaRecord> Areas() const { return Records<AreaRecord>(AreaRecord::kFileName); }
  std::vector<EchoRecord> Echoes() const { return Records<EchoRecord>(EchoRecord::kFileName); }
  std::vector<NodeRecord> Nodes() const { return Records<NodeRecord>(NodeRecord::kFileName); }
  template <class R>
  std::vector<R> Records(const std::string& file_name) const {
    std::string data = ReadFile(file_name);
    std::vector<R> out(data.size() / R::kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      std::copy(data.begin() + i * R::kSize, data.begin() + (i + 1) * R::kSize, out[i].raw.begin());
    }
    return out;
  }
  template <class R>
  void WriteRecords(const std::string& file_name, const std::vector<R>& recs) {
    std::string data;
    for (const R& r : recs) data.append(reinterpret_cast<const char*>(r.raw.data()), R::kSize);
    WriteFile(file_name, data);
  }

  // Files by path relative to this directory, or by DOS path.
  std::string ReadFile(std::string_view rel) const;
  void WriteFile(std::string_view rel, std::string_view data);
  std::string ReadDos(std::string_view dos) const;
  void WriteDos(std::string_view dos, std::string_view data);
  // Names in a DOS directory, sorted; empty when it does not exist.
  std::vector<std::string> ListDos(std::string_view dos) const;
  // The log file that LogPath names.
  std::string Log() const;

 private:
  TempDir dir_;
};

// Run-dependent parts of a text replaced by fixed shapes: times of day
// ("hh:mm:ss", "hh:mm"), dates ("mm-dd-yy", "dd-Mmm", "Www Mmm dd ... yyyy",
// "Www Mmm yyyy") and the stored-message date.
std::string MaskTimes(std::string_view text);
// Generated names replaced: "KV" and six digits (pass-through TICs and
// files) by "KV######", eight-hex-digit packet names by "########.PKT".
std::string MaskGeneratedNames(std::string_view text);

}  // namespace kv::test
