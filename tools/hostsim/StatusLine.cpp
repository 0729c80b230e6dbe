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
                      int64_t drops) {
  if (!enabled_) return;
  char text[96];
  std::snprintf(text, sizeof text, "[%6.1f s]", elapsedSeconds);
  out_ << text;
  int64_t faults = 0;
  for (size_t i = 0; i < progress.size(); ++i) {
    const double rate = WholeFrameRate(i < previous_.size() ? &previous_[i] : nullptr, progress[i]);
    std::snprintf(text, sizeof text, " d%d %lld fr %.0f S/s %lld gaps |", progress[i].position,
                  static_cast<long long>(progress[i].frames), rate,
                  static_cast<long long>(progress[i].indexFaults));
    out_ << text;
    faults += progress[i].valuesWrong;
  }
  out_ << " wrong values " << faults << ", drops " << drops << "\n";
  out_.flush();
  previous_ = progress;
  shown_ = true;
}

void StatusLine::Finish() {
  if (shown_) out_.flush();
}

}  // namespace hostsim
