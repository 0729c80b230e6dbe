// The numeric rules of devices, with every float-to-integer conversion
// checked: a result that is not finite or does not fit is reported as such
// instead of being converted (which would be undefined behaviour).
#pragma once

#include <cstdint>

#include <boost/optional.hpp>

// Samples per channel in one frame: blockCount × sampleRate × 0.0135, in that
// order, rounded to the nearest integer with halves away from zero.
boost::optional<int32_t> SamplesPerChannel(int32_t blockCount, double sampleRate);

// Sample period in host ticks: tickRate / sampleRate, halves away from zero.
boost::optional<int64_t> SamplePeriod(uint32_t tickRate, double sampleRate);

// samplesPerChannel × channelCount, when it fits in 32 bits.
boost::optional<int32_t> ValueCount(int32_t samplesPerChannel, int32_t channelCount);

boost::optional<int32_t> RoundHalfAwayToInt32(double value);
boost::optional<int64_t> RoundHalfAwayToInt64(double value);
