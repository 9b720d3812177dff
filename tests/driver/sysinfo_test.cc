/*
 * Tests loading and validating the system record. Each test writes a record file into the
 * fixture's temporary tree, loads it through a drive map read from DRIVES.CFG, and compares the
 * returned messages and exit code. The table test rebuilds the tree for every case, then changes
 * the valid record or removes directories. It also checks that the pass-through and
 * packet-directory messages are the only ones whose own exit code is 0. Other tests cover the
 * packet-directory fallback kept in memory, a missing record file, a lower-case file name, a file
 * cut short and a field filling its full width.
 */
#include "driver/sysinfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "driver/driver_fixture.h"

namespace kv {
namespace {

class SysinfoTest : public testing::SystemDirTest {
 protected:
  // The drive map is loaded again on every call, so each case maps drives against the tree just
  // rebuilt by SetUp. The record file must already be written by the caller.
  SystemCheck Check() {
    DosPaths paths(Env::Default());
    EXPECT_TRUE(paths.LoadDriveMap(P("DRIVES.CFG")).ok());
    // Clearing loaded_ first keeps a field read in an earlier case from passing as read in this
    // one.
    loaded_ = SystemRecord();
    return LoadAndValidateSystemRecord(Env::Default(), paths, root_, &loaded_);
  }
  // Keeps only the text of each message, in the order the validator emitted them, so a whole run
  // compares with one EXPECT_EQ.
  static std::vector<std::string> Texts(const SystemCheck& c) {
    std::vector<std::string> t;
    for (const auto& m : c.messages) t.push_back(m.text);
    return t;
  }
  SystemRecord loaded_;
};

// Expected message texts. Of these, only kPass and kPkt are warnings, as the last loop of the
// table test checks.
const char* const kWork = "Invalid Work Directory, Exiting...";
const char* const kBase = "Invalid FileBase Directory, Exiting...";
const char* const kPass = "Invalid PassThru Directory, Big Trouble for Routing!";
const char* const kIdx = "No Index Directory, Exiting...";
const char* const kHdr = "No Header Directory, Exiting...";
const char* const kTxt = "No Text Directory, Exiting...";
const char* const kAddr = "No Main Node Address, Exiting...";
const char* const kIn = "Invalid Inbound Directory, Exiting...";
const char* const kNet = "Invalid Netmail Directory, Exiting...";
const char* const kTpl = "Invalid Header Directory, Exiting...";
const char* const kEmb = "Invalid Embedded Directory, Exiting...";
const char* const kPkt = "Invalid Announce Packet Directory, Disabling Announcements!";

TEST_F(SysinfoTest, ValidationOrderTable) {
  struct Case {
    const char* name;
    std::function<void(SysinfoTest&, SystemRecord&)> change;
    std::vector<std::string> messages;
    int code;
  };
  // The overall code is that of the last failing check that exits. Work (2) then inbound (8) gives
  // 8, and work then embedded gives 12. The warnings leave it alone: a missing pass-through alone
  // gives 0, and kPkt after kIn still gives 8.
  const std::vector<Case> cases = {
      {"valid", [](SysinfoTest&, SystemRecord&) {}, {}, 0},
      {"work missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/WORK"); }, {kWork}, 2},
      {"work and inbound missing: both, code of the later",
       [](SysinfoTest& t, SystemRecord&) {
         t.Remove("c/WORK");
         t.Remove("c/IN");
       },
       {kWork, kIn},
       8},
      {"filebase missing: its subdirectories too",
       [](SysinfoTest& t, SystemRecord&) { t.Remove("c/FILES"); },
       {kBase, kIdx, kHdr, kTxt},
       6},
      {"pass-through missing: warning only",
       [](SysinfoTest& t, SystemRecord&) { t.Remove("c/PASS"); }, {kPass}, 0},
      {"index missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/FILES/IDX"); }, {kIdx}, 4},
      {"header missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/FILES/HDR"); }, {kHdr}, 5},
      {"text missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/FILES/TXT"); }, {kTxt}, 6},
      {"no main address", [](SysinfoTest&, SystemRecord& r) { r.SetAddresses(0, ""); }, {kAddr}, 7},
      {"second address does not stand in",
       [](SysinfoTest&, SystemRecord& r) {
         // Only slot 0 counts as the main address. A filled slot 1 with slot 0 empty still fails
         // with kAddr.
         r.SetAddresses(0, "");
         r.SetAddresses(1, "2:250/2");
       },
       {kAddr},
       7},
      {"netmail missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/NET"); }, {kNet}, 9},
      {"template missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/TPL"); }, {kTpl}, 10},
      {"embedded missing", [](SysinfoTest& t, SystemRecord&) { t.Remove("c/EMB"); }, {kEmb}, 12},
      {"embedded missing after work: 12 wins",
       [](SysinfoTest& t, SystemRecord&) {
         t.Remove("c/EMB");
         t.Remove("c/WORK");
       },
       {kWork, kEmb},
       12},
      {"packet directory missing: warning",
       [](SysinfoTest& t, SystemRecord&) { t.Remove("c/PKT"); }, {kPkt}, 0},
      {"empty packet directory becomes inbound",
       [](SysinfoTest&, SystemRecord& r) { r.SetAnnouncePktDir(""); }, {}, 0},
      {"empty packet directory and no inbound",
       [](SysinfoTest& t, SystemRecord& r) {
         // An empty packet directory takes the inbound path. With inbound gone, both messages
         // appear, kIn first, and the code stays 8 because kPkt is only a warning.
         r.SetAnnouncePktDir("");
         t.Remove("c/IN");
       },
       {kIn, kPkt},
       8},
      {"trailing backslash", [](SysinfoTest&, SystemRecord& r) { r.SetWorkDir("C:\\WORK\\"); },
       {kWork}, 2},
      {"bare drive root", [](SysinfoTest&, SystemRecord& r) { r.SetWorkDir("C:\\"); }, {kWork}, 2},
      {"bare drive", [](SysinfoTest&, SystemRecord& r) { r.SetWorkDir("C:"); }, {kWork}, 2},
      {"unmapped drive", [](SysinfoTest&, SystemRecord& r) { r.SetWorkDir("Q:\\WORK"); },
       {kWork}, 2},
      {"empty field", [](SysinfoTest&, SystemRecord& r) { r.SetWorkDir(""); }, {kWork}, 2},
      {"a file is no directory",
       [](SysinfoTest& t, SystemRecord&) {
         // A plain file at the directory's path fails the same way a missing directory does.
         t.Remove("c/WORK");
         t.Write("c/WORK", "x");
       },
       {kWork},
       2},
      {"work directory is a link",
       [](SysinfoTest& t, SystemRecord&) {
         // A link to a real directory is refused with its own text, which names the link, but with
         // the same code as a missing directory.
         t.Remove("c/WORK");
         std::filesystem::create_directories(t.P("c/REAL"));
         std::filesystem::create_directory_symlink(t.P("c/REAL"), t.P("c/WORK"));
       },
       {"Invalid Work Directory (a symbolic link), Exiting..."},
       2},
      {"embedded directory is a link",
       [](SysinfoTest& t, SystemRecord&) {
         t.Remove("c/EMB");
         std::filesystem::create_directories(t.P("c/REAL"));
         std::filesystem::create_directory_symlink(t.P("c/REAL"), t.P("c/EMB"));
       },
       {"Invalid Embedded Directory (a symbolic link), Exiting..."},
       12},
      {"lower-case setting, upper-case directory",
       [](SysinfoTest&, SystemRecord& r) { r.SetInboundDir("c:\\in"); }, {}, 0},
      {"everything missing",
       [](SysinfoTest& t, SystemRecord& r) {
         t.Remove("c");
         r.SetAddresses(0, "");
       },
       {kWork, kBase, kPass, kIdx, kHdr, kTxt, kAddr, kIn, kNet, kTpl, kEmb, kPkt},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown then SetUp rebuild the tree, so the directories one case removed are back for the
    // next.
    TearDown();
    SetUp();
    // ValidRecord passes every check, as the "valid" case with no messages shows. Each case starts
    // from it.
    SystemRecord r = ValidRecord();
    c.change(*this, r);
    // Written after the change, so record edits reach the file the loader reads.
    WriteSysinfo(r);
    SystemCheck check = Check();
    EXPECT_EQ(Texts(check), c.messages);
    EXPECT_EQ(check.exit_code, c.code);
    for (const auto& m : check.messages) {
      // A message carries exit code 0 exactly when it is one of the two warnings.
      bool warning = m.text == kPass || m.text == kPkt;
      EXPECT_EQ(m.exit_code == 0, warning) << m.text;
    }
  }
}

// An empty packet directory is replaced by the inbound path in the loaded record only. The file's
// bytes are compared before and after to show nothing is written back, and announce_dir_missing
// stays false.
TEST_F(SysinfoTest, EmptyPacketDirectoryTakesInboundInMemoryOnly) {
  sys_.SetAnnouncePktDir("");
  WriteSysinfo();
  std::string before = Read("SYSINFO.DAT");
  SystemCheck check = Check();
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_FALSE(check.announce_dir_missing);
  EXPECT_EQ(loaded_.AnnouncePktDir(), "C:\\IN");
  EXPECT_EQ(Read("SYSINFO.DAT"), before);
}

TEST_F(SysinfoTest, MissingFileStopsAtFirstCheck) {
  Remove("c");  // would fail every other check too
  SystemCheck check = Check();
  // A missing record file gives this one message and code 1, and no directory check runs after it.
  EXPECT_EQ(Texts(check), std::vector<std::string>{"Error: SYSINFO.DAT Not Found!"});
  EXPECT_EQ(check.exit_code, 1);
}

TEST_F(SysinfoTest, NameMatchedWithoutRegardToCase) {
  // The file is written under a lower-case name. The address read back shows it was still found
  // and parsed.
  WriteSysinfo(sys_, "sysinfo.dat");
  SystemCheck check = Check();
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(loaded_.Addresses(0), "2:250/1");
}

TEST_F(SysinfoTest, ShortFileReadsMissingBytesAsZero) {
  // Cut inside LogPath: the fields after it (marks, styles, screen mode,
  // the embedded and packet directories) read as zero.
  sys_.SetLogStyle(4);
  sys_.SetScreenMode(3);
  // Only the first 6180 bytes of the record are written, so LogPath keeps just its first
  // characters.
  WriteSysinfo(sys_, "SYSINFO.DAT", 6180);
  SystemCheck check = Check();
  EXPECT_EQ(loaded_.WorkDir(), "C:\\WORK");
  EXPECT_EQ(loaded_.LogPath(), "C:\\");
  EXPECT_EQ(loaded_.LogStyle(), 0);
  EXPECT_EQ(loaded_.ScreenMode(), 0);
  EXPECT_EQ(loaded_.EmbeddedDir(), "");
  // Embedded is empty and fails; packets became inbound and pass.
  EXPECT_EQ(Texts(check), std::vector<std::string>{kEmb});
  // Only the embedded directory fails, so the code is 12. The zeroed packet directory fell back to
  // inbound and passed.
  EXPECT_EQ(check.exit_code, 12);
}

TEST_F(SysinfoTest, FullWidthFieldWithoutNulIsRead) {
  // 31 characters with no NUL: the directory setting is read to its width.
  SystemRecord r = ValidRecord();
  // The literal is 33 characters. resize cuts it to the field's width of 31, leaving no room for a
  // NUL.
  std::string full = "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABC";
  full.resize(31);
  std::copy(full.begin(), full.end(), r.raw.begin() + SystemRecord::kWorkDirOff);
  // If the reader went past the width, this 'Z' would end up in WorkDir.
  r.raw[SystemRecord::kWorkDirOff + 31] = 'Z';  // the next field's first byte
  WriteSysinfo(r);
  // The directory does not exist, so the check result is ignored; only the parsed field is
  // compared.
  Check();
  EXPECT_EQ(loaded_.WorkDir(), full);
}

}  // namespace
}  // namespace kv
