#include "tools/hostsim/CheckWorker.h"

#include <chrono>

namespace hostsim {

CheckWorker::CheckWorker(std::vector<CheckedDevice> devices)
    : devices_(std::move(devices)), progress_(devices_.size()) {}

CheckWorker::~CheckWorker() { StopAndDrain(); }

void CheckWorker::Start() { thread_ = std::thread([this] { Run(); }); }

void CheckWorker::StopAndDrain() {
  if (thread_.joinable()) {
    stopRequested_.store(true);
    thread_.join();
  }
}

std::vector<DeviceProgress> CheckWorker::Progress() const {
  std::lock_guard<std::mutex> lock(progressLock_);
  return progress_;
}

void CheckWorker::Run() {
  while (!stopRequested_.load()) {
    DrainOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  DrainOnce();
}

void CheckWorker::DrainOnce() {
  std::vector<DeviceProgress> progress(devices_.size());
  for (size_t i = 0; i < devices_.size(); ++i) {
    CheckedDevice& device = devices_[i];
    for (const DeviceEvent& event : device.context->TakeEvents()) {
      device.check->Apply(event);
      if (device.csv != nullptr) device.csv->Apply(event);
    }
    const DeviceTally& tally = device.check->Tally();
    progress[i] = DeviceProgress{device.check->Position(), tally.frames, tally.samplesPerChannel, tally.IndexFaults(),
                                 tally.valuesWrong, tally.firstFrameNanos, tally.lastFrameNanos,
                                 tally.firstFrameSamples};
  }
  std::lock_guard<std::mutex> lock(progressLock_);
  progress_ = std::move(progress);
}

}  // namespace hostsim
