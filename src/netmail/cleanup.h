// Outbound cleanup: files waiting in PassThruDir (forwarded files, outbound
// TICs, node archives, list archives) are named in the subjects of
// file-attach messages. Once the mailer has sent a file and removed or
// marked its message, nothing names the file any more and it is deleted
// here, so sent files do not pile up.
//
// Which messages keep their files (both NetmailDir and ReplyNetmailDir are
// read):
//  - every file attach (0x0010) not yet sent (0x0008), whoever wrote it;
//  - our own attaches ("KESTOVA" in the sender) with 0x0010, unless older
//    than the destination node's CleanupDays (0: never too old);
//  - request-service and companion-utility messages ("RODIRI", "KVUTIL"),
//    every word of their subject, whatever their attributes.
// A file is kept when its name contains a name kept (so FOO.ZIP also keeps
// XFOO.ZIP). A netmail file that stays locked, or a netmail directory that
// cannot be read, stops the cleanup before anything is deleted.
//
// With a BinkleyTerm-style outbound (ctx.bso) the flow files count too: a
// file is kept while a line of any flow file names it without the mailer's
// '~' sent mark, while any line of a node whose "<base>.bsy" exists names
// it, and while mail waiting in KVNETOUT.DAT names it. An outbound that
// cannot be read stops the cleanup as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RunContext;

// The cleanup of the file-echo run. Every name in also_keep (bare names or
// paths) is kept as well: the files of outbound entries that no attach
// names yet (the saved queue, the run's own list).
void CleanOutbound(RunContext& ctx, const std::vector<std::string>& also_keep = {});

// The name and extension of a path ("C:\HOLD\FOO.ZIP" -> "FOO.ZIP"),
// upper-cased.
std::string KeepName(std::string_view path);

}  // namespace kv
