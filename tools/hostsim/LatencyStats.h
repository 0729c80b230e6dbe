// A distribution of durations in nanoseconds, kept whole for exact percentiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostsim {

class LatencyStats {
 public:
  void Add(int64_t nanos) { samples_.push_back(nanos); }
  void Merge(const LatencyStats& other);
  size_t Count() const { return samples_.size(); }
  // The `i`th added, i < Count().
  int64_t At(size_t i) const { return samples_[i]; }
  // Nearest-rank percentile, `fraction` in [0, 1]; 0 when empty.
  int64_t Percentile(double fraction) const;
  int64_t Median() const { return Percentile(0.5); }
  int64_t Max() const;

 private:
  std::vector<int64_t> samples_;
};

}  // namespace hostsim
