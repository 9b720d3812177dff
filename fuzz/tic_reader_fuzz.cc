// The TIC reader on any bytes: lines of any length, keywords in any case,
// values of any size and content, an echo lookup that finds the echo.
#include <cstdint>
#include <string>

#include "fuzz_file.h"
#include "records/echo_record.h"
#include "run/run_context.h"
#include "tic/tic_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!kv::fuzz::WriteInput(data, size)) return 0;
  kv::RunContext ctx;
  ctx.env = kv::Env::Default();
  kv::TicReader reader(ctx);
  kv::EchoRecord echo;
  echo.SetEchoTag("FUZZ");
  echo.SetLink(0, kv::FidoNode(std::string_view("1:2/3")), kv::EchoRecord::kLinkManager);
  kv::TicFile out;
  reader.Read(kv::fuzz::ScratchPath(), "C:\\IN\\FUZZ.TIC",
              [&](const std::string&) { return &echo; }, &out);
  return 0;
}
