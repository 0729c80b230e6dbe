#include "device/NumericRules.h"

#include <cmath>
#include <limits>

namespace {
// The seconds of one frame per blockCount unit.
constexpr double kFrameSecondsPerBlock = 0.0135;
}  // namespace

boost::optional<int32_t> RoundHalfAwayToInt32(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // make_optional, not an early boost::none: GCC 12 under the sanitizers
  // takes the empty optional's storage for uninitialised.
  const bool fits = rounded >= -2147483648.0 && rounded <= 2147483647.0;
  return boost::make_optional(fits, fits ? static_cast<int32_t>(rounded) : 0);
}

boost::optional<int64_t> RoundHalfAwayToInt64(double value) {
  const double rounded = std::round(value);
  // 2^63 is exactly representable; every double below it fits.
  const bool fits = rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0;
  return boost::make_optional(fits, fits ? static_cast<int64_t>(rounded) : int64_t{0});
}

boost::optional<int32_t> SamplesPerChannel(int32_t blockCount, double sampleRate) {
  const double product = static_cast<double>(blockCount) * sampleRate;
  return RoundHalfAwayToInt32(product * kFrameSecondsPerBlock);
}

boost::optional<int64_t> SamplePeriod(uint32_t tickRate, double sampleRate) {
  return RoundHalfAwayToInt64(static_cast<double>(tickRate) / sampleRate);
}

boost::optional<int32_t> ValueCount(int32_t samplesPerChannel, int32_t channelCount) {
  const int64_t product = static_cast<int64_t>(samplesPerChannel) * channelCount;
  if (product < std::numeric_limits<int32_t>::min() || product > std::numeric_limits<int32_t>::max()) {
    return boost::none;
  }
  return static_cast<int32_t>(product);
}
