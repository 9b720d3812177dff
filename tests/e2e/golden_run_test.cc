// Golden runs: the sample system with fixed inbound files and a fixed clock
// runs "QUI ECH ANN", and every file the run creates, changes or removes is
// compared with tests/e2e/golden/<case>/:
//
//   MANIFEST   every file and directory of the system after the run, one a
//              line: "+" created, "*" changed, "=" unchanged, "-" removed;
//              a ZIP archive lists its members in archive order
//   STDOUT     what the run printed
//   tree/      the expected content of every created or changed file, at
//              its path in the system; a ZIP archive is a directory of its
//              members (zip stamps the members with the real time, so an
//              archive is compared by member names and contents)
//
// The golden files were read against the file formats, field by field;
// GoldenFiles.* below holds the binary ones to those values.
//
// After a deliberate change of an output, regenerate, then review every
// changed golden file with git diff before committing:
//
//   KV_UPDATE_GOLDEN=1 TZ=EST5EDT build/bin/e2e_tests --gtest_filter='GoldenRun.*'
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "netmail/control_lines.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::RunResult;
using test::TestSystem;

// The clock of the runs (EST5EDT): Tue Oct 15 13:45:31.58 2024 EDT and the
// next day, Wed Oct 16 15:10:07.07 2024 EDT.
constexpr int64_t kT1 = 1729014331;
constexpr int64_t kT1Micros = kT1 * 1000000 + 580000;
constexpr int64_t kT2 = 1729105807;
constexpr int64_t kT2Micros = kT2 * 1000000 + 70000;
// Dates of the received files: an odd second, which a DOS date cannot hold.
constexpr int64_t kFileDate1 = 1728958401;  // Mon Oct 14 22:13:21 2024 EDT
constexpr int64_t kFileDate2 = 1729085445;  // Wed Oct 16 09:30:45 2024 EDT

constexpr char kInbound[] = "C:\\KV\\INBOUND\\";

// ---------------------------------------------------------------- helpers

uint32_t U16(std::string_view d, size_t o) {
  return static_cast<uint8_t>(d[o]) | static_cast<uint8_t>(d[o + 1]) << 8;
}
uint32_t U32(std::string_view d, size_t o) {
  return U16(d, o) | U16(d, o + 2) << 16;
}

uint32_t Crc32Of(std::string_view data) {
  return static_cast<uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string Escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Where two contents first differ, with the bytes around it.
std::string FirstDifference(std::string_view want, std::string_view got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  size_t from = i >= 32 ? i - 32 : 0;
  size_t line = 1;
  for (size_t k = 0; k < i && k < want.size(); ++k) line += want[k] == '\n';
  return "first difference at offset " + std::to_string(i) + " (line " + std::to_string(line) +
         "), sizes " + std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         "\n  want: ..." + Escaped(want.substr(std::min(from, want.size()), 80)) +
         "\n  got:  ..." + Escaped(got.substr(std::min(from, got.size()), 80));
}

// A system tree: relative path -> content ("" and dir for directories).
struct Entry {
  bool dir = false;
  std::string data;
};
using Tree = std::map<std::string, Entry>;

Tree Snapshot(const std::string& root) {
  Tree tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
       it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::string rel = fs::relative(e.path(), root, ec).generic_string();
    if (e.is_symlink(ec)) continue;
    if (e.is_directory(ec)) {
      tree[rel + "/"].dir = true;
    } else if (e.is_regular_file(ec)) {
      tree[rel].data = test::ReadFileOrEmpty(e.path().string());
    }
  }
  return tree;
}

void SetDate(const std::string& host, int64_t seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(seconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), ts, 0), 0) << host;
}

// ---------------------------------------------------------------- ZIP

using Members = std::vector<std::pair<std::string, std::string>>;

bool IsZip(std::string_view data) { return data.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

// The members of a ZIP archive in central-directory order, stored or
// deflated, each checked against its CRC-32 and size.
bool ReadZip(std::string_view d, Members* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  const size_t eocd = d.rfind(std::string_view("PK\x05\x06", 4));
  if (eocd == std::string_view::npos || eocd + 22 > d.size()) return fail("no end record");
  const uint32_t count = U16(d, eocd + 10);
  size_t p = U32(d, eocd + 16);
  for (uint32_t n = 0; n < count; ++n) {
    if (p + 46 > d.size() || U32(d, p) != 0x02014b50) return fail("bad central entry");
    const uint32_t method = U16(d, p + 10), crc = U32(d, p + 16);
    const uint32_t csize = U32(d, p + 20), usize = U32(d, p + 24);
    const size_t nlen = U16(d, p + 28), xlen = U16(d, p + 30), clen = U16(d, p + 32);
    const size_t local = U32(d, p + 42);
    if (p + 46 + nlen > d.size()) return fail("bad name");
    std::string name(d.substr(p + 46, nlen));
    p += 46 + nlen + xlen + clen;
    if (local + 30 > d.size() || U32(d, local) != 0x04034b50) return fail("bad local header");
    const size_t at = local + 30 + U16(d, local + 26) + U16(d, local + 28);
    if (at + csize > d.size()) return fail("member " + name + " cut short");
    std::string_view packed = d.substr(at, csize);
    std::string content;
    if (method == 0) {
      content = std::string(packed);
    } else if (method == 8) {
      content.resize(usize);
      z_stream zs{};
      if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return fail("inflateInit2");
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      zs.avail_in = static_cast<uInt>(packed.size());
      zs.next_out = reinterpret_cast<Bytef*>(content.data());
      zs.avail_out = static_cast<uInt>(content.size());
      int rc = inflate(&zs, Z_FINISH);
      inflateEnd(&zs);
      if (rc != Z_STREAM_END) return fail("member " + name + " does not inflate");
    } else {
      return fail("member " + name + " uses method " + std::to_string(method));
    }
    if (content.size() != usize || Crc32Of(content) != crc) {
      return fail("member " + name + " fails its CRC");
    }
    out->emplace_back(std::move(name), std::move(content));
  }
  return true;
}

// ---------------------------------------------------------------- outputs

// What a run leaves: the manifest, standard output, the content of every
// created or changed file and the members of every created or changed ZIP.
struct Outputs {
  std::string manifest;
  std::string stdout_text;
  std::map<std::string, std::string> files;
  std::map<std::string, Members> archives;
};

Outputs FromRun(const Tree& before, const Tree& after, const RunResult& r) {
  Outputs o;
  o.stdout_text = r.out;
  std::map<std::string, char> status;
  for (const auto& [path, e] : before) status[path] = after.count(path) ? '=' : '-';
  for (const auto& [path, e] : after) {
    auto b = before.find(path);
    if (b == before.end()) {
      status[path] = '+';
    } else if (!e.dir && b->second.data != e.data) {
      status[path] = '*';
    }
  }
  for (const auto& [path, s] : status) {
    std::string line = std::string(1, s) + " " + path;
    const Entry* e = (s == '+' || s == '*') ? &after.at(path) : nullptr;
    if (e != nullptr && !e->dir && IsZip(e->data)) {
      Members m;
      std::string error;
      if (!ReadZip(e->data, &m, &error)) ADD_FAILURE() << path << ": " << error;
      line += "  [zip:";
      for (const auto& [name, content] : m) line += " " + name;
      line += "]";
      o.archives[path] = std::move(m);
    } else if (e != nullptr && !e->dir) {
      o.files[path] = e->data;
    }
    o.manifest += line + "\n";
  }
  return o;
}

bool Updating() {
  const char* v = ::getenv("KV_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

std::string GoldenDir(const std::string& name) {
  return test::SourcePath("tests/e2e/golden/" + name);
}

// The golden outputs of a case, read back through its manifest.
Outputs ReadGolden(const std::string& name) {
  const std::string dir = GoldenDir(name);
  Outputs o;
  o.manifest = test::ReadFileOrEmpty(dir + "/MANIFEST");
  o.stdout_text = test::ReadFileOrEmpty(dir + "/STDOUT");
  size_t pos = 0;
  while (pos < o.manifest.size()) {
    size_t end = o.manifest.find('\n', pos);
    if (end == std::string::npos) end = o.manifest.size();
    std::string line = o.manifest.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 3 || (line[0] != '+' && line[0] != '*') || line.back() == '/') continue;
    std::string path = line.substr(2);
    const size_t zip = path.find("  [zip:");
    if (zip == std::string::npos) {
      o.files[path] = test::ReadFileOrEmpty(dir + "/tree/" + path);
      continue;
    }
    std::string names = path.substr(zip + 7, path.size() - zip - 8);
    path.resize(zip);
    Members& m = o.archives[path];
    size_t i = 0;
    while (i < names.size()) {
      size_t j = names.find(' ', i + 1);
      if (j == std::string::npos) j = names.size();
      std::string member = names.substr(i + 1, j - i - 1);
      m.emplace_back(member, test::ReadFileOrEmpty(dir + "/tree/" + path + "/" + member));
      i = j;
    }
  }
  return o;
}

void WriteGolden(const std::string& name, const Outputs& o) {
  const std::string dir = GoldenDir(name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  ASSERT_TRUE(test::WriteFileAll(dir + "/MANIFEST", o.manifest));
  ASSERT_TRUE(test::WriteFileAll(dir + "/STDOUT", o.stdout_text));
  for (const auto& [path, data] : o.files) {
    ASSERT_TRUE(test::WriteFileAll(dir + "/tree/" + path, data));
  }
  for (const auto& [path, members] : o.archives) {
    for (const auto& [member, content] : members) {
      ASSERT_TRUE(test::WriteFileAll(dir + "/tree/" + path + "/" + member, content));
    }
  }
  std::printf("golden files of %s written to %s\n", name.c_str(), dir.c_str());
}

void ExpectSame(const std::string& name, const Outputs& want, const Outputs& got) {
  EXPECT_EQ(want.manifest, got.manifest)
      << "the files after the run differ from golden/" << name << "/MANIFEST";
  EXPECT_EQ(want.stdout_text, got.stdout_text) << "standard output";
  for (const auto& [path, data] : got.files) {
    auto it = want.files.find(path);
    if (it == want.files.end()) continue;  // the manifest said so
    if (it->second != data) {
      ADD_FAILURE() << path << " differs from golden/" << name << "/tree/" << path << ": "
                    << FirstDifference(it->second, data);
    }
  }
  for (const auto& [path, members] : got.archives) {
    auto it = want.archives.find(path);
    if (it == want.archives.end()) continue;
    for (size_t i = 0; i < members.size() && i < it->second.size(); ++i) {
      if (members[i] != it->second[i]) {
        ADD_FAILURE() << path << " member " << members[i].first << " differs from golden/"
                      << name << "/tree/" << path << "/" << it->second[i].first << ": "
                      << FirstDifference(it->second[i].second, members[i].second);
      }
    }
  }
}

// ---------------------------------------------------------------- inbound

std::string TicText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// A text file of exactly `size` bytes, CR LF lines.
std::string TextOfSize(std::string_view line, size_t size) {
  std::string out;
  while (out.size() < size) out += std::string(line) + "\r\n";
  out.resize(size);
  return out;
}

const std::string kPassNote =
    "Transit note: this file passes through Kestova on its way downstream.\r\n";
const std::string kTools =
    TextOfSize("Kestova tools: small helpers for the sysop who runs the file echo.", 2600);
const std::string kSecret = "Not from the hub, whatever the TIC says.\r\n";
const std::string kBadPwTic =
    TicText({"Area KV-UTIL", "Origin 2:5020/100", "From 2:5020/100", "To 2:5020/1042",
             "File SECRET.TXT", "Desc Something the hub never sent",
             "Crc " + Hex8(Crc32Of(kSecret)), "Seenby 2:5020/100", "Pw GUESSED"});

class GoldenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The golden texts are local times of this zone.
    ::setenv("TZ", "EST5EDT", 1);
    ::tzset();
    ASSERT_TRUE(fs::exists(test::BinaryPath("bin/PKZIP")))
        << "the packed node's archive needs the archiver front-ends: build all targets";
    ASSERT_EQ(Bso() ? sys_.SetupSampleBso() : sys_.SetupSample(), "");
  }
  // The sample as it is, with its BinkleyTerm-style outbound; else for a
  // DOS mailer (stored messages).
  virtual bool Bso() const { return false; }

  std::string Host(const std::string& dos) { return *sys_.Host(dos); }

  // A file in the inbound directory, dated.
  void Drop(const std::string& name, std::string_view data, int64_t date) {
    sys_.WriteDos(kInbound + name, data);
    SetDate(Host(kInbound + name), date);
  }

  // The demonstration's TIC and file, as scripts/demo.sh drops them.
  void DropDemo() {
    for (const char* name : {"HUB00001.TIC", "KVNEWS.TXT"}) {
      std::string data = test::ReadFileOrEmpty(test::SourcePath("examples/demo-inbound/") + name);
      ASSERT_FALSE(data.empty()) << name;
      Drop(name, data, std::string_view(name).ends_with(".TIC") ? kT1 - 3000 : kFileDate1);
    }
  }

  RunResult RunAt(int64_t micros) {
    FaultEnv env;
    env.SetNowMicros(micros);
    RunResult r = sys_.RunInProcess({"QUI", "ECH", "ANN"}, &env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r;
  }

  // Every file of the system dated, as a later run finds what an earlier
  // one wrote.
  void DateAll(int64_t seconds) {
    for (auto& e : fs::recursive_directory_iterator(sys_.dir())) {
      if (e.is_regular_file() && !e.is_symlink()) SetDate(e.path().string(), seconds);
    }
  }

  void Check(const std::string& name, const Tree& before, const RunResult& r) {
    Outputs got = FromRun(before, Snapshot(sys_.dir()), r);
    // Flow files name host paths: the system's own directory differs from
    // run to run.
    for (auto& [path, data] : got.files) {
      for (size_t at = data.find(sys_.dir()); at != std::string::npos;
           at = data.find(sys_.dir(), at)) {
        data.replace(at, sys_.dir().size(), "<system>");
      }
    }
    if (Updating()) WriteGolden(name, got);
    ExpectSame(name, ReadGolden(name), got);
  }

  // The next day's TICs and files: FIDO-PASS and a KV-UTIL replacement.
  void DropSecondDay();

  TestSystem sys_;
};

// The demonstration: a TIC from the hub into KV-UTIL, imported into UTIL,
// sent to the point (FILESONLY, an attach) and to 1:234/100 (PACKBOTH, one
// ZIP of file and TIC, attached), announced in a new packet.
TEST_F(GoldenRun, Demo) {
  DropDemo();
  Tree before = Snapshot(sys_.dir());
  Check("demo", before, RunAt(kT1Micros));
}

// The next day, after the demonstration: a pass-through TIC (FIDO-PASS,
// whose received file stays in the inbound) and a KV-UTIL TIC with Ldesc
// lines that replaces the demonstration's file. The packed node's waiting
// archive is updated, the announcement appended to the waiting packet.
TEST_F(GoldenRun, SecondRun) {
  DropDemo();
  RunAt(kT1Micros);
  DateAll(kT1 + 60);
  DropSecondDay();
  Tree before = Snapshot(sys_.dir());
  Check("second_run", before, RunAt(kT2Micros));
}

// The demonstration and the next day as scripts/demo.sh runs them: with the
// sample's BinkleyTerm-style outbound, the attaches are lines of the nodes'
// flow files (the point's direct, 1:234/100's crash), nothing goes into the
// netmail directory; the next day's files join the waiting archive, which
// its flow line names already.
class GoldenBsoRun : public GoldenRun {
 protected:
  bool Bso() const override { return true; }
};

TEST_F(GoldenBsoRun, Demo) {
  DropDemo();
  Tree before = Snapshot(sys_.dir());
  Check("bso_demo", before, RunAt(kT1Micros));
}

TEST_F(GoldenBsoRun, SecondRun) {
  DropDemo();
  RunAt(kT1Micros);
  DateAll(kT1 + 60);
  DropSecondDay();
  Tree before = Snapshot(sys_.dir());
  Check("bso_second_run", before, RunAt(kT2Micros));
}

void GoldenRun::DropSecondDay() {
  Drop("HUB00002.TIC",
       TicText({"Area FIDO-PASS", "Origin 2:5020/7", "From 2:5020/100", "To 2:5020/1042",
                "File PASSNOTE.TXT", "Desc Transit note for the downlinks",
                "Crc " + Hex8(Crc32Of(kPassNote)),
                "Path 2:5020/7 1729080000 Wed Oct 16 12:00:00 2024 UTC",
                "Path 2:5020/100 1729083600 Wed Oct 16 13:00:00 2024 UTC", "Seenby 2:5020/7",
                "Seenby 2:5020/100", "Pw HUBPASS"}),
       kT2 - 1800);
  Drop("PASSNOTE.TXT", kPassNote, kFileDate2);
  // The password in lower case: passwords match without regard to case.
  Drop("HUB00003.TIC",
       TicText({"Area KV-UTIL", "Origin 2:5020/100", "From 2:5020/100", "To 2:5020/1042",
                "File KVTOOLS.TXT", "Replaces KVNEWS.TXT", "Desc Kestova tools",
                "Ldesc Kestova tools, second edition:", "Ldesc small helpers for the sysop",
                "Ldesc who runs the file echo every hour.", "Crc " + Hex8(Crc32Of(kTools)),
                "Path 2:5020/100 1729083700 Wed Oct 16 13:01:40 2024 UTC", "Seenby 2:5020/100",
                "Seenby 2:5020/1042", "Pw hubpass"}),
       kT2 - 1700);
  Drop("KVTOOLS.TXT", kTools, kFileDate2);
}

// Refused and waiting: a TIC with a wrong password (file and TIC go to the
// bad-files area, catalogued there) and a TIC whose file has not arrived
// yet (it waits in the inbound).
TEST_F(GoldenRun, Refused) {
  Drop("BADPW001.TIC", kBadPwTic, kT1 - 2000);
  Drop("SECRET.TXT", kSecret, kFileDate1);
  Drop("EARLY001.TIC",
       TicText({"Area KV-UTIL", "Origin 2:5020/100", "From 2:5020/100", "To 2:5020/1042",
                "File LATER.TXT", "Desc Its file is still on the wire", "Crc 12345678",
                "Seenby 2:5020/100", "Pw HUBPASS"}),
       kT1 - 1000);

  Tree before = Snapshot(sys_.dir());
  Check("refused", before, RunAt(kT1Micros));
}

// ---------------------------------------------------------------- fields

// The binary golden files field by field, with the values the record
// formats give for these runs, so that a regenerated golden file is held to
// them too. Texts are NUL-padded to their width.
uint32_t KeyOf(std::string_view text) { return ~Crc32Of(text); }

// Day numbers of Oct 15 and Oct 16, 2024.
constexpr int64_t kDay1 = 2460612;
constexpr int64_t kDay2 = 2460613;
// Dates as a DOS directory entry holds them: even seconds.
constexpr int64_t kDosDate1 = kFileDate1 - 1;
constexpr int64_t kDosDate2 = kFileDate2 - 1;
constexpr uint32_t kNewsCrc = 0x6E684F4A;  // examples/demo-inbound/KVNEWS.TXT

struct Field {
  const char* case_name;
  const char* path;
  size_t offset;
  size_t width;     // numbers: 1, 2 or 4 bytes, little-endian
  int64_t number;   // when text is null
  const char* text = nullptr;
};

std::vector<Field> Fields() {
  // Node record r, echo record e.
  auto n = [](size_t r, size_t off) { return 902 * r + off; };
  auto e = [](size_t r, size_t off) { return 3042 * r + off; };
  const int64_t kv_util = KeyOf("KV-UTIL");
  const int64_t util = KeyOf("UTIL");
  const int64_t tools_crc = Crc32Of(kTools);
  std::vector<Field> f = {
      // Demo: the file base entry (header, index), duplicate and history
      // records, counters, attach messages, the announcement packet.
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 0, 31, 0, "UTIL"},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 31, 13, 0, "KVNEWS.TXT"},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 44, 32, 0, ""},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 76, 4, kv_util},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 80, 4, 236},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 84, 4, kT1},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 88, 4, 0},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 92, 2, 2},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 94, 4, kNewsCrc},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 98, 6, 0},
      {"demo", "d/FILEBASE/HDR/UTIL.HDR", 104, 24, 0, ""},
      {"demo", "d/FILEBASE/IDX/UTIL.IDX", 0, 13, 0, "KVNEWS.TXT"},
      {"demo", "d/FILEBASE/IDX/UTIL.IDX", 13, 4, kT1},
      {"demo", "d/FILEBASE/IDX/UTIL.IDX", 17, 2, 0x2000},
      {"demo", "d/FILEBASE/IDX/UTIL.IDX", 19, 4, 0},
      {"demo", "KVDUPE.DAT", 0, 4, kNewsCrc},
      {"demo", "KVDUPE.DAT", 4, 4, util},
      {"demo", "KESTOVA.HIS", 0, 13, 0, "KVNEWS.TXT"},
      {"demo", "KESTOVA.HIS", 13, 31, 0, "KV-UTIL"},
      {"demo", "KESTOVA.HIS", 44, 21, 0, "2:5020/100"},
      {"demo", "KESTOVA.HIS", 65, 4, kT1},
      {"demo", "KESTOVA.HIS", 69, 4, kDosDate1},
      {"demo", "KESTOVA.HIS", 73, 4, 1},       // 236 bytes count 1 KB
      {"demo", "KESTOVA.HIS", 77, 2, 0x0005},  // announced, in the file base
      {"demo", "KESTOVA.HIS", 79, 2, 0},
      {"demo", "KESTOVA.HIS", 81, 2, 2},
      {"demo", "KESTOVA.HIS", 83, 2, 1},
      {"demo", "KESTOVA.HIS", 85, 44, 0, ""},
      {"demo", "FECHO.DAT", e(0, 2767), 4, 1},
      {"demo", "FECHO.DAT", e(0, 2771), 4, 0},
      {"demo", "FECHO.DAT", e(0, 2775), 4, 2},
      {"demo", "FECHO.DAT", e(0, 2779), 4, 2},
      {"demo", "NODES.DAT", n(0, 813), 4, 1},
      {"demo", "NODES.DAT", n(0, 817), 4, 1},
      {"demo", "NODES.DAT", n(1, 797), 2, 0},
      {"demo", "NODES.DAT", n(1, 799), 2, 1},
      {"demo", "NODES.DAT", n(1, 805), 4, 0},
      {"demo", "NODES.DAT", n(1, 809), 4, 1},
      {"demo", "NODES.DAT", n(1, 821), 4, 0},
      {"demo", "NODES.DAT", n(1, 825), 4, 1},
      {"demo", "NODES.DAT", n(2, 809), 4, 1},
      {"demo", "NODES.DAT", n(2, 825), 4, 1},
      {"demo", "NODES.DAT", n(0, 843), 4, kDay1},
      {"demo", "NODES.DAT", n(1, 843), 4, kDay1},
      {"demo", "NODES.DAT", n(2, 843), 4, kDay1},
      {"demo", "NODES.DAT", n(3, 843), 4, kDay1},
      {"demo", "c/KV/NETMAIL/1.MSG", 0, 36, 0, "Kestova v1.0"},
      {"demo", "c/KV/NETMAIL/1.MSG", 36, 36, 0, "Pat Point"},
      {"demo", "c/KV/NETMAIL/1.MSG", 72, 72, 0, "C:\\KV\\PASSTHRU\\KVNEWS.TXT"},
      {"demo", "c/KV/NETMAIL/1.MSG", 144, 20, 0, "15 Oct 24  13:45:31"},
      {"demo", "c/KV/NETMAIL/1.MSG", 164, 2, 0},
      {"demo", "c/KV/NETMAIL/1.MSG", 166, 2, 1042},
      {"demo", "c/KV/NETMAIL/1.MSG", 168, 2, 1042},
      {"demo", "c/KV/NETMAIL/1.MSG", 170, 2, 0},
      {"demo", "c/KV/NETMAIL/1.MSG", 172, 2, 5020},
      {"demo", "c/KV/NETMAIL/1.MSG", 174, 2, 5020},
      {"demo", "c/KV/NETMAIL/1.MSG", 176, 2, 2},
      {"demo", "c/KV/NETMAIL/1.MSG", 178, 2, 2},
      {"demo", "c/KV/NETMAIL/1.MSG", 180, 2, 1},       // real points
      {"demo", "c/KV/NETMAIL/1.MSG", 182, 2, 0},
      {"demo", "c/KV/NETMAIL/1.MSG", 184, 2, 0},
      {"demo", "c/KV/NETMAIL/1.MSG", 186, 2, 0x0191},  // direct: no bits
      {"demo", "c/KV/NETMAIL/1.MSG", 188, 2, 0},
      {"demo", "c/KV/NETMAIL/2.MSG", 36, 36, 0, "Lee Downlink"},
      {"demo", "c/KV/NETMAIL/2.MSG", 72, 72, 0, "C:\\KV\\PASSTHRU\\012B23AE.ZAC"},
      {"demo", "c/KV/NETMAIL/2.MSG", 166, 2, 100},
      {"demo", "c/KV/NETMAIL/2.MSG", 174, 2, 234},
      {"demo", "c/KV/NETMAIL/2.MSG", 176, 2, 1},
      {"demo", "c/KV/NETMAIL/2.MSG", 180, 2, 0},
      {"demo", "c/KV/NETMAIL/2.MSG", 186, 2, 0x0193},  // crash
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 0, 2, 100},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 2, 2, 1042},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 4, 2, 2024},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 6, 2, 9},  // October, from 0
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 8, 2, 15},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 10, 2, 13},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 12, 2, 45},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 14, 2, 31},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 16, 2, 0},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 18, 2, 2},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 20, 2, 5020},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 22, 2, 5020},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 24, 10, 0, ""},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 34, 2, 2},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 36, 2, 2},
      {"demo", "c/KV/ANNOUNCE/0D2D1F3A.PKT", 38, 20, 0, ""},
      // Second run: the next entry of UTIL replaces the first in the index
      // (the header keeps both), the pass-through file counts, the daily
      // counters start again on the new day.
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 0, 31, 0, "UTIL"},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 31, 13, 0, "KVTOOLS.TXT"},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 76, 4, kv_util},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 80, 4, 2600},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 84, 4, kT2},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 88, 4, 61},  // after 2 lines
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 92, 2, 3},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 94, 4, tools_crc},
      {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 128 + 98, 6, 0},
      {"second_run", "d/FILEBASE/IDX/UTIL.IDX", 0, 13, 0, "KVTOOLS.TXT"},
      {"second_run", "d/FILEBASE/IDX/UTIL.IDX", 13, 4, kT2},
      {"second_run", "d/FILEBASE/IDX/UTIL.IDX", 17, 2, 0x2000},
      {"second_run", "d/FILEBASE/IDX/UTIL.IDX", 19, 4, 1},
      {"second_run", "KVDUPE.DAT", 8, 4, tools_crc},
      {"second_run", "KVDUPE.DAT", 12, 4, util},
      {"second_run", "KESTOVA.HIS", 129 + 0, 13, 0, "PASSNOTE.TXT"},
      {"second_run", "KESTOVA.HIS", 129 + 13, 31, 0, "FIDO-PASS"},
      {"second_run", "KESTOVA.HIS", 129 + 44, 21, 0, "2:5020/100"},
      {"second_run", "KESTOVA.HIS", 129 + 65, 4, kT2},
      {"second_run", "KESTOVA.HIS", 129 + 69, 4, kDosDate2},
      {"second_run", "KESTOVA.HIS", 129 + 73, 4, 1},
      {"second_run", "KESTOVA.HIS", 129 + 77, 2, 0},  // not imported, not announced
      {"second_run", "KESTOVA.HIS", 129 + 81, 2, 1},
      {"second_run", "KESTOVA.HIS", 129 + 83, 2, 1},
      {"second_run", "KESTOVA.HIS", 258 + 0, 13, 0, "KVTOOLS.TXT"},
      {"second_run", "KESTOVA.HIS", 258 + 13, 31, 0, "KV-UTIL"},
      {"second_run", "KESTOVA.HIS", 258 + 65, 4, kT2},
      {"second_run", "KESTOVA.HIS", 258 + 69, 4, kDosDate2},
      {"second_run", "KESTOVA.HIS", 258 + 73, 4, 2},  // 2600 bytes
      {"second_run", "KESTOVA.HIS", 258 + 77, 2, 0x0005},
      {"second_run", "KESTOVA.HIS", 258 + 81, 2, 2},
      {"second_run", "FECHO.DAT", e(0, 2767), 4, 2},
      {"second_run", "FECHO.DAT", e(0, 2771), 4, 2},
      {"second_run", "FECHO.DAT", e(0, 2775), 4, 4},
      {"second_run", "FECHO.DAT", e(0, 2779), 4, 6},
      {"second_run", "FECHO.DAT", e(3, 128), 2, 0x0111},  // FIDO-PASS flags kept
      {"second_run", "FECHO.DAT", e(3, 2767), 4, 1},
      {"second_run", "FECHO.DAT", e(3, 2771), 4, 0},
      {"second_run", "FECHO.DAT", e(3, 2775), 4, 1},
      {"second_run", "FECHO.DAT", e(3, 2779), 4, 1},
      {"second_run", "NODES.DAT", n(0, 813), 4, 4},
      {"second_run", "NODES.DAT", n(0, 817), 4, 3},
      {"second_run", "NODES.DAT", n(1, 797), 2, 2},
      {"second_run", "NODES.DAT", n(1, 799), 2, 1},
      {"second_run", "NODES.DAT", n(1, 805), 4, 2},
      {"second_run", "NODES.DAT", n(1, 809), 4, 2},
      {"second_run", "NODES.DAT", n(2, 797), 2, 2},
      {"second_run", "NODES.DAT", n(2, 799), 2, 2},
      {"second_run", "NODES.DAT", n(2, 805), 4, 2},
      {"second_run", "NODES.DAT", n(2, 809), 4, 3},
      {"second_run", "NODES.DAT", n(2, 825), 4, 3},
      {"second_run", "NODES.DAT", n(0, 843), 4, kDay2},
      {"second_run", "NODES.DAT", n(3, 843), 4, kDay2},
      {"second_run", "c/KV/NETMAIL/3.MSG", 72, 72, 0, "C:\\KV\\PASSTHRU\\KVTOOLS.TXT"},
      {"second_run", "c/KV/NETMAIL/3.MSG", 144, 20, 0, "16 Oct 24  15:10:07"},
      {"second_run", "c/KV/NETMAIL/3.MSG", 186, 2, 0x0191},
      // Refused: file and TIC catalogued in BAD_FILES with their own dates,
      // appended unsorted; the sender's record counts the file.
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 0, 31, 0, "BAD_FILES"},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 31, 13, 0, "SECRET.TXT"},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 76, 4, 0},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 80, 4, static_cast<int64_t>(kSecret.size())},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 84, 4, kDosDate1},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 88, 4, 0},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 92, 2, 1},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 94, 4, Crc32Of(kSecret)},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 98, 2, 0},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 100, 2, 0x2000},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 102, 2, 0},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 128 + 31, 13, 0, "BADPW001.TIC"},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 128 + 80, 4, static_cast<int64_t>(kBadPwTic.size())},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 128 + 84, 4, kT1 - 2000 - 1},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 128 + 88, 4, 27},  // after one line
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 128 + 94, 4, Crc32Of(kBadPwTic)},
      {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 128 + 100, 2, 0x2000},
      {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 0, 13, 0, "SECRET.TXT"},
      {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 13, 4, kDosDate1},
      {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 17, 2, 0x2000},
      {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 19, 4, 0},
      {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 23 + 0, 13, 0, "BADPW001.TIC"},
      {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 23 + 19, 4, 1},
      // A TIC refused for its password does not count as received: left in
      // the inbound it would be counted again on every run.
      {"refused", "NODES.DAT", n(0, 813), 4, 0},
      {"refused", "NODES.DAT", n(0, 817), 4, 0},
      {"refused", "NODES.DAT", n(0, 843), 4, kDay1},
  };
  return f;
}

struct FileSize {
  const char* case_name;
  const char* path;
  size_t size;
};

const FileSize kSizes[] = {
    {"demo", "d/FILEBASE/HDR/UTIL.HDR", 128},
    {"demo", "d/FILEBASE/IDX/UTIL.IDX", 23},
    {"demo", "KVDUPE.DAT", 8},
    {"demo", "KESTOVA.HIS", 129},
    {"demo", "FECHO.DAT", 5 * 3042},
    {"demo", "NODES.DAT", 4 * 902},
    {"second_run", "d/FILEBASE/HDR/UTIL.HDR", 256},
    {"second_run", "d/FILEBASE/IDX/UTIL.IDX", 23},
    {"second_run", "KVDUPE.DAT", 16},
    {"second_run", "KESTOVA.HIS", 3 * 129},
    {"refused", "d/FILEBASE/HDR/BADFILES.HDR", 256},
    {"refused", "d/FILEBASE/IDX/BADFILES.IDX", 46},
};

std::string GoldenFile(const std::string& case_name, const std::string& path) {
  return test::ReadFileOrEmpty(GoldenDir(case_name) + "/tree/" + path);
}

TEST(GoldenFiles, BinaryFieldsHoldTheirFormatsValues) {
  for (const FileSize& s : kSizes) {
    EXPECT_EQ(GoldenFile(s.case_name, s.path).size(), s.size) << s.case_name << "/" << s.path;
  }
  for (const Field& f : Fields()) {
    const std::string data = GoldenFile(f.case_name, f.path);
    const std::string where = std::string(f.case_name) + "/" + f.path + " @" +
                              std::to_string(f.offset);
    ASSERT_LE(f.offset + f.width, data.size()) << where;
    std::string_view bytes = std::string_view(data).substr(f.offset, f.width);
    if (f.text != nullptr) {
      std::string want(f.text);
      want.resize(f.width, '\0');
      EXPECT_EQ(Escaped(bytes), Escaped(want)) << where;
      continue;
    }
    int64_t got = 0;
    for (size_t i = f.width; i-- > 0;) got = got << 8 | static_cast<uint8_t>(bytes[i]);
    if (f.width == 4) got = static_cast<uint32_t>(got);
    int64_t want = f.width == 4 ? static_cast<uint32_t>(f.number) : f.number;
    EXPECT_EQ(got, want) << where;
  }
}

// Announcement packets: every message's MSGID serial is the CRC register
// (no final inversion) over its 14 header bytes and on over the message up
// to the end of its text, the MSGID line left out; the first message of a
// packet has attribute 0x0083, an appended one 0x0102; the packet ends with
// the message's zero byte and the two zero bytes of the packet's end.
TEST(GoldenFiles, AnnouncementPacketsHoldTheirMessages) {
  struct Case {
    const char* case_name;
    std::vector<uint32_t> attributes;
  };
  for (const Case& c : {Case{"demo", {0x0083}}, Case{"second_run", {0x0083, 0x0102}}}) {
    const std::string d = GoldenFile(c.case_name, "c/KV/ANNOUNCE/0D2D1F3A.PKT");
    ASSERT_GT(d.size(), 60u) << c.case_name;
    size_t p = 58;
    for (uint32_t attribute : c.attributes) {
      ASSERT_EQ(U16(d, p), 2u) << c.case_name << " @" << p;
      EXPECT_EQ(U16(d, p + 10), attribute) << c.case_name << " @" << p;
      std::string covered = d.substr(p, 14);
      size_t q = p + 14;
      for (int i = 0; i < 4; ++i) {  // date, to, from, subject
        size_t z = d.find('\0', q);
        ASSERT_NE(z, std::string::npos);
        covered += d.substr(q, z + 1 - q);
        q = z + 1;
      }
      const size_t end = d.find('\0', q);
      ASSERT_NE(end, std::string::npos);
      const std::string text = d.substr(q, end - q);
      ASSERT_EQ(text.rfind("AREA: FILES.ANNOUNCE\r\x01MSGID: 2:5020/1042 ", 0), 0u) << c.case_name;
      const size_t id_end = text.find('\r', 21);
      const std::string serial = text.substr(21 + 20, id_end - 21 - 20);
      covered += "FILES.ANNOUNCE\r" + text.substr(id_end + 1);
      char want[16];
      std::snprintf(want, sizeof want, "%x", ~Crc32Of(covered));
      EXPECT_EQ(serial, want) << c.case_name << " @" << p;
      EXPECT_TRUE(text.ends_with("\r\x01PATH: 2:5020/100\r\x01SEENBY: 5020/100 1042\r"))
          << Escaped(text);
      p = end + 1;
    }
    EXPECT_EQ(d.size(), p + 2) << c.case_name;
    EXPECT_EQ(d.substr(p), std::string(2, '\0')) << c.case_name;
  }
}

}  // namespace
}  // namespace kv
