/*
 * Computes sensor signals as closed formulas of channel, rate and sample index, with no state kept
 * between calls. SignalValue turns the index into seconds and picks the formula for the kind; the
 * noisy kinds also hash the index itself. Samples can therefore be computed in any order or
 * repeated and come out the same. Changing a constant here changes the values that frames and
 * checkers both see.
 */
#include "tools/simulator/SignalModel.h"

#include <cmath>
#include <cstring>

namespace kavrensim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kGravity = 9.80665;

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Roughly Gaussian noise with unit spread: the sum of four uniform draws.
double Noise(const SignalSource& s, int64_t sample) {
  // Sensor, kind and axis get separate bit ranges, so kind and axis must each stay below 16.
  // Hashing them before the sample is mixed in keeps two channels from sharing a sequence.
  uint64_t h =
      Mix(static_cast<uint64_t>(sample) ^ Mix((static_cast<uint64_t>(s.sensor) << 8) ^
                                              (static_cast<uint64_t>(s.kind) << 4) ^ static_cast<uint64_t>(s.axis)));
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    // Each draw takes 16 bits of the hash and lies in -0.5 to 0.5, so the scaled result stays
    // within about 3.46 either way.
    sum += static_cast<double>(h & 0xFFFF) / 65535.0 - 0.5;
    h >>= 16;
  }
  return sum * 1.7320508075688772;  // variance of the sum is 4/12
}

// 0 at rest, rising to 1 in a burst: one burst per cycle, cycle and burst
// lengths differing from sensor to sensor.
double BurstEnvelope(int32_t sensor, double t) {
  // Sensor 0 has a cycle of 1.1 s and a burst of 0.25 s: at t = 0.125 the envelope is 1, at t =
  // 0.3 it is 0. The longest burst, 0.45 s, is shorter than the shortest cycle, so there is rest
  // in every cycle.
  const double cycle = 1.1 + 0.13 * (sensor % 7);
  const double burst = 0.25 + 0.05 * (sensor % 5);
  const double u = std::fmod(t + 0.37 * sensor, cycle);
  if (u >= burst) return 0.0;
  const double s = std::sin(kTwoPi * 0.5 * u / burst);
  return s * s;
}

double Emg(const SignalSource& s, double t, int64_t sample) {
  // The noise is scaled by 2.0e-5 at rest and 6.2e-4 at the peak of a burst, so a resting channel
  // is quiet but not flat.
  const double amplitude = 2.0e-5 + 6.0e-4 * BurstEnvelope(s.sensor, t);
  return amplitude * Noise(s, sample);
}

double Accel(const SignalSource& s, double t) {
  const double phase = 0.7 * s.sensor + 2.1 * s.axis;
  const double f1 = 0.21 + 0.017 * (s.sensor % 5) + 0.05 * s.axis;
  const double f2 = 0.83 + 0.031 * (s.sensor % 3) + 0.11 * s.axis;
  double a = 1.2 * std::sin(kTwoPi * f1 * t + phase) + 0.4 * std::sin(kTwoPi * f2 * t + 1.3 * phase);
  if (s.axis == 2) a += kGravity;
  return a;
}

double Force(const SignalSource& s, double t, int64_t sample) {
  return 40.0 + 25.0 * std::sin(kTwoPi * 0.15 * t + 0.5 * s.sensor) + 0.2 * Noise(s, sample);
}

}  // namespace

#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
    float SignalValue(const SignalSource& source, ExactRate rate, int64_t sample) {
  // At 2000/1 Hz, sample 500 gives 0.25 s. A rate without a positive numerator gives time 0
  // instead of a division by zero.
  const double t =
      rate.num > 0 ? static_cast<double>(sample) * static_cast<double>(rate.den) / static_cast<double>(rate.num) : 0.0;
  switch (source.kind) {
    case SignalKind::kEmg: return static_cast<float>(Emg(source, t, sample));
    case SignalKind::kAccel: return static_cast<float>(Accel(source, t));
    case SignalKind::kForce: return static_cast<float>(Force(source, t, sample));
  }
  return 0.0f;
}

uint32_t SignalBits(const SignalSource& source, ExactRate rate, int64_t sample) {
  const float value = SignalValue(source, rate, sample);
  uint32_t bits;
  // Copies the representation instead of converting the number, so a checker can compare for exact
  // equality.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace kavrensim
