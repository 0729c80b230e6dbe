// Lets a report through the first time and then at most once per interval,
// so that a fault that goes on is heard while it lasts without flooding the
// host's log. One thread only.
#pragma once

#include <cstdint>

class RepeatLimiter {
 public:
  explicit RepeatLimiter(int64_t intervalNanos) : interval(intervalNanos) {}

  // True, and from then on the interval counts, the first time and whenever
  // the interval has passed since the last time it said true.
  bool Due(int64_t nowNanos) noexcept {
    if (last >= 0 && nowNanos - last < interval) return false;
    last = nowNanos;
    return true;
  }
  bool Started() const noexcept { return last >= 0; }
  // A report went out at `nowNanos` by a rule of its own: the interval counts from there.
  void Said(int64_t nowNanos) noexcept { last = nowNanos; }

 private:
  const int64_t interval;
  int64_t last = -1;
};
