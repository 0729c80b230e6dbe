/*
 * Walks the source's frames twice. The first pass stores each frame's ready time and counts the
 * steps between neighbours to find the commonest one; the second adds a point per device to its
 * Fit and ends every device's run together where the steps stop fitting that period. Each rate is
 * pooled co-moment over pooled spread in time, so a pause between runs does not bend the slope.
 */
#include "tools/hostsim/OwnSampleRate.h"

#include <map>

namespace hostsim {

namespace {

constexpr int64_t kUnknown = INT64_MIN;

// Welford's running means and co-moments of one run, pooled into a common
// slope when the run ends.
struct Fit {
  int64_t n = 0;
  double meanX = 0.0, meanY = 0.0, m2x = 0.0, cxy = 0.0;
  double pooledM2x = 0.0, pooledCxy = 0.0;

  // The old mean's dx is multiplied by the deviation from the new mean, so the order of these
  // lines matters. Points (0, 0) and (1, 100) leave m2x 0.5 and cxy 50, a slope of 100.
  void Add(double x, double y) {
    ++n;
    const double dx = x - meanX;
    meanX += dx / static_cast<double>(n);
    meanY += (y - meanY) / static_cast<double>(n);
    m2x += dx * (x - meanX);
    cxy += dx * (y - meanY);
  }
  void EndRun() {
    if (n >= 2) {
      pooledM2x += m2x;
      pooledCxy += cxy;
    }
    n = 0;
    meanX = meanY = m2x = cxy = 0.0;
  }
};

}  // namespace

std::vector<std::optional<double>> OwnSampleRates(SimulatorSource& source, int64_t framesHandedOut,
                                                  const std::vector<RatedPosition>& devices) {
  std::vector<std::optional<double>> rates(devices.size());
  if (framesHandedOut < 2) return rates;

  std::vector<int64_t> ready(static_cast<size_t>(framesHandedOut), kUnknown);
  std::map<int64_t, int64_t> stepCounts;
  for (int64_t sequence = 0; sequence < framesHandedOut; ++sequence) {
    const std::optional<SourceFrame> frame = source.Frame(sequence);
    if (!frame) continue;
    ready[static_cast<size_t>(sequence)] = frame->readyNanos;
    const int64_t before = sequence > 0 ? ready[static_cast<size_t>(sequence - 1)] : kUnknown;
    if (before != kUnknown && frame->readyNanos > before) ++stepCounts[frame->readyNanos - before];
  }
  int64_t period = 0;
  int64_t mostSeen = 0;
  // The map runs from the shortest step up and only a higher count replaces the choice, so a tie
  // goes to the shorter step.
  for (const auto& [step, seen] : stepCounts) {
    if (seen > mostSeen) {
      period = step;
      mostSeen = seen;
    }
  }
  if (period <= 0) return rates;

  std::vector<Fit> fits(devices.size());
  int64_t origin = kUnknown;
  for (int64_t sequence = 0; sequence < framesHandedOut; ++sequence) {
    const int64_t at = ready[static_cast<size_t>(sequence)];
    if (at == kUnknown) continue;
    const int64_t before = sequence > 0 ? ready[static_cast<size_t>(sequence - 1)] : kUnknown;
    // With a period of 10 ms, a step of 30 ms stays in the run and one of 25 ms ends it, as does
    // an unknown frame just before.
    const bool sameRun = before != kUnknown && at > before && (at - before) % period == 0;
    if (!sameRun) {
      for (auto& fit : fits) fit.EndRun();
    }
    const std::optional<SourceFrame> frame = source.Frame(sequence);
    if (!frame) continue;
    if (origin == kUnknown) origin = at;
    const double x = static_cast<double>(at - origin) * 1e-9;
    for (size_t d = 0; d < devices.size(); ++d) {
      // A negative position becomes a huge size_t here, so the bounds checks below reject it too.
      const auto position = static_cast<size_t>(devices[d].position);
      if (devices[d].channelCount <= 0 || position >= frame->counts.size() || position >= frame->firstSample.size())
        continue;
      const int32_t count = frame->counts[position];
      if (count < 0) continue;  // a block without samples says nothing of where they end
      // The count covers all channels: 48 values of 4 channels from index 1000 end at 1012.
      const int64_t end = frame->firstSample[position] + count / devices[d].channelCount;
      fits[d].Add(x, static_cast<double>(end));
    }
  }
  for (size_t d = 0; d < devices.size(); ++d) {
    fits[d].EndRun();
    if (fits[d].pooledM2x > 0.0) rates[d] = fits[d].pooledCxy / fits[d].pooledM2x;
  }
  return rates;
}

}  // namespace hostsim
