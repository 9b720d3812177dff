/*
 * Tests the terminal layer. It covers code page 437 bytes turned into UTF-8 text, colour support
 * decided from TERM and COLORTERM, and a Terminal adopted on a pseudo-terminal that reads Escape
 * without blocking and restores the line modes it changed. It also covers a farewell text written
 * to a descriptor when a fatal signal arrives. The signal test forks one child per case, so that
 * the signal ends only that child.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Cp437, EveryGlyphIsUtf8OfTheRightCharacter) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},           {0x01, "\u263A"}, {0x0D, "\u266A"}, {0x1B, "\u2190"},
      {0x41, "A"},           {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0xB0, "\u2591"},
      {0xB3, "\u2502"},      {0xC4, "\u2500"}, {0xC9, "\u2554"}, {0xDB, "\u2588"},
      {0xE1, "\u00DF"},      {0xE3, "\u03C0"}, {0xFA, "\u00B7"}, {0xFE, "\u25A0"},
      {0xFF, "\u00A0"},
  };
  // The loop starts at 1 because 0x00 shares its blank glyph with 0x20 and would fail the
  // distinctness check. Every other byte must map to a glyph no other byte uses, and each byte
  // outside printable ASCII must map to at least two UTF-8 bytes.
  for (const Case& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.utf8) << int(c.byte);
  // Printable ASCII is itself; the rest are 256 different glyphs (0x00
  // shows as a blank, like 0x20).
  std::set<std::string_view> seen;
  for (int b = 1; b < 256; ++b) {
    std::string_view g = Cp437Glyph(static_cast<unsigned char>(b));
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(g, std::string(1, static_cast<char>(b)));
    } else {
      EXPECT_GE(g.size(), 2u) << b;
    }
    EXPECT_TRUE(seen.insert(g).second) << b;
  }
}

TEST(Cp437, WholeTextsAndHighBytesOnly) {
  // Cp437ToUtf8 turns every byte into a glyph, carriage return and line feed included.
  // Cp437HighToUtf8 leaves the ASCII text, CR and LF as they are.
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB\r\n"), "\u2554\u2550\u2557\u266A\u25D9");
  EXPECT_EQ(Cp437HighToUtf8("\xC9\xCD\xBB ok\r\n"), "\u2554\u2550\u2557 ok\r\n");
}

// A colour-capable TERM name gives colour, while vt100, dumb, an empty string and null do not. A
// COLORTERM of truecolor gives colour whatever TERM says.
TEST(TerminalColour, FromTermAndColorterm) {
  struct Case {
    const char* term;
    const char* colorterm;
    bool colour;
  } cases[] = {
      {"xterm-256color", nullptr, true}, {"screen", nullptr, true}, {"linux", nullptr, true},
      {"tmux-256color", nullptr, true},  {"vt100", nullptr, false}, {"dumb", nullptr, false},
      {"", nullptr, false},              {nullptr, nullptr, false}, {"vt100", "truecolor", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TermHasColour(c.term, c.colorterm), c.colour) << (c.term ? c.term : "(null)");
  }
}

// A pseudo-terminal stands in for /dev/tty.
class PtyTest : public ::testing::Test {
 protected:
  // Opens a pseudo-terminal pair without making it the controlling terminal. The slave side is
  // what Terminal adopts, and bytes written to the master arrive there as typed input.
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  void Type(const char* keys) { ASSERT_GT(::write(master_, keys, strlen(keys)), 0); }
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyTest, EscapeIsSeenWithoutWaitingAndModesComeBack) {
  struct termios before;
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  // A second descriptor on the same terminal lets the test read the modes after the Terminal at t
  // has been destroyed.
  int check = ::dup(slave_);
  {
    auto t = Terminal::Adopt(slave_, "xterm");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->colour());
    EXPECT_FALSE(t->EscapePressed());  // nothing typed: returns at once
    // The pause lets the written bytes reach the slave side before EscapePressed polls. The lone
    // Escape after other keys is then reported once.
    Type("ab\x1b");
    ::usleep(20000);
    EXPECT_TRUE(t->EscapePressed());
    EXPECT_FALSE(t->EscapePressed());  // consumed
    Type("\x1b[A");                    // a cursor key is not Escape
    ::usleep(20000);
    EXPECT_FALSE(t->EscapePressed());
    // While t exists, canonical mode and echo are both off.
    struct termios during;
    ASSERT_EQ(::tcgetattr(check, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_TRUE(t->Write("hello").ok());
  }
  struct termios after;
  ASSERT_EQ(::tcgetattr(check, &after), 0);
  // Leaving the block destroys t, and the local modes must then be exactly as they were before
  // adoption.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  ::close(check);
}

// A child arms (and perhaps disarms) the farewell, then a signal ends it:
// the bytes come first, and the signal still ends the process.
TEST(FatalSignal, WritesTheFarewellThenEndsAsTheSignalWould) {
  struct Case {
    int sig;
    bool disarm;
    const char* want;
  } cases[] = {{SIGTERM, false, "bye"}, {SIGHUP, false, "bye"}, {SIGTERM, true, ""}};
  // The child arms the farewell on the pipe's write end, optionally disarms it with -1, and then
  // raises the signal. The parent closes its own write end so that the read loop sees end of file
  // once the child dies. It then checks that the child ended by that very signal, and that the
  // pipe carried "bye" only when the farewell stayed armed.
  for (const Case& c : cases) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      ::signal(c.sig, SIG_DFL);  // not ignored, whatever the runner inherited
      WriteOnFatalSignal(p[1], "bye");
      if (c.disarm) WriteOnFatalSignal(-1, {});
      ::raise(c.sig);
      ::_exit(0);  // not reached
    }
    ::close(p[1]);
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.sig;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(got, c.want) << c.sig << " " << c.disarm;
  }
}

}  // namespace
}  // namespace kv
