// The run driver: one invocation is one batch run. It takes the semaphore,
// parses the switches, loads and checks the system record, creates the
// objects that exist once per run, runs the selected operations in their
// fixed order and ends with the summary and an exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "support/screen.h"

namespace kv {

// What the run shows of itself.
inline constexpr std::string_view kBanner = "Kestova  v1.o BETA";
inline constexpr std::string_view kNoticeLine = "File echo and file base processor for BBS systems";
inline constexpr std::string_view kNoticeWindow1 = "File echo and file base processor";
inline constexpr std::string_view kNoticeWindow2 = "for FidoNet-technology BBS systems";
inline constexpr std::string_view kLogTitle = "Kestova v1.o";

// Exit codes besides those of the system record check.
inline constexpr int kExitAlreadyActive = 11;
// KESTOVA.CFG is invalid, or names a BinkleyTerm-style outbound that is not
// there: the mail would go nowhere the mailer looks.
inline constexpr int kExitHostConfig = 13;
// DONTSCAN.NOW could not be created or written (none is left behind).
inline constexpr int kExitSemaphoreError = 14;
inline constexpr int kExitNoMemory = 16;

struct DriverOptions {
  Env* env = nullptr;        // null: the real environment
  TextOut* out = nullptr;    // standard output; null: the process's
  // The screen device; when null and open_terminal is set, the controlling
  // terminal (if any).
  std::unique_ptr<ScreenDevice> device;
  bool open_terminal = true;
  // Receives the console before it is destroyed (tests read the screen).
  std::function<void(const Console&)> inspect_screen;
};

// args[0] is the program's path; the rest are the switches. Returns the
// process exit code.
int RunKestova(const std::vector<std::string>& args, DriverOptions options = {});

// "Active    : HH:MM:SS" of an elapsed time (whole days are left out).
std::string ActiveLine(int64_t elapsed_seconds);

}  // namespace kv
