/*
 * Computes percentiles from the full list of samples, at the cost of a copy for each query.
 */
#include "tools/hostsim/LatencyStats.h"

#include <algorithm>
#include <cmath>

namespace hostsim {

void LatencyStats::Merge(const LatencyStats& other) {
  samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
}

int64_t LatencyStats::Percentile(double fraction) const {
  if (samples_.empty()) return 0;
  // nth_element reorders its input, and At relies on the order of adding.
  std::vector<int64_t> sorted = samples_;
  const double clamped = std::min(1.0, std::max(0.0, fraction));
  // Four samples at 0.5 give rank 2, the second smallest; fraction 0 gives rank 0, raised to 1.
  size_t rank = static_cast<size_t>(std::ceil(clamped * static_cast<double>(sorted.size())));
  rank = std::max<size_t>(rank, 1);
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1), sorted.end());
  return sorted[rank - 1];
}

int64_t LatencyStats::Max() const { return samples_.empty() ? 0 : *std::max_element(samples_.begin(), samples_.end()); }

}  // namespace hostsim
