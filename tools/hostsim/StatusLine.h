// The live line, about once a second, of how the stream goes; and its last,
// once everything is counted, whose figures are the summary's.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/hostsim/CaptureFile.h"
#include "tools/hostsim/CheckWorker.h"
#include "tools/hostsim/CycleOutcome.h"

namespace hostsim {

// Samples per channel per second over whole frames: from the latest frame
// of `before` to the latest of `now`, by the frames' own times (their ready
// times in the sensor system, or their write times), so that a second that
// holds one frame more than the next does not swing the figure. Without an
// earlier look, from the first frame on; 0 while no frame came in between.
double WholeFrameRate(const DeviceProgress* before, const DeviceProgress& now);

// The sensor system as far as the host sees it; none when it sees nothing of it.
struct SystemProgress {
  int64_t framesHandedOut = 0;  // by its records, or the plug-in's polls
  // With its records only: ready and not yet polled by the plug-in, and
  // lost in its full queue.
  std::optional<int64_t> framesWaiting;
  std::optional<int64_t> framesLostInQueue;
};

// The system's figures as the summary gives them at the end of the cycle.
std::optional<SystemProgress> FinalSystemProgress(const CycleOutcome& outcome);

// One line: per device, frames, samples per channel per second since
// `previous`, index gaps, frames the plug-in dropped, samples misplaced and
// the latency of the last second; then the system's frames and the wrong
// values. `previous` may be empty.
std::string StatusText(double elapsedSeconds, const std::vector<DeviceProgress>& previous,
                       const std::vector<DeviceProgress>& progress, const std::optional<SystemProgress>& system);

// " | disk: N lines not written" while the capture falls behind the disk; "" at 0.
std::string DiskText(int64_t linesNotWritten);

class StatusLine {
 public:
  // Lines the capture's files lose from here on show on every line.
  StatusLine(std::ostream& out, bool enabled)
      : out_(out), enabled_(enabled), linesNotWrittenBefore_(CaptureFile::LinesNotWrittenInAll()) {}
  void Show(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
            const std::optional<SystemProgress>& system);
  // The last line, marked "final:", after the end of the run.
  void ShowFinal(double elapsedSeconds, const std::vector<DeviceProgress>& progress,
                 const std::optional<SystemProgress>& system);
  void Finish();

 private:
  void Print(const std::string& text, const std::vector<DeviceProgress>& progress);

  std::ostream& out_;
  const bool enabled_;
  const int64_t linesNotWrittenBefore_;  // by earlier cycles
  std::vector<DeviceProgress> previous_;
  bool shown_ = false;
};

}  // namespace hostsim
