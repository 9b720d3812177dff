// The record-file steps at the start of every run: the daily node counters
// and the bad-files area.
#pragma once

namespace kv {

struct RunContext;

// The start-of-run update of the daily counters of every node in
// ProgramDir's NODES.DAT: records whose StatsResetDay is before today get
// KBytesToday and FilesToday 0 and StatsResetDay today, rewritten in place;
// the others are left alone. A missing NODES.DAT ends it silently.
void UpdateNodeStatistics(RunContext& ctx);

// The run's BadFilesArea: fills *ctx.bad_files_area (when set) from
// ProgramDir's FAREAS.DAT.
void FindBadFilesArea(RunContext& ctx);

}  // namespace kv
