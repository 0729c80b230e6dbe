// The live line, about once a second, of how the stream goes.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "tools/hostsim/CheckWorker.h"

namespace hostsim {

// Samples per channel per second over whole frames: from the latest frame
// of `before` to the latest of `now`, by the frames' own times (their ready
// times in the sensor system, or their write times), so that a second that
// holds one frame more than the next does not swing the figure. Without an
// earlier look, from the first frame on; 0 while no frame came in between.
double WholeFrameRate(const DeviceProgress* before, const DeviceProgress& now);

// What the sensor system's records tell at that moment; none without them.
struct SystemProgress {
  int64_t framesWaiting = 0;  // ready and not yet polled by the plug-in
  int64_t overruns = 0;       // frames its full queue lost
};

class StatusLine {
 public:
  StatusLine(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}
  // Per device: frames, samples per channel per second since the last line,
  // index gaps, frames the plug-in dropped, the latency of the last second;
  // then what waits in the sensor system and what its queue lost.
  void Show(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
            const std::optional<SystemProgress>& system);
  void Finish();

 private:
  std::ostream& out_;
  const bool enabled_;
  std::vector<DeviceProgress> previous_;
  bool shown_ = false;
};

}  // namespace hostsim
