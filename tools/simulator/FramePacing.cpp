#include "tools/simulator/FramePacing.h"

#include <numeric>

namespace kavrensim {

int64_t FramePeriodNanos(int32_t blockCount) { return kFrameNanosPerBlock * static_cast<int64_t>(blockCount); }

int64_t SamplesInFrames(int64_t frames, ExactRate rate, int32_t blockCount) {
  if (frames <= 0 || rate.num <= 0 || rate.den <= 0 || blockCount <= 0) return 0;
  // samples = floor(frames × a / b) with period × rate = a / b, where
  // period = blockCount × 27 / 2000 s. Split frames by b so that no product
  // overflows for any run length.
  int64_t a = static_cast<int64_t>(blockCount) * 27 * rate.num;
  int64_t b = 2000 * rate.den;
  const int64_t g = std::gcd(a, b);
  a /= g;
  b /= g;
  return (frames / b) * a + ((frames % b) * a) / b;
}

int64_t FramesDue(int64_t originNanos, int64_t nowNanos, int64_t periodNanos) {
  if (nowNanos < originNanos || periodNanos <= 0) return 0;
  return (nowNanos - originNanos) / periodNanos + 1;
}

}  // namespace kavrensim
