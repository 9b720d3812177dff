// The controlling terminal (/dev/tty): where the screen is drawn and the
// Escape key is read. Without one (a cron job, a pipe) there is no screen
// output and no key is ever pressed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace kv {

class Terminal {
 public:
  // The controlling terminal, opened read-write without making it ours;
  // null when the process has none.
  static std::unique_ptr<Terminal> Open();
  // A terminal on an open descriptor (tests use a pseudo-terminal); takes
  // ownership. term is what TERM would say.
  static std::unique_ptr<Terminal> Adopt(int fd, std::string term);
  ~Terminal();  // restores the modes it changed

  // ANSI colour is worth sending (from TERM and COLORTERM).
  bool colour() const { return colour_; }
  // Writes all bytes (retrying short writes).
  Status Write(std::string_view bytes);
  // True when Escape was pressed since the last call; never waits. The
  // first call switches off line buffering and echo so single keys arrive;
  // the previous modes come back on destruction and at exit.
  bool EscapePressed();
  int fd() const { return fd_; }

 private:
  Terminal(int fd, std::string term);
  void EnterKeyMode();
  void RestoreModes();

  int fd_;
  bool colour_ = false;
  bool key_mode_ = false;
};

// Puts back the terminal modes that Escape polling changed. Safe in a
// signal handler (a run ended by a signal must not leave the terminal
// without echo); exit and destruction do it anyway.
void RestoreTerminalModes();

// From now on, when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process,
// bytes are first written to fd (once), then the signal ends the process as
// it would have. The handlers are installed on the first call with fd >= 0,
// except for a signal ignored at start (nohup). fd < 0 stops the writing.
// bytes must live as long as the process (a literal).
void WriteOnFatalSignal(int fd, std::string_view bytes);

// Whether TERM (and COLORTERM) describe a colour terminal.
bool TermHasColour(const char* term, const char* colorterm);

// Standard output is a terminal.
bool IsStdoutTerminal();

// UTF-8 of the code page 437 glyph of a byte (all 256, including the
// symbols shown for control codes, e.g. 0x01 -> U+263A).
std::string_view Cp437Glyph(unsigned char c);
// Every byte as its glyph.
std::string Cp437ToUtf8(std::string_view bytes);
// Bytes 128..255 as glyphs; ASCII and control codes (CR, LF...) unchanged.
std::string Cp437HighToUtf8(std::string_view bytes);

}  // namespace kv
