/*
 * Accumulates wall-clock seconds from Env over Start/Stop pairs and splits the total into days,
 * hours, minutes and seconds for display.
 */
#include "driver/timer.h"

namespace kv {

ElapsedSplit SplitElapsed(int64_t e) {
  ElapsedSplit s;
  if (e < 0) e = 0;
  // For example 90061 seconds gives 1 day, 1 hour, 1 minute and 1 second.
  if (e >= 86400) {
    s.days = static_cast<int>(e / 86400);
    e -= static_cast<int64_t>(s.days) * 86400;
  }
  if (e >= 3600) {
    s.hours = static_cast<int>(e / 3600);
    e -= static_cast<int64_t>(s.hours) * 3600;
  }
  if (e >= 60) {
    s.minutes = static_cast<int>(e / 60);
    e -= static_cast<int64_t>(s.minutes) * 60;
  }
  s.seconds = static_cast<int>(e);
  return s;
}

TTimer::TTimer(Env* env) : env_(env), start_(env->NowSeconds()), stop_(start_) {}

void TTimer::Start() {
  start_ = env_->NowSeconds();
  running_ = true;
}

void TTimer::Stop() {
  // A Stop without a matching Start adds nothing, so elapsed_ is never counted twice.
  if (!running_) return;
  stop_ = env_->NowSeconds();
  running_ = false;
  elapsed_ += stop_ - start_;
}

const ElapsedSplit& TTimer::Split() {
  split_ = SplitElapsed(elapsed_);
  return split_;
}

}  // namespace kv
