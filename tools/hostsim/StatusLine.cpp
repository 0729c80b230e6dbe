#include "tools/hostsim/StatusLine.h"

#include <cstdio>

namespace hostsim {

double WholeFrameRate(const DeviceProgress* before, const DeviceProgress& now) {
  const bool earlier = before != nullptr && before->frames > 0;
  const int64_t framesBefore = earlier ? before->frames : 1;
  if (now.frames <= framesBefore) return 0.0;
  const int64_t samples = now.samplesPerChannel - (earlier ? before->samplesPerChannel : now.firstFrameSamples);
  const int64_t nanos = now.lastFrameNanos - (earlier ? before->lastFrameNanos : now.firstFrameNanos);
  return nanos > 0 ? static_cast<double>(samples) * 1e9 / static_cast<double>(nanos) : 0.0;
}

void StatusLine::Show(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
                      const std::optional<SystemProgress>& system) {
  if (!enabled_) return;
  char text[160];
  std::snprintf(text, sizeof text, "[%6.1f s]", elapsedSeconds);
  out_ << text;
  int64_t faults = 0;
  for (size_t i = 0; i < progress.size(); ++i) {
    const DeviceProgress& p = progress[i];
    const double rate = WholeFrameRate(i < previous_.size() ? &previous_[i] : nullptr, p);
    std::snprintf(text, sizeof text, " d%d %lld fr %.0f S/s %lld gaps %lld dropped", p.position,
                  static_cast<long long>(p.frames), rate, static_cast<long long>(p.indexFaults),
                  static_cast<long long>(p.framesDropped));
    out_ << text;
    if (p.recentLatencyFrames > 0) {
      std::snprintf(text, sizeof text, " lat %.1f/%.1f ms", static_cast<double>(p.recentLatencyMedianNanos) / 1e6,
                    static_cast<double>(p.recentLatencyMaxNanos) / 1e6);
    } else {
      std::snprintf(text, sizeof text, " lat -");
    }
    out_ << text << " |";
    faults += p.valuesWrong;
  }
  // Values are checked only against the system's records.
  if (system) {
    out_ << " waiting " << system->framesWaiting << " fr, overruns " << system->overruns << ", wrong values " << faults;
  }
  out_ << "\n";
  out_.flush();
  previous_ = progress;
  shown_ = true;
}

void StatusLine::Finish() {
  if (shown_) out_.flush();
}

}  // namespace hostsim
