// A least-squares line through (seconds, samples) points: the rate that
// whole frames come at, with the jitter of each frame's time averaged out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace hostsim {

class RateFit {
 public:
  // `nanos` on any steady clock; taken relative to the first point so the
  // sums stay exact enough in double over hours.
  void Add(int64_t nanos, int64_t samples) {
    if (count_ == 0) {
      origin_ = nanos;
      originSamples_ = samples;
    }
    const double x = static_cast<double>(nanos - origin_) / 1e9;
    const double y = static_cast<double>(samples - originSamples_);
    ++count_;
    sumX_ += x;
    sumY_ += y;
    sumXY_ += x * y;
    sumXX_ += x * x;
    sumYY_ += y * y;
  }
  // Samples per second; empty below three points or without spread in time.
  std::optional<double> Slope() const {
    if (count_ < 3) return std::nullopt;
    const double n = static_cast<double>(count_);
    const double spread = n * sumXX_ - sumX_ * sumX_;
    if (spread <= 0.0) return std::nullopt;
    return (n * sumXY_ - sumX_ * sumY_) / spread;
  }
  // The standard error of that slope from the scatter of the points about
  // the line (the jitter of the frames' times); empty below four points.
  std::optional<double> SlopeStandardError() const {
    if (count_ < 4 || !Slope()) return std::nullopt;
    const double n = static_cast<double>(count_);
    const double sxx = sumXX_ - sumX_ * sumX_ / n;
    const double sxy = sumXY_ - sumX_ * sumY_ / n;
    const double syy = sumYY_ - sumY_ * sumY_ / n;
    const double residual = std::max(0.0, syy - sxy * sxy / sxx);
    return std::sqrt(residual / (n - 2.0) / sxx);
  }

 private:
  int64_t origin_ = 0;
  int64_t originSamples_ = 0;
  int64_t count_ = 0;
  double sumX_ = 0.0;
  double sumY_ = 0.0;
  double sumXY_ = 0.0;
  double sumXX_ = 0.0;
  double sumYY_ = 0.0;
};

}  // namespace hostsim
