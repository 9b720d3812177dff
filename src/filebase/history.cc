/*
 * Appends history records and trims the history file by age. Appends go straight to a host path or
 * through the run's kept files. Trimming first checks that the file is a writable regular file. It
 * then reads the file whole, copies the records that are young enough into a new buffer, and swaps
 * that buffer in with ReplaceFileAtomically. TrimHistory wraps TrimHistoryFile with progress and
 * report lines.
 */
#include "filebase/history.h"

#include <memory>

#include "records/record_file.h"
#include "run/run_context.h"
#include "support/dates.h"

namespace kv {

Status AppendHistory(Env* env, const std::string& host_path, const HistoryRecord& rec) {
  return AppendWholeRecord(env, host_path, RawBytes(rec.raw));
}

Status AppendHistory(RunContext& ctx, const HistoryRecord& rec) {
  return ctx.kept_files.Get(ctx.env, ctx.ProgramFile(kHistoryFileName), KeptFile::Kind::kRecords)
      .AppendRecord(RawBytes(rec.raw));
}

namespace {

// A missing or read-only history is left alone.
bool Trimmable(Env* env, const std::string& host_path) {
  FileInfo info;
  // A mode with none of the 0222 bits set has no write permission for anyone.
  if (!env->Stat(host_path, &info).ok() || !info.is_regular || (info.mode & 0222) == 0) {
    return false;
  }
  std::unique_ptr<RandomFile> f;
  // Opening read-write checks that the file can really be written, beyond what the mode bits say.
  return env->Open(host_path, OpenMode::kReadWrite, &f).ok();
}

}  // namespace

Status TrimHistoryFile(Env* env, const std::string& host_path, int32_t history_days,
                       HistoryTrim* result) {
  *result = HistoryTrim();
  if (!Trimmable(env, host_path)) {
    result->skipped = true;
    return Status::OK();
  }

  const int64_t now = env->NowSeconds();
  const int32_t today = JDate(now).day_number();
  // For example, today 1000 with history_days 30 keeps records whose day is 970 or later.
  const int64_t oldest_day = static_cast<int64_t>(today) - history_days;

  std::string data;
  Status s = env->ReadFileToString(host_path, &data);
  if (!s.ok()) return s;
  std::string kept;
  kept.reserve(data.size());
  // Integer division leaves out a torn last record, so it is dropped by the rewrite.
  const size_t n = data.size() / HistoryRecord::kSize;
  // Records made at the same moment share a day; most files hold runs of them.
  int64_t last_time = INT64_MIN;
  int32_t last_day = 0;
  for (size_t i = 0; i < n; ++i) {
    const char* p = data.data() + i * HistoryRecord::kSize;
    Bytes b(reinterpret_cast<const uint8_t*>(p), HistoryRecord::kSize);
    int64_t t = GetI32(b, HistoryRecord::kHisProcessedOff);
    if (t == 0) t = now;
    if (t < kHistoryEarliest) t = kHistoryEarliest;
    // The day number is recomputed only when the time differs from the record before.
    if (t != last_time) {
      last_time = t;
      last_day = JDate(t).day_number();
    }
    if (last_day >= oldest_day) {
      kept.append(p, HistoryRecord::kSize);
      ++result->kept;
    } else {
      ++result->dropped;
    }
  }
  // The same size means no record was dropped and there was no torn tail, so the file is not
  // rewritten.
  if (kept.size() == data.size()) return Status::OK();
  return env->ReplaceFileAtomically(host_path, kept);
}

void TrimHistory(RunContext& ctx) {
  const int32_t days = ctx.sys.HistoryDays();
  ctx.Show("Beginning History Maintenance");
  ctx.StatusWindow(3, "History Maintenance");
  ctx.StatusWindow(7, "Reading In History List");
  const std::string path = ctx.ProgramFile(kHistoryFileName);
  // Checked here too, so that a missing or read-only file shows no "Writing" line.
  if (!Trimmable(ctx.env, path)) return;
  if (ctx.quiet) {
    ctx.Show("Writing New History List...");
  } else {
    ctx.StatusWindow(7, "Writing New History List");
  }
  HistoryTrim result;
  Status s = TrimHistoryFile(ctx.env, path, days, &result);
  // A skipped trim reports nothing.
  if (result.skipped) return;
  if (s.ok()) {
    ctx.Report("History   : Trimmed back " + std::to_string(static_cast<uint32_t>(days)) + " days",
               '!');
  } else {
    ctx.Report("Error     : History not trimmed, KESTOVA.HIS kept - " + s.ToString(), '!');
  }
  if (ctx.quiet) {
    ctx.Show("Finished History List");
  } else {
    ctx.StatusWindow(3, "Finished History List");
  }
  ctx.StatusWindow(7, "");
}

}  // namespace kv
