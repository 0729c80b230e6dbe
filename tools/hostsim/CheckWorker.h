// The host's checking thread: takes what every device's context recorded,
// runs it through that device's check and appends the frames to its CSV,
// so that the plug-in's delivery threads only pay for a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/hostsim/CaptureFiles.h"
#include "tools/hostsim/DeviceCheck.h"
#include "tools/hostsim/DeviceContextHost.h"

namespace hostsim {

struct DeviceProgress {
  int32_t position = 0;
  int64_t frames = 0;
  int64_t samplesPerChannel = 0;
  int64_t indexFaults = 0;
  int64_t valuesWrong = 0;
  int64_t firstFrameNanos = 0;  // as in DeviceTally
  int64_t lastFrameNanos = 0;
  int64_t firstFrameSamples = 0;
};

struct CheckedDevice {
  DeviceContextHost* context = nullptr;
  std::unique_ptr<DeviceCheck> check;
  std::unique_ptr<DeviceCsv> csv;  // may be null: no capture
};

class CheckWorker {
 public:
  explicit CheckWorker(std::vector<CheckedDevice> devices);
  ~CheckWorker();

  void Start();
  // Checks everything recorded so far and ends the thread.
  void StopAndDrain();
  std::vector<DeviceProgress> Progress() const;
  // Valid after StopAndDrain.
  const std::vector<CheckedDevice>& Devices() const { return devices_; }

 private:
  void Run();
  void DrainOnce();

  std::vector<CheckedDevice> devices_;  // the worker thread alone, until StopAndDrain returned
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};  // atomic: host thread sets, worker reads
  mutable std::mutex progressLock_;         // guards progress_
  std::vector<DeviceProgress> progress_;
};

}  // namespace hostsim
