// The file-echo window: the TIC being processed, shown on rows 11 to 22 of
// the screen while the file echo runs outside QuietMode.
#pragma once

#include <cstdint>
#include <string>

#include "support/screen.h"

namespace kv {

// What the window shows of one TIC.
struct EchoWindowTic {
  std::string area_tag;
  std::string tic_path;
  std::string file_name;
  std::string from;
  std::string desc1, desc2;  // the first two description lines
  std::string source;        // the received file
  std::string dest;          // the file in the area, or "PassThru Area"
  std::string listing;       // the area's listing, or the pass-through note
  size_t listing_limit = 40;
  uint64_t size = 0;
};

class EchoWindow {
 public:
  // Opens the window with its frame and labels; the destructor closes it.
  explicit EchoWindow(Console& console);
  ~EchoWindow();
  EchoWindow(const EchoWindow&) = delete;
  EchoWindow& operator=(const EchoWindow&) = delete;

  void Show(const EchoWindowTic& tic);
  // Blanks the values of the last TIC.
  void ClearValues();

 private:
  // A value that is not shorter than its limit leaves its row blank.
  void Value(int row, const std::string& text, size_t limit);

  Console& con_;
  SavedRegion region_;
};

}  // namespace kv
