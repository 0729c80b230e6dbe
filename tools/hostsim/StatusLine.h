// The live line, about once a second, of how the stream goes.
#pragma once

#include <cstdint>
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

class StatusLine {
 public:
  StatusLine(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}
  // Per device: frames, samples per channel per second since the last line, index faults.
  void Show(double elapsedSeconds, const std::vector<DeviceProgress>& progress, int64_t drops);
  void Finish();

 private:
  std::ostream& out_;
  const bool enabled_;
  std::vector<DeviceProgress> previous_;
  bool shown_ = false;
};

}  // namespace hostsim
