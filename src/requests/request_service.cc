/*
 * Runs one request pass over NetmailDir. Run lists every *.MSG there, and Handle filters each one:
 * the ToUser must hold RODIRI, the file must be writable, and the message must be to one of our
 * addresses from a node allowed to request. A message that passes is sent to one of three
 * handlers: returned lists, a received file, or a password-checked request whose lines
 * ReadCommands acts on. Each message gets a fresh RequestSession. The day, the file index and the
 * number and name scopes live in RequestPass and are shared by every message of the pass. A
 * message is deleted only when its session ends with delete_msg set.
 */
#include "requests/request_service.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "filebase/kvi.h"
#include "netmail/msg_store.h"
#include "platform/ascii.h"
#include "platform/dos_paths.h"
#include "requests/file_request.h"
#include "requests/list_service.h"
#include "requests/node_counters.h"
#include "requests/received.h"
#include "requests/request_session.h"
#include "run/kvstat.h"
#include "run/run_context.h"
#include "support/dates.h"
#include "support/log.h"
#include "tic/unique_name.h"

namespace kv {

namespace {

// Body lines are read up to this many characters.
constexpr size_t kLineLimit = 79;

class RequestPass {
 public:
  // The day number is taken once, so every message in the pass sees the same day. The index over
  // FileBaseDir is built once and reused by every request.
  explicit RequestPass(RunContext& ctx)
      : ctx_(ctx),
        today_(JDate(ctx.env).day_number()),
        index_(ctx.paths, ctx.sys.FileBaseDir()),
        numbers_(ctx.msg_numbers),
        names_(ctx.unique_names) {}

  void Run();

 private:
  void Handle(const DosEntry& entry);
  // The message can be opened for writing (no other program holds it),
  // waiting ShareRetryDelay milliseconds before each of ShareRetries
  // further tests.
  bool Writable(const std::string& host_path);
  void ReadCommands(RequestSession& s);
  void Count(int counter);

  RunContext& ctx_;
  const int32_t today_;
  KVI index_;
  MsgNumberScope numbers_;
  UniqueNameScope names_;
};

void RequestPass::Run() {
  const std::string dir = ctx_.sys.NetmailDir();
  if (dir.empty()) return;  // no directory: never the drive root
  std::vector<DosEntry> messages;
  // When the search fails, the pass ends with nothing logged.
  if (!FindFiles(*ctx_.paths, DosPaths::Join(dir, "*.MSG"), SearchKind::kFiles, &messages).ok()) {
    return;
  }
  for (const DosEntry& e : messages) Handle(e);
}

// Each probe opens the file read-write and drops the handle at once. With ShareRetries 3 there are
// up to four probes and three sleeps. A negative delay is clamped to 0, and a ShareRetries of 0 or
// less means a single probe.
bool RequestPass::Writable(const std::string& host_path) {
  auto writable = [&] {
    std::unique_ptr<RandomFile> f;
    return ctx_.env->Open(host_path, OpenMode::kReadWrite, &f).ok();
  };
  if (writable()) return true;
  for (int i = 0; i < ctx_.sys.ShareRetries(); ++i) {
    ctx_.env->SleepMillis(std::max<int>(0, ctx_.sys.ShareRetryDelay()));
    if (writable()) return true;
  }
  return false;
}

void RequestPass::Handle(const DosEntry& entry) {
  // Most of the netmail is not for the service: its header says so.
  netmail_header header;
  // Only the header is read at this point, so most messages are turned away without reading their
  // body.
  if (!ReadMessageHeader(ctx_.env, entry.host_path, &header).ok()) return;
  // The match is case-insensitive because the ToUser is upper-cased before the search.
  if (UpperAscii(header.ToUser()).find("RODIRI") == std::string::npos) return;
  // A message that another program still holds is skipped and left where it is.
  if (!Writable(entry.host_path)) return;

  RequestSession s(ctx_, index_, today_);
  s.msg_name = entry.name;
  s.msg_dos = DosPaths::Join(ctx_.sys.NetmailDir(), entry.name);
  // The whole message is read now, with body lines cut at kLineLimit characters.
  if (!ReadStoredMessage(ctx_.env, entry.host_path, kLineLimit, &s.msg).ok()) return;
  if (!ctx_.quiet) ctx_.Show("Checking Netmail Msg");

  const MessageEnds ends = EndsOf(s.msg);
  s.sender = ends.sender;
  // Transit netmail is none of our business; our own replies wait for the
  // mailer.
  if (!IsOurAddress(ctx_.sys, ends.to)) {
    // Mail from one of our own addresses to another system is skipped with no log line; only
    // foreign transit mail is logged.
    if (IsOurAddress(ctx_.sys, s.sender)) return;
    ctx_.Log("Error     : " + entry.name + " from " + s.sender.text() + " is to " + ends.to.text() +
                 ", not to us, left alone",
             '!');
    return;
  }
  // Our reply address is chosen by the sender's zone and falls back to the address the message was
  // sent to.
  s.ours = ReplyAddress(ctx_.sys, s.sender, ends.to);

  if (!ctx_.quiet) ctx_.Show("Looking for Node");
  if (!FindRequestNode(ctx_, s.sender, &s.node, &s.node_index).ok()) {
    ctx_.Log("Error     : " + entry.name + " from " + s.sender.text() +
                 ", no node allowed to request, left alone",
             '!');
    return;
  }

  const netmail_header& h = s.msg.header;
  // LIST is tested on the upper-cased ToUser, while FILE is tested case-sensitively on the
  // FromUser. A ToUser holding LIST is handled first even when the FromUser holds FILE.
  if (UpperAscii(h.ToUser()).find("LIST") != std::string::npos) {
    ReceiveLists(s);
  } else if (h.FromUser().find("FILE") != std::string::npos) {
    ReceiveFile(s);
  } else {
    const std::string password = s.node.NodePassword();
    // An empty password never lets a request in.
    if (password.empty() || !EqualsNoCase(h.Subject(), password)) {
      ctx_.Log("Error     : Invalid Password : " + std::string(kMaskedPassword) + " from " +
                   s.sender.text() + " (" + entry.name + ")",
               '!');
      return;
    }
    // The request is marked for deletion once the password is accepted, before any command runs,
    // so it goes even if none of its commands is served.
    s.delete_msg = true;
    ctx_.Show(ctx_.quiet ? "Incomming Request" : "Incoming Request");
    ReadCommands(s);
  }

  // The delete is skipped when the file no longer exists at that path.
  if (s.delete_msg && ctx_.env->Exists(entry.host_path)) ctx_.env->Delete(entry.host_path);
}

void RequestPass::ReadCommands(RequestSession& s) {
  for (const std::string& text : s.msg.lines) {
    // stop is checked before each line, so a "---" line or any handler that sets it ends the
    // reading.
    if (s.stop) break;
    // Commands are matched on the upper-cased line, and ServeFileRequest receives that upper-cased
    // form.
    const std::string line = UpperAscii(text);
    if (line.empty()) continue;
    switch (line[0]) {
      case '-':
        if (line.compare(0, 3, "---") == 0) s.stop = true;
        break;
      case 'R':
        // Only the first and third characters are tested, 'R' and 'Q'.
        if (line.size() > 2 && line[2] == 'Q') ServeFileRequest(s, line);
        break;
      case 'U':
        // Any line that starts with 'U' asks for the lists. Only a send that returns true is
        // logged and counted.
        if (SendLists(s)) {
          ctx_.Log("New Lists : " + s.node.NodeAddress(), '+');
          Count(KVStat::kListCommands1);
        }
        break;
      case 'L':
        // With "LAST 45000" and a RequestResetDay of 45010 the lists are sent; with a
        // RequestResetDay of 44990 they are not. strtol yields 0 for a non-number, and since > 0
        // turns that down.
        if (line.size() > 3 && line[3] == 'T') {
          const long since = std::strtol(WordOf(line, 2).c_str(), nullptr, 10);
          if (since > 0 && s.node.RequestResetDay() > since && SendLists(s)) {
            ctx_.Log("New Lists : " + s.node.NodeAddress(), '+');
            Count(KVStat::kListCommands2);
          }
        }
        break;
      default:
        break;
    }
  }
}

// Nothing is counted when no stats exist. The saturating add holds a full counter at the int32
// maximum instead of letting it wrap.
void RequestPass::Count(int counter) {
  if (ctx_.stats == nullptr) return;
  int32_t& c = ctx_.stats->counters[static_cast<size_t>(counter)];
  c = AddSaturated32(c, 1);
}

}  // namespace

void RequestProcessing(RunContext& ctx) {
  ctx.Log("START     : REQUEST PROCESSING", '-');
  ctx.Show("Reading Netmail Messages into Buffer!");
  // Status rows 3 and 7 are set for the pass, and row 7 is cleared again when it ends.
  ctx.StatusWindow(3, "Request Processing");
  ctx.StatusWindow(7, "Checking Inbound Messages");
  RequestPass(ctx).Run();
  ctx.StatusWindow(7, "");
  ctx.Log("END       : REQUEST PROCESSING", '-');
}

}  // namespace kv
