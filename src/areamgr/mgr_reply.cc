/*
 * Builds and sends the area manager's netmail. ReplyDir and ReplyNumbers decide where a message
 * goes and which number it gets, ReplyHeader and ControlBlock assemble its header and control
 * lines, and SendMgrMessage passes it to SendNetmail. Field, Count, ReadTextLines and MayUse are
 * small helpers for the report and request code. The run context supplies the clock, MSGID
 * stamper, statistics and system record they all read.
 */
#include "areamgr/mgr_reply.h"

#include <algorithm>
#include <climits>

#include "netmail/control_lines.h"
#include "netmail/msg_store.h"
#include "netmail/netmail_writer.h"
#include "run/kvstat.h"
#include "run/run_context.h"

namespace kv {

std::string SeparatorLine() { return std::string(71, '\xC4'); }

std::string ReplyDir(const RunContext& ctx) {
  std::string reply = ctx.sys.ReplyNetmailDir();
  return reply.empty() ? ctx.sys.NetmailDir() : reply;
}

std::string ControlBlock(RunContext& ctx, const FidoNode& orig, const FidoNode& dest, bool direct,
                         std::string_view order) {
  std::string out;
  for (char letter : order) {
    switch (letter) {
      case 'M':
        // Each 'M' draws a new stamp from the run's stamper, so two Ms in one order would give two
        // different MSGIDs.
        out += MsgIdLine(orig.text(), MsgIdStamper::Text(ctx.msgid.Next(ctx.Now())));
        break;
      case 'D':
        if (direct) out += FlagsLine("DIR");
        break;
      case 'K':
        out += FlagsLine("K/S");
        break;
      case 'I':
        out += IntlLine(dest.text(), orig.text());
        break;
      case 'F':
        out += FromPtLine(orig.point());
        break;
      case 'T':
        out += ToPtLine(dest.point());
        break;
      case 'P':
        out += PidLine(kMgrPid);
        break;
      case 'p': {
        std::string pid = PidLine(kMgrPid);
        pid.pop_back();  // the CR that opens the next text ends it
        out += pid;
        break;
      }
      case 'L':
        out += FlagsLine("FIL");
        break;
      default:
        break;
    }
  }
  return out;
}

netmail_header ReplyHeader(RunContext& ctx, const MgrRequest& req, std::string_view subject) {
  netmail_header h = req.message.header;
  h.SetToUser(req.node.NodeSysop());
  h.SetFromUser(ctx.sys.SysopName());
  h.SetSubject(subject);
  h.SetDateTime(MessageDate(ctx.Now()));
  h.SetAttribute(static_cast<uint16_t>(kMsgPrivate | kMsgKillSent | kMsgLocal |
                                       FlavourAttribute(req.node.MgrFlavour())));
  h.SetOrig(req.ours, PointConvention::kPointMarker);
  h.SetDest(req.requester, PointConvention::kPointMarker);
  return h;
}

Status SendMgrMessage(RunContext& ctx, ReplyNumbers& numbers, bool advance, MgrMessage msg,
                      std::string* written, std::string_view msg_ext) {
  if (advance) {
    // Past kMaxReplyMsgNumber the counter stays at kMaxReplyMsgNumber + 1 instead of growing, so
    // it never overflows int.
    numbers.counter = numbers.counter > kMaxReplyMsgNumber ? kMaxReplyMsgNumber + 1
                                                           : numbers.counter + 1;
  }
  OutgoingNetmail out;
  out.header = msg.header;
  out.body = std::move(msg.body);
  out.dir = numbers.dir;
  out.number = numbers.counter;
  out.max_number = kMaxReplyMsgNumber;
  out.orig = msg.orig;
  out.dest = msg.dest;
  out.flavour = msg.flavour;
  out.files = std::move(msg.files);
  Status s = SendNetmail(ctx, out);
  if (s.ok()) {
    // The counter takes out.number as SendNetmail left it, so the next advance counts on from the
    // number actually used.
    numbers.counter = out.number;
    if (written != nullptr) {
      *written = ctx.netmail != nullptr ? out.written_as
                                        : std::to_string(out.number) + std::string(msg_ext);
    }
  } else {
    // With advance the number shown is the one already incremented.
    ctx.Report("Error     : Creating " + std::to_string(numbers.counter) +
                   ".MSG, netmail response failed!",
               '!');
  }
  return s;
}

std::string Field(std::string_view text, size_t width, bool cut) {
  // Only blanks are trimmed, not tabs; an all-blank text becomes empty and is then padded to
  // width.
  size_t b = text.find_first_not_of(' ');
  std::string s;
  if (b != std::string_view::npos) {
    size_t e = text.find_last_not_of(' ');
    s = std::string(text.substr(b, e - b + 1));
  }
  // A text exactly at width is kept as is; a longer one stays long unless cut is set.
  if (s.size() < width) {
    s.append(width - s.size(), ' ');
  } else if (cut) {
    s.resize(width);
  }
  return s;
}

void Count(RunContext& ctx, int counter, int amount) {
  // A null statistics block or a non-positive amount changes nothing.
  if (ctx.stats == nullptr || amount <= 0) return;
  int32_t& c = ctx.stats->counters[counter];
  // Because amount is positive here, INT32_MAX - amount cannot overflow, and a counter near the
  // top stops at INT32_MAX.
  c = c > INT32_MAX - amount ? INT32_MAX : c + amount;
}

Status ReadTextLines(Env* env, const std::string& host_path, size_t limit,
                     std::vector<std::string>* lines) {
  lines->clear();
  std::string data;
  Status s = env->ReadFileToString(host_path, &data);
  if (!s.ok()) return s;
  // A zero limit would push an empty line before every character.
  if (limit == 0) limit = 1;
  // find returns npos when there is no Ctrl-Z, so min then takes the whole data.
  const size_t end = std::min(data.size(), data.find('\x1A'));
  std::string line;
  for (size_t i = 0; i < end; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines->push_back(std::move(line));
      line.clear();
      continue;
    }
    // The split comes before a character is added to a full line, and a CR is let through so that
    // the CR before an LF can still be dropped. For example, limit 3 and "ABCDE\r\n" give "ABC"
    // and "DE".
    if (line.size() == limit && c != '\r') {
      lines->push_back(std::move(line));
      line.clear();
    }
    line += c;
  }
  // A last line without LF is kept; an empty one after a final LF is not added, although empty
  // lines between LFs are.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) lines->push_back(std::move(line));
  return Status::OK();
}

bool MayUse(const NodeRecord& node, uint8_t group) { return node.MayUseGroup(group); }

}  // namespace kv
