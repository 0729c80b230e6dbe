// The host's checking thread: takes what every device's context recorded,
// runs it through that device's check and appends the frames to its CSV,
// so that the plug-in's delivery threads only pay for a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tools/hostsim/CaptureFiles.h"
#include "tools/hostsim/DeviceCheck.h"
#include "tools/hostsim/DeviceContextHost.h"

namespace hostsim {

// Counted as the summary counts them (DeviceTally), so that the status
// line's last figures are the summary's.
struct DeviceProgress {
  int32_t position = 0;
  int64_t frames = 0;
  int64_t samplesPerChannel = 0;
  int64_t gaps = 0;  // every index gap, those a loss explains too
  int64_t valuesWrong = 0;
  int64_t firstFrameNanos = 0;
  int64_t lastFrameNanos = 0;
  int64_t firstFrameSamples = 0;
  int64_t framesDropped = 0;     // by the plug-in, as found so far
  int64_t misplacedSamples = 0;  // per channel
  // With the system's records: values checked, drops found as they happen
  // and latency from ready. Without: drops known only from the plug-in's
  // account at the end, latency from the poll.
  bool withRecords = true;
  bool dropsKnown = true;
  // Ready (or, without the system's records, polled) to WriteFrame, over the
  // frames checked in the last second; 0 when there were none.
  int64_t recentLatencyFrames = 0;
  int64_t recentLatencyMedianNanos = 0;
  int64_t recentLatencyMaxNanos = 0;
};

// The counts of one device's check so far; the latency of the last second
// is the worker's to fill in.
DeviceProgress ProgressOf(const DeviceCheck& check);

struct CheckedDevice {
  DeviceContextHost* context = nullptr;
  std::unique_ptr<DeviceCheck> check;
  std::unique_ptr<DeviceCapture> capture;  // may be null: no capture
};

class CheckWorker {
 public:
  explicit CheckWorker(std::vector<CheckedDevice> devices);
  ~CheckWorker();

  // Work done on every pass of the checking thread, after the devices' (the
  // log file's lines, so that no plug-in thread waits on the disk). Set
  // before Start; what it touches is the worker's from Start until
  // StopAndDrain returned, and the caller's again after that.
  void AlsoOnEachPass(std::function<void()> work) { alsoOnEachPass_ = std::move(work); }
  void Start();
  // Checks everything recorded so far and ends the thread.
  void StopAndDrain();
  std::vector<DeviceProgress> Progress() const;
  // Valid after StopAndDrain.
  const std::vector<CheckedDevice>& Devices() const { return devices_; }
  // After StopAndDrain and whatever the host then accounts to the checks:
  // the progress as the summary will count it.
  std::vector<DeviceProgress> FinalProgress();

 private:
  void Run();
  void DrainOnce();

  std::vector<CheckedDevice> devices_;  // the worker thread alone, until StopAndDrain returned
  // Per device, (check time, latency) of the frames of the last second: the worker thread alone.
  std::vector<std::deque<std::pair<int64_t, int64_t>>> recent_;
  std::function<void()> alsoOnEachPass_;  // set before Start, then read by the one thread that drains
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};  // atomic: host thread sets, worker reads
  mutable std::mutex progressLock_;         // guards progress_
  std::vector<DeviceProgress> progress_;
};

}  // namespace hostsim
