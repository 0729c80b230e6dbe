// The live line, about once a second, of how the stream goes.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "tools/hostsim/CheckWorker.h"

namespace hostsim {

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
  double previousSeconds_ = 0.0;
  bool shown_ = false;
};

}  // namespace hostsim
