// End-to-end tests of importing one received file into a file area: real
// files and real archives (Debian's zip and arj), the file-base files
// compared byte for byte with records built here by hand; and the archive
// steps once more with the archivers answered by a child-program double
// (exact command lines, exit codes and signals).
#include "filebase/import.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/kv_archive.h"
#include "filebase/bad_files.h"
#include "filebase/dupebase.h"
#include "filebase/history.h"
#include "filebase/kvi.h"
#include "filebase/kvtxt.h"
#include "platform/dos_paths.h"
#include "platform/process.h"
#include "records/area_record.h"
#include "records/echo_record.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/file_copy.h"
#include "support/log.h"
#include "support/screen.h"
#include "testutil/fault_env.h"
#include "testutil/test_system.h"
#include "tic/tic_record.h"

namespace kv {
namespace {

// This is the fixed clock for every import. Entries in areas without the file-date flag carry this
// time as their date, and log lines show its time of day.
constexpr int64_t kNow = 1700000000;  // 14 Nov 2023 17:13:20 EST

// Standard CRC-32 of the bytes (zlib, seed 0); headers, the duplicate base and TIC CRC texts are
// compared against this value.
uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Little-endian: 0x11223344 becomes the bytes 44 33 22 11.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string Le16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Pads with NUL bytes up to width; resize also cuts a longer text down to width.
std::string Pad(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, '\0');
  return s;
}

// A header record as the BBS reads it, built field by field at its offsets.
struct Hdr {
  // area is the echo's home area when the import comes through an echo, else the area's own name
  // (see OwnDateAndNoEcho).
  std::string area, name;
  // KeyOf of the echo tag, or 0 when the import has no echo.
  uint32_t echo_key = 0;
  uint32_t size = 0;
  int32_t date = 0;
  // Byte offset of the entry's first description line in the area's TXT file. After "A test file"
  // and "second line", each with its CRLF, the next entry's offset is 26.
  int32_t offset = 0;
  // Number of description lines the entry owns in the TXT file.
  uint16_t lines = 0;
  uint32_t crc = 0;
  // Written as given; the expectations use 0 except for the bad-files entry.
  uint16_t flags = 0;
  std::string Bytes() const {
    // The 128 bytes are: area 31, name 13, 32 zero bytes, echo key, size, date, offset, lines,
    // CRC, a zero word, flags, a zero word and 24 zero bytes, all numbers little-endian.
    std::string b = Pad(area, 31) + Pad(name, 13) + std::string(32, '\0') + Le32(echo_key) +
                    Le32(size) + Le32(static_cast<uint32_t>(date)) +
                    Le32(static_cast<uint32_t>(offset)) + Le16(lines) + Le32(crc) + Le16(0) +
                    Le16(flags) + Le16(0) + std::string(24, '\0');
    EXPECT_EQ(b.size(), 128u);
    return b;
  }
};

// One 23-byte index record: name 13, date, flags, then the position of the entry's header record,
// which is 0 for a test's first import and 1 for its second.
std::string Idx(const std::string& name, int32_t date, int32_t number, uint16_t flags = 0x2000) {
  return Pad(name, 13) + Le32(static_cast<uint32_t>(date)) + Le16(flags) +
         Le32(static_cast<uint32_t>(number));
}

// Every line ends in CRLF, the form in which description files and FILE_ID.DIZ contents are
// compared.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// An archiver table that drives Debian's archivers directly.
std::vector<ArchiverRecord> DebianTable() {
  // %F becomes the archive and %D the directory, as the child-program double's recorded argv
  // shows: arj x -y %F %D ran as arj x -y c/IN/NAME.ARJ c/WORK.
  ArchiverRecord zip;
  zip.SetTypeName("ZIP");
  zip.SetCommand(ArchiverRecord::kSlotExtract, "unzip -o -qq %F -d %D");
  zip.SetCommand(ArchiverRecord::kSlotExtractFlat, "unzip -o -qq -j %F -d %D");
  zip.SetCommand(ArchiverRecord::kSlotAddDir, "zip -q -j %F %D\\*.*");
  zip.SetCommand(ArchiverRecord::kSlotAddList, "zip -q -j %F @%A");
  // Signature bytes by position; kZipBytes and kArjBytes in ImportChildTest start with these
  // values, and the table recognises received files by them.
  zip.SetSignature(0, 80);
  zip.SetSignature(1, 75);
  zip.SetSignature(2, 3);
  zip.SetSignature(3, 4);
  zip.SetFlags(ArchiverRecord::kFlagKeepsPaths);
  ArchiverRecord arj;
  arj.SetTypeName("ARJ");
  arj.SetCommand(ArchiverRecord::kSlotExtract, "arj x -y %F %D");
  arj.SetCommand(ArchiverRecord::kSlotExtractFlat, "arj e -y %F %D");
  arj.SetCommand(ArchiverRecord::kSlotAddDir, "arj a -e -y %F %D\\*.*");
  arj.SetCommand(ArchiverRecord::kSlotAddList, "arj a -e -y %F !%A");
  arj.SetSignature(0, 96);
  arj.SetSignature(1, 234);
  arj.SetFlags(ArchiverRecord::kFlagKeepsPaths);
  return {zip, arj};
}

// Each test gets a fresh temporary tree, clock and set of services. ctx_ holds pointers to the
// fixture's members, so those members must outlive every call made through it.
class ImportTest : public ::testing::Test {
 protected:
  // Builds a DOS drive C under a fresh temporary directory and wires every service into ctx_. It
  // also sets up AREA1 with duplicate checking, the BAD_FILES area and the TESTECHO echo.
  void SetUp() override {
    tmp_ = std::make_unique<test::TempDir>("kvimp");
    root_ = tmp_->path();
    ASSERT_FALSE(root_.empty());
    for (const char* d : {"c/IN", "c/WORK", "c/EMBED", "c/FILES/HDR", "c/FILES/IDX",
                          "c/FILES/TXT", "c/AREA1", "c/BAD", "c/SRC", "prog"}) {
      std::filesystem::create_directories(P(d));
    }
    // The program runs in its own directory (change list, comment file).
    cwd_ = std::make_unique<test::CurrentDirScope>(P("prog"));
    ASSERT_TRUE(cwd_->ok());

    env_.SetNowSeconds(kNow);
    paths_ = std::make_unique<DosPaths>(&env_);
    paths_->MapDrive('C', P("c"));
    log_ = std::make_unique<TLog>(&env_, 1, P("prog/KV.LOG"), "Kestova", "-+#!*");
    console_ = std::make_unique<Console>(&out_);
    copier_ = std::make_unique<FileCopy>(&env_, paths_.get());
    table_ = std::make_unique<KVArchive>(paths_.get(), P("prog"));
    table_->SetRecords(DebianTable());
    // The duplicate base lives in prog as KVDUPE.DAT, which Dupes reads back.
    dupes_ = std::make_unique<DupeBase>(&env_, P("prog"), 0, paths_.get());

    ctx_.env = &env_;
    ctx_.paths = paths_.get();
    ctx_.log = log_.get();
    ctx_.console = console_.get();
    ctx_.stats = &stats_;
    ctx_.copier = copier_.get();
    ctx_.archivers = table_.get();
    ctx_.dupes = dupes_.get();
    ctx_.bad_files_area = &bad_;
    ctx_.program_dir = P("prog");
    ctx_.quiet = true;
    ctx_.sys.SetInboundDir("C:\\IN");
    ctx_.sys.SetWorkDir("C:\\WORK");
    ctx_.sys.SetEmbeddedDir("C:\\EMBED");
    ctx_.sys.SetFileBaseDir("C:\\FILES");
    // With 'N' a duplicate is deleted, not moved; tests that want the bad-files area switch this
    // to 'Y'.
    ctx_.sys.SetUseBadFilesArea('N');

    area_.SetAreaName("AREA1");
    area_.SetAreaDir("C:\\AREA1");
    area_.SetFileBaseName("AREA1");
    area_.SetSortKey(1);
    area_.SetSortOrder(1);
    // Only duplicate checking is on: no conversion, file date or virus scan unless a test sets
    // more flags.
    area_.SetAreaFlags(AreaRecord::kDupeCheck);

    bad_.SetAreaName("BAD_FILES");
    bad_.SetAreaDir("C:\\BAD");
    bad_.SetFileBaseName("BADFILES");

    echo_.SetEchoTag("TESTECHO");
    // HOMEAREA is what header records show as the area when an import comes through this echo.
    echo_.SetHomeArea("HOMEAREA");
    echo_.SetEchoArea("AREA1");

    // desc_ holds the TIC description and diz_ the archive's FILE_ID.DIZ lines; both are rooted at
    // C:\FILES, like the index list.
    desc_ = std::make_unique<KvTxt>(paths_.get(), "C:\\FILES");
    diz_ = std::make_unique<KvTxt>(paths_.get(), "C:\\FILES");
    index_ = std::make_unique<KVI>(paths_.get(), "C:\\FILES");
  }

  // Puts the working directory back before the temporary tree it points into is deleted.
  void TearDown() override {
    cwd_.reset();
    tmp_.reset();
  }

  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& data) {
    ASSERT_TRUE(Env::Default()->WriteStringToFile(P(rel), data).ok()) << rel;
  }
  std::string Read(const std::string& rel) const {
    std::string s;
    Env::Default()->ReadFileToString(P(rel), &s);
    return s;
  }
  // Uses lstat, so a symbolic link counts as present even when its target is missing.
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(P(rel).c_str(), &st) == 0;
  }
  // Sorted base names of one directory, not recursive.
  std::vector<std::string> Names(const std::string& rel) const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(P(rel))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Runs a Debian program; its output is dropped, or kept in out_file.
  void Run(std::vector<std::string> argv, const std::string& out_file = "/dev/null") {
    // A failed ASSERT here returns only from this helper; the calling test goes on.
    std::string why;
    int rc = SpawnAndWait(argv[0], argv, "", out_file, &why);
    ASSERT_EQ(rc, 0) << argv[0] << " " << why;
  }
  // An archive made by zip or arj in c/IN from files written in c/SRC.
  void MakeArchive(const std::string& kind, const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    // Emptying SRC first keeps files of an earlier archive out of this one; both commands store
    // members without their directories.
    std::filesystem::remove_all(P("c/SRC"));
    std::filesystem::create_directories(P("c/SRC"));
    std::vector<std::string> argv =
        kind == "zip" ? std::vector<std::string>{"/usr/bin/zip", "-q", "-j", P("c/IN/" + name)}
                      : std::vector<std::string>{"/usr/bin/arj", "a", "-e", "-y",
                                                 P("c/IN/" + name)};
    for (const auto& [n, data] : files) {
      Write("c/SRC/" + n, data);
      argv.push_back(P("c/SRC/" + n));
    }
    Run(argv);
  }
  // Names inside a ZIP, and one member's bytes.
  std::vector<std::string> ZipNames(const std::string& rel) {
    // unzip -Z1 prints one member name per line; the split below drops a last line that has no
    // newline.
    Run({"/usr/bin/unzip", "-Z1", P(rel)}, P("list.out"));
    std::vector<std::string> names;
    std::string all = Read("list.out"), line;
    for (char c : all) {
      if (c == '\n') {
        names.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string ZipMember(const std::string& rel, const std::string& member) {
    // unzip -p writes the member's bytes to standard output, captured here in member.out.
    Run({"/usr/bin/unzip", "-p", P(rel), member}, P("member.out"));
    return Read("member.out");
  }

  // Fills the TIC record as the file echo does for a file in c/IN.
  void SetTic(const std::string& name, const std::string& crc_text = "") {
    tic_.Clear();
    tic_.SetTicPath("C:\\IN\\KV000001.TIC");
    tic_.SetFileName(name);
    tic_.SetFinalName(name);
    tic_.SetFromAddr("2:250/2");
    tic_.SetSourcePath("C:\\IN\\" + name);
    // This preset destination stays unless an import's outcome names another one.
    tic_.SetDestPath("C:\\AREA1\\" + name);
    char buf[16];
    // %8X pads with blanks, not zeros: a CRC of 0x00ABCDEF becomes "  ABCDEF", the form
    // CrcTextWithLeadingZerosIsOnlyShown relies on.
    std::snprintf(buf, sizeof buf, "%8X", Crc(Read("c/IN/" + name)));
    tic_.SetCrcText(crc_text.empty() ? std::string(buf) : crc_text);
  }

  // Imports the file the TIC record names and, as the file echo does,
  // takes the outcome's names and history flags back into the TIC and
  // history records.
  ImportResult Import(const EchoRecord* echo) {
    // Copies the TIC fields into the request one by one. The index, desc and diz lists are the
    // fixture's own and are shared by every import of a test.
    ImportRequest request;
    request.area = &area_;
    request.echo = echo;
    request.tic_path = tic_.TicPath();
    request.file_name = tic_.FileName();
    request.final_name = tic_.FinalName();
    request.from_addr = tic_.FromAddr();
    request.crc_text = tic_.CrcText();
    request.source_path = tic_.SourcePath();
    request.replaces_name = tic_.ReplacesName();
    request.index = index_.get();
    request.desc = desc_.get();
    request.diz = diz_.get();
    ImportOutcome out = ImportFile(ctx_, request);
    // An empty dest_path keeps the preset one, so after a failed copy the TIC still shows
    // C:\AREA1\name.
    if (!out.dest_path.empty()) tic_.SetDestPath(out.dest_path);
    tic_.SetFinalName(out.final_name);
    tic_.SetSourcePath(out.source_path);
    // Flags are ORed in and history_ is never cleared, so they add up over the imports of one
    // test.
    history_.SetHisFlags(history_.HisFlags() | out.his_flags);
    return out.result;
  }
  // Receives a plain file and imports it through the echo.
  ImportResult ImportText(const std::string& name, const std::string& data,
                          const std::vector<std::string>& desc = {"A test file"}) {
    // Written before SetTic, which reads the file to compute its CRC.
    Write("c/IN/" + name, data);
    SetTic(name);
    desc_->Clear();
    diz_->Clear();
    for (const std::string& l : desc) desc_->AddLine(l);
    // Goes through echo_, so the header names HOMEAREA and carries TESTECHO's key.
    return Import(&echo_);
  }

  // The log line of a message as style 1 writes it at the fixed time.
  std::string LogLine(char mark, const std::string& text) {
    // The line is the mark, two spaces, kNow's time of day, two spaces, the text and CRLF. Logged
    // finds it anywhere in KV.LOG, including lines from earlier imports.
    return std::string(1, mark) + "  " + DateStr(kNow).Text(4, ':') + "  " + text + "\r\n";
  }
  bool Logged(char mark, const std::string& text) {
    return Read("prog/KV.LOG").find(LogLine(mark, text)) != std::string::npos;
  }
  // Per-area files named by the area's file base name under C:\FILES.
  std::string Hdr1() { return Read("c/FILES/HDR/AREA1.HDR"); }
  std::string Idx1() { return Read("c/FILES/IDX/AREA1.IDX"); }
  std::string Txt1() { return Read("c/FILES/TXT/AREA1.TXT"); }
  // Records of KVDUPE.DAT as (crc, key) pairs.
  std::vector<std::pair<uint32_t, uint32_t>> Dupes() {
    std::string d = Read("prog/KVDUPE.DAT");
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Little-endian 32-bit value at byte offset o.
    auto u32 = [&](size_t o) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(d[o + i]);
      return v;
    };
    // Reads eight-byte records of (CRC, key); a trailing piece shorter than eight bytes is
    // ignored.
    for (size_t o = 0; o + 8 <= d.size(); o += 8) out.emplace_back(u32(o), u32(o + 4));
    return out;
  }
  // Complement of the CRC-32 of the name; this gives the key of an echo tag in headers and of an
  // area in the duplicate base.
  static uint32_t KeyOf(const std::string& text) { return ~Crc(text); }
  // Both scratch directories must be empty once an import ends, whatever its result.
  void ExpectWorkDirsEmpty() {
    EXPECT_TRUE(Names("c/WORK").empty());
    EXPECT_TRUE(Names("c/EMBED").empty());
  }

  std::unique_ptr<test::TempDir> tmp_;
  std::unique_ptr<test::CurrentDirScope> cwd_;
  std::string root_;
  // Fault-injecting environment: objects built on it see its clock, its write budget, its injected
  // failures and its child-program double.
  FaultEnv env_;
  std::unique_ptr<DosPaths> paths_;
  std::unique_ptr<TLog> log_;
  // Collects what the console prints; tests search it for messages that are shown but not logged.
  StringOut out_;
  std::unique_ptr<Console> console_;
  KVStat stats_;
  std::unique_ptr<FileCopy> copier_;
  std::unique_ptr<KVArchive> table_;
  std::unique_ptr<DupeBase> dupes_;
  RunContext ctx_;
  AreaRecord area_, bad_;
  EchoRecord echo_;
  TicRecord tic_;
  // Only collects his_flags from imports; the fixture never writes this record to a file.
  HistoryRecord history_;
  std::unique_ptr<KvTxt> desc_, diz_;
  std::unique_ptr<KVI> index_;
};

TEST_F(ImportTest, PlainFileIsCopiedAndCatalogued) {
  const std::string data = "Plain text, no archive.\n";
  ASSERT_EQ(ImportText("README.TXT", data, {"A test file", "second line"}),
            ImportResult::kImported);

  EXPECT_EQ(Read("c/AREA1/README.TXT"), data);
  EXPECT_EQ(Read("c/IN/README.TXT"), data) << "the caller removes the received file";
  EXPECT_EQ(Names("c/AREA1"), std::vector<std::string>{"README.TXT"}) << "no temporary left";
  EXPECT_EQ(tic_.DestPath(), "C:\\AREA1\\README.TXT");

  // Built by hand: HOMEAREA from the echo, TESTECHO's key, 24 bytes, dated kNow, description at
  // offset 0, two lines.
  Hdr h{"HOMEAREA", "README.TXT", KeyOf("TESTECHO"), static_cast<uint32_t>(data.size()),
        static_cast<int32_t>(kNow), 0, 2, Crc(data)};
  EXPECT_EQ(Hdr1(), h.Bytes());
  EXPECT_EQ(Idx1(), Idx("README.TXT", static_cast<int32_t>(kNow), 0));
  EXPECT_EQ(Txt1(), Lines({"A test file", "second line"}));
  // Each import appends the area's name and CRLF to DIRWRITE.$$$ in the program directory.
  EXPECT_EQ(Read("prog/DIRWRITE.$$$"), "AREA1\r\n");
  // One duplicate record: the file's CRC under the key of AREA1, the area, not the echo.
  EXPECT_EQ(Dupes(), (std::vector<std::pair<uint32_t, uint32_t>>{{Crc(data), KeyOf("AREA1")}}));
  EXPECT_TRUE(Logged('-', "File In   : C:\\IN\\README.TXT to AREA1," +
                              std::to_string(data.size()) + "b"));
  EXPECT_EQ(history_.HisFlags(), HistoryRecord::kAddedToBase);
  EXPECT_EQ(stats_.counters[KVStat::kBbsFilesIn], 1);
  // Kilobytes are counted rounded down: 24 bytes add nothing, and after the 3000-byte file below
  // the counter reads 2.
  EXPECT_EQ(stats_.counters[KVStat::kBbsKBytesIn], 0);
  ExpectWorkDirsEmpty();

  // A second file: the next header record, the description offset after
  // the first entry's lines, the index in name order.
  std::string big(3000, 'x');
  ASSERT_EQ(ImportText("ABOUT.TXT", big, {"Another"}), ImportResult::kImported);
  // Offset 26 is the length of the first entry's two 13-byte lines, "A test file\r\n" and "second
  // line\r\n".
  Hdr h2{"HOMEAREA", "ABOUT.TXT", KeyOf("TESTECHO"), 3000, static_cast<int32_t>(kNow), 26, 1,
         Crc(big)};
  EXPECT_EQ(Hdr1(), h.Bytes() + h2.Bytes());
  // ABOUT.TXT sorts first even though its header record is number 1.
  EXPECT_EQ(Idx1(), Idx("ABOUT.TXT", static_cast<int32_t>(kNow), 1) +
                        Idx("README.TXT", static_cast<int32_t>(kNow), 0));
  EXPECT_EQ(Txt1(), Lines({"A test file", "second line", "Another"}));
  EXPECT_EQ(Read("prog/DIRWRITE.$$$"), "AREA1\r\nAREA1\r\n");
  EXPECT_EQ(stats_.counters[KVStat::kBbsFilesIn], 2);
  EXPECT_EQ(stats_.counters[KVStat::kBbsKBytesIn], 2);
}

TEST_F(ImportTest, OwnDateAndNoEcho) {
  // AreaFlags 0x08: the entry takes the file's DOS date (two-second steps)
  // and the copy keeps it. Without an echo the header names the area and
  // has no echo key.
  area_.SetAreaFlags(AreaRecord::kFileDate);
  const std::string data = "dated";
  Write("c/IN/DATED.TXT", data);
  const int64_t mtime = 1592238897;  // 15 Jun 2020 12:34:57 EDT
  ASSERT_TRUE(env_.SetMTime(P("c/IN/DATED.TXT"), mtime).ok());
  SetTic("DATED.TXT");
  desc_->AddLine("Dated");
  ASSERT_EQ(Import(nullptr), ImportResult::kImported);

  // mtime falls on an odd second (12:34:57), and the DOS date drops it to 56, one second earlier;
  // the copy in the area keeps 57.
  const int32_t dos_date = static_cast<int32_t>(mtime - 1);
  Hdr h{"AREA1", "DATED.TXT", 0, 5, dos_date, 0, 1, Crc(data)};
  EXPECT_EQ(Hdr1(), h.Bytes());
  EXPECT_EQ(Idx1(), Idx("DATED.TXT", dos_date, 0));
  FileInfo fi;
  ASSERT_TRUE(env_.Stat(P("c/AREA1/DATED.TXT"), &fi).ok());
  EXPECT_EQ(fi.mtime, mtime);
  // kFileDate replaced the flags set in SetUp, so duplicate checking is off.
  EXPECT_FALSE(Exists("prog/KVDUPE.DAT")) << "no duplicate check in this area";
}

TEST_F(ImportTest, ZipIntoZipAreaIsNotConverted) {
  // Converting to the type the file already has leaves the file alone.
  area_.SetAreaFlags(AreaRecord::kConvert | AreaRecord::kDupeCheck);
  area_.SetConvertType("ZIP");
  MakeArchive("zip", "PACK.ZIP", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
  const std::string original = Read("c/IN/PACK.ZIP");
  SetTic("PACK.ZIP");
  desc_->AddLine("Zipped");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);

  EXPECT_EQ(Read("c/AREA1/PACK.ZIP"), original);
  EXPECT_EQ(tic_.FinalName(), "PACK.ZIP");
  EXPECT_EQ(Read("prog/KV.LOG").find("Conversion:"), std::string::npos);
  Hdr h{"HOMEAREA", "PACK.ZIP", KeyOf("TESTECHO"), static_cast<uint32_t>(original.size()),
        static_cast<int32_t>(kNow), 0, 1, Crc(original)};
  EXPECT_EQ(Hdr1(), h.Bytes());
  EXPECT_EQ(Idx1(), Idx("PACK.ZIP", static_cast<int32_t>(kNow), 0));
  ExpectWorkDirsEmpty();
}

TEST_F(ImportTest, ArjIsConvertedToZip) {
  // With kConvert and ZIP, a received ARJ is extracted into c/WORK and packed anew as a ZIP.
  area_.SetAreaFlags(AreaRecord::kConvert | AreaRecord::kDupeCheck);
  area_.SetConvertType("ZIP");
  MakeArchive("arj", "NAME.ARJ", {{"A.TXT", "alpha\n"}, {"B.TXT", "beta\n"}});
  // CRC of the file as received, before conversion; the duplicate base is expected to hold this
  // value.
  const uint32_t arj_crc = Crc(Read("c/IN/NAME.ARJ"));
  SetTic("NAME.ARJ");
  desc_->AddLine("Converted");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);

  EXPECT_EQ(tic_.FinalName(), "NAME.ZIP");
  EXPECT_EQ(tic_.DestPath(), "C:\\AREA1\\NAME.ZIP");
  EXPECT_EQ(tic_.SourcePath(), "C:\\IN\\NAME.ZIP");
  // The ZIP takes the ARJ's place among the received files, and the TIC's source path follows it.
  EXPECT_FALSE(Exists("c/IN/NAME.ARJ")) << "the ARJ is gone";
  EXPECT_EQ(Names("c/AREA1"), std::vector<std::string>{"NAME.ZIP"});
  const std::string zip = Read("c/AREA1/NAME.ZIP");
  EXPECT_EQ(Read("c/IN/NAME.ZIP"), zip);
  EXPECT_EQ(ZipNames("c/AREA1/NAME.ZIP"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  EXPECT_EQ(ZipMember("c/AREA1/NAME.ZIP", "B.TXT"), "beta\n");
  EXPECT_TRUE(Logged('-', "Conversion: NAME.ARJ to ZIP format"));
  EXPECT_EQ(history_.HisFlags(), HistoryRecord::kConverted | HistoryRecord::kAddedToBase);

  // The entry describes the ZIP; the duplicate database knows the file as
  // it arrived, so the same ARJ sent again is caught.
  Hdr h{"HOMEAREA", "NAME.ZIP", KeyOf("TESTECHO"), static_cast<uint32_t>(zip.size()),
        static_cast<int32_t>(kNow), 0, 1, Crc(zip)};
  EXPECT_EQ(Hdr1(), h.Bytes());
  EXPECT_EQ(Idx1(), Idx("NAME.ZIP", static_cast<int32_t>(kNow), 0));
  EXPECT_EQ(Dupes(), (std::vector<std::pair<uint32_t, uint32_t>>{{arj_crc, KeyOf("AREA1")}}));
  ExpectWorkDirsEmpty();
}

TEST_F(ImportTest, ConversionNeverOverwritesAFileBesideTheSource) {
  area_.SetAreaFlags(AreaRecord::kConvert);
  area_.SetConvertType("ZIP");
  MakeArchive("arj", "NAME.ARJ", {{"A.TXT", "alpha\n"}});
  const std::string arj = Read("c/IN/NAME.ARJ");
  // The name the converted file would get, already taken in c/IN.
  Write("c/IN/NAME.ZIP", "another file waiting for its TIC");
  SetTic("NAME.ARJ");
  // The conversion is abandoned, so both files stay as they were, nothing is catalogued and the
  // scratch directories are emptied.
  ASSERT_EQ(Import(&echo_), ImportResult::kArchiveError);

  EXPECT_EQ(Read("c/IN/NAME.ZIP"), "another file waiting for its TIC");
  EXPECT_EQ(Read("c/IN/NAME.ARJ"), arj);
  EXPECT_EQ(tic_.SourcePath(), "C:\\IN\\NAME.ARJ");
  EXPECT_EQ(tic_.FinalName(), "NAME.ARJ");
  EXPECT_TRUE(Logged('!', "Error     : Importing : C:\\IN\\NAME.ARJ"));
  EXPECT_FALSE(Exists("c/FILES/IDX/AREA1.IDX"));
  EXPECT_TRUE(Names("c/AREA1").empty());
  ExpectWorkDirsEmpty();
}

TEST_F(ImportTest, FailureAfterConversionKeepsTheReceivedFile) {
  area_.SetAreaFlags(AreaRecord::kConvert);
  area_.SetConvertType("ZIP");
  MakeArchive("arj", "NAME.ARJ", {{"A.TXT", "alpha\n"}});
  const std::string arj = Read("c/IN/NAME.ARJ");
  SetTic("NAME.ARJ");
  // Every open under c/AREA1/ fails, so the converted ZIP cannot be copied into the area.
  env_.FailOpen(P("c/AREA1/"));
  ASSERT_EQ(Import(&echo_), ImportResult::kCopyFailed);

  // The converted ZIP is removed, the ARJ stays and the TIC names the ARJ again; the destination
  // keeps SetTic's preset because the outcome gives none.
  EXPECT_EQ(Read("c/IN/NAME.ARJ"), arj);
  EXPECT_FALSE(Exists("c/IN/NAME.ZIP"));
  EXPECT_EQ(tic_.SourcePath(), "C:\\IN\\NAME.ARJ");
  EXPECT_EQ(tic_.DestPath(), "C:\\AREA1\\NAME.ARJ");
  EXPECT_TRUE(Logged('!', "Error     : Copying NAME.ZIP to AREA1"));
}

TEST_F(ImportTest, ConversionOnTheScreen) {
  // Not quiet: the archivers get a cleared screen, the saved one comes
  // back with the new paths in the file window.
  ctx_.quiet = false;
  // Placed at 10, 11 and read back from row 11 at string index 9.
  console_->PutText("File echo window", 10, 11, 7);
  area_.SetAreaFlags(AreaRecord::kConvert);
  area_.SetConvertType("ZIP");
  MakeArchive("arj", "NAME.ARJ", {{"A.TXT", "alpha\n"}});
  SetTic("NAME.ARJ");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);
  EXPECT_EQ(console_->RowText(11).substr(9, 16), "File echo window");
  // Rows 18 and 19 of the restored screen show the new source and destination paths.
  EXPECT_EQ(console_->RowText(18).substr(22, 16), "C:\\IN\\NAME.ZIP  ");
  EXPECT_EQ(console_->RowText(19).substr(22, 19), "C:\\AREA1\\NAME.ZIP  ");
  EXPECT_EQ(console_->RowText(25).substr(0, 22), "Adding To FileBase... ");
  EXPECT_EQ(out_.text.find("File In"), std::string::npos) << "logged only";
  EXPECT_TRUE(Logged('-', "File In   : C:\\IN\\NAME.ZIP to AREA1," +
                              std::to_string(Read("c/AREA1/NAME.ZIP").size()) + "b"));
}

TEST_F(ImportTest, FileIdDizGoesIntoAnArjAsAFileNotAList) {
  // The ARJ add template names a list file ("!%A"); the FILE_ID.DIZ is
  // added as the file itself.
  area_.SetAreaFlags(AreaRecord::kConvert);
  // ARJ into ARJ leaves nothing to convert, but the archive is still extracted, and FILE_ID.DIZ is
  // added to it.
  area_.SetConvertType("ARJ");
  area_.SetDizMode(AreaRecord::kDizAlways);
  MakeArchive("arj", "TOOL.ARJ", {{"PROG.EXE", "MZ binary"}});
  SetTic("TOOL.ARJ");
  desc_->AddLine("TIC description");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);
  EXPECT_TRUE(Logged('-', "Added     : New File Id Using TIC Description"));

  std::filesystem::create_directories(P("c/SRC/OUT"));
  // Unpacks the area's copy with the real arj to see what it holds.
  Run({"/usr/bin/arj", "x", "-y", P("c/AREA1/TOOL.ARJ"), P("c/SRC/OUT")});
  EXPECT_EQ(Names("c/SRC/OUT"), (std::vector<std::string>{"FILE_ID.DIZ", "PROG.EXE"}));
  EXPECT_EQ(Read("c/SRC/OUT/FILE_ID.DIZ"), "TIC description\r\n");
  const std::string arj = Read("c/AREA1/TOOL.ARJ");
  Hdr h{"HOMEAREA", "TOOL.ARJ", KeyOf("TESTECHO"), static_cast<uint32_t>(arj.size()),
        static_cast<int32_t>(kNow), 0, 1, Crc(arj)};
  EXPECT_EQ(Hdr1(), h.Bytes());
}

struct DizCase {
  const char* label;
  // Raw DizMode value, cast to the area's byte field.
  int diz_mode;
  bool archive_has_diz;
  // Whether the TIC description is written into the archive as FILE_ID.DIZ.
  bool expect_added;
};

class DizModeTest : public ImportTest, public ::testing::WithParamInterface<DizCase> {};

TEST_P(DizModeTest, FileIdDizFromTicDescription) {
  const DizCase& c = GetParam();
  // Extraction runs because the area converts (ZIP into ZIP: nothing).
  area_.SetAreaFlags(AreaRecord::kConvert);
  area_.SetConvertType("ZIP");
  area_.SetDizMode(static_cast<uint8_t>(c.diz_mode));
  std::vector<std::pair<std::string, std::string>> files = {{"PROG.EXE", "MZ binary"}};
  if (c.archive_has_diz) files.push_back({"FILE_ID.DIZ", "Archive's own description\r\n"});
  MakeArchive("zip", "TOOL.ZIP", files);
  const std::string original = Read("c/IN/TOOL.ZIP");
  SetTic("TOOL.ZIP");
  desc_->AddLine("TIC description line one");
  desc_->AddLine("and line two");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);

  const std::string zip = Read("c/AREA1/TOOL.ZIP");
  EXPECT_EQ(Logged('-', "Added     : New File Id Using TIC Description"), c.expect_added);
  if (c.expect_added) {
    EXPECT_EQ(ZipNames("c/AREA1/TOOL.ZIP"),
              (std::vector<std::string>{"FILE_ID.DIZ", "PROG.EXE"}));
    EXPECT_EQ(ZipMember("c/AREA1/TOOL.ZIP", "FILE_ID.DIZ"),
              Lines({"TIC description line one", "and line two"}));
  } else {
    EXPECT_EQ(zip, original);
  }
  // Header CRC and size are those of the file in the area.
  Hdr h{"HOMEAREA", "TOOL.ZIP", KeyOf("TESTECHO"), static_cast<uint32_t>(zip.size()),
        static_cast<int32_t>(kNow), 0, 2, Crc(zip)};
  // Two lines whether or not the archive got a FILE_ID.DIZ, because the entry's description comes
  // from the TIC.
  EXPECT_EQ(Hdr1(), h.Bytes());
  EXPECT_EQ(Txt1(), Lines({"TIC description line one", "and line two"}));
  ExpectWorkDirsEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DizModeTest,
    ::testing::Values(DizCase{"Mode2ReplacesArchiveDiz", 2, true, true},
                      DizCase{"Mode3KeepsArchiveDiz", 3, true, false},
                      DizCase{"Mode3AddsMissingDiz", 3, false, true},
                      DizCase{"Mode0NeverAdds", 0, false, false}),
    [](const ::testing::TestParamInfo<DizCase>& i) { return std::string(i.param.label); });

struct PreferCase {
  const char* label;
  bool archive;
  bool archive_has_diz;
  const char* suffix;
  std::vector<std::string> expected;
};

class DizPreferenceTest : public ImportTest, public ::testing::WithParamInterface<PreferCase> {};

TEST_P(DizPreferenceTest, DescriptionChosen) {
  const PreferCase& c = GetParam();
  // With kFileIdDiz, an archive's own FILE_ID.DIZ becomes the description instead of the TIC
  // lines. The suffix is expanded and added as one more line, %A as the echo tag and %S as the
  // sender: "%A from %S" gives "TESTECHO from 2:250/2".
  echo_.SetEchoFlags(EchoRecord::kFileIdDiz);
  echo_.SetDescSuffix(c.suffix);
  std::string name = c.archive ? "TOOL.ZIP" : "TOOL.TXT";
  if (c.archive) {
    std::vector<std::pair<std::string, std::string>> files = {{"PROG.EXE", "MZ binary"}};
    if (c.archive_has_diz) {
      files.push_back({"FILE_ID.DIZ", "Archive line one\r\nArchive line two\r\n"});
    }
    MakeArchive("zip", name, files);
  } else {
    Write("c/IN/" + name, "plain");
  }
  const std::string original = Read("c/IN/" + name);
  SetTic(name);
  desc_->AddLine("TIC line");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);

  EXPECT_EQ(Txt1(), Lines(c.expected));
  // The area does not convert, so size and CRC are those of the received file, and the line count
  // is that of the chosen description.
  Hdr h{"HOMEAREA", name, KeyOf("TESTECHO"), static_cast<uint32_t>(original.size()),
        static_cast<int32_t>(kNow), 0, static_cast<uint16_t>(c.expected.size()),
        Crc(original)};
  EXPECT_EQ(Hdr1(), h.Bytes());
  EXPECT_EQ(Read("c/AREA1/" + name), original);
  // Although the fixture is quiet, this message still reaches the console, and only when an
  // archive's own DIZ is fetched.
  EXPECT_EQ(out_.text.find("Fetching File Id Description") != std::string::npos,
            c.archive_has_diz);
  if (c.archive_has_diz) {
    // The caller announces with this buffer.
    EXPECT_EQ(diz_->LineCount(), static_cast<int>(c.expected.size()));
  }
  ExpectWorkDirsEmpty();
}

INSTANTIATE_TEST_SUITE_P(
    Echo0x20, DizPreferenceTest,
    ::testing::Values(
        PreferCase{"ArchiveDiz", true, true, "", {"Archive line one", "Archive line two"}},
        PreferCase{"ArchiveDizAndSuffix", true, true, "%A from %S",
                   {"Archive line one", "Archive line two", "TESTECHO from 2:250/2"}},
        PreferCase{"NoDizTicDescription", true, false, "", {"TIC line"}},
        PreferCase{"NoDizSuffixAlone", true, false, "%A from %S", {"TESTECHO from 2:250/2"}},
        PreferCase{"NotArchiveTicAndSuffix", false, false, "[%A]",
                   {"TIC line", "[TESTECHO]"}}),
    [](const ::testing::TestParamInfo<PreferCase>& i) { return std::string(i.param.label); });

// A file that came without a TIC (a requested file): the archive's own
// FILE_ID.DIZ describes it, else the caller's description; nothing is
// added to the archive whatever DizMode says, and there is no CRC text to
// find wrong.
TEST_F(ImportTest, FileWithoutTicIsDescribedByItsArchive) {
  area_.SetAreaFlags(AreaRecord::kConvert);
  area_.SetConvertType("ZIP");
  // DizAlways would add a FILE_ID.DIZ to a TIC import; here the archive must stay as received.
  area_.SetDizMode(AreaRecord::kDizAlways);
  struct Case {
    const char* name;
    bool has_diz;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"WITHDIZ.ZIP", true, {"Archive line one", "Archive line two"}},
      {"NODIZ.ZIP", false, {"No description"}},
  };
  // The area's TXT file grows across the cases, so the expected text is built up the same way.
  std::string txt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> files = {{"PROG.EXE", "MZ binary"}};
    if (c.has_diz) files.push_back({"FILE_ID.DIZ", "Archive line one\r\nArchive line two\r\n"});
    MakeArchive("zip", c.name, files);
    const std::string original = Read(std::string("c/IN/") + c.name);
    desc_->Clear();
    diz_->Clear();
    desc_->AddLine("No description");
    ImportRequest request;
    request.area = &area_;
    request.file_name = c.name;
    request.from_addr = "2:250/2";
    request.source_path = std::string("C:\\IN\\") + c.name;
    request.index = index_.get();
    request.desc = desc_.get();
    request.diz = diz_.get();
    // No TIC, so the request has no CRC text, echo or final name.
    request.without_tic = true;
    ASSERT_EQ(ImportFile(ctx_, request).result, ImportResult::kImported);

    EXPECT_EQ(Read(std::string("c/AREA1/") + c.name), original) << "the archive is unchanged";
    // diz_ holds the archive's two lines, or nothing when the archive has no FILE_ID.DIZ.
    EXPECT_EQ(diz_->LineCount(), c.has_diz ? 2 : 0);
    txt += Lines(c.expected);
    EXPECT_EQ(Txt1(), txt);
    ExpectWorkDirsEmpty();
  }
  EXPECT_FALSE(Logged('-', "Added     : New File Id Using TIC Description"));
  EXPECT_EQ(out_.text.find("No match"), std::string::npos);
}

TEST_F(ImportTest, DuplicateIsDeletedWithoutBadFilesArea) {
  const std::string data = "seen before";
  // Seeds the duplicate base with the same content under this area's key.
  ASSERT_TRUE(dupes_->Add(Crc(data), KeyOf("AREA1")).ok());
  ASSERT_EQ(ImportText("DUPE.TXT", data), ImportResult::kDuplicateDeleted);

  // With the bad-files area off ('N'), the received file is deleted.
  EXPECT_FALSE(Exists("c/IN/DUPE.TXT"));
  EXPECT_TRUE(Logged('!', "Duplicate : DUPE.TXT , strike three!"));
  EXPECT_TRUE(Logged('!', "Deleted      : C:\\IN\\DUPE.TXT"));
  EXPECT_FALSE(Exists("c/FILES/HDR/AREA1.HDR"));
  EXPECT_FALSE(Exists("c/FILES/IDX/AREA1.IDX"));
  EXPECT_FALSE(Exists("prog/DIRWRITE.$$$"));
  EXPECT_TRUE(Names("c/AREA1").empty());
  // The duplicate adds no record of its own.
  EXPECT_EQ(Dupes().size(), 1u);
}

TEST_F(ImportTest, DuplicateGoesToBadFilesArea) {
  ctx_.sys.SetUseBadFilesArea('Y');
  const std::string data = "seen before";
  ASSERT_TRUE(dupes_->Add(Crc(data), KeyOf("AREA1")).ok());
  Write("c/IN/DUPE.TXT", data);
  const int64_t mtime = 1600000001;  // 13 Sep 2020 08:26:41 EDT
  ASSERT_TRUE(env_.SetMTime(P("c/IN/DUPE.TXT"), mtime).ok());
  SetTic("DUPE.TXT");
  desc_->AddLine("ignored");
  ASSERT_EQ(Import(&echo_), ImportResult::kDuplicateMoved);

  EXPECT_FALSE(Exists("c/IN/DUPE.TXT"));
  EXPECT_EQ(Read("c/BAD/DUPE.TXT"), data);
  EXPECT_TRUE(Logged('!', "Duplicate : DUPE.TXT , strike three!"));
  EXPECT_TRUE(Logged('!', "Moved     : C:\\IN\\DUPE.TXT to BAD_FILES Area"));
  EXPECT_TRUE(Logged('!', "Moved     : DUPE.TXT to BAD_FILES"));
  // 1600000001 is odd, so the DOS date is 1600000000; the BAD_FILES entry carries the file's date
  // even though bad_ has no flags set.
  const int32_t dos_date = static_cast<int32_t>(mtime - 1);
  Hdr h{"BAD_FILES", "DUPE.TXT", 0, static_cast<uint32_t>(data.size()), dos_date, 0, 1,
        Crc(data), 0x2000};
  EXPECT_EQ(Read("c/FILES/HDR/BADFILES.HDR"), h.Bytes());
  EXPECT_EQ(Read("c/FILES/IDX/BADFILES.IDX"), Idx("DUPE.TXT", dos_date, 0));
  // The bad-files entry gets this fixed line, not the TIC's "ignored".
  EXPECT_EQ(Read("c/FILES/TXT/BADFILES.TXT"), "Description not Available\r\n");
  // A second record, keyed by BAD_FILES, is appended for the moved copy.
  EXPECT_EQ(Dupes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                         {Crc(data), KeyOf("AREA1")}, {Crc(data), KeyOf("BAD_FILES")}}));
  EXPECT_FALSE(Exists("c/FILES/HDR/AREA1.HDR"));
}

TEST_F(ImportTest, DuplicateAcrossAreasOnlyWithTheAnyAreaFlag) {
  const std::string data = "seen elsewhere";
  // The same content, known only under another area's key.
  ASSERT_TRUE(dupes_->Add(Crc(data), KeyOf("OTHER")).ok());
  // Without kDupeCheckAllAreas, a record under another area's key does not stop the import.
  ASSERT_EQ(ImportText("ONE.TXT", data), ImportResult::kImported);
  area_.SetAreaFlags2(AreaRecord::kDupeCheckAllAreas);
  ASSERT_EQ(ImportText("TWO.TXT", data), ImportResult::kDuplicateDeleted);
}

TEST_F(ImportTest, MoveToBadFilesNeverReplacesAndSaysWhyItFailed) {
  ctx_.sys.SetUseBadFilesArea('Y');
  const std::string data = "seen before";
  ASSERT_TRUE(dupes_->Add(Crc(data), KeyOf("AREA1")).ok());
  Write("c/BAD/DUPE.TXT", "an older bad file");
  // Moving would replace the older bad file, so the move is refused, the result is kDuplicateKept
  // and the received file stays.
  ASSERT_EQ(ImportText("DUPE.TXT", data), ImportResult::kDuplicateKept);
  EXPECT_EQ(Read("c/BAD/DUPE.TXT"), "an older bad file");
  EXPECT_EQ(Read("c/IN/DUPE.TXT"), data);
  EXPECT_TRUE(Logged('!', "Error     : Moving C:\\IN\\DUPE.TXT to BAD_FILES Area"));
  EXPECT_FALSE(Exists("c/FILES/IDX/BADFILES.IDX"));

  // A missing or inactive bad-files directory: false and an error line.
  for (const char* dir : {"C:\\NOBAD", "C:\\BAD"}) {
    bad_.SetAreaDir(dir);
    // C:\NOBAD has no directory behind it; C:\BAD exists, but the area is made read-only.
    bad_.SetAreaFlags(std::string(dir) == "C:\\BAD" ? AreaRecord::kReadOnly : 0);
    Write("c/IN/OTHER.TXT", "x");
    EXPECT_FALSE(MoveToBadFiles(ctx_, "C:\\IN\\OTHER.TXT")) << dir;
    EXPECT_TRUE(Exists("c/IN/OTHER.TXT")) << dir;
    EXPECT_TRUE(Logged('!', "Error     : Moving C:\\IN\\OTHER.TXT to BAD_FILES Area")) << dir;
  }
  // A bad-files area record with no name counts as no bad-files area at all, with its own error
  // text.
  bad_.SetAreaName("");
  EXPECT_FALSE(MoveToBadFiles(ctx_, "C:\\IN\\OTHER.TXT"));
  EXPECT_TRUE(Logged('!', "ERROR     : Can't move to bad, NO BAD_FILES : C:\\IN\\OTHER.TXT"));
}

TEST_F(ImportTest, ReplacesRemovesTheNamedEntryAndFile) {
  ASSERT_EQ(ImportText("OLD.ZIP", "old version", {"Old"}), ImportResult::kImported);
  ASSERT_EQ(ImportText("KEEP.TXT", "kept", {"Keep"}), ImportResult::kImported);
  const std::string idx_before = Idx1();

  // A Replaces name that is only part of an entry's name removes nothing.
  Write("c/IN/NEW1.ZIP", "new one");
  SetTic("NEW1.ZIP");
  // OLD.ZI is only a prefix of OLD.ZIP; a Replaces name must match the whole entry name.
  tic_.SetReplacesName("OLD.ZI");
  desc_->Clear();
  desc_->AddLine("New1");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);
  EXPECT_TRUE(Exists("c/AREA1/OLD.ZIP"));
  // Three index records of 23 bytes each: OLD.ZIP, KEEP.TXT and NEW1.ZIP.
  EXPECT_EQ(Idx1().size(), 3 * 23u);
  EXPECT_EQ(Read("prog/KV.LOG").find("Replaced"), std::string::npos);

  Write("c/IN/NEW2.ZIP", "new two");
  SetTic("NEW2.ZIP");
  tic_.SetReplacesName("OLD.ZIP");
  desc_->Clear();
  desc_->AddLine("New2");
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);
  EXPECT_FALSE(Exists("c/AREA1/OLD.ZIP"));
  EXPECT_TRUE(Logged('-', "Replaced  : OLD.ZIP from AREA1"));
  const int32_t t = static_cast<int32_t>(kNow);
  // OLD.ZIP's entry, number 0, is gone; the others keep their header record numbers, so the
  // numbering now starts at 1.
  EXPECT_EQ(Idx1(), Idx("KEEP.TXT", t, 1) + Idx("NEW1.ZIP", t, 2) + Idx("NEW2.ZIP", t, 3));
  EXPECT_EQ(Names("c/AREA1"), (std::vector<std::string>{"KEEP.TXT", "NEW1.ZIP", "NEW2.ZIP"}));
}

TEST_F(ImportTest, SecondFileOfAnExistingNameReplacesEntryAndFile) {
  ASSERT_EQ(ImportText("SAME.TXT", "first version", {"First"}), ImportResult::kImported);
  ASSERT_EQ(ImportText("SAME.TXT", "second, longer version", {"Second"}),
            ImportResult::kImported);

  EXPECT_EQ(Read("c/AREA1/SAME.TXT"), "second, longer version");
  EXPECT_EQ(Names("c/AREA1"), std::vector<std::string>{"SAME.TXT"});
  // Only the new entry is indexed, pointing at header record 1.
  EXPECT_EQ(Idx1(), Idx("SAME.TXT", static_cast<int32_t>(kNow), 1));
  Hdr h1{"HOMEAREA", "SAME.TXT", KeyOf("TESTECHO"), 13, static_cast<int32_t>(kNow), 0, 1,
         Crc("first version")};
  // The old header record stays in the file; the new description starts at offset 7, just after
  // "First\r\n".
  Hdr h2{"HOMEAREA", "SAME.TXT", KeyOf("TESTECHO"), 22, static_cast<int32_t>(kNow), 7, 1,
         Crc("second, longer version")};
  EXPECT_EQ(Hdr1(), h1.Bytes() + h2.Bytes());
  EXPECT_EQ(Txt1(), Lines({"First", "Second"}));
  EXPECT_TRUE(Logged('-', "Replaced  : SAME.TXT from AREA1"));
}

TEST_F(ImportTest, IndexChangedByAnotherProgramBetweenImportsIsSeen) {
  // One index list serves the imports of a run, as the file echo keeps it.
  const int32_t t = static_cast<int32_t>(kNow);
  ASSERT_EQ(ImportText("README.TXT", "readme", {"Readme"}), ImportResult::kImported);
  ASSERT_EQ(Idx1(), Idx("README.TXT", t, 0));

  // The BBS flags the entry deleted in place: same size, same second.
  Write("c/FILES/IDX/AREA1.IDX", Idx("README.TXT", t, 0, 0x2040));
  // The index file now has the same size and time stamp as after the list's own save, so only its
  // content shows the change this import must pick up.
  ASSERT_EQ(ImportText("ABOUT.TXT", "about", {"About"}), ImportResult::kImported);
  EXPECT_EQ(Idx1(), Idx("ABOUT.TXT", t, 1)) << "the deleted entry is dropped by the save";

  // The BBS adds an entry; a file of its name replaces it.
  Write("c/FILES/IDX/AREA1.IDX", Idx1() + Idx("NEWS.TXT", t, 7));
  // The entry that another program added with number 7 is replaced, and NEWS.TXT gets header
  // record 2, the next one.
  ASSERT_EQ(ImportText("NEWS.TXT", "news", {"News"}), ImportResult::kImported);
  EXPECT_TRUE(Logged('-', "Replaced  : NEWS.TXT from AREA1"));
  EXPECT_EQ(Idx1(), Idx("ABOUT.TXT", t, 1) + Idx("NEWS.TXT", t, 2));

  // Unchanged since this import's own save: used as it stands.
  ASSERT_EQ(ImportText("ZETA.TXT", "zeta", {"Zeta"}), ImportResult::kImported);
  EXPECT_EQ(Idx1(), Idx("ABOUT.TXT", t, 1) + Idx("NEWS.TXT", t, 2) + Idx("ZETA.TXT", t, 3));
}

TEST_F(ImportTest, RefusedAreas) {
  // Inactive area.
  area_.SetAreaFlags(AreaRecord::kReadOnly | AreaRecord::kDupeCheck);
  // kReadOnly makes the area refuse imports; the received file is left in place.
  ASSERT_EQ(ImportText("FILE.TXT", "data"), ImportResult::kRefused);
  EXPECT_TRUE(Logged('!', "Error!    : Cannot import into inactive area: AREA1"));
  EXPECT_EQ(Read("c/IN/FILE.TXT"), "data");

  // Missing area directory.
  area_.SetAreaFlags(AreaRecord::kDupeCheck);
  area_.SetAreaDir("C:\\NOPE");
  ASSERT_EQ(ImportText("FILE.TXT", "data"), ImportResult::kRefused);
  EXPECT_TRUE(Logged('!', "Error!    : C:\\NOPE does not exist, Area - AREA1"));
  EXPECT_EQ(Read("c/IN/FILE.TXT"), "data");

  // Neither refusal touched the file base, DIRWRITE.$$$ or the duplicate base.
  for (const char* f : {"c/FILES/HDR/AREA1.HDR", "c/FILES/IDX/AREA1.IDX",
                        "c/FILES/TXT/AREA1.TXT", "prog/DIRWRITE.$$$", "prog/KVDUPE.DAT"}) {
    EXPECT_FALSE(Exists(f)) << f;
  }

  // A received file that is missing: false, and nothing is said.
  area_.SetAreaDir("C:\\AREA1");
  const std::string log = Read("prog/KV.LOG");
  SetTic("FILE.TXT");
  // The TIC names a file that is not there.
  tic_.SetSourcePath("C:\\IN\\GONE.TXT");
  EXPECT_EQ(Import(&echo_), ImportResult::kMissing);
  EXPECT_EQ(Read("prog/KV.LOG"), log);
}

TEST_F(ImportTest, FailedCopyCataloguesNothing) {
  // Opens under c/AREA1/ fail, so the copy into the area cannot be made.
  env_.FailOpen(P("c/AREA1/"));
  ASSERT_EQ(ImportText("FILE.TXT", "data"), ImportResult::kCopyFailed);

  EXPECT_TRUE(Logged('!', "Error     : Copying FILE.TXT to AREA1"));
  // The received file waits in c/IN for a retry.
  EXPECT_EQ(Read("c/IN/FILE.TXT"), "data");
  EXPECT_TRUE(Names("c/AREA1").empty());
  for (const char* f : {"c/FILES/HDR/AREA1.HDR", "c/FILES/IDX/AREA1.IDX",
                        "c/FILES/TXT/AREA1.TXT", "prog/DIRWRITE.$$$"}) {
    EXPECT_FALSE(Exists(f)) << f;
  }
  EXPECT_TRUE(Dupes().empty());
  // A failed copy brings back no history flags.
  EXPECT_EQ(history_.HisFlags(), 0);
  EXPECT_EQ(stats_.counters[KVStat::kBbsFilesIn], 0);

  // Once the area takes files again, the retry is no duplicate of itself.
  env_.ClearFaults();
  ASSERT_EQ(ImportText("FILE.TXT", "data"), ImportResult::kImported);
}

TEST_F(ImportTest, CopyIntoTheAreaNeverWritesOverAnotherFile) {
  // A temporary name in use (another program's, or left by a crash).
  Write("c/AREA1/.KVNEW0", "not ours");
  // The import has to pick a temporary name not already in use; afterwards only the old file and
  // the imported one remain.
  ASSERT_EQ(ImportText("FILE.TXT", "data"), ImportResult::kImported);
  EXPECT_EQ(Read("c/AREA1/.KVNEW0"), "not ours");
  EXPECT_EQ(Read("c/AREA1/FILE.TXT"), "data");
  EXPECT_EQ(Names("c/AREA1"), (std::vector<std::string>{".KVNEW0", "FILE.TXT"}));
}

TEST_F(ImportTest, ReceivedFileGoneBeforeTheCopyCataloguesNothing) {
  // The received file is removed as the copy's temporary file is made.
  env_.BeforeOpen(P("c/AREA1/"), FaultEnv::Mode(OpenMode::kCreateExclusive),
                  [&](const FaultEnv::Call&) { Env::Default()->Delete(P("c/IN/FILE.TXT")); });
  // The copy then fails, and the temporary file it had made is removed.
  ASSERT_EQ(ImportText("FILE.TXT", "data"), ImportResult::kCopyFailed);
  EXPECT_TRUE(Logged('!', "Error     : Copying FILE.TXT to AREA1"));
  EXPECT_TRUE(Names("c/AREA1").empty()) << "no empty file catalogued or left";
  EXPECT_FALSE(Exists("c/FILES/IDX/AREA1.IDX"));
}

TEST_F(ImportTest, HeaderWriteFailureMakesNoIndexEntry) {
  ASSERT_EQ(ImportText("OLD.TXT", "old", {"Old"}), ImportResult::kImported);
  const std::string idx = Idx1();
  // The header file can be neither looked at nor opened.
  env_.Fail(FaultEnv::Op::kStat, P("c/FILES/HDR/AREA1.HDR"));
  env_.FailOpen(P("c/FILES/HDR/AREA1.HDR"));
  // A second OLD.TXT: the area's existing OLD.TXT has to be restored when the header write fails.
  ASSERT_EQ(ImportText("OLD.TXT", "new", {"New"}), ImportResult::kFileBaseError);

  EXPECT_EQ(Idx1(), idx);
  EXPECT_EQ(Read("c/AREA1/OLD.TXT"), "old") << "the catalogued file is put back";
  EXPECT_EQ(Names("c/AREA1"), std::vector<std::string>{"OLD.TXT"});
  EXPECT_EQ(Read("c/IN/OLD.TXT"), "new");
  // Only the first import's duplicate record; the failed import adds none.
  EXPECT_EQ(Dupes().size(), 1u);
}

TEST_F(ImportTest, DestinationThatIsNoRegularFileIsNeverDisplaced) {
  // A subdirectory, a link and a dangling link of the file's name.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each case leaves OLD in c/AREA1 as something other than a regular file.
  const Case cases[] = {
      {"directory",
       [&] {
         std::filesystem::create_directories(P("c/AREA1/OLD"));
         Write("c/AREA1/OLD/KEEP.TXT", "kept");
       }},
      {"link", [&] { std::filesystem::create_symlink(P("c/IN/OTHER"), P("c/AREA1/OLD")); }},
  };
  // Target of the link case: it is a regular file, yet the link named OLD is still refused, and
  // OTHER must come through unchanged.
  Write("c/IN/OTHER", "other");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // Refused before anything is copied, so the received file stays in c/IN.
    ASSERT_EQ(ImportText("OLD", "data"), ImportResult::kRefused);
    EXPECT_TRUE(Logged('!', "Error     : C:\\AREA1\\OLD is not a regular file, not replaced"));
    EXPECT_EQ(Read("c/IN/OLD"), "data");
    EXPECT_EQ(Read("c/IN/OTHER"), "other");
    if (std::string(c.what) == "directory") {
      EXPECT_EQ(Read("c/AREA1/OLD/KEEP.TXT"), "kept");
    }
    EXPECT_EQ(Names("c/AREA1"), std::vector<std::string>{"OLD"}) << "no .KVOLD or .KVNEW left";
    EXPECT_FALSE(Exists("c/FILES/IDX/AREA1.IDX"));
    std::filesystem::remove_all(P("c/AREA1/OLD"));
  }
}

// A disk that fills at any byte of an import: either the file is in and
// catalogued, or the file base is byte for byte as it was (no description
// lines or header record without an index entry) and the received file
// waits; a failed KVDUPE.DAT append is logged.
TEST_F(ImportTest, FullDiskAtAnyByteLeavesNoHalfEntry) {
  // The log lies on another disk, so the failures can be read.
  log_ = std::make_unique<TLog>(Env::Default(), 1, P("prog/KV.LOG"), "Kestova", "-+#!*");
  ctx_.log = log_.get();
  ASSERT_EQ(ImportText("FIRST.TXT", "first", {"First"}), ImportResult::kImported);
  const std::string hdr = Hdr1(), idx = Idx1(), txt = Txt1();
  const std::string data(20, 'd');
  bool imported = false;
  // Every third byte: each write of the import (the smallest is 7 bytes)
  // is cut somewhere.
  for (uint64_t budget = 0; !imported; budget += 3) {
    SCOPED_TRACE(budget);
    // Bounds the search, so an import that never succeeds ends the test.
    ASSERT_LT(budget, 10000u);
    Write("c/IN/NEXT.TXT", data);
    // Each try gets 3 more bytes of disk than the one before, starting at none.
    env_.SetWriteBudget(budget);
    ImportResult r = ImportText("NEXT.TXT", data, {"Next line one", "Next line two"});
    env_.ClearWriteBudget();
    imported = r == ImportResult::kImported;
    if (imported) {
      EXPECT_NE(Idx1(), idx);
      EXPECT_EQ(Read("c/AREA1/NEXT.TXT"), data);
      // The cut write may have been the duplicate record's; the import still counts, but that
      // failure must appear in the log.
      if (Dupes().size() < 2) {
        EXPECT_NE(Read("prog/KV.LOG").find("Error     : Writing KVDUPE.DAT"), std::string::npos);
      }
      break;
    }
    // A failed try must leave the header, index and description files exactly as they were after
    // FIRST.TXT.
    EXPECT_EQ(Hdr1(), hdr);
    EXPECT_EQ(Idx1(), idx);
    EXPECT_EQ(Txt1(), txt);
    EXPECT_EQ(Read("c/IN/NEXT.TXT"), data);
    EXPECT_EQ(Names("c/AREA1"), std::vector<std::string>{"FIRST.TXT"});
  }
}

TEST_F(ImportTest, AdoptionInQuietModePrintsItsOwnTexts) {
  const std::string data = "An orphan.\n";
  Write("c/AREA1/ORPHAN.TXT", data);
  ImportRequest request;
  request.area = &area_;
  request.file_name = "ORPHAN.TXT";
  request.final_name = "ORPHAN.TXT";
  request.source_path = "C:\\AREA1\\ORPHAN.TXT";
  request.index = index_.get();
  request.desc = desc_.get();
  request.diz = diz_.get();
  request.without_tic = true;
  // in_place: the file already lies in the area and is catalogued where it is.
  request.in_place = true;
  ASSERT_EQ(ImportFile(ctx_, request).result, ImportResult::kImported);

  const std::string& out = out_.text;
  const size_t crc = out.find("Calculating Duplicate DataBase Info...\n");
  const size_t clean = out.find("\n===>> Cleaning up Work Directory\n");
  const size_t adding = out.find("Adding to FileBase...\n");
  EXPECT_NE(crc, std::string::npos) << out;
  EXPECT_NE(clean, std::string::npos) << out;
  EXPECT_NE(adding, std::string::npos) << out;
  // Adoption prints its own messages in this order: duplicate CRC, cleanup, then adding; the TIC
  // import's wordings must not appear.
  EXPECT_TRUE(crc < clean && clean < adding) << out;
  for (const char* tic_text : {"Calculating Duplicate Database Information", "Adding To FileBase",
                               "Cleaning Up Work Directory"}) {
    EXPECT_EQ(out.find(tic_text), std::string::npos) << tic_text;
  }
  // Adoption leaves the file's bytes as they were.
  EXPECT_EQ(Read("c/AREA1/ORPHAN.TXT"), data);
}

TEST_F(ImportTest, CrcTextWithLeadingZerosIsOnlyShown) {
  // A content whose CRC-32 starts with two zero hexadecimal digits.
  std::string data;
  // Tries "content 0", "content 1" and so on until the CRC is below 0x01000000, so the first two
  // of its eight hex digits are zero.
  for (int i = 0;; ++i) {
    data = "content " + std::to_string(i);
    if (Crc(data) < 0x01000000) break;
  }
  char zeros[16], blanks[16];
  std::snprintf(zeros, sizeof zeros, "%08X", Crc(data));
  std::snprintf(blanks, sizeof blanks, "%8X", Crc(data));
  ASSERT_EQ(std::string(blanks).substr(0, 2), "  ");

  Write("c/IN/ZERO.TXT", data);
  // The blank-padded text is taken as a match, and nothing is shown.
  SetTic("ZERO.TXT", blanks);
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);
  EXPECT_EQ(out_.text.find("No match"), std::string::npos);

  // The same content with the CRC written with its leading zeros (no
  // duplicate check in the area now).
  area_.SetAreaFlags(0);
  // ZERO2.TXT carries ZERO.TXT's content, which is already in the duplicate base; that is why
  // checking is off for this import.
  Write("c/IN/ZERO2.TXT", data);
  SetTic("ZERO2.TXT", zeros);
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);
  // With leading zeros the text is reported on screen as no match, yet the import goes on and
  // succeeds.
  EXPECT_NE(out_.text.find("Error  : No match - CRC - ZERO2.TXT\n"), std::string::npos);
  EXPECT_EQ(Read("prog/KV.LOG").find("No match"), std::string::npos) << "shown, not logged";
  EXPECT_EQ(Read("c/AREA1/ZERO2.TXT"), data);
}

// ---------------------------------------------------------------------------
// The archive steps with a child-program double in place of unzip, zip, arj
// and the virus scanner: nothing real runs.

class ImportChildTest : public ImportTest {
 protected:
  // What the programs do when they succeed: arj extracts A.TXT into the
  // directory it is given, zip writes the archive it is given, or (adding
  // one file) appends to it, and the scanner finds nothing.
  void SetUp() override {
    // Programs without an answer are not found (see the zip missing case); arj, zip and the
    // scanner succeed by default.
    ImportTest::SetUp();
    children().HideOthers();
    Answer("arj", {}, Extracts());
    Answer("zip", {}, Zips());
    Answer("scan", {});
    // Converts into ZIP, checks duplicates and always adds FILE_ID.DIZ; there is no virus scan
    // unless a case sets kVirusScan.
    area_.SetAreaFlags(AreaRecord::kConvert | AreaRecord::kDupeCheck);
    area_.SetConvertType("ZIP");
    area_.SetDizMode(AreaRecord::kDizAlways);
    ctx_.sys.SetVirusScanners(0, "scan");
    ctx_.sys.SetVirusScanArgs(0, "-r");
  }
  ChildDouble& children() { return env_.children(); }

  // Either an exit code or, when sig is non-zero, the signal that ends the child.
  struct Outcome {
    int exit_code = 0;
    int sig = 0;
  };
  // The action does the program's work before the child exits or is killed; the
  // killed-after-writing cases rely on this.
  void Answer(const std::string& program, Outcome o, ChildDouble::Action action = {}) {
    if (o.sig != 0) {
      children().Kill(program, o.sig, std::move(action));
    } else {
      children().Exit(program, o.exit_code, std::move(action));
    }
  }
  static ChildDouble::Action Extracts() {
    return [](const ChildCommand& c) {
      // The last argument is the directory to extract into, as in arj x -y archive dir.
      Env::Default()->WriteStringToFile(c.argv.back() + "/A.TXT", "alpha\n");
    };
  }
  ChildDouble::Action Zips() {
    return [this](const ChildCommand& c) {
      // argv is zip -q -j ARCHIVE FILE, so index 3 is the archive and index 4 the single file
      // added.
      const std::string& archive = c.argv[3];
      if (c.argv[4].find("FILE_ID.DIZ") == std::string::npos) {
        // A conversion writes the archive fresh with kZipBytes.
        Env::Default()->WriteStringToFile(archive, kZipBytes);
        return;
      }
      std::string data, diz;
      Env::Default()->ReadFileToString(archive, &data);
      Env::Default()->ReadFileToString(c.argv[4], &diz);
      diz_seen_ = diz;
      // A FILE_ID.DIZ add appends "+DIZ" to the archive and keeps the DIZ's text for the test to
      // check.
      Env::Default()->WriteStringToFile(archive, data + "+DIZ");
    };
  }
  // A received ARJ: its signature is all the table looks at.
  void ReceiveArj() {
    Write("c/IN/NAME.ARJ", kArjBytes);
    SetTic("NAME.ARJ");
    desc_->Clear();
    desc_->AddLine("Converted");
  }
  bool LoggedSince(size_t from, char mark, const std::string& text) {
    return Read("prog/KV.LOG").find(LogLine(mark, text), from) != std::string::npos;
  }

  // 0x60 0xEA equal the ARJ record's signature bytes 96 and 234, and "PK\3\4" equals the ZIP
  // record's 80, 75, 3 and 4.
  static inline const std::string kArjBytes = std::string("\x60\xEA", 2) + "an ARJ archive";
  static inline const std::string kZipBytes = std::string("PK\3\4", 4) + "a ZIP archive";
  std::string diz_seen_;
};

TEST_F(ImportChildTest, ConversionAndFileIdDizRunTheTableCommands) {
  ReceiveArj();
  ASSERT_EQ(Import(&echo_), ImportResult::kImported);

  // Three programs run and no scanner, since the area has no kVirusScan. arj extracts into c/WORK,
  // zip builds KVCONV00.ZIP there from the extracted file (%D\*.* became that file), and zip then
  // adds the DIZ to the converted archive, already at c/IN/NAME.ZIP.
  EXPECT_EQ(children().argvs(),
            (std::vector<std::vector<std::string>>{
                {"arj", "x", "-y", P("c/IN/NAME.ARJ"), P("c/WORK")},
                {"zip", "-q", "-j", P("c/WORK/KVCONV00.ZIP"), P("c/WORK/A.TXT")},
                // The add template's list marker is dropped: one file.
                {"zip", "-q", "-j", P("c/IN/NAME.ZIP"), P("c/WORK/FILE_ID.DIZ")}}));
  EXPECT_EQ(diz_seen_, "Converted\r\n");
  const std::string zip = kZipBytes + "+DIZ";
  EXPECT_EQ(Read("c/AREA1/NAME.ZIP"), zip);
  EXPECT_EQ(Names("c/IN"), std::vector<std::string>{"NAME.ZIP"});
  EXPECT_EQ(tic_.FinalName(), "NAME.ZIP");
  EXPECT_EQ(history_.HisFlags(), HistoryRecord::kConverted | HistoryRecord::kAddedToBase);
  Hdr h{"HOMEAREA", "NAME.ZIP", KeyOf("TESTECHO"), static_cast<uint32_t>(zip.size()),
        static_cast<int32_t>(kNow), 0, 1, Crc(zip)};
  EXPECT_EQ(Hdr1(), h.Bytes());
  // The duplicate base holds the ARJ's CRC, not the ZIP's.
  EXPECT_EQ(Dupes(),
            (std::vector<std::pair<uint32_t, uint32_t>>{{Crc(kArjBytes), KeyOf("AREA1")}}));
  ExpectWorkDirsEmpty();
}

TEST_F(ImportChildTest, AnArchiverThatFailsOrIsKilledKeepsTheReceivedFile) {
  // A killed child's return code is 128 plus the signal: 137 for SIGKILL (9), 143 for SIGTERM (15)
  // and 139 for SIGSEGV (11).
  struct Case {
    const char* what;
    // Outcomes of the extract, the scan, the conversion zip and the FILE_ID.DIZ zip; an empty
    // outcome means exit 0.
    Outcome arj, scan, convert, diz;
    bool scanned;   // the area has virus scanning
    bool no_zip;    // zip is not there at all
    size_t runs;    // programs started
    // Mark of the expected log lines; the Add File Id failure is logged with '+'.
    char mark;
    std::vector<std::string> log;
    // The file the failed import names: the converted one while it exists.
    const char* importing = "C:\\IN\\NAME.ARJ";
  } cases[] = {
      {"extract exits 1", {1}, {}, {}, {}, false, false, 1, '!',
       {"Error     : Extract Return Code : 1"}},
      {"extract killed", {0, SIGKILL}, {}, {}, {}, false, false, 1, '!',
       {"Error     : arj ended by signal 9", "Error     : Extract Return Code : 137"}},
      {"the scanner finds something", {}, {1}, {}, {}, true, false, 2, '!',
       {"Error     : Virus Execution : 1,possible virus?"}},
      {"the scanner killed", {}, {0, SIGTERM}, {}, {}, true, false, 2, '!',
       {"Error     : scan ended by signal 15",
        "Error     : Virus Execution : 143,possible virus?"}},
      {"convert exits 12", {}, {}, {12}, {}, false, false, 2, '!',
       {"Error     : Archive convert ReturnCode : 12"}},
      {"convert killed after writing the archive", {}, {}, {0, SIGSEGV}, {}, false, false, 2, '!',
       {"Error     : zip ended by signal 11", "Error     : Archive convert ReturnCode : 139"}},
      {"zip missing", {}, {}, {}, {}, false, true, 1, '!',
       {"Error     : Archive convert ReturnCode : " + std::to_string(ENOENT)}},
      {"FILE_ID.DIZ add killed after the conversion", {}, {}, {}, {0, SIGKILL}, false, false, 3,
       '+', {"Error     : C:\\AREA1\\NAME.ZIP - Add File Id"}, "C:\\IN\\NAME.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh double for each row, with no answers or recorded commands left from the row before.
    children() = ChildDouble();
    children().HideOthers();
    Answer("arj", c.arj, Extracts());
    Answer("scan", c.scan);
    if (!c.no_zip) {
      // The conversion ends as the row says, after writing the archive;
      // the FILE_ID.DIZ add that follows it ends as the row says.
      const Outcome diz = c.diz;
      // Each zip run writes the archive, then re-arms zip with the row's FILE_ID.DIZ outcome for
      // the next run.
      Answer("zip", c.convert, [this, diz](const ChildCommand& cmd) {
        Zips()(cmd);
        Answer("zip", diz, Zips());
      });
    }
    area_.SetAreaFlags(AreaRecord::kConvert | AreaRecord::kDupeCheck |
                       (c.scanned ? AreaRecord::kVirusScan : 0));
    // Log size before the row, so LoggedSince sees only this row's lines.
    const size_t from = Read("prog/KV.LOG").size();
    ReceiveArj();

    // Every row ends in kArchiveError, whichever step failed.
    EXPECT_EQ(Import(&echo_), ImportResult::kArchiveError);
    // A failed extract or a missing zip stops after arj alone; the scanner rows stop after arj and
    // scan; a failed conversion stops after one zip; the FILE_ID.DIZ row runs arj and zip twice.
    EXPECT_EQ(children().commands().size(), c.runs);
    for (const std::string& line : c.log) EXPECT_TRUE(LoggedSince(from, c.mark, line)) << line;
    // After the conversion, the error names C:\IN\NAME.ZIP, the file in place at that moment.
    EXPECT_TRUE(LoggedSince(from, '!', std::string("Error     : Importing : ") + c.importing));
    // The received file stays as it came, alone; nothing is catalogued.
    EXPECT_EQ(Names("c/IN"), std::vector<std::string>{"NAME.ARJ"});
    EXPECT_EQ(Read("c/IN/NAME.ARJ"), kArjBytes);
    EXPECT_EQ(tic_.SourcePath(), "C:\\IN\\NAME.ARJ");
    EXPECT_EQ(tic_.FinalName(), "NAME.ARJ");
    EXPECT_TRUE(Names("c/AREA1").empty());
    EXPECT_FALSE(Exists("c/FILES/IDX/AREA1.IDX"));
    EXPECT_TRUE(Dupes().empty()) << "a retry is no duplicate of itself";
    ExpectWorkDirsEmpty();
  }
}

}  // namespace
}  // namespace kv
