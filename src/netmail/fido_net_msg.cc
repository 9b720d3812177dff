/*
 * FidoNetMsg builds file-attach netmail. Callers add file paths to the subject with AddAttachName,
 * then WriteAttachMessage fills the header and control lines. The result is either handed to the
 * run's installed writer (ctx.netmail) or written as a numbered .MSG file in NetmailDir. With
 * keep_open the file stays open, so later calls append to it instead of creating a new one. Close,
 * also called by the destructor, ends the file.
 */
#include "netmail/fido_net_msg.h"

#include "netmail/msg_store.h"
#include "run/run_context.h"
#include "support/text.h"

namespace kv {

// Without a stamper of its own, the message uses the run's shared ctx.msgid stamper.
FidoNetMsg::FidoNetMsg(RunContext& ctx, MsgIdStamper* stamper)
    : ctx_(ctx),
      stamper_(stamper != nullptr ? stamper : &ctx.msgid),
      msg_dir_(ctx.sys.NetmailDir()),
      operator_name_(ctx.sys.SysopName()) {}

FidoNetMsg::~FidoNetMsg() { Close(); }

uint16_t FidoNetMsg::NextMsgNumber() {
  // The number comes from a scan of the netmail directory together with ctx.msg_numbers. It is
  // kept in msg_number_ for the log lines.
  msg_number_ = ScanNextMsgNumber(*ctx_.paths, msg_dir_, &ctx_.msg_numbers);
  return msg_number_;
}

void FidoNetMsg::SetDate(int64_t seconds) {
  // Zero or a negative value stands for the current time.
  if (seconds <= 0) seconds = ctx_.env->NowSeconds();
  SetDateTime(MessageDate(seconds));
}

bool FidoNetMsg::AddAttachName(std::string_view path, bool delete_after_sending) {
  if (path.empty()) return false;
  std::string subject = Subject();
  // The blank separator counts only when the subject already has a word. With a 60-character
  // subject and a 10-character path, 71 must not exceed kMaxSubject. If it does, nothing is
  // changed.
  size_t len = subject.size() + (subject.empty() ? 0 : 1) + path.size();
  if (len > kMaxSubject) return false;
  // A new subject starts a new attached_ list, so delete flags from an earlier message do not
  // carry over.
  if (subject.empty()) attached_.clear();
  if (!subject.empty()) subject += ' ';
  subject += path;
  if (!SetSubject(subject)) return false;
  attached_.emplace_back(std::string(path), delete_after_sending);
  return true;
}

// Every subject word becomes an entry. Its delete flag comes from the last attached_ entry with
// exactly that path, and is false for a word that AddAttachName did not add.
std::vector<AttachedFile> FidoNetMsg::SubjectFiles() const {
  std::vector<AttachedFile> out;
  for (std::string& word : SplitWords(Subject())) {
    bool del = false;
    for (const AttachedFile& a : attached_) {
      if (a.path == word) del = a.delete_after_sending;
    }
    out.emplace_back(std::move(word), del);
  }
  return out;
}

// The control lines are the body. The writer reports in written_as what it produced, and that text
// goes into the log.
bool FidoNetMsg::SendThroughWriter(const std::string& body, const std::string& dest_text) {
  OutgoingNetmail out;
  out.header = *this;
  out.body = body;
  out.dir = msg_dir_;
  out.number = NextMsgNumber();
  out.max_number = kMaxMsgNumber;
  out.orig = origin_;
  out.dest = destination_;
  out.flavour = flavour_;
  out.files = SubjectFiles();
  Status s = SendNetmail(ctx_, out);
  if (!s.ok()) {
    ctx_.Log("Error     : Attach to " + dest_text + " not sent: " + s.message(), '!');
    return false;
  }
  ctx_.Log("Outbound  : To: " + dest_text + " - " + out.written_as, '-');
  return true;
}

uint16_t FidoNetMsg::AttachAttribute(int flavour, int kill_sent) {
  // Every attach is private, file-attached and local, plus the flavour's bits; kill/sent is added
  // only for kill_sent above 0.
  uint16_t a = kMsgPrivate | kMsgFileAttached | kMsgLocal | FlavourAttribute(flavour);
  if (kill_sent > 0) a |= kMsgKillSent;
  return a;
}

// Only the first subject word is checked: FLAGS FIL is written only when it maps to an existing
// regular host file.
bool FidoNetMsg::FirstPathExists() {
  std::string subject = Subject();
  std::string first = subject.substr(0, subject.find(' '));
  if (first.empty()) return false;
  std::optional<std::string> host = ctx_.Host(first);
  return host && ctx_.env->IsRegularFile(*host);
}

std::string FidoNetMsg::ControlLines(int flavour, int kill_sent, uint32_t stamp) {
  // The lines go out in this order: MSGID, FROMPT and TOPT (empty for point 0), K/S, INTL, PID,
  // DIR, FIL.
  std::string body = MsgIdLine(origin_.text(), MsgIdStamper::Text(stamp));
  body += FromPtLine(origin_.point());
  body += ToPtLine(destination_.point());
  if (kill_sent > 0) body += FlagsLine("K/S");
  body += IntlLine(destination_.text(), origin_.text());
  body += PidLine(program_text_);
  if (FlavourIsDirect(flavour)) body += FlagsLine("DIR");
  if (FirstPathExists()) body += FlagsLine("FIL");
  return body;
}

bool FidoNetMsg::WriteAttachMessage(std::string_view origin, std::string_view dest, int flavour,
                                    int kill_sent, bool keep_open) {
  int64_t now = ctx_.env->NowSeconds();
  uint32_t stamp = stamper_->Next(now);
  const std::string dest_text(dest);

  if (!origin_.SetText(origin) || !destination_.SetText(dest)) {
    ctx_.Log("Error     : Invalid address " + std::string(origin) + " or " + dest_text +
                 ", no attach!",
             '!');
    return false;
  }

  // A run-installed writer (a BinkleyTerm-style outbound) takes the attach.
  const bool through_writer = ctx_.netmail != nullptr && !keep_open && !IsOpen();
  if (!through_writer && !IsOpen()) {
    NextMsgNumber();
    int number = msg_number_;
    Status s = CreateMessageFile(ctx_, msg_dir_, &number, kMaxMsgNumber, &file_, &host_path_);
    // CreateMessageFile may move to a higher free number. The number it actually used is copied
    // back for the logs.
    if (s.ok()) msg_number_ = static_cast<uint16_t>(number);
    if (!s.ok()) {
      file_.reset();
      ctx_.Log("Error     : Could not open " + std::to_string(msg_number_) + ".Msg:" +
                   dest_text + " no attach!",
               '-');
      return false;
    }
  }
  SetDate(now);
  SetOrig(origin_, PointConvention::kRealPoints);
  SetDest(destination_, PointConvention::kRealPoints);
  if (!through_writer) {
    ctx_.Log("Netmail   : To: " + dest_text + " - " + std::to_string(msg_number_) + ".MSG", '-');
  }

  SetFlavour(flavour);
  SetCost(0);
  SetReplyTo(0);
  SetNextReply(0);
  SetFromUser(sender_is_program_ ? program_text_ : operator_name_);
  // Each message carries its own attributes: a kill/sent or crash bit of
  // an earlier message must not stick to the next one.
  SetAttribute(AttachAttribute(flavour, kill_sent));
  if (through_writer) return SendThroughWriter(ControlLines(flavour, kill_sent, stamp), dest_text);

  std::string data(bytes());
  data += ControlLines(flavour, kill_sent, stamp);
  Status s = file_->Append(data);
  // With keep_open the file stays open for further appends until Close.
  if (s.ok() && !keep_open) s = file_->Close();
  if (!s.ok()) {
    ctx_.Log("Error     : Writing " + std::to_string(msg_number_) + ".MSG failed: " +
                 s.ToString(),
             '!');
    file_.reset();
    ctx_.env->Delete(host_path_);  // never leave a torn message for the mailer
    return false;
  }
  if (!keep_open) file_.reset();
  return true;
}

// Nothing is open: no-op. A failed close is logged, and the file is dropped anyway.
void FidoNetMsg::Close() {
  if (file_ == nullptr) return;
  Status s = file_->Close();
  if (!s.ok()) {
    ctx_.Log("Error     : Writing " + std::to_string(msg_number_) + ".MSG failed: " +
                 s.ToString(),
             '!');
  }
  file_.reset();
}

}  // namespace kv
