/*
 * Draws a framed console window and fills its value column with the fields of one TIC at a time.
 * The constructor saves the region under the window, then paints the frame and the fixed labels.
 * Show writes the area tag and each value row. ClearValues blanks rows 13 to 21, and the
 * destructor restores the saved region.
 */
#include "tic/file_echo_window.h"

namespace kv {
namespace {

// Columns 10 to 70, rows 11 to 22.
constexpr int kWinLeft = 10, kWinTop = 11, kWinRight = 70, kWinBottom = 22;
// Values start at column 23 and are blanked 47 columns wide, so they cover columns 23 to 69 and
// stay inside the right edge at column 70.
constexpr int kLabelCol = 12, kValueCol = 23, kValueWidth = 47;

}  // namespace

EchoWindow::EchoWindow(Console& console) : con_(console) {
  const ColourRoles& roles = con_.roles();
  region_ = con_.OpenWindow(kWinLeft, kWinTop, kWinRight, kWinBottom, roles.window, 0);
  con_.Shade(region_, roles.shade);
  con_.PutText("[ Area: ", kLabelCol, 11, roles.label);
  const struct {
    int row;
    const char* text;
  } labels[] = {{13, "TIC File :"}, {14, "Filename :"}, {15, "From     :"},
                {16, "Desc     :"}, {18, "Source   :"}, {19, "Dest.    :"},
                {20, "File Size:"}, {21, "BBS FBase:"}};
  for (const auto& l : labels) con_.PutText(l.text, kLabelCol, l.row, roles.label);
  con_.PutText("[ Escape to abort ]", 50, kWinBottom, roles.label);
}

EchoWindow::~EchoWindow() { con_.CloseWindow(region_); }

void EchoWindow::Value(int row, const std::string& text, size_t limit) {
  // The row is blanked before the new text is written, so a shorter value never keeps the tail of
  // the previous TIC's value.
  con_.BlankRow(kValueCol, row, kValueWidth, con_.roles().window);
  if (text.size() < limit) con_.PutText(text, kValueCol, row, con_.roles().value);
}

void EchoWindow::Show(const EchoWindowTic& tic) {
  const ColourRoles& roles = con_.roles();
  con_.HLine(20, 43, kWinTop, roles.window, 1);
  con_.PutText(tic.area_tag + " ]", 20, kWinTop, roles.value);
  Value(13, tic.tic_path, 60);
  Value(14, tic.file_name, 18);
  Value(15, tic.from, 25);
  Value(16, tic.desc1, 80);
  Value(17, tic.desc2, 80);
  Value(18, tic.source, 60);
  Value(19, tic.dest, 60);
  Value(21, tic.listing, tic.listing_limit);
  Value(20, std::to_string(tic.size) + " bytes", 18);
}

void EchoWindow::ClearValues() {
  for (int row = 13; row <= 21; ++row) {
    con_.BlankRow(kValueCol, row, kValueWidth, con_.roles().window);
  }
}

}  // namespace kv
