// TTimer: the run timer. Start and stop are wall-clock seconds; the elapsed
// seconds accumulate over start/stop pairs and are split for the summary.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace kv {

struct ElapsedSplit {
  int days = 0;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// Whole days first, then hours, minutes and the remaining seconds. A
// negative span (the clock was set back during the run) counts as 0.
ElapsedSplit SplitElapsed(int64_t seconds);

class TTimer {
 public:
  explicit TTimer(Env* env);

  void Reset() { elapsed_ = 0; }
  void Start();
  // When running: take the stop time and add stop minus start.
  void Stop();

  int64_t start() const { return start_; }
  int64_t stop() const { return stop_; }
  int64_t elapsed() const { return elapsed_; }
  bool running() const { return running_; }
  // Splits the elapsed seconds and keeps the split.
  const ElapsedSplit& Split();
  const ElapsedSplit& last_split() const { return split_; }

 private:
  Env* env_;
  int64_t start_;
  int64_t stop_;
  int64_t elapsed_ = 0;
  bool running_ = false;
  ElapsedSplit split_;
};

}  // namespace kv
