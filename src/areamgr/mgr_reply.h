// The building blocks of the area manager's messages: the reply numbering
// of one request, the reply header built on the request's own header, the
// control-line blocks in each message's order, and the one way they are
// sent (SendNetmail).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "areamgr/mgr_request.h"
#include "netmail/netmail_header.h"
#include "netmail/netmail_writer.h"
#include "platform/env.h"
#include "platform/status.h"
#include "records/fido_node.h"

namespace kv {

struct RunContext;

// The PID text of the area manager's messages, and their closing line.
inline constexpr std::string_view kMgrPid = "Kestova v1.o";
inline constexpr std::string_view kViaLine = "--- Via Kestova v1.0";
inline constexpr std::string_view kResultsSubject = "Kestova FileMgr Results";
inline constexpr std::string_view kReportSubject = "FileMgr Result";

// 71 horizontal-line characters of the DOS character set.
std::string SeparatorLine();

// The replies of one request: where they go and the number the next one
// gets. The results reply takes `counter` itself; every later message adds
// 1 first, so the replies of a request carry consecutive numbers.
struct ReplyNumbers {
  std::string dir;
  int counter = 0;
};

// ReplyNetmailDir when set, else NetmailDir.
std::string ReplyDir(const RunContext& ctx);

// The control lines of one message in the order given by letters:
//   M MSGID (origin, stamp)   D FLAGS DIR (when direct)   K FLAGS K/S
//   I INTL (destination, origin)   F FROMPT (origin point)   T TOPT
//   (destination point)   P PID and CR   p PID without CR (the text that
//   follows begins with CR)   L FLAGS FIL
// The MSGID stamp is the run's next.
std::string ControlBlock(RunContext& ctx, const FidoNode& orig, const FidoNode& dest, bool direct,
                         std::string_view order);

// The header of a reply to the request: its header as received (so the
// fields no rule names keep the request's values) with ToUser the node's
// NodeSysop, FromUser SysopName, the subject, the date of now, attribute
// private, kill/sent and local plus crash or hold by the node's MgrFlavour,
// from our address to the requester, points as markers.
netmail_header ReplyHeader(RunContext& ctx, const MgrRequest& req, std::string_view subject);

// Sends one message of the request into the reply directory. With advance
// the counter goes up by 1 first (saturating past the highest number, which
// then fails). The counter becomes the number the message got. A failure is
// shown and logged with mark '!' ("Error     : Creating %i.MSG, netmail
// response failed!").
struct MgrMessage {
  netmail_header header;
  std::string body;
  FidoNode orig{true};
  FidoNode dest{true};
  int flavour = 1;
  std::vector<AttachedFile> files;
};
// *written names where it went, as log lines show it: "%i.MSG" (spelled
// as `msg_ext` gives the extension) for a stored message, the node's packet
// in a BinkleyTerm-style outbound.
Status SendMgrMessage(RunContext& ctx, ReplyNumbers& numbers, bool advance, MgrMessage msg,
                      std::string* written = nullptr, std::string_view msg_ext = ".MSG");

// The report fields: a text with blanks removed at both ends, padded with
// blanks to width or, when cut, cut to it.
std::string Field(std::string_view text, size_t width, bool cut);

// Adds to a run counter without passing its largest value.
void Count(RunContext& ctx, int counter, int amount = 1);

// The lines of a DOS text file: a line ends at LF, a CR before it is
// dropped, Ctrl-Z ends the file, and a line longer than limit goes on as the
// next line. NotFound when the file does not exist.
Status ReadTextLines(Env* env, const std::string& host_path, size_t limit,
                     std::vector<std::string>* lines);

// The requester may use echoes of this group.
bool MayUse(const NodeRecord& node, uint8_t group);

}  // namespace kv
