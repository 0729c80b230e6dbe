// The simulated signals: every value is a pure function of the sensor, the
// channel and the absolute sample index, so that a checker can recompute any
// value of any frame.
#pragma once

#include <cstdint>

#include "tools/simulator/FramePacing.h"

namespace kavrensim {

enum class SignalKind : int32_t {
  kEmg,    // bursts of noise-like activity under an on/off envelope, volts
  kAccel,  // smooth motion plus gravity on the Z axis, m/s²
  kForce,  // slow load changes, newtons
};

struct SignalSource {
  int32_t sensor = 0;  // the simulated sensor's own number
  SignalKind kind = SignalKind::kEmg;
  int32_t axis = 0;  // channel of the sensor: accelerometer axis 0..2, else 0
};

// The float32 value of `source` at `sample`, sampled at `rate`. Out of line on
// purpose: frames and kavrensim_value call this one function, so both get the
// same bits whatever the optimiser does at either call site.
float SignalValue(const SignalSource& source, ExactRate rate, int64_t sample);

uint32_t SignalBits(const SignalSource& source, ExactRate rate, int64_t sample);

}  // namespace kavrensim
