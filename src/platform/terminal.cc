/*
 * Owns a terminal descriptor. Open or Adopt wraps it and decides colour support from TERM and
 * COLORTERM, and Write pushes out every byte, waiting briefly when the descriptor would block.
 * EnterKeyMode turns off canonical input and echo so EscapePressed can drain pending keys without
 * blocking. The first terminal to enter key mode stores the original modes in a process-wide slot,
 * which RestoreModes, the destructor and an atexit handler put back. WriteOnFatalSignal installs
 * handlers once, which write a registered byte string to a descriptor before the process dies by
 * the same signal. A 256-entry table turns each byte into a UTF-8 string for display.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace kv {
namespace {

// Indexed directly by an unsigned byte, so each value 0 to 255 has an entry; the entries are UTF-8
// strings of differing lengths.
constexpr const char* kGlyphs[256] = {
    " ", "\xe2\x98\xba", "\xe2\x98\xbb", "\xe2\x99\xa5", "\xe2\x99\xa6", "\xe2\x99\xa3", "\xe2\x99\xa0", "\xe2\x80\xa2",  // 00
    "\xe2\x97\x98", "\xe2\x97\x8b", "\xe2\x97\x99", "\xe2\x99\x82", "\xe2\x99\x80", "\xe2\x99\xaa", "\xe2\x99\xab", "\xe2\x98\xbc",  // 08
    "\xe2\x96\xba", "\xe2\x97\x84", "\xe2\x86\x95", "\xe2\x80\xbc", "\xc2\xb6", "\xc2\xa7", "\xe2\x96\xac", "\xe2\x86\xa8",  // 10
    "\xe2\x86\x91", "\xe2\x86\x93", "\xe2\x86\x92", "\xe2\x86\x90", "\xe2\x88\x9f", "\xe2\x86\x94", "\xe2\x96\xb2", "\xe2\x96\xbc",  // 18
    " ", "!", "\x22", "#", "$", "%", "&", "'",  // 20
    "(", ")", "*", "+", ",", "-", ".", "/",  // 28
    "0", "1", "2", "3", "4", "5", "6", "7",  // 30
    "8", "9", ":", ";", "<", "=", ">", "\x3f",  // 38
    "@", "A", "B", "C", "D", "E", "F", "G",  // 40
    "H", "I", "J", "K", "L", "M", "N", "O",  // 48
    "P", "Q", "R", "S", "T", "U", "V", "W",  // 50
    "X", "Y", "Z", "[", "\x5c", "]", "^", "_",  // 58
    "`", "a", "b", "c", "d", "e", "f", "g",  // 60
    "h", "i", "j", "k", "l", "m", "n", "o",  // 68
    "p", "q", "r", "s", "t", "u", "v", "w",  // 70
    "x", "y", "z", "{", "|", "}", "~", "\xe2\x8c\x82",  // 78
    "\xc3\x87", "\xc3\xbc", "\xc3\xa9", "\xc3\xa2", "\xc3\xa4", "\xc3\xa0", "\xc3\xa5", "\xc3\xa7",  // 80
    "\xc3\xaa", "\xc3\xab", "\xc3\xa8", "\xc3\xaf", "\xc3\xae", "\xc3\xac", "\xc3\x84", "\xc3\x85",  // 88
    "\xc3\x89", "\xc3\xa6", "\xc3\x86", "\xc3\xb4", "\xc3\xb6", "\xc3\xb2", "\xc3\xbb", "\xc3\xb9",  // 90
    "\xc3\xbf", "\xc3\x96", "\xc3\x9c", "\xc2\xa2", "\xc2\xa3", "\xc2\xa5", "\xe2\x82\xa7", "\xc6\x92",  // 98
    "\xc3\xa1", "\xc3\xad", "\xc3\xb3", "\xc3\xba", "\xc3\xb1", "\xc3\x91", "\xc2\xaa", "\xc2\xba",  // A0
    "\xc2\xbf", "\xe2\x8c\x90", "\xc2\xac", "\xc2\xbd", "\xc2\xbc", "\xc2\xa1", "\xc2\xab", "\xc2\xbb",  // A8
    "\xe2\x96\x91", "\xe2\x96\x92", "\xe2\x96\x93", "\xe2\x94\x82", "\xe2\x94\xa4", "\xe2\x95\xa1", "\xe2\x95\xa2", "\xe2\x95\x96",  // B0
    "\xe2\x95\x95", "\xe2\x95\xa3", "\xe2\x95\x91", "\xe2\x95\x97", "\xe2\x95\x9d", "\xe2\x95\x9c", "\xe2\x95\x9b", "\xe2\x94\x90",  // B8
    "\xe2\x94\x94", "\xe2\x94\xb4", "\xe2\x94\xac", "\xe2\x94\x9c", "\xe2\x94\x80", "\xe2\x94\xbc", "\xe2\x95\x9e", "\xe2\x95\x9f",  // C0
    "\xe2\x95\x9a", "\xe2\x95\x94", "\xe2\x95\xa9", "\xe2\x95\xa6", "\xe2\x95\xa0", "\xe2\x95\x90", "\xe2\x95\xac", "\xe2\x95\xa7",  // C8
    "\xe2\x95\xa8", "\xe2\x95\xa4", "\xe2\x95\xa5", "\xe2\x95\x99", "\xe2\x95\x98", "\xe2\x95\x92", "\xe2\x95\x93", "\xe2\x95\xab",  // D0
    "\xe2\x95\xaa", "\xe2\x94\x98", "\xe2\x94\x8c", "\xe2\x96\x88", "\xe2\x96\x84", "\xe2\x96\x8c", "\xe2\x96\x90", "\xe2\x96\x80",  // D8
    "\xce\xb1", "\xc3\x9f", "\xce\x93", "\xcf\x80", "\xce\xa3", "\xcf\x83", "\xc2\xb5", "\xcf\x84",  // E0
    "\xce\xa6", "\xce\x98", "\xce\xa9", "\xce\xb4", "\xe2\x88\x9e", "\xcf\x86", "\xce\xb5", "\xe2\x88\xa9",  // E8
    "\xe2\x89\xa1", "\xc2\xb1", "\xe2\x89\xa5", "\xe2\x89\xa4", "\xe2\x8c\xa0", "\xe2\x8c\xa1", "\xc3\xb7", "\xe2\x89\x88",  // F0
    "\xc2\xb0", "\xe2\x88\x99", "\xc2\xb7", "\xe2\x88\x9a", "\xe2\x81\xbf", "\xc2\xb2", "\xe2\x96\xa0", "\xc2\xa0",  // F8
};

// Terminal modes to put back when the process ends, whatever path it
// takes to exit (tcsetattr is safe to call from exit handlers).
struct SavedModes {
  // fd is -1 while no modes are held; otherwise it names the terminal whose modes are saved.
  int fd = -1;
  struct termios modes;
};
// Shared by every Terminal: only the first one to enter key mode saves its modes, and only that
// one restores them.
SavedModes g_saved;

void RestoreAtExit() {
  // Has no effect unless a terminal still holds saved modes, so calling it after RestoreModes
  // changes nothing.
  if (g_saved.fd >= 0) ::tcsetattr(g_saved.fd, TCSANOW, &g_saved.modes);
}

}  // namespace

void RestoreTerminalModes() { RestoreAtExit(); }

namespace {

// These are read from the signal handler, hence the atomics; fd -1 means nothing is to be written.
std::atomic<int> g_signal_fd{-1};
std::atomic<const char*> g_signal_bytes{nullptr};
std::atomic<size_t> g_signal_size{0};

void WriteAndDie(int sig) {
  // exchange clears fd, so a second signal arriving during the write does not write again.
  int fd = g_signal_fd.exchange(-1);
  const char* bytes = g_signal_bytes.load();
  // (void)! discards write's result, which may be marked as not to be ignored.
  if (fd >= 0 && bytes != nullptr) (void)!::write(fd, bytes, g_signal_size.load());
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void WriteOnFatalSignal(int fd, std::string_view bytes) {
  if (fd < 0) {
    // A negative fd only disarms the write; the handlers stay installed.
    g_signal_fd = -1;
    return;
  }
  static std::once_flag once;
  // Handlers are installed on the first call only; later calls just change what is written and
  // where.
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // e.g. started with nohup
      struct sigaction sa {};
      sa.sa_handler = WriteAndDie;
      ::sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  });
  // fd is cleared first and set last, so a signal in between never pairs the new descriptor with
  // old bytes. The bytes are not copied, so the caller must keep them alive.
  g_signal_fd = -1;
  g_signal_bytes = bytes.data();
  g_signal_size = bytes.size();
  g_signal_fd = fd;
}

bool TermHasColour(const char* term, const char* colorterm) {
  // A non-empty COLORTERM wins; otherwise TERM decides, e.g. "xterm-256color" matches the xterm
  // prefix, while "vt100" is mono.
  if (colorterm != nullptr && *colorterm != '\0') return true;
  if (term == nullptr || *term == '\0') return false;
  std::string_view t(term);
  if (t == "dumb" || t.rfind("vt", 0) == 0) return false;  // vt52/vt100/vt220 are mono
  for (std::string_view p : {"xterm", "screen", "tmux", "linux", "rxvt", "konsole", "gnome",
                             "putty", "cygwin", "ansi", "alacritty", "kitty", "foot"}) {
    if (t.rfind(p, 0) == 0) return true;
  }
  // Unknown names count as colour when they contain "color" or "256".
  return t.find("color") != std::string_view::npos || t.find("256") != std::string_view::npos;
}

Terminal::Terminal(int fd, std::string term) : fd_(fd) {
  colour_ = TermHasColour(term.c_str(), ::getenv("COLORTERM"));
}

std::unique_ptr<Terminal> Terminal::Open() {
  // /dev/tty reaches the controlling terminal even when the standard streams are redirected.
  // O_NOCTTY avoids acquiring a terminal, and O_CLOEXEC keeps the descriptor out of spawned
  // children.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const char* term = ::getenv("TERM");
  return std::unique_ptr<Terminal>(new Terminal(fd, term ? term : ""));
}

std::unique_ptr<Terminal> Terminal::Adopt(int fd, std::string term) {
  if (fd < 0) return nullptr;
  return std::unique_ptr<Terminal>(new Terminal(fd, std::move(term)));
}

// Modes are restored before the descriptor is closed, since tcsetattr needs it open.
Terminal::~Terminal() {
  RestoreModes();
  ::close(fd_);
}

Status Terminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // Partial writes advance the view. EINTR retries at once, and EAGAIN waits up to 100 ms for
    // the descriptor to become writable.
    ssize_t r = ::write(fd_, bytes.data(), bytes.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd p = {fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return Status::IOError("terminal", errno);
    }
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return Status::OK();
}

void Terminal::EnterKeyMode() {
  // key_mode_ is set even when tcgetattr fails; RestoreModes then finds no modes saved for this
  // descriptor.
  if (key_mode_) return;
  key_mode_ = true;
  struct termios t;
  if (::tcgetattr(fd_, &t) != 0) return;
  // Only the first terminal to enter key mode saves its modes; the atexit handler is registered
  // once per process.
  if (g_saved.fd < 0) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(RestoreAtExit); });
    g_saved.modes = t;
    g_saved.fd = fd_;
  }
  // Keys one at a time, not echoed; output processing stays as it was.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN and VTIME both zero, read returns at once with whatever is pending.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &t);
}

void Terminal::RestoreModes() {
  if (!key_mode_) return;
  key_mode_ = false;
  // A terminal that did not save the modes only clears its flag.
  if (g_saved.fd == fd_) {
    ::tcsetattr(fd_, TCSANOW, &g_saved.modes);
    g_saved.fd = -1;
  }
}

bool Terminal::EscapePressed() {
  EnterKeyMode();
  bool escape = false;
  char buf[64];
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    // Reads until poll reports nothing pending, so all queued input is consumed, not just the
    // Escape key.
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\x1b') continue;
      // ESC followed by '[' or 'O' in the same read is a cursor or
      // function key, not the Escape key.
      if (i + 1 < n && (buf[i + 1] == '[' || buf[i + 1] == 'O')) {
        // The '[' or 'O' is skipped so it is not examined as a key of its own.
        ++i;
        continue;
      }
      escape = true;
    }
  }
  return escape;
}

bool IsStdoutTerminal() {
  // Checked once per process; later changes to stdout are not seen.
  static const bool tty = ::isatty(STDOUT_FILENO) == 1;
  return tty;
}

// The unsigned char index keeps the lookup within the 256 entries.
std::string_view Cp437Glyph(unsigned char c) { return kGlyphs[c]; }

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  // The reserve is only an estimate; entries longer than two bytes can still make the string grow.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) out += kGlyphs[static_cast<unsigned char>(c)];
  return out;
}

std::string Cp437HighToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    // Bytes below 128 are copied as they are, so control bytes keep their meaning instead of
    // becoming the table's glyphs.
    if (u < 128) {
      out += c;
    } else {
      out += kGlyphs[u];
    }
  }
  return out;
}

}  // namespace kv
