/*
 * Keeps a node's request counters. Each requested file adds to the day's counters, which restart
 * on a new day, and to the running totals, all held to their field's range; the daily limits are
 * then judged from the same fields.
 */
#include "requests/node_counters.h"

#include <algorithm>
#include <limits>

#include "records/node_record.h"

namespace kv {

namespace {

template <typename T>
T AddSaturated(T a, int64_t b) {
  // The sum is taken in 64 bits and clamped: for a 16-bit field 32760 + 20 gives 32767, and -32760
  // - 20 gives -32768.
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<T>(
      std::clamp<int64_t>(sum, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

int16_t AddSaturated16(int16_t a, int64_t b) { return AddSaturated(a, b); }
int32_t AddSaturated32(int32_t a, int64_t b) { return AddSaturated(a, b); }

void CountRequestedFile(NodeRecord& node, int32_t today, int64_t kbytes) {
  if (node.RequestResetDay() < today) {
    node.SetRequestResetDay(today);
    node.SetKBytesToday(0);
    node.SetFilesToday(0);
  }
  node.SetKBytesToday(AddSaturated16(node.KBytesToday(), kbytes));
  node.SetKBytesSent2(AddSaturated32(node.KBytesSent2(), kbytes));
  node.SetKBytesSent(AddSaturated32(node.KBytesSent(), kbytes));
  node.SetKBytesRequested(AddSaturated32(node.KBytesRequested(), kbytes));
  node.SetFilesToday(AddSaturated16(node.FilesToday(), 1));
  node.SetFilesSent(AddSaturated32(node.FilesSent(), 1));
  node.SetRequestsServed(AddSaturated16(node.RequestsServed(), 1));
  node.SetFilesSent2(AddSaturated32(node.FilesSent2(), 1));
}

bool WithinDailyLimits(const NodeRecord& node) {
  const int32_t max_k = node.MaxKBytesDay();
  const int32_t max_files = node.MaxFilesDay();
  const int32_t k = node.KBytesToday();
  const int32_t files = node.FilesToday();
  // Reaching the limit still passes: MaxFilesDay 5 with FilesToday 5 is within, 6 is not.
  return (max_k == 0 || max_k >= k) && (max_files == 0 || max_files >= files);
}

void CountListsReturned(NodeRecord& node, int64_t now) {
  // A negative time is stored as 0.
  node.SetRequestResetDay(
      static_cast<int32_t>(std::clamp<int64_t>(now, 0, std::numeric_limits<int32_t>::max())));
  node.SetListsReturned(AddSaturated16(node.ListsReturned(), 1));
}

}  // namespace kv
