// Console: the 80 x 25 text screen of a run. The cells live in a buffer in
// memory (the "display memory": character and attribute bytes, code page
// 437); every primitive writes there. When a terminal is attached and the
// run is not quiet, the buffer is drawn on it, redrawing only changed cells.
// Without a terminal the screen exists in memory only, and tests read it.
// Columns and rows count from 1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace kv {

// Where the lines the program writes to standard output go.
class TextOut {
 public:
  virtual ~TextOut() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// The process's standard output, flushed after every write so that it keeps
// its order with what is drawn on the terminal.
TextOut* StdOut();

// Collects standard output in memory (tests).
class StringOut : public TextOut {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// The device the screen is drawn on: bytes for a terminal that understands
// ANSI sequences and UTF-8.
class ScreenDevice {
 public:
  virtual ~ScreenDevice() = default;
  virtual bool colour() const = 0;
  virtual void Write(std::string_view bytes) = 0;
  // The descriptor written to, for restoring the terminal when a signal
  // ends the run; -1 when there is none.
  virtual int fd() const { return -1; }
};

// The controlling terminal, or null when the process has none.
std::unique_ptr<ScreenDevice> OpenControllingTerminal();

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

// The colours the program draws with, by role.
struct ColourRoles {
  uint8_t window = 15;      // window frame and fill
  uint8_t shade = 15;       // right and bottom edge of a window
  uint8_t label = 15;
  uint8_t value = 7;
  uint8_t title = 3;
  uint8_t status = 15;      // status line
  uint8_t status_alt = 15;  // status line, alternate
  static ColourRoles Colour() { return {11, 8, 15, 2, 12, 0x30, 0x31}; }
  static ColourRoles Mono() { return {15, 15, 15, 7, 3, 15, 15}; }
};

// The cells under a window, written back when it closes. right and bottom
// include the shadow column and row when there was room for them.
struct SavedRegion {
  int left = 0, top = 0, right = 0, bottom = 0;
  std::vector<Cell> cells;  // row by row
};

// A copy of the first 4096 bytes of display memory and the cursor position.
struct Snapshot {
  std::array<uint8_t, 4096> bytes{};
  int cursor_x = 1, cursor_y = 1;
};

class Console {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;
  static constexpr size_t kMemoryBytes = 4096;

  // out: standard output (null: the process's). device: the terminal the
  // screen is drawn on (null: none). Nothing is drawn before BeginFullScreen.
  explicit Console(TextOut* out = nullptr, std::unique_ptr<ScreenDevice> device = nullptr);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // 4 with a colour terminal, below 4 otherwise (no terminal: 0).
  int DisplayCombinationCode() const;
  bool has_terminal() const { return device_ != nullptr; }

  const ColourRoles& roles() const { return roles_; }
  void set_roles(const ColourRoles& r) { roles_ = r; }

  // Standard output.
  void Print(std::string_view text);
  void PrintLine(std::string_view text);
  TextOut* out() const { return out_; }

  // --- Drawing on the terminal.
  // From now on the buffer is drawn in full-screen form (the terminal's
  // alternate screen, autowrap off).
  void BeginFullScreen();
  // Leaves the full screen; from then on, text written at the cursor row
  // appears on the terminal as ordinary lines.
  void EndFullScreen();
  bool drawing() const { return mode_ != Mode::kOff; }

  // --- Cells.
  Cell At(int x, int y) const;
  // The characters of row y (80 bytes).
  std::string RowText(int y) const;

  // --- Primitives. A write past the last cell of the screen is dropped; a
  // text longer than the room to the right of x runs on into the next row.
  void PutChar(uint8_t ch, int x, int y, uint8_t attr);
  // Returns the length of the text.
  int PutText(std::string_view text, int x, int y, uint8_t attr);
  // length blanks from (x, y), at most 80.
  void BlankRow(int x, int y, int length, uint8_t attr);
  // Blanks the whole row, then puts the text at column 1.
  void StatusLine(std::string_view text, int y, uint8_t attr);
  // Blanks the row, then puts the text at column (80 - length) / 2 + 1.
  void CentredLine(std::string_view text, int y, uint8_t attr);
  // Style 1: single line (196 / 179); any other: double (205 / 186).
  void HLine(int x1, int x2, int y, uint8_t attr, int style);
  void VLine(int y1, int y2, int x, uint8_t attr, int style);
  void Fill(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr);
  // Frame types 1 to 4 (single, double, double sides, double top); other
  // values draw type 1.
  void Frame(int x1, int y1, int x2, int y2, uint8_t attr, int type);
  // Blanks every cell (attribute 7) and puts the cursor at (1, 1).
  void ClearScreen();

  // --- Windows.
  // Saves the region (with shadow column and row when there is room), gives
  // the shadow cells attribute 8, draws a frame of type style + 1 and blanks
  // the interior.
  SavedRegion OpenWindow(int x1, int y1, int x2, int y2, uint8_t attr, int style);
  void CloseWindow(const SavedRegion& region);
  // Redraws the window's right and bottom edges in attr.
  void Shade(const SavedRegion& region, uint8_t attr);

  // Operation status window (kinds: 1 open, 2 close, 3 operation, 9 area
  // name, 4 file base, 5 file name, 6 size, 7 status, 8 blank the values).
  void StatusWindow(int kind, std::string_view text = {});
  bool status_window_open() const { return status_window_ != nullptr; }

  // --- Cursor: 'h' hide, 'o' normal shape, 's' save shape, 'r' restore.
  void Cursor(char op);
  bool cursor_visible() const { return cursor_visible_; }
  int cursor_x() const { return cursor_x_; }
  int cursor_y() const { return cursor_y_; }
  void SetCursor(int x, int y);
  // Writes text at column 1 of the cursor's row and moves the cursor to the
  // start of the next row (the screen scrolls up below row 25).
  void WriteLineAtCursor(std::string_view text, uint8_t attr);
  void NewLine();

  // --- Around a full-screen child program: the screen and cursor are
  // saved and the terminal is handed over blank; afterwards they come back.
  void SuspendForChild();
  void ResumeAfterChild();

  // --- Snapshots.
  Snapshot TakeSnapshot() const;
  // Writes into the snapshot instead of the screen.
  void PutSnapshotText(Snapshot& snap, std::string_view text, int x, int y, uint8_t attr) const;
  void RestoreSnapshot(const Snapshot& snap);

 private:
  enum class Mode { kOff, kFull, kLines, kChild };

  static void PutBytes(uint8_t* mem, std::string_view text, int x, int y, uint8_t attr);
  void SetCell(int x, int y, uint8_t ch, uint8_t attr);
  void ScrollUp();
  // Draws what changed since the last call.
  void Sync();
  void EmitLine(std::string_view text, uint8_t attr);
  std::string Sgr(uint8_t attr, bool line = false) const;

  TextOut* out_;
  std::unique_ptr<ScreenDevice> device_;
  ColourRoles roles_;
  std::array<uint8_t, kMemoryBytes> mem_{};
  int cursor_x_ = 1, cursor_y_ = 1;
  bool cursor_visible_ = true;
  bool saved_cursor_visible_ = true;
  std::unique_ptr<SavedRegion> status_window_;

  Mode mode_ = Mode::kOff;
  std::unique_ptr<Snapshot> child_saved_;
  bool child_saved_cursor_visible_ = true;
  std::array<Cell, kCols * kRows> drawn_{};
  bool drawn_valid_ = false;
  bool drawn_cursor_visible_ = true;
  int drawn_cx_ = 0, drawn_cy_ = 0;  // where the terminal's cursor was put
};

// Connects a console to the child-program runner.
class ConsoleChildHook : public ChildScreenHook {
 public:
  explicit ConsoleChildHook(Console* console) : console_(console) {}
  void BeforeChild() override { console_->SuspendForChild(); }
  void AfterChild() override { console_->ResumeAfterChild(); }
  void CursorToStatusLine() override { console_->SetCursor(1, Console::kRows); }
  void HideCursor() override { console_->Cursor('h'); }

 private:
  Console* console_;
};

}  // namespace kv
