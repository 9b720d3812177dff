#include "run/run_context.h"

#include <gtest/gtest.h>

#include "support/screen.h"

namespace kv {
namespace {

// What a quiet run prints comes from outside too (tags, names, addresses):
// no control character reaches the terminal.
TEST(RunContextTest, PrintedLinesCarryNoControlCharacters) {
  StringOut out;
  Console console(&out, nullptr);
  RunContext ctx;
  ctx.console = &console;
  ctx.quiet = true;
  ctx.Show("New Area  : NEW\x1b]0;OWNED\x07 from 2:5020/1");
  EXPECT_EQ(out.text, "New Area  : NEW^[]0;OWNED^G from 2:5020/1\n");
}

}  // namespace
}  // namespace kv
