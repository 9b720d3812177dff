#include "run/run_records.h"

#include "records/area_record.h"
#include "records/lookups.h"
#include "records/node_record.h"
#include "records/record_file.h"
#include "run/run_context.h"
#include "support/dates.h"

namespace kv {

void UpdateNodeStatistics(RunContext& ctx) {
  const int32_t today = JDate(ctx.env).day_number();
  ctx.Show("Updating Nodes Statistics, Please Wait...");
  RecordFile<NodeRecord> file;
  if (!file.Open(ctx.env, ctx.ProgramFile(NodeRecord::kFileName), OpenMode::kReadWrite).ok()) {
    return;
  }
  Status failed;
  Status s = file.Scan([&](uint64_t index, const NodeRecord& rec) {
    NodeRecord changed = rec;
    if (!changed.ResetDailyCounters(today)) return true;
    failed = file.Rewrite(index, changed);
    return failed.ok();
  });
  if (!failed.ok()) s = failed;
  // The counters of a record that cannot be written stay as they were; say
  // so rather than pretend the update happened.
  if (!s.ok()) ctx.Report("Error     : Node statistics not updated: " + s.ToString(), '!');
  file.Close();
  ctx.Show("Finished Updating Nodes Statistics");
}

void FindBadFilesArea(RunContext& ctx) {
  if (ctx.bad_files_area == nullptr) return;
  FindBadFilesArea(ctx.env, ctx.ProgramFile(AreaRecord::kFileName), ctx.bad_files_area);
}

}  // namespace kv
