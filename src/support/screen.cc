/*
 * Keeps an 80 by 25 text screen as character and attribute byte pairs in a 4096-byte buffer, draws
 * it on an ANSI terminal and routes standard output. Every primitive writes cells through SetCell
 * or PutBytes and then calls Sync. Sync does nothing outside full-screen mode; in it, Sync
 * compares each cell with drawn_, the copy of what the terminal shows, and sends positions,
 * colours and UTF-8 glyphs for changed cells only. BeginFullScreen moves from off to full,
 * SuspendForChild and ResumeAfterChild go to child and back, and EndFullScreen switches to lines,
 * where WriteLineAtCursor and NewLine emit ordinary lines.
 */
#include "support/screen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/terminal.h"

namespace kv {

namespace {

constexpr int kCells = Console::kCols * Console::kRows;

// Frame characters by type: horizontal, vertical, top-left, top-right,
// bottom-left, bottom-right.
constexpr uint8_t kFrames[4][6] = {
    {196, 179, 218, 191, 192, 217},
    {205, 186, 201, 187, 200, 188},
    {196, 186, 214, 183, 211, 189},
    {205, 179, 213, 184, 212, 190},
};

// DOS colour number to ANSI colour number (the two orders differ in the
// red and blue bits).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// (1, 1) is 0 and (80, 25) is 1999; x past 80 lands in the next row, so (81, 1) is the same cell
// as (1, 2).
int Offset(int x, int y) { return (y - 1) * Console::kCols + (x - 1); }

class StdioOut : public TextOut {
 public:
  void Write(std::string_view bytes) override {
    // Box characters reach a terminal as the glyphs they stand for; a file
    // or pipe gets the bytes as they are.
    if (IsStdoutTerminal()) {
      std::string conv = Cp437HighToUtf8(bytes);
      std::fwrite(conv.data(), 1, conv.size(), stdout);
      std::fflush(stdout);
      return;
    }
    // A file or pipe gets the lines in blocks: at least every fifth of a
    // second, and before a child program may write there too.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    const auto now = std::chrono::steady_clock::now();
    // Flushes at most once per 200 ms; bytes written in between wait in stdio's buffer for a later
    // flush.
    if (now - flushed_ >= std::chrono::milliseconds(200)) {
      std::fflush(stdout);
      flushed_ = now;
    }
  }

 private:
  std::chrono::steady_clock::time_point flushed_{};
};

class TerminalDevice : public ScreenDevice {
 public:
  explicit TerminalDevice(std::unique_ptr<Terminal> t) : term_(std::move(t)) {}
  bool colour() const override { return term_->colour(); }
  void Write(std::string_view bytes) override { (void)term_->Write(bytes); }
  int fd() const override { return term_->fd(); }

 private:
  std::unique_ptr<Terminal> term_;
};

// Leaves the full screen when a signal ends the run there, so the sysop's
// terminal does not stay on the alternate screen without cursor or wrap.
constexpr std::string_view kLeaveFullScreen = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

}  // namespace

TextOut* StdOut() {
  static StdioOut out;
  return &out;
}

std::unique_ptr<ScreenDevice> OpenControllingTerminal() {
  std::unique_ptr<Terminal> t = Terminal::Open();
  if (!t) return nullptr;
  return std::make_unique<TerminalDevice>(std::move(t));
}

Console::Console(TextOut* out, std::unique_ptr<ScreenDevice> device)
    : out_(out ? out : StdOut()), device_(std::move(device)) {
  // Only the 2000 screen cells are blanked; the 96 bytes after them stay zero and travel only in
  // snapshots.
  for (int i = 0; i < kCells; ++i) {
    mem_[2 * i] = ' ';
    mem_[2 * i + 1] = 7;
  }
  // The colour roles need a colour terminal; monochrome or no terminal gives the mono roles.
  roles_ = DisplayCombinationCode() >= 4 ? ColourRoles::Colour() : ColourRoles::Mono();
}

Console::~Console() {
  EndFullScreen();
}

int Console::DisplayCombinationCode() const {
  if (!device_) return 0;
  return device_->colour() ? 4 : 1;
}

void Console::Print(std::string_view text) { out_->Write(text); }

void Console::PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  out_->Write(line);
}

// --- Cells

Cell Console::At(int x, int y) const {
  int off = Offset(x, y);
  // Outside the screen the answer is a cell of zeros, not a blank, so RowText of a row outside 1
  // to 25 gives 80 NUL bytes.
  if (off < 0 || off >= kCells) return Cell{0, 0};
  return Cell{mem_[2 * off], mem_[2 * off + 1]};
}

std::string Console::RowText(int y) const {
  std::string row;
  for (int x = 1; x <= kCols; ++x) row += static_cast<char>(At(x, y).ch);
  return row;
}

void Console::PutBytes(uint8_t* mem, std::string_view text, int x, int y, uint8_t attr) {
  int off = Offset(x, y);
  for (size_t i = 0; i < text.size(); ++i) {
    int cell = off + static_cast<int>(i);
    // Characters that fall before (1, 1) are skipped one by one, so the rest of the text still
    // starts at the first cell.
    if (cell < 0) continue;
    if (cell >= kCells) break;  // clipped at the last cell
    mem[2 * cell] = static_cast<uint8_t>(text[i]);
    mem[2 * cell + 1] = attr;
  }
}

void Console::SetCell(int x, int y, uint8_t ch, uint8_t attr) {
  int off = Offset(x, y);
  if (off < 0 || off >= kCells) return;
  mem_[2 * off] = ch;
  mem_[2 * off + 1] = attr;
}

// --- Primitives

void Console::PutChar(uint8_t ch, int x, int y, uint8_t attr) {
  SetCell(x, y, ch, attr);
  Sync();
}

int Console::PutText(std::string_view text, int x, int y, uint8_t attr) {
  PutBytes(mem_.data(), text, x, y, attr);
  Sync();
  return static_cast<int>(text.size());
}

void Console::BlankRow(int x, int y, int length, uint8_t attr) {
  // The cap does not stop a run-on: x 41 with length 80 blanks 40 cells of row y and 40 of row y +
  // 1.
  length = std::min(length, kCols);
  if (length <= 0) return;
  PutBytes(mem_.data(), std::string(length, ' '), x, y, attr);
  Sync();
}

void Console::StatusLine(std::string_view text, int y, uint8_t attr) {
  PutBytes(mem_.data(), std::string(kCols, ' '), 1, y, attr);
  PutBytes(mem_.data(), text, 1, y, attr);
  Sync();
}

void Console::CentredLine(std::string_view text, int y, uint8_t attr) {
  PutBytes(mem_.data(), std::string(kCols, ' '), 1, y, attr);
  // A 10-character text starts at (80 - 10) / 2 + 1 = 36; a text longer than 80 gives a column
  // below 1, starts at column 1 and runs on into the next rows.
  int x = (kCols - static_cast<int>(text.size())) / 2 + 1;
  PutBytes(mem_.data(), text, std::max(x, 1), y, attr);
  Sync();
}

void Console::HLine(int x1, int x2, int y, uint8_t attr, int style) {
  uint8_t ch = style == 1 ? 196 : 205;
  for (int x = x1; x <= x2; ++x) SetCell(x, y, ch, attr);
  Sync();
}

void Console::VLine(int y1, int y2, int x, uint8_t attr, int style) {
  uint8_t ch = style == 1 ? 179 : 186;
  for (int y = y1; y <= y2; ++y) SetCell(x, y, ch, attr);
  Sync();
}

void Console::Fill(int x1, int y1, int x2, int y2, uint8_t ch, uint8_t attr) {
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) SetCell(x, y, ch, attr);
  Sync();
}

void Console::Frame(int x1, int y1, int x2, int y2, uint8_t attr, int type) {
  const uint8_t* f = kFrames[(type >= 1 && type <= 4) ? type - 1 : 0];
  // Edges come first and corners last, so corners win where they meet; with x2 at most x1 + 1 no
  // horizontal edge cells are drawn.
  for (int x = x1 + 1; x < x2; ++x) {
    SetCell(x, y1, f[0], attr);
    SetCell(x, y2, f[0], attr);
  }
  for (int y = y1 + 1; y < y2; ++y) {
    SetCell(x1, y, f[1], attr);
    SetCell(x2, y, f[1], attr);
  }
  SetCell(x1, y1, f[2], attr);
  SetCell(x2, y1, f[3], attr);
  SetCell(x1, y2, f[4], attr);
  SetCell(x2, y2, f[5], attr);
  Sync();
}

void Console::ClearScreen() {
  for (int i = 0; i < kCells; ++i) {
    mem_[2 * i] = ' ';
    mem_[2 * i + 1] = 7;
  }
  cursor_x_ = cursor_y_ = 1;
  Sync();
}

// --- Windows

SavedRegion Console::OpenWindow(int x1, int y1, int x2, int y2, uint8_t attr, int style) {
  SavedRegion r;
  r.left = x1;
  r.top = y1;
  const bool shadow_col = x2 < kCols;
  const bool shadow_row = y2 < kRows;
  r.right = shadow_col ? x2 + 1 : x2;
  r.bottom = shadow_row ? y2 + 1 : y2;
  // Every cell, shadow included, is saved before anything is drawn, so CloseWindow puts back
  // exactly what was there.
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      r.cells.push_back(At(x, y));
      // The shadow: what lies under the extra column and row stays visible
      // in dark grey.
      bool in_col = shadow_col && x == r.right && y > r.top;
      bool in_row = shadow_row && y == r.bottom && x > r.left;
      if (in_col || in_row) SetCell(x, y, At(x, y).ch, 8);
    }
  }
  // With a shadow, right - 1 and bottom - 1 equal x2 and y2; at column 80 or row 25 there is no
  // shadow and the frame edge lands one cell inside x2 or y2.
  Frame(x1, y1, r.right - 1, r.bottom - 1, attr, style + 1);
  for (int y = y1 + 1; y <= r.bottom - 2; ++y)
    for (int x = x1 + 1; x <= r.right - 2; ++x) SetCell(x, y, ' ', attr);
  Sync();
  return r;
}

void Console::CloseWindow(const SavedRegion& r) {
  size_t i = 0;
  for (int y = r.top; y <= r.bottom; ++y) {
    for (int x = r.left; x <= r.right; ++x) {
      if (i >= r.cells.size()) break;
      SetCell(x, y, r.cells[i].ch, r.cells[i].attr);
      ++i;
    }
  }
  Sync();
}

void Console::Shade(const SavedRegion& r, uint8_t attr) {
  for (int x = r.left + 1; x <= r.right - 1; ++x) SetCell(x, r.bottom - 1, 196, attr);
  for (int y = r.top + 1; y <= r.bottom - 2; ++y) SetCell(r.right - 1, y, 179, attr);
  SetCell(r.right - 1, r.top, 191, attr);
  SetCell(r.right - 1, r.bottom - 1, 217, attr);
  Sync();
}

void Console::StatusWindow(int kind, std::string_view text) {
  switch (kind) {
    case 1: {
      // The old window is closed first, so the new one saves the screen without it.
      if (status_window_) CloseWindow(*status_window_);
      status_window_ =
          std::make_unique<SavedRegion>(OpenWindow(18, 9, 62, 16, roles_.window, 0));
      static constexpr const char* kLabels[] = {"Operation:", "Area Name:", "Filebase :",
                                                "Filename :", "Size     :", "Status   :"};
      for (int i = 0; i < 6; ++i) PutBytes(mem_.data(), kLabels[i], 20, 10 + i, roles_.label);
      Shade(*status_window_, roles_.shade);
      return;
    }
    case 2:
      if (status_window_) {
        CloseWindow(*status_window_);
        status_window_.reset();
      }
      return;
    case 8:
      for (int y = 10; y <= 15; ++y) {
        PutBytes(mem_.data(), std::string(30, ' '), 31, y, roles_.value);
      }
      Sync();
      return;
    default:
      break;
  }
  int row, limit;
  switch (kind) {
    case 3: row = 10; limit = 31; break;
    case 9: row = 11; limit = 31; break;
    case 4: row = 12; limit = 31; break;
    case 5: row = 13; limit = 15; break;
    case 6: row = 14; limit = 14; break;
    case 7: row = 15; limit = 31; break;
    default: return;
  }
  // The comparison is strict: file names (limit 15) show up to 14 characters, sizes (limit 14) up
  // to 13. These kinds write even when no window is open.
  PutBytes(mem_.data(), std::string(30, ' '), 31, row, roles_.value);
  // A value that does not fit leaves the row blank rather than overrun
  // the frame.
  if (static_cast<int>(text.size()) < limit) PutBytes(mem_.data(), text, 31, row, roles_.value);
  Sync();
}

// --- Cursor

void Console::Cursor(char op) {
  switch (op) {
    case 'h': cursor_visible_ = false; break;
    case 'o': cursor_visible_ = true; break;
    case 's': saved_cursor_visible_ = cursor_visible_; break;
    case 'r': cursor_visible_ = saved_cursor_visible_; break;
    // Unknown operations return before Sync and draw nothing.
    default: return;
  }
  Sync();
}

void Console::SetCursor(int x, int y) {
  cursor_x_ = std::clamp(x, 1, kCols);
  cursor_y_ = std::clamp(y, 1, kRows);
  Sync();
}

void Console::ScrollUp() {
  // An overlapping move of rows 2 to 25 up one row (160 bytes each), then row 25 is blanked; each
  // caller syncs afterwards.
  std::memmove(mem_.data(), mem_.data() + 2 * kCols, 2 * (kCells - kCols));
  for (int x = 0; x < kCols; ++x) {
    mem_[2 * (kCells - kCols + x)] = ' ';
    mem_[2 * (kCells - kCols + x) + 1] = 7;
  }
}

void Console::NewLine() {
  cursor_x_ = 1;
  if (cursor_y_ < kRows) {
    ++cursor_y_;
  } else {
    ScrollUp();
  }
  // Lines mode is reached only from full or child mode, and both need a device, so device_ is set
  // here.
  if (mode_ == Mode::kLines) device_->Write("\r\n");
  Sync();
}

void Console::WriteLineAtCursor(std::string_view text, uint8_t attr) {
  PutBytes(mem_.data(), text, 1, cursor_y_, attr);
  // Sync draws nothing outside full-screen mode, so in lines mode the text reaches the terminal
  // here.
  if (mode_ == Mode::kLines) EmitLine(text, attr);
  cursor_x_ = 1;
  if (cursor_y_ < kRows) {
    ++cursor_y_;
  } else {
    ScrollUp();
  }
  Sync();
}

// --- Child programs

void Console::SuspendForChild() {
  // Taken before ClearScreen, so the snapshot holds the screen as the run left it.
  child_saved_ = std::make_unique<Snapshot>(TakeSnapshot());
  child_saved_cursor_visible_ = cursor_visible_;
  ClearScreen();
  cursor_visible_ = true;
  // In full-screen mode this draws the blank screen and a visible cursor before the terminal is
  // reset for the child.
  Sync();
  if (mode_ == Mode::kFull) {
    // The child writes as on an ordinary terminal.
    device_->Write("\x1b[0m\x1b[?7h\x1b[H\x1b[2J\x1b[?25h");
    mode_ = Mode::kChild;
  }
}

void Console::ResumeAfterChild() {
  if (mode_ == Mode::kChild) {
    device_->Write("\x1b[0m\x1b[?7l\x1b[2J");
    mode_ = Mode::kFull;
    // The child wrote over the terminal, so drawn_ no longer matches it and the next Sync redraws
    // every cell.
    drawn_valid_ = false;
  }
  if (child_saved_) {
    RestoreSnapshot(*child_saved_);
    child_saved_.reset();
  }
  cursor_visible_ = false;
  Sync();
}

// --- Snapshots

Snapshot Console::TakeSnapshot() const {
  Snapshot s;
  s.bytes = mem_;
  s.cursor_x = cursor_x_;
  s.cursor_y = cursor_y_;
  return s;
}

void Console::PutSnapshotText(Snapshot& snap, std::string_view text, int x, int y,
                              uint8_t attr) const {
  PutBytes(snap.bytes.data(), text, x, y, attr);
}

void Console::RestoreSnapshot(const Snapshot& snap) {
  mem_ = snap.bytes;
  cursor_x_ = std::clamp(snap.cursor_x, 1, kCols);
  cursor_y_ = std::clamp(snap.cursor_y, 1, kRows);
  Sync();
}

// --- Drawing

std::string Console::Sgr(uint8_t attr, bool line) const {
  // Bits 0 to 3 give the foreground, bits 4 to 6 the background; bit 7 is ignored. In colour, attr
  // 0x1E gives 90 + kAnsi[6] = 93 and 40 + kAnsi[1] = 44, so "\x1b[0;93;44m".
  int fg = attr & 15, bg = (attr >> 4) & 7;
  char buf[32];
  if (device_ && device_->colour()) {
    // Ordinary lines keep the terminal's own background behind black.
    int bg_code = line && bg == 0 ? 49 : 40 + kAnsi[bg];
    std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", fg >= 8 ? 90 + kAnsi[fg - 8] : 30 + kAnsi[fg],
                  bg_code);
  } else {
    // Without colour, a bright foreground becomes bold and any background becomes reverse video.
    std::snprintf(buf, sizeof buf, "\x1b[0%s%sm", fg >= 8 ? ";1" : "", bg ? ";7" : "");
  }
  return buf;
}

void Console::BeginFullScreen() {
  if (!device_ || mode_ == Mode::kFull) return;
  mode_ = Mode::kFull;
  // drawn_ counts as stale, so the first Sync draws every cell on the cleared screen.
  drawn_valid_ = false;
  // Alternate screen, so the sysop's screen comes back when the run ends;
  // no autowrap, so a smaller terminal is cut rather than scrolled.
  device_->Write("\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J");
  if (device_->fd() >= 0) WriteOnFatalSignal(device_->fd(), kLeaveFullScreen);
  // The opposite value makes the next Sync send the show or hide sequence.
  drawn_cursor_visible_ = !cursor_visible_;  // force the cursor state out
  Sync();
}

void Console::EndFullScreen() {
  if (mode_ != Mode::kFull && mode_ != Mode::kChild) return;
  // WriteOnFatalSignal gets -1 and empty text in place of the registration from BeginFullScreen.
  // The destructor calls this method, so a normal end also restores the terminal.
  WriteOnFatalSignal(-1, {});
  device_->Write(kLeaveFullScreen);
  mode_ = Mode::kLines;
}

void Console::EmitLine(std::string_view text, uint8_t attr) {
  // Appended piece by piece: GCC 12 at -O3 takes "\r" + std::string for an
  // overlapping copy (-Wrestrict) and fails the build.
  std::string o = "\r";
  o += Sgr(attr, true);
  o += Cp437ToUtf8(text);
  o += "\x1b[0m\r\n";
  device_->Write(o);
}

void Console::Sync() {
  if (mode_ != Mode::kFull) return;
  std::string o;
  // tx and ty hold where the terminal cursor stands after the last drawn cell, so a changed cell
  // right after it needs no position. After column 80 the next row is always positioned, because
  // autowrap is off.
  int tx = -1, ty = -1;
  // -1 matches no attribute, so the first changed cell always gets its colour sequence.
  int cur_attr = -1;
  for (int i = 0; i < kCells; ++i) {
    Cell c{mem_[2 * i], mem_[2 * i + 1]};
    if (drawn_valid_ && drawn_[i] == c) continue;
    int x = i % kCols + 1, y = i / kCols + 1;
    if (x != tx || y != ty) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", y, x);
      o += buf;
    }
    if (c.attr != cur_attr) {
      o += Sgr(c.attr);
      cur_attr = c.attr;
    }
    o += Cp437ToUtf8(std::string_view(reinterpret_cast<const char*>(&c.ch), 1));
    drawn_[i] = c;
    tx = x + 1;
    ty = y;
  }
  drawn_valid_ = true;
  // 0 matches no clamped position, so a visible cursor is put back after any cell is drawn.
  if (!o.empty()) drawn_cx_ = drawn_cy_ = 0;  // the terminal's cursor moved with the cells
  if (cursor_visible_ != drawn_cursor_visible_) {
    o += cursor_visible_ ? "\x1b[?25h" : "\x1b[?25l";
    drawn_cursor_visible_ = cursor_visible_;
  }
  bool cursor_moved = cursor_x_ != drawn_cx_ || cursor_y_ != drawn_cy_;
  // A hidden cursor is not positioned; when it becomes visible the show sequence makes o
  // non-empty, so it is placed then.
  if (cursor_visible_ && (!o.empty() || cursor_moved)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", cursor_y_, cursor_x_);
    o += buf;
    drawn_cx_ = cursor_x_;
    drawn_cy_ = cursor_y_;
  }
  if (!o.empty()) device_->Write(o);
}

}  // namespace kv
