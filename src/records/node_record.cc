/*
 * Clears a node's daily kilobyte and file counters once a later day arrives.
 */
#include "records/node_record.h"


namespace kv {

bool NodeRecord::ResetDailyCounters(int32_t today) {
  if (StatsResetDay() >= today) return false;
  SetKBytesToday(0);
  SetFilesToday(0);
  SetStatsResetDay(today);
  return true;
}

}  // namespace kv
