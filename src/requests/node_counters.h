// The request service's counters in a node record: what the node fetched
// today against its daily limits, and the running totals of requests and
// returned lists. The 16-bit counters stop at their largest value instead
// of wrapping round to a small or negative one (which would let a node
// past its limits).
#pragma once

#include <cstdint>

namespace kv {

struct NodeRecord;

// a + b held to the range of a signed 16-bit or 32-bit field.
int16_t AddSaturated16(int16_t a, int64_t b);
int32_t AddSaturated32(int32_t a, int64_t b);

// A file of `kbytes` sent by request on day `today` (a day number): the
// day's counters start again when RequestResetDay is an earlier day, then
// the day's, the sent and the requested counters all count the file.
void CountRequestedFile(NodeRecord& node, int32_t today, int64_t kbytes);

// The day's kilobytes and files are within MaxKBytesDay and MaxFilesDay
// (0: no limit), compared as 32-bit numbers.
bool WithinDailyLimits(const NodeRecord& node);

// Lists returned at `now` (seconds since 1970): RequestResetDay takes the
// time and ListsReturned counts them.
void CountListsReturned(NodeRecord& node, int64_t now);

}  // namespace kv
