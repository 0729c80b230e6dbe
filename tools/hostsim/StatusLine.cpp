#include "tools/hostsim/StatusLine.h"

#include <cstdio>

namespace hostsim {

void StatusLine::Show(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
                      int64_t drops) {
  if (!enabled_) return;
  const double span = elapsedSeconds - previousSeconds_;
  previous_.resize(progress.size());
  char text[96];
  std::snprintf(text, sizeof text, "[%6.1f s]", elapsedSeconds);
  out_ << text;
  int64_t faults = 0;
  for (size_t i = 0; i < progress.size(); ++i) {
    const double rate =
        span > 0.0 ? static_cast<double>(progress[i].samplesPerChannel - previous_[i].samplesPerChannel) / span
                   : 0.0;
    std::snprintf(text, sizeof text, " d%d %lld fr %.0f S/s %lld gaps |", progress[i].position,
                  static_cast<long long>(progress[i].frames), rate,
                  static_cast<long long>(progress[i].indexFaults));
    out_ << text;
    faults += progress[i].valuesWrong;
  }
  out_ << " wrong values " << faults << ", drops " << drops << "\n";
  out_.flush();
  previous_ = progress;
  previousSeconds_ = elapsedSeconds;
  shown_ = true;
}

void StatusLine::Finish() {
  if (shown_) out_.flush();
}

}  // namespace hostsim
