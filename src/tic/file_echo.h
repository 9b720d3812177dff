// The file-echo operation (switch ECH): every TIC in the inbound directory
// is checked (file, drive, addressee, sender, password, echo, right to
// send, CRC), its file forwarded, imported into the echo's area, exported
// to the downlinks and announced, the TIC and file removed as the echo
// says, and the echo record and a history record written.
//
// What happens to a TIC that is refused is in the comments of file_echo.cc
// next to each check; a TIC that stays in the inbound directory is met
// again by the next run.
#pragma once

#include <cstdint>

namespace kv {

struct RunContext;
class EchoWindow;

// The whole operation with its frame: START/END lines, the saved outbound
// queue, the outbound cleanup, the file-echo window, the scan and the final
// pack of the outbound queue. The run driver calls it when ECH is selected;
// it needs ctx.outbound (without it only the fatal line is logged).
void FileEcho(RunContext& ctx);

// The scan of the inbound directory alone (no frame, no packing at its
// end), showing each TIC in the window when there is one. Returns the
// number of TICs that went all the way through.
int ProcessInboundTics(RunContext& ctx, EchoWindow* window = nullptr);

// A TIC whose file has not arrived, or whose file does not match its CRC
// yet, waits this long before it is disposed of.
inline constexpr int64_t kTicGraceSeconds = 48 * 3600;

}  // namespace kv
