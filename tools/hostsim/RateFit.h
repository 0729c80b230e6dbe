// A least-squares line through (seconds, samples) points: the rate that
// whole frames come at, with the jitter of each frame's time averaged out.
#pragma once

#include <cstdint>
#include <optional>

namespace hostsim {

class RateFit {
 public:
  // `nanos` on any steady clock; taken relative to the first point so the
  // sums stay exact enough in double over hours.
  void Add(int64_t nanos, int64_t samples) {
    if (count_ == 0) origin_ = nanos;
    const double x = static_cast<double>(nanos - origin_) / 1e9;
    const double y = static_cast<double>(samples);
    ++count_;
    sumX_ += x;
    sumY_ += y;
    sumXY_ += x * y;
    sumXX_ += x * x;
  }
  // Samples per second; empty below three points or without spread in time.
  std::optional<double> Slope() const {
    if (count_ < 3) return std::nullopt;
    const double n = static_cast<double>(count_);
    const double spread = n * sumXX_ - sumX_ * sumX_;
    if (spread <= 0.0) return std::nullopt;
    return (n * sumXY_ - sumX_ * sumY_) / spread;
  }

 private:
  int64_t origin_ = 0;
  int64_t count_ = 0;
  double sumX_ = 0.0;
  double sumY_ = 0.0;
  double sumXY_ = 0.0;
  double sumXX_ = 0.0;
};

}  // namespace hostsim
