// The area manager: linked systems manage their own file-echo links by
// netmail. One pass reads every request addressed to the area manager in
// NetmailDir, checks its sender, links and unlinks, answers with the
// results reply and the reports asked for, changes the node's settings,
// forwards requests for echoes we do not carry to an uplink, and resends
// files from the file base.
#pragma once

namespace kv {

struct RunContext;

// The whole pass (the MGR switch).
void AreaManager(RunContext& ctx);

}  // namespace kv
