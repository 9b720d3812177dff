/*
 * Writes outgoing netmail into the BSO outbound. Send turns a message into a WaitingMail, which
 * holds flow lines for the attached files and a packed message for the text, then takes the node's
 * lock and appends both. When another program holds the node, the mail is saved in the waiting
 * file instead, and SendWaiting later retries each saved entry without waiting for the lock. Hold
 * lets a caller keep a node locked across several Sends: held_ counts the holds per busy path, and
 * Lock skips locking a path that is already held.
 */
#include "netmail/bso_writer.h"

#include <optional>

#include "run/run_context.h"
#include "support/bytes.h"
#include "support/dates.h"

namespace kv {
namespace {

// Grows the string by four bytes and stores v there with PutU32, so the byte order is whatever
// PutU32 uses.
void PutNumber(std::string* out, uint32_t v) {
  const size_t at = out->size();
  out->resize(at + 4);
  PutU32(MutBytes(reinterpret_cast<uint8_t*>(out->data()), out->size()), at, v);
}

// A field is its length as a number, then its bytes: "ab" takes 4 + 2 = 6 bytes.
void PutField(std::string* out, std::string_view s) {
  PutNumber(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

// Reads what PutNumber and PutField wrote; false past the end of the data.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  bool Number(uint32_t* v) {
    // Written as a subtraction so it cannot overflow; pos_ never passes the end, so the
    // subtraction cannot wrap.
    if (d_.size() - pos_ < 4) return false;
    *v = GetU32(Bytes(reinterpret_cast<const uint8_t*>(d_.data()), d_.size()), pos_);
    pos_ += 4;
    return true;
  }
  bool Field(std::string* s) {
    uint32_t n = 0;
    // The length is checked against what remains, so a cut-off or damaged length never reads past
    // the data.
    if (!Number(&n) || d_.size() - pos_ < n) return false;
    s->assign(d_.substr(pos_, n));
    pos_ += n;
    return true;
  }

 private:
  std::string_view d_;
  size_t pos_ = 0;
};

// The name and extension of a DOS path.
std::string NameOf(std::string_view path) {
  // Splits at the last backslash, slash or colon: "C:\FILES\A.ZIP" gives "A.ZIP", and a path with
  // no separator is returned whole.
  size_t sep = path.find_last_of("\\/:");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

}  // namespace

// Each record holds the destination, the flavour, the count of flow lines, the lines themselves,
// the packet origin and the packed message, and is then wrapped as one field of the output.
std::string EncodeWaitingMail(const std::vector<WaitingMail>& mail) {
  std::string out;
  for (const WaitingMail& m : mail) {
    std::string rec;
    PutField(&rec, m.dest.text());
    PutNumber(&rec, static_cast<uint32_t>(m.flavour));
    PutNumber(&rec, static_cast<uint32_t>(m.flow_lines.size()));
    for (const std::string& l : m.flow_lines) PutField(&rec, l);
    PutField(&rec, m.packet_orig.text());
    PutField(&rec, m.packed);
    PutField(&out, rec);
  }
  return out;
}

std::vector<WaitingMail> DecodeWaitingMail(std::string_view data) {
  std::vector<WaitingMail> out;
  Reader all(data);
  std::string rec;
  // Stops at the first outer field that cannot be read whole, such as a cut-off tail. A record
  // whose contents run short, or whose destination does not parse, is skipped while the others are
  // kept.
  while (all.Field(&rec)) {
    Reader r(rec);
    WaitingMail m;
    std::string dest, orig;
    uint32_t flavour = 0, lines = 0;
    bool ok = r.Field(&dest) && r.Number(&flavour) && r.Number(&lines);
    for (uint32_t i = 0; ok && i < lines; ++i) {
      std::string l;
      ok = r.Field(&l);
      m.flow_lines.push_back(std::move(l));
    }
    ok = ok && r.Field(&orig) && r.Field(&m.packed);
    // Only the destination must parse; the result of setting the origin is not checked.
    if (!ok || !m.dest.SetText(dest)) continue;
    m.packet_orig.SetText(orig);
    // Converting through int32_t turns the stored bits back into a negative flavour code when one
    // was saved.
    m.flavour = static_cast<int>(static_cast<int32_t>(flavour));
    out.push_back(std::move(m));
  }
  return out;
}

// True when some CR-separated line is non-empty and does not start with ^A; a body of only kludge
// lines, or an empty body, gives false.
bool HasTextLines(std::string_view body) {
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\r', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] != '\x01') return true;
  }
  return false;
}

PackedMessage PackedNetmail(const OutgoingNetmail& msg) {
  PackedMessage p;
  p.SetAddresses(msg.orig, msg.dest);
  p.attribute = msg.header.Attribute() & kPackedAttributeMask;
  p.date = msg.header.DateTime();
  p.to = msg.header.ToUser();
  p.from = msg.header.FromUser();
  // With attachments, the subject is their bare names joined by blanks, e.g. "A.ZIP B.TXT", and
  // the header's own subject is not used.
  if (msg.files.empty()) {
    p.subject = msg.header.Subject();
  } else {
    // The receiving system finds attached files in its inbound by name; our
    // directories mean nothing there.
    for (const AttachedFile& f : msg.files) {
      if (!p.subject.empty()) p.subject += ' ';
      p.subject += NameOf(f.path);
    }
  }
  p.text = msg.body;
  return p;
}

// A node's lock held for a caller: the busy path stays in held_ while it
// lives, so Send writes under it.
class BsoNetmailWriter::NodeHold : public NetmailHold {
 public:
  // Holds of the same busy path nest: only the first carries a lock, and the entry leaves held_
  // when the last hold ends. The lock is deleted after the destructor body has run.
  NodeHold(BsoNetmailWriter* w, std::string busy, std::unique_ptr<BsoLock> lock)
      : w_(w), busy_(std::move(busy)), lock_(std::move(lock)) {
    ++w_->held_[busy_];
  }
  ~NodeHold() override {
    auto it = w_->held_.find(busy_);
    if (it != w_->held_.end() && --it->second <= 0) w_->held_.erase(it);
  }

 private:
  BsoNetmailWriter* w_;
  std::string busy_;
  std::unique_ptr<BsoLock> lock_;  // null when an outer hold has it
};

BsoNetmailWriter::~BsoNetmailWriter() = default;

Status BsoNetmailWriter::Lock(RunContext& ctx, const BsoPlace& place, bool wait,
                              std::unique_ptr<BsoLock>* lock) {
  lock->reset();
  const std::string busy = place.BusyPath();
  // The node is already held by this writer: the call succeeds with a null lock, and the write
  // goes on under the outer hold.
  if (held_.count(busy) != 0) return Status::OK();
  Status s = outbound_.MakeDirs(ctx.env, place);
  if (!s.ok()) return s;
  s = BsoLock::Take(ctx.env, busy, lock);
  // Retries happen only while the lock exists, and only when wait is set. Each retry sleeps
  // ShareRetryDelay seconds, or one second when that value is not positive. Without wait there is
  // a single attempt.
  const int retries = wait ? ctx.sys.ShareRetries() : 0;
  const int delay = ctx.sys.ShareRetryDelay() > 0 ? ctx.sys.ShareRetryDelay() : 1;
  for (int i = 0; s.IsExists() && i < retries; ++i) {
    ctx.Show("Outbound of " + place.Shown("bsy") + " busy, Please Wait...");
    ctx.env->SleepMillis(delay * 1000);
    s = BsoLock::Take(ctx.env, busy, lock);
  }
  return s;
}

Status BsoNetmailWriter::Hold(RunContext& ctx, const FidoNode& node,
                              std::unique_ptr<NetmailHold>* hold) {
  hold->reset();
  std::optional<BsoPlace> place = outbound_.PlaceOf(node);
  if (!place) return Status::Invalid(node.text() + ": no outbound for this address");
  std::unique_ptr<BsoLock> lock;
  Status s = Lock(ctx, *place, true, &lock);
  if (!s.ok()) return s;
  *hold = std::make_unique<NodeHold>(this, place->BusyPath(), std::move(lock));
  return Status::OK();
}

// Flow lines are appended first and the packet second. written collects the shown names joined by
// a blank, e.g. "outb/0139000a.flo outb/0139000a.out" for normal flavour.
Status BsoNetmailWriter::Write(RunContext& ctx, const BsoPlace& place, const WaitingMail& mail,
                               std::string* written) {
  written->clear();
  if (!mail.flow_lines.empty()) {
    Status s = AppendFlowLines(ctx.env, place.File(place.FlowExt(mail.flavour)), mail.flow_lines);
    if (!s.ok()) return s;
    *written = place.Shown(place.FlowExt(mail.flavour));
  }
  if (!mail.packed.empty()) {
    const PacketHeader header = PacketHeader::Make(mail.packet_orig, mail.dest, MBase(ctx.env));
    Status s = AppendNetmailPacket(ctx.env, place.File(place.PacketExt(mail.flavour)), header,
                                   mail.packed);
    if (!s.ok()) return s;
    if (!written->empty()) *written += " ";
    *written += place.Shown(place.PacketExt(mail.flavour));
  }
  return Status::OK();
}

Status BsoNetmailWriter::Send(RunContext& ctx, OutgoingNetmail& msg) {
  const std::string to = msg.dest.text();
  std::optional<BsoPlace> place = outbound_.PlaceOf(msg.dest);
  if (!place) {
    ctx.Log("Error     : No outbound for " + to + ", nothing sent", '!');
    return Status::Invalid(to + ": no outbound for this address");
  }
  WaitingMail mail;
  mail.dest = msg.dest;
  mail.flavour = msg.flavour;
  // A missing or unusable attachment is logged and dropped, and the rest of the message still goes
  // out.
  for (const AttachedFile& f : msg.files) {
    std::optional<std::string> host = ctx.Host(f.path);
    // The mailer drops a line whose file is missing and never tries again.
    if (!host || !ctx.env->IsRegularFile(*host)) {
      ctx.Log("Error     : " + f.path + " is missing, not sent to " + to, '!');
      continue;
    }
    std::string line = FlowLine(*host, f.delete_after_sending);
    if (line.empty()) {
      ctx.Log("Error     : " + f.path + " has a blank or control character in its path, not sent",
              '!');
      continue;
    }
    mail.flow_lines.push_back(std::move(line));
  }
  // A packet is built when nothing is attached or the body has real text lines; an attachment
  // whose body holds only kludges goes as flow lines alone.
  if (msg.files.empty() || HasTextLines(msg.body)) {
    mail.packet_orig = msg.orig;
    mail.packed = PackedNetmail(msg).Encode();
  }
  if (mail.flow_lines.empty() && mail.packed.empty()) {
    return Status::NotFound("nothing to send to " + to);
  }

  std::unique_ptr<BsoLock> lock;
  Status s = Lock(ctx, *place, true, &lock);
  // A busy node does not count as a failure: the mail is queued and Send returns OK, with
  // written_as naming the waiting file.
  if (s.IsExists()) {
    s = SaveWaiting(ctx, mail);
    if (!s.ok()) return s;
    msg.written_as = std::string(kWaitingMailName);
    ctx.Log("Waiting   : " + place->Shown("bsy") + " is held, mail for " + to + " saved in " +
                std::string(kWaitingMailName),
            '!');
    return Status::OK();
  }
  if (s.ok()) s = Write(ctx, *place, mail, &msg.written_as);
  if (!s.ok()) ctx.Log("Error     : Outbound for " + to + ": " + s.ToString(), '!');
  return s;
}

// Reads the waiting file, adds the entry and replaces the file as a whole. A missing file starts
// an empty list, and any other read error aborts without writing.
Status BsoNetmailWriter::SaveWaiting(RunContext& ctx, const WaitingMail& mail) {
  const std::string path = ctx.ProgramFile(kWaitingMailName);
  std::string data;
  Status s = ctx.env->ReadFileToString(path, &data);
  if (!s.ok() && !s.IsNotFound()) return s;
  std::vector<WaitingMail> all = DecodeWaitingMail(data);
  all.push_back(mail);
  return ctx.env->ReplaceFileAtomically(path, EncodeWaitingMail(all));
}

// Lists the host path of every flow line in the waiting mail. Returns true when there is no
// waiting file and false when it cannot be read.
bool WaitingMailPaths(RunContext& ctx, std::vector<std::string>* paths) {
  paths->clear();
  std::string data;
  Status s = ctx.env->ReadFileToString(ctx.ProgramFile(kWaitingMailName), &data);
  if (s.IsNotFound()) return true;
  if (!s.ok()) return false;
  for (const WaitingMail& m : DecodeWaitingMail(data)) {
    for (const std::string& l : m.flow_lines) paths->emplace_back(FlowLinePath(l));
  }
  return true;
}

// For each saved entry, flow lines whose file is no longer a regular file are dropped, and an
// entry left with nothing to send is discarded. An entry whose node lock cannot be taken at once,
// or whose write fails, is kept for the next call.
void BsoNetmailWriter::SendWaiting(RunContext& ctx) {
  const std::string path = ctx.ProgramFile(kWaitingMailName);
  std::string data;
  Status s = ctx.env->ReadFileToString(path, &data);
  if (s.IsNotFound()) return;
  if (!s.ok()) {
    ctx.Log("Error     : Cannot read " + std::string(kWaitingMailName) + ": " + s.message(), '!');
    return;
  }
  std::vector<WaitingMail> keep;
  for (WaitingMail& m : DecodeWaitingMail(data)) {
    std::optional<BsoPlace> place = outbound_.PlaceOf(m.dest);
    // An address with no outbound place is dropped rather than kept.
    if (!place) continue;
    std::vector<std::string> lines;
    for (std::string& l : m.flow_lines) {
      if (ctx.env->IsRegularFile(std::string(FlowLinePath(l)))) lines.push_back(std::move(l));
    }
    m.flow_lines = std::move(lines);
    if (m.flow_lines.empty() && m.packed.empty()) continue;
    std::unique_ptr<BsoLock> lock;
    std::string where;
    s = Lock(ctx, *place, false, &lock);
    if (s.ok()) s = Write(ctx, *place, m, &where);
    if (!s.ok()) {
      keep.push_back(std::move(m));
      continue;
    }
    ctx.Log("Outbound  : To: " + m.dest.text() + " - " + where + " (waited in " +
                std::string(kWaitingMailName) + ")",
            '-');
  }
  // When nothing remains, the file is deleted; otherwise it is rewritten with only the kept
  // entries.
  s = keep.empty() ? ctx.env->Delete(path)
                   : ctx.env->ReplaceFileAtomically(path, EncodeWaitingMail(keep));
  if (!s.ok()) {
    ctx.Log("Error     : Could not write " + std::string(kWaitingMailName) + ": " + s.message(),
            '!');
  }
  if (!keep.empty()) {
    ctx.Log("Waiting   : " + std::to_string(keep.size()) + " messages still in " +
                std::string(kWaitingMailName),
            '!');
  }
}

}  // namespace kv
