/*
 * Tests for a Console that keeps an 80 by 25 grid of cells, each with a character and an
 * attribute, addressed from 1 in both x and y, and for how that grid reaches a terminal. Drawing
 * calls such as PutText, Frame, OpenWindow and StatusWindow only change the grid, which the tests
 * read back through RowText and At. When a ScreenDevice is attached, nothing is sent until
 * BeginFullScreen. From then on, only cells that changed are sent, as UTF-8 with ANSI colour
 * codes. FakeDevice records those bytes, and FdDevice writes them to a pipe so a forked child can
 * be watched while it dies from a signal.
 */
#include "support/screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kv {
namespace {

// Records what the console sends to its terminal.
class FakeDevice : public ScreenDevice {
 public:
  // The colour flag picks between colour and monochrome handling. Write appends to a string owned
  // by the caller, which must outlive the device.
  explicit FakeDevice(bool colour, std::string* sink) : colour_(colour), sink_(sink) {}
  bool colour() const override { return colour_; }
  void Write(std::string_view bytes) override { sink_->append(bytes); }

 private:
  bool colour_;
  std::string* sink_;
};

// Converts the 1-based inclusive columns x1..x2 into a substring. For example, 78..80 becomes
// substr(77, 3).
std::string Row(const Console& c, int y, int x1, int x2) {
  return c.RowText(y).substr(x1 - 1, x2 - x1 + 1);
}

TEST(ConsoleTest, TextRunsOnIntoNextRowAndIsClippedAtLastCell) {
  StringOut out;
  Console c(&out);
  // Starting at column 78, "ABC" fills columns 78 to 80 and "DEF" carries on at columns 1 to 3 of
  // row 4. The return value is the text length, 6.
  EXPECT_EQ(c.PutText("ABCDEF", 78, 3, 0x1E), 6);
  EXPECT_EQ(Row(c, 3, 78, 80), "ABC");
  EXPECT_EQ(Row(c, 4, 1, 3), "DEF");
  EXPECT_EQ(c.At(1, 4).attr, 0x1E);

  // At the bottom right the rest of the text is dropped, nothing wraps to
  // the top and the call still reports the whole length.
  EXPECT_EQ(c.PutText("XYZ", 79, 25, 7), 3);
  EXPECT_EQ(Row(c, 25, 79, 80), "XY");
  EXPECT_EQ(c.At(1, 1).ch, ' ');
  // A position outside the grid reads back as a cell whose character is 0.
  EXPECT_EQ(c.At(81, 25).ch, 0);  // outside the screen
  // A Console built with only a StringOut and no device draws into its grid and prints nothing.
  EXPECT_TRUE(out.text.empty());  // nothing reached standard output
}

TEST(ConsoleTest, RowsAndLines) {
  Console c;
  c.PutText("old text everywhere", 1, 5, 7);
  // StatusLine pads the text with spaces to the full 80 columns, so the old text is wiped and the
  // attribute covers the whole row.
  c.StatusLine("Hello", 5, 0x30);
  EXPECT_EQ(c.RowText(5), "Hello" + std::string(75, ' '));
  EXPECT_EQ(c.At(80, 5).attr, 0x30);

  c.CentredLine("abcd", 6, 2);  // (80 - 4) / 2 + 1 = 39
  EXPECT_EQ(Row(c, 6, 39, 42), "abcd");
  // The centred line blanks the rest of the row and gives every cell of it the line's attribute.
  EXPECT_EQ(c.At(38, 6).ch, ' ');
  EXPECT_EQ(c.At(1, 6).attr, 2);

  c.BlankRow(70, 7, 200, 0x11);  // at most 80 cells: runs on into row 8
  EXPECT_EQ(c.At(80, 7).attr, 0x11);
  // Columns 70 to 80 of row 7 take 11 cells, and the other 69 land in row 8 at columns 1 to 69.
  // Column 70 of row 8 keeps its old attribute.
  EXPECT_EQ(c.At(69, 8).attr, 0x11);
  EXPECT_EQ(c.At(70, 8).attr, 7);

  // HLine takes a column range and then a row, and VLine takes a row range and then a column, as
  // the checked cells show. The last argument picks the line type, and types 1 and 2 draw
  // different characters.
  c.HLine(2, 4, 9, 7, 1);
  c.HLine(6, 6, 9, 7, 2);
  c.VLine(10, 11, 1, 7, 1);
  c.VLine(10, 10, 2, 7, 0);
  EXPECT_EQ(c.At(2, 9).ch, 196);
  EXPECT_EQ(c.At(4, 9).ch, 196);
  EXPECT_EQ(c.At(6, 9).ch, 205);
  EXPECT_EQ(c.At(1, 11).ch, 179);
  EXPECT_EQ(c.At(2, 10).ch, 186);

  // Fill covers the inclusive rectangle from (3, 12) to (4, 13), so column 5 is left blank.
  c.Fill(3, 12, 4, 13, '#', 5);
  EXPECT_EQ(Row(c, 12, 3, 4), "##");
  EXPECT_EQ(Row(c, 13, 3, 5), "## ");
}

TEST(ConsoleTest, FrameTypes) {
  struct Case {
    int type;
    uint8_t h, v, tl, tr, bl, br;
  } cases[] = {
      {1, 196, 179, 218, 191, 192, 217},
      {2, 205, 186, 201, 187, 200, 188},
      {3, 196, 186, 214, 183, 211, 189},
      {4, 205, 179, 213, 184, 212, 190},
  };
  for (const Case& k : cases) {
    Console c;
    // Frame draws only the border, using each type's own characters for the sides and the four
    // corners, in the given attribute.
    c.Frame(10, 5, 14, 8, 0x1F, k.type);
    SCOPED_TRACE(k.type);
    EXPECT_EQ(c.At(10, 5).ch, k.tl);
    EXPECT_EQ(c.At(14, 5).ch, k.tr);
    EXPECT_EQ(c.At(10, 8).ch, k.bl);
    EXPECT_EQ(c.At(14, 8).ch, k.br);
    EXPECT_EQ(c.At(12, 5).ch, k.h);
    EXPECT_EQ(c.At(12, 8).ch, k.h);
    EXPECT_EQ(c.At(10, 6).ch, k.v);
    EXPECT_EQ(c.At(14, 7).ch, k.v);
    EXPECT_EQ(c.At(12, 6).ch, ' ');  // the inside is left alone
    EXPECT_EQ(c.At(14, 7).attr, 0x1F);
  }
}

TEST(ConsoleTest, WindowShadowSaveAndRestore) {
  Console c;
  c.Fill(1, 1, 80, 25, 'x', 0x07);
  // The saved region is one column and one row larger than the window, to hold its shadow. Here
  // (10, 5)-(20, 8) saves (10, 5)-(21, 9), which is 12 × 5 = 60 cells.
  SavedRegion r = c.OpenWindow(10, 5, 20, 8, 0x1B, 0);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 21);
  EXPECT_EQ(r.bottom, 9);
  EXPECT_EQ(r.cells.size(), 12u * 5u);

  // Frame and blank inside on (x1, y1) .. (x2, y2).
  EXPECT_EQ(c.At(10, 5).ch, 218);
  EXPECT_EQ(c.At(20, 8).ch, 217);
  EXPECT_EQ(c.At(15, 6).ch, ' ');
  EXPECT_EQ(c.At(15, 6).attr, 0x1B);
  // The shadow keeps its characters in dark grey: the right column below
  // the top row, the bottom row after its first column.
  EXPECT_EQ(c.At(21, 5).attr, 0x07);
  EXPECT_EQ(c.At(21, 6).attr, 8);
  EXPECT_EQ(c.At(21, 9).attr, 8);
  EXPECT_EQ(c.At(11, 9).attr, 8);
  EXPECT_EQ(c.At(10, 9).attr, 0x07);
  EXPECT_EQ(c.At(21, 6).ch, 'x');

  // Shade recolours the right-hand column and the bottom row of the frame, including the top-right
  // corner. The characters stay the same; only the attribute changes.
  c.Shade(r, 8);
  EXPECT_EQ(c.At(20, 5).ch, 191);
  EXPECT_EQ(c.At(20, 5).attr, 8);
  EXPECT_EQ(c.At(20, 6).ch, 179);
  EXPECT_EQ(c.At(20, 8).ch, 217);
  EXPECT_EQ(c.At(15, 8).ch, 196);
  EXPECT_EQ(c.At(15, 8).attr, 8);
  EXPECT_EQ(c.At(10, 8).attr, 0x1B);  // bottom-left corner keeps the window colour

  // CloseWindow writes every saved cell back, the shadow cells included, so all characters and
  // attributes return to what Fill set.
  c.CloseWindow(r);
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(c.RowText(y), std::string(80, 'x')) << y;
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(c.At(x, y).attr, 0x07) << x << "," << y;
  }
}

TEST(ConsoleTest, WindowAtRightAndBottomEdgeHasNoShadowThere) {
  Console c;
  c.Fill(1, 1, 80, 25, 'x', 0x07);
  // At the right and bottom edges the saved region is not grown past column 80 or row 25, so it
  // holds exactly 11 × 6 cells.
  SavedRegion r = c.OpenWindow(70, 20, 80, 25, 0x1B, 1);
  EXPECT_EQ(r.right, 80);
  EXPECT_EQ(r.bottom, 25);
  EXPECT_EQ(r.cells.size(), 11u * 6u);
  // No cell got the shadow colour, and the frame (type 2) is drawn up to
  // right - 1 and bottom - 1.
  for (int y = 20; y <= 25; ++y)
    for (int x = 70; x <= 80; ++x) EXPECT_NE(c.At(x, y).attr, 8) << x << "," << y;
  EXPECT_EQ(c.At(70, 20).ch, 201);
  EXPECT_EQ(c.At(79, 24).ch, 188);
  EXPECT_EQ(c.At(80, 22).ch, 'x');
  EXPECT_EQ(c.At(75, 25).ch, 'x');
  c.CloseWindow(r);
  EXPECT_EQ(Row(c, 20, 70, 80), std::string(11, 'x'));
  EXPECT_EQ(c.At(79, 24).attr, 0x07);
}

TEST(ConsoleTest, StatusWindowLabelsLimitsAndClose) {
  Console c;  // no terminal: monochrome roles
  c.Fill(1, 1, 80, 25, '.', 0x07);
  // Kind 1 opens the window on rows 9 to 17 with its labels. Kinds 3 to 7 and 9 each write a value
  // at column 31 of their own row, kind 8 blanks all the values, and kind 2 closes the window.
  c.StatusWindow(1);
  ASSERT_TRUE(c.status_window_open());
  EXPECT_EQ(Row(c, 10, 20, 29), "Operation:");
  EXPECT_EQ(Row(c, 15, 20, 29), "Status   :");
  EXPECT_EQ(c.At(18, 9).ch, 218);
  EXPECT_EQ(c.At(62, 9).ch, 191);  // shaded corner

  struct Case {
    int kind, row;
    size_t limit;
  } cases[] = {{3, 10, 31}, {9, 11, 31}, {4, 12, 31}, {5, 13, 15}, {6, 14, 14}, {7, 15, 31}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    std::string fits(k.limit - 1, 'a');
    c.StatusWindow(k.kind, fits);
    EXPECT_EQ(Row(c, k.row, 31, 31 + fits.size() - 1), fits);
    EXPECT_EQ(c.At(31, k.row).attr, c.roles().value);
    // Exactly the limit: the row stays blank.
    c.StatusWindow(k.kind, std::string(k.limit, 'b'));
    EXPECT_EQ(Row(c, k.row, 31, 60), std::string(30, ' '));
  }
  c.StatusWindow(3, "Trimming");
  // Kind 8 blanks the value column on rows 10 to 15, including the "Trimming" written just before.
  c.StatusWindow(8);
  for (int y = 10; y <= 15; ++y) EXPECT_EQ(Row(c, y, 31, 60), std::string(30, ' '));

  // Closing puts back the background under the frame and the shadow, so rows 9 to 17 read as dots
  // again.
  c.StatusWindow(2);
  EXPECT_FALSE(c.status_window_open());
  for (int y = 9; y <= 17; ++y) EXPECT_EQ(c.RowText(y), std::string(80, '.')) << y;
}

TEST(ConsoleTest, SnapshotTextAppearsOnlyWhenRestored) {
  Console c;
  c.PutText("before", 1, 1, 7);
  c.SetCursor(5, 6);
  // The snapshot keeps the cells and the cursor position. PutSnapshotText then writes only into
  // that copy, so the live screen is unchanged until RestoreSnapshot copies the snapshot back.
  Snapshot s = c.TakeSnapshot();
  EXPECT_EQ(s.cursor_x, 5);
  EXPECT_EQ(s.cursor_y, 6);
  c.ClearScreen();
  c.PutSnapshotText(s, "added", 10, 2, 0x4F);
  EXPECT_EQ(c.At(10, 2).ch, ' ');
  c.RestoreSnapshot(s);
  EXPECT_EQ(Row(c, 1, 1, 6), "before");
  EXPECT_EQ(Row(c, 2, 10, 14), "added");
  EXPECT_EQ(c.At(10, 2).attr, 0x4F);
  EXPECT_EQ(c.cursor_x(), 5);
  EXPECT_EQ(c.cursor_y(), 6);
  // Text into a snapshot is clipped at the last cell as well.
  c.PutSnapshotText(s, "0123456789", 78, 25, 7);
  // Ten characters from column 78 of row 25 would run past the last cell. Byte 4000 staying zero
  // shows that nothing was written beyond it.
  EXPECT_EQ(s.bytes[4000], 0);
}

TEST(ConsoleTest, LinesAtCursorScrollAtBottom) {
  Console c;
  c.SetCursor(1, 24);
  // Each line is written at the cursor, and then the cursor moves to the next row. "first" goes on
  // row 24 and the cursor moves to 25. After "second" is written on row 25 the screen scrolls up
  // one row, which leaves "first" on row 23, "second" on row 24 and row 25 blank.
  c.WriteLineAtCursor("first", 3);
  EXPECT_EQ(c.cursor_y(), 25);
  c.WriteLineAtCursor("second", 3);
  EXPECT_EQ(c.cursor_y(), 25);
  EXPECT_EQ(Row(c, 23, 1, 5), "first");
  EXPECT_EQ(Row(c, 24, 1, 6), "second");
  EXPECT_EQ(c.RowText(25), std::string(80, ' '));
}

TEST(ConsoleTest, DisplayCombinationCodeAndRoles) {
  std::string sink;
  Console colour(nullptr, std::make_unique<FakeDevice>(true, &sink));
  // The code is 4 only with a colour device. The role attributes follow it: the status role is
  // 0x30 in colour and the value role is 7 in monochrome.
  EXPECT_EQ(colour.DisplayCombinationCode(), 4);
  EXPECT_EQ(colour.roles().status, 0x30);
  Console mono(nullptr, std::make_unique<FakeDevice>(false, &sink));
  EXPECT_LT(mono.DisplayCombinationCode(), 4);
  EXPECT_EQ(mono.roles().value, 7);
  Console none;
  EXPECT_LT(none.DisplayCombinationCode(), 4);
  EXPECT_TRUE(sink.empty());  // nothing drawn before the full screen
}

TEST(ConsoleTest, DrawsOnlyChangedCellsAsUtf8WithAnsiColour) {
  std::string sink;
  Console c(nullptr, std::make_unique<FakeDevice>(true, &sink));
  c.PutText("hidden", 1, 1, 7);
  EXPECT_TRUE(sink.empty());

  // Entering full screen switches to the alternate screen and sends the whole grid, including text
  // drawn before the call.
  c.BeginFullScreen();
  EXPECT_NE(sink.find("\x1b[?1049h"), std::string::npos);  // alternate screen
  EXPECT_NE(sink.find("hidden"), std::string::npos);       // first draw: everything
  sink.clear();

  // One changed cell: the cell, its position and its colour, nothing else.
  c.PutChar(196, 10, 3, 0x1E);  // yellow on blue
  // A changed cell is sent as a cursor move, an SGR colour and the character. Attribute 0x1E comes
  // out as foreground 93 and background 44.
  EXPECT_NE(sink.find("\x1b[3;10H"), std::string::npos);
  EXPECT_NE(sink.find("\x1b[0;93;44m"), std::string::npos);
  EXPECT_NE(sink.find("\xE2\x94\x80"), std::string::npos);  // U+2500
  EXPECT_EQ(sink.find("hidden"), std::string::npos);
  // Staying under 40 bytes shows that the rest of the screen was not redrawn.
  EXPECT_LT(sink.size(), 40u);

  sink.clear();
  // The cell already holds this character and attribute, so nothing is sent.
  c.PutChar(196, 10, 3, 0x1E);  // unchanged
  EXPECT_TRUE(sink.empty());

  // Cursor('h') hides the cursor with the standard ESC [?25l sequence.
  c.Cursor('h');
  EXPECT_NE(sink.find("\x1b[?25l"), std::string::npos);
  sink.clear();

  c.EndFullScreen();
  EXPECT_NE(sink.find("\x1b[?1049l"), std::string::npos);
  sink.clear();
  // After leaving full screen, lines at the cursor go straight to the device, ending in CRLF.
  c.WriteLineAtCursor("Kestova", 15);
  EXPECT_NE(sink.find("Kestova"), std::string::npos);
  EXPECT_NE(sink.find("\r\n"), std::string::npos);
}

TEST(ConsoleTest, ChildProgramGetsBlankTerminalAndScreenComesBack) {
  std::string sink;
  Console c(nullptr, std::make_unique<FakeDevice>(true, &sink));
  c.BeginFullScreen();
  c.PutText("window", 20, 4, 0x1B);
  c.Cursor('h');
  sink.clear();
  // Suspending blanks the grid, turns autowrap back on and stops drawing. Resuming restores the
  // earlier cells and the hidden cursor, and redraws the whole screen.
  c.SuspendForChild();
  EXPECT_EQ(c.RowText(4), std::string(80, ' '));
  EXPECT_NE(sink.find("\x1b[?7h"), std::string::npos);  // autowrap back for the child
  sink.clear();
  c.PutText("ignored", 1, 1, 7);  // nothing is drawn while the child runs
  EXPECT_TRUE(sink.empty());
  c.ResumeAfterChild();
  EXPECT_EQ(Row(c, 4, 20, 25), "window");
  EXPECT_FALSE(c.cursor_visible());
  EXPECT_NE(sink.find("window"), std::string::npos);  // redrawn in full
}

TEST(ConsoleTest, MonochromeTerminalGetsNoColourCodes) {
  std::string sink;
  Console c(nullptr, std::make_unique<FakeDevice>(false, &sink));
  c.BeginFullScreen();
  sink.clear();
  c.PutChar('A', 1, 1, 0x70);
  // On a monochrome device, attribute 0x70 becomes SGR 7 (reverse video), and no background colour
  // code is sent.
  EXPECT_NE(sink.find("\x1b[0;7m"), std::string::npos);
  EXPECT_EQ(sink.find(";4"), std::string::npos);
}

// Writes straight to a descriptor, as the terminal does.
class FdDevice : public ScreenDevice {
 public:
  explicit FdDevice(int fd) : fd_(fd) {}
  bool colour() const override { return true; }
  // The result of write is discarded, so short writes and errors go unnoticed.
  void Write(std::string_view bytes) override { (void)!::write(fd_, bytes.data(), bytes.size()); }
  // This device reports its descriptor through fd(), which FakeDevice does not override.
  int fd() const override { return fd_; }

 private:
  int fd_;
};

TEST(ConsoleTest, SignalDuringFullScreenLeavesItBeforeEnding) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    // This code runs in the forked child. It enters full screen on the pipe and then dies from
    // SIGTERM, so the _exit is never reached.
    Console c(nullptr, std::make_unique<FdDevice>(p[1]));
    c.BeginFullScreen();
    ::raise(SIGTERM);
    ::_exit(0);  // not reached
  }
  ::close(p[1]);
  // The parent has closed its own write end, so read returns 0 only once the child is gone.
  // Without that close, this loop would never end.
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child really died from SIGTERM, yet its output must still hold the leave sequence after
  // the enter sequence. So whatever runs on that signal leaves full screen before the process
  // ends.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  size_t enter = got.find("\x1b[?1049h"), leave = got.rfind("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(enter, leave);
}

}  // namespace
}  // namespace kv
