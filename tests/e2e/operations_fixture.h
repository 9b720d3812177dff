// Shared pieces of the end-to-end tests of the file-base operations (ADO,
// UPL, UPD, ZIC and whole runs): the sample system, a stopped clock, the
// driver run in this process, and readers for what a run leaves behind.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "filebase/filebase_records.h"
#include "filebase/history.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "records/node_record.h"
#include "records/system_record.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv::test {

// Tuesday 14 January 2025, 10:26:40 EST.
inline constexpr int64_t kOpsNow = 1736868400;

class OperationsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sys.SetupSample(), "");
    env.SetNowSeconds(kOpsNow);
  }

  // The run in this process on the stopped clock.
  RunResult Run(const std::vector<std::string>& args) {
    RunResult r = sys.RunInProcess(args, &env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }

  // A file written at a DOS path and dated seconds_ago before the clock.
  void Put(std::string_view dos, std::string_view data, int64_t seconds_ago = 3600) {
    sys.WriteDos(dos, data);
    Date(dos, kOpsNow - seconds_ago);
  }
  void Date(std::string_view dos, int64_t when) {
    std::string host = *sys.Host(dos);
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = when;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), ts, 0), 0) << host;
  }
  bool Exists(std::string_view dos) {
    std::optional<std::string> host = sys.Host(dos);
    struct stat st;
    return host && ::stat(host->c_str(), &st) == 0;
  }

  // Records of a file-base file ("D:\FILEBASE\IDX\UTIL.IDX"...).
  template <class R>
  std::vector<R> RecordsAt(std::string_view dos) {
    std::string data = sys.ReadDos(dos);
    std::vector<R> out(data.size() / R::kSize);
    for (size_t i = 0; i < out.size(); ++i) {
      std::copy_n(data.begin() + static_cast<long>(i * R::kSize), R::kSize, out[i].raw.begin());
    }
    return out;
  }
  std::vector<IndexRecord> Index(const std::string& base) {
    return RecordsAt<IndexRecord>("D:\\FILEBASE\\IDX\\" + base + ".IDX");
  }
  std::vector<HeaderRecord> Headers(const std::string& base) {
    return RecordsAt<HeaderRecord>("D:\\FILEBASE\\HDR\\" + base + ".HDR");
  }
  std::vector<std::string> IndexNames(const std::string& base) {
    std::vector<std::string> names;
    for (const IndexRecord& r : Index(base)) names.push_back(r.FileName());
    return names;
  }
  // The header of a catalogued file, found through its index entry.
  std::optional<HeaderRecord> HeaderOf(const std::string& base, const std::string& name) {
    std::vector<HeaderRecord> headers = Headers(base);
    for (const IndexRecord& r : Index(base)) {
      if (r.FileName() != name) continue;
      if (r.HeaderNumber() < 0 || static_cast<size_t>(r.HeaderNumber()) >= headers.size()) break;
      return headers[static_cast<size_t>(r.HeaderNumber())];
    }
    return std::nullopt;
  }
  // The description lines of a catalogued file.
  std::vector<std::string> DescOf(const std::string& base, const std::string& name) {
    std::vector<std::string> lines;
    std::optional<HeaderRecord> h = HeaderOf(base, name);
    if (!h) return lines;
    std::string txt = sys.ReadDos("D:\\FILEBASE\\TXT\\" + base + ".TXT");
    size_t at = static_cast<size_t>(h->DescOffset());
    for (int i = 0; i < h->DescLines() && at < txt.size(); ++i) {
      size_t end = txt.find("\r\n", at);
      if (end == std::string::npos) end = txt.size();
      lines.push_back(txt.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  std::vector<HistoryRecord> History() {
    return sys.Records<HistoryRecord>(std::string(kHistoryFileName));
  }

  template <class R>
  void Change(const std::string& file, const std::function<bool(const R&)>& which,
              const std::function<void(R&)>& change) {
    std::vector<R> recs = sys.Records<R>(file);
    for (R& r : recs) {
      if (which(r)) change(r);
    }
    sys.WriteRecords(file, recs);
  }
  void ChangeArea(const std::string& name, const std::function<void(AreaRecord&)>& change) {
    Change<AreaRecord>(
        AreaRecord::kFileName, [&](const AreaRecord& a) { return a.AreaName() == name; }, change);
  }
  void ChangeEcho(const std::string& tag, const std::function<void(EchoRecord&)>& change) {
    Change<EchoRecord>(
        EchoRecord::kFileName, [&](const EchoRecord& e) { return e.EchoTag() == tag; }, change);
  }
  void ChangeSystem(const std::function<void(SystemRecord&)>& change) {
    SystemRecord s = sys.System();
    change(s);
    sys.WriteFile("SYSINFO.DAT",
                  std::string(reinterpret_cast<const char*>(s.raw.data()), SystemRecord::kSize));
  }

  bool Logged(std::string_view text) { return sys.Log().find(text) != std::string::npos; }
  // The log line holding text carries the mark (log style 1: "M  hh:mm:ss  text").
  bool LoggedWith(char mark, std::string_view text) {
    const std::string log = sys.Log();
    size_t at = log.find(text);
    if (at == std::string::npos) return false;
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log[start] == mark;
  }
  // The texts of the log lines that begin with prefix, in order.
  std::vector<std::string> LogLines(std::string_view prefix) {
    std::vector<std::string> out;
    const std::string log = sys.Log();
    size_t i = 0;
    while (i < log.size()) {
      size_t end = log.find('\n', i);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(i, end - i);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t text = line.find(prefix);
      if (text != std::string::npos) out.push_back(line.substr(text));
      i = end + 1;
    }
    return out;
  }

  TestSystem sys;
  FaultEnv env;
};

}  // namespace kv::test
