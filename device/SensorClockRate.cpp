/*
 * Fits the samples made beyond the nominal rate against time, with running sums instead of stored
 * points. Point holds each arrival against the line so far, then folds it in; NewSeries pools the
 * finished series; Read derives the result from both and changes nothing.
 */
#include "device/SensorClockRate.h"

#include <cmath>
#include <limits>

SensorClockRate::SensorClockRate(double nominalRateHz) noexcept
    : rate(std::isfinite(nominalRateHz) && nominalRateHz > 0 && nominalRateHz < 1e9 ? nominalRateHz : 0.0) {}

void SensorClockRate::Point(int64_t nowNanos, int64_t samplesBefore) noexcept {
  if (rate <= 0) return;
  if (series.points == 0) {
    firstNanos = nowNanos;
    firstSamples = samplesBefore;
  }
  const double t = static_cast<double>(nowNanos - firstNanos) * 1e-9;
  const double y = static_cast<double>(samplesBefore - firstSamples) - rate * t;
  const double dt = t - meanT;
  const double dy = y - meanY;
  // Judged before the sums take the point in, so that it cannot pull the line it is measured
  // against.
  if (series.points >= kBlockPoints && t >= kSettleSeconds) {
    // Samples the point is short of the line so far: how late it arrived.
    const double sxx = done.sxx + series.sxx;
    const double slope = sxx > 0 ? (done.sxy + series.sxy) / sxx : 0.0;
    const double late = slope * dt - dy;
    if (late < blockFloor) blockFloor = late;
    if (++blockPoints == kBlockPoints) {
      // The floors seen so far give way to the next as far as a wandering
      // rate moves it, never to a step.
      const double wander = kWanderPpm * 1e-6 * (t - blockEndT) * rate;
      // The first block of a series sets both floors, as they start at infinity. Later, 60 s
      // between block ends at 2,000 Hz let them close in by 1.2 samples.
      floorLow = std::fmin(floorLow + wander, blockFloor);
      floorHigh = std::fmax(floorHigh - wander, blockFloor);
      if (floorHigh - floorLow > farthest) farthest = floorHigh - floorLow;
      blockPoints = 0;
      blockFloor = std::numeric_limits<double>::infinity();
      blockEndT = t;
    }
  }
  ++series.points;
  const double n = static_cast<double>(series.points);
  meanT += dt / n;
  meanY += dy / n;
  // One factor uses the mean before this point, the other the mean after it, so the means must
  // move first. Times 0 and 2 give 2 * 1 = 2, the true sum of squares about 1.
  series.sxx += dt * (t - meanT);
  series.sxy += dt * (y - meanY);
  series.syy += dy * (y - meanY);
  series.seconds = t;
}

void SensorClockRate::NewSeries() noexcept {
  if (series.points == 0) return;
  done.points += series.points;
  done.sxx += series.sxx;
  done.sxy += series.sxy;
  done.syy += series.syy;
  done.seconds += series.seconds;
  ++doneSeries;
  // The largest floor move is not reset, so an unsteady finding outlasts a restart.
  series = Sums{};
  meanT = 0;
  meanY = 0;
  blockPoints = 0;
  blockFloor = std::numeric_limits<double>::infinity();
  blockEndT = 0;
  floorLow = std::numeric_limits<double>::infinity();
  floorHigh = -std::numeric_limits<double>::infinity();
}

SensorClockRate::Estimate SensorClockRate::Read() const noexcept {
  Estimate estimate;
  if (rate <= 0) return estimate;
  estimate.points = done.points + series.points;
  estimate.seconds = done.seconds + series.seconds;
  // 27 samples at 2,000 Hz are 13.5 ms.
  estimate.strayMillis = farthest / rate * 1e3;
  if (estimate.strayMillis > kUnsteadyMillis) {
    estimate.status = Estimate::Status::kUnsteady;
    return estimate;
  }
  const int64_t seriesCount = doneSeries + (series.points > 0 ? 1 : 0);
  // Each series spends one point on its intercept and all share one slope: 130 points in 2 series
  // leave 127.
  const int64_t freedom = estimate.points - seriesCount - 1;
  const double sxx = done.sxx + series.sxx;
  if (estimate.points < kMinPoints || estimate.seconds < kMinSeconds || freedom < 1 || !(sxx > 0)) {
    estimate.status = Estimate::Status::kTooShort;
    return estimate;
  }
  const double sxy = done.sxy + series.sxy;
  const double slope = sxy / sxx;  // samples per second beyond the nominal rate
  const double residuals = done.syy + series.syy - slope * sxy;
  // Rounding can push the residuals of a near-perfect fit below 0, which would break the square
  // root.
  const double variance = residuals > 0 ? residuals / static_cast<double>(freedom) : 0.0;
  estimate.status = Estimate::Status::kMeasured;
  // One extra sample per second at 2,000 Hz is 500 ppm.
  estimate.ppm = slope / rate * 1e6;
  estimate.uncertaintyPpm = 2 * std::sqrt(variance / sxx) / rate * 1e6;
  return estimate;
}

bool SensorClockRate::Beyond(const Estimate& estimate) noexcept {
  // 650 ppm give or take 100 passes; 550 give or take 100 does not.
  return estimate.status == Estimate::Status::kMeasured &&
         std::fabs(estimate.ppm) - estimate.uncertaintyPpm > kNamedBeyondPpm;
}
