/*
 * Keeps KVTICOUT.DAT as fixed-width records and holds an in-memory picture of what the file is to
 * contain. LoadOnce reads the file at most once. Add changes only the picture and marks it dirty.
 * Journal appends synced records straight to the file and counts them in journaled_, so TakeAll
 * can drop them again, since the run's list holds them already. Flush writes the picture back
 * whole, appends it when the file could not be read, or deletes the file when nothing waits.
 */
#include "tic/queue_file.h"

#include <algorithm>
#include <array>
#include <memory>

#include "records/record_file.h"
#include "run/run_context.h"
#include "support/bytes.h"

namespace kv {
namespace {

constexpr size_t kFileOff = 0;
constexpr size_t kOurOff = kFileOff + TType::kNameWidth;
constexpr size_t kTicOff = kOurOff + TType::kAddressWidth;
constexpr size_t kDestOff = kTicOff + TType::kNameWidth;
constexpr size_t kKillOff = kDestOff + TType::kAddressWidth;
// Fields lie back to back: 14 + 21 + 14 + 21 + 2 gives 72 bytes, with the kill/sent word at offset
// 70.
constexpr size_t kQueueRecordSize = kKillOff + 2;

}  // namespace

bool EncodeQueueEntry(const TType& e, std::string* out) {
  // Zero-filled, so the unused bytes of each field are zero; on a failed PutText the function
  // returns before appending, so out never receives a partial record.
  std::array<uint8_t, kQueueRecordSize> raw{};
  if (!PutText(raw, kFileOff, TType::kNameWidth, e.file_name) ||
      !PutText(raw, kOurOff, TType::kAddressWidth, e.our_address) ||
      !PutText(raw, kTicOff, TType::kNameWidth, e.tic_name) ||
      !PutText(raw, kDestOff, TType::kAddressWidth, e.dest_address)) {
    return false;
  }
  PutU16(raw, kKillOff, e.kill_sent);
  out->append(reinterpret_cast<const char*>(raw.data()), raw.size());
  return true;
}

std::vector<TType> DecodeQueueEntries(std::string_view data) {
  std::vector<TType> out;
  std::array<uint8_t, kQueueRecordSize> raw{};
  // Only whole records are read: 150 bytes yield two entries, and the 6-byte torn tail is ignored.
  for (size_t off = 0; off + kQueueRecordSize <= data.size(); off += kQueueRecordSize) {
    std::copy_n(reinterpret_cast<const uint8_t*>(data.data()) + off, kQueueRecordSize,
                raw.begin());
    TType e;
    e.file_name = GetText(raw, kFileOff, TType::kNameWidth);
    e.our_address = GetText(raw, kOurOff, TType::kAddressWidth);
    e.tic_name = GetText(raw, kTicOff, TType::kNameWidth);
    e.dest_address = GetText(raw, kDestOff, TType::kAddressWidth);
    e.kill_sent = GetU16(raw, kKillOff);
    out.push_back(std::move(e));
  }
  return out;
}

QueueFile::QueueFile(RunContext& ctx) : ctx_(ctx), host_(ctx.ProgramFile(kName)) {}

void QueueFile::LoadOnce() {
  if (known_) return;
  // Set before reading, so a failed read is logged once and not retried; a missing file simply
  // leaves entries_ empty.
  known_ = true;
  std::string data;
  Status s = ctx_.env->ReadFileToString(host_, &data);
  if (s.ok()) {
    entries_ = DecodeQueueEntries(data);
  } else if (!s.IsNotFound()) {
    // Its entries stay in it: what is saved from now on is added.
    unreadable_ = true;
    ctx_.Log("Error     : Cannot read KVTICOUT.DAT: " + s.message(), '!');
  }
}

bool QueueFile::Names(std::vector<std::string>* names) {
  names->clear();
  LoadOnce();
  if (unreadable_) return false;
  for (const TType& e : entries_) {
    if (!e.file_name.empty()) names->push_back(e.file_name);
    if (!e.tic_name.empty()) names->push_back(e.tic_name);
  }
  return true;
}

void QueueFile::Add(TType entry) {
  LoadOnce();
  entries_.push_back(std::move(entry));
  dirty_ = true;
}

Status QueueFile::Journal(const std::vector<TType>& entries) {
  std::string recs;
  for (const TType& e : entries) {
    if (!EncodeQueueEntry(e, &recs)) return Status::Invalid("entry too long for KVTICOUT.DAT");
  }
  LoadOnce();
  // Encoding is checked first, so an over-long entry fails even when the file is left alone.
  if (unreadable_ || recs.empty()) return Status::OK();
  // After the last whole record; what does not fit is cut off again.
  std::unique_ptr<RandomFile> f;
  Status s = OpenForUpdate(ctx_.env, host_, &f);
  uint64_t size = 0;
  if (s.ok()) s = f->Size(&size);
  // Rounds down to the last whole record: a 150-byte file gives 144, so the new records overwrite
  // a torn tail.
  const uint64_t at = size - size % kQueueRecordSize;
  if (s.ok()) s = f->Write(at, recs);
  if (s.ok()) s = f->Sync();
  // Cuts the file back so a failed write or sync leaves no partial record behind.
  if (!s.ok() && f) f->Truncate(at);
  if (f) {
    Status c = f->Close();
    if (s.ok()) s = c;
  }
  dirty_ = true;  // rewritten whole at the next flush either way
  if (s.ok()) journaled_ += entries.size();
  return s;
}

QueueFile::Take QueueFile::TakeAll(std::vector<TType>* entries) {
  entries->clear();
  if (!ctx_.env->IsRegularFile(host_)) return Take::kNoFile;
  std::string data;
  Status s = ctx_.env->ReadFileToString(host_, &data);
  if (!s.ok()) {
    ctx_.Log("Error     : Cannot read KVTICOUT.DAT: " + s.message(), '!');
    known_ = true;
    unreadable_ = true;
    return Take::kUnreadable;
  }
  *entries = DecodeQueueEntries(data);
  // This run's own entries are in its list already.
  entries->resize(entries->size() - std::min(journaled_, entries->size()));
  journaled_ = 0;
  // The next Flush then writes only what Add put in since, or deletes the file.
  entries_.clear();
  known_ = true;
  dirty_ = true;
  return Take::kTaken;
}

void QueueFile::Flush() {
  if (!dirty_) return;
  dirty_ = false;
  if (entries_.empty()) {
    if (ctx_.env->Exists(host_)) {
      Status d = ctx_.env->Delete(host_);
      if (d.ok()) {
        journaled_ = 0;
      } else {
        dirty_ = true;  // still to be done
        ctx_.Log("Error     : Could not write KVTICOUT.DAT: " + d.message(), '!');
      }
    }
    return;
  }
  std::string data;
  size_t lost = 0;
  for (const TType& e : entries_) {
    // Records that do not fit are skipped, so the rest are still written.
    if (!EncodeQueueEntry(e, &data)) ++lost;
  }
  if (lost > 0) {
    ctx_.Log("Error     : " + std::to_string(lost) +
                 " Outbound Entries too long for KVTICOUT.DAT, dropped",
             '!');
  }
  Status s;
  if (unreadable_) {
    // Replacing a file that could not be read would lose its entries: the
    // new ones are added after its last whole record.
    for (size_t off = 0; s.ok() && off < data.size(); off += kQueueRecordSize) {
      s = AppendWholeRecord(ctx_.env, host_, std::string_view(data).substr(off, kQueueRecordSize));
    }
    // Cleared so that a later Flush does not append the same records a second time.
    if (s.ok()) entries_.clear();
  } else {
    s = ctx_.env->ReplaceFileAtomically(host_, data);
    // The file now matches entries_, so no journaled records remain in it.
    if (s.ok()) journaled_ = 0;
  }
  if (!s.ok()) {
    dirty_ = true;  // still to be done
    ctx_.Log("Error     : Could not write KVTICOUT.DAT: " + s.message(), '!');
  }
}

}  // namespace kv
