/*
 * Takes each device's recorded events about every 20 ms on a background thread, feeds them through
 * that device's check and optional capture, and publishes a progress snapshot. DrainOnce does one
 * whole pass; Run repeats it until asked to stop. FinalProgress makes one more pass on the
 * caller's thread, after the join so that the two cannot overlap. Progress hands out a copy of the
 * latest snapshot under progressLock_.
 */
#include "tools/hostsim/CheckWorker.h"

#include <algorithm>
#include <chrono>

namespace hostsim {

namespace {

constexpr int64_t kRecentNanos = 1'000'000'000;

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DeviceProgress ProgressOf(const DeviceCheck& check) {
  const DeviceTally& tally = check.Tally();
  DeviceProgress p;
  p.position = check.Position();
  p.frames = tally.frames;
  p.samplesPerChannel = tally.samplesPerChannel;
  // Both kinds of gap are summed: 2 plain ones and 3 that match a loss show as 5.
  p.gaps = tally.gaps + tally.gapsMatchingLoss;
  p.valuesWrong = tally.valuesWrong;
  p.firstFrameNanos = tally.firstFrameNanos;
  p.lastFrameNanos = tally.lastFrameNanos;
  p.firstFrameSamples = tally.firstFrameSamples;
  p.framesDropped = tally.framesDropped;
  p.misplacedSamples = tally.misplacedSamples;
  p.withRecords = check.ValuesChecked();
  p.dropsKnown = check.DropsKnown();
  return p;
}

CheckWorker::CheckWorker(std::vector<CheckedDevice> devices)
    : devices_(std::move(devices)), recent_(devices_.size()), progress_(devices_.size()) {}

CheckWorker::~CheckWorker() { StopAndDrain(); }

void CheckWorker::Start() {
  thread_ = std::thread([this] { Run(); });
}

// After the join the thread is no longer joinable, so a second call does nothing, such as the
// destructor's after FinalProgress. The same holds when Start was never called.
void CheckWorker::StopAndDrain() {
  if (thread_.joinable()) {
    stopRequested_.store(true);
    thread_.join();
  }
}

std::vector<DeviceProgress> CheckWorker::FinalProgress() {
  StopAndDrain();
  DrainOnce();
  return Progress();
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
  // Picks up what was recorded during the last sleep, after the loop's final pass.
  DrainOnce();
}

void CheckWorker::DrainOnce() {
  std::vector<DeviceProgress> progress(devices_.size());
  const int64_t now = SteadyNanos();
  for (size_t i = 0; i < devices_.size(); ++i) {
    CheckedDevice& device = devices_[i];
    const DeviceTally& tally = device.check->Tally();
    // With the system's records the latency runs from ready; without, from the poll.
    const LatencyStats& latency = device.check->ValuesChecked() ? tally.latency : tally.delivery;
    // Applying events may add latencies. If the count goes from 10 to 13, the loop below takes
    // entries 10, 11 and 12 as this pass's.
    const size_t before = latency.Count();
    for (const DeviceEvent& event : device.context->TakeEvents()) {
      device.check->Apply(event);
      if (device.capture != nullptr)
        device.capture->Apply(event,
                              std::holds_alternative<WrittenFrame>(event) ? device.check->LastVerdict() : std::nullopt);
    }
    auto& recent = recent_[i];
    for (size_t n = before; n < latency.Count(); ++n) recent.emplace_back(now, latency.At(n));
    while (!recent.empty() && recent.front().first < now - kRecentNanos) recent.pop_front();
    DeviceProgress& p = progress[i];
    p = ProgressOf(*device.check);
    if (!recent.empty()) {
      std::vector<int64_t> values;
      values.reserve(recent.size());
      for (const auto& entry : recent) values.push_back(entry.second);
      // An even count takes the lower middle: of four values index 1, the second smallest.
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2),
                       values.end());
      p.recentLatencyFrames = static_cast<int64_t>(values.size());
      p.recentLatencyMedianNanos = values[(values.size() - 1) / 2];
      p.recentLatencyMaxNanos = *std::max_element(values.begin(), values.end());
    }
  }
  if (alsoOnEachPass_) alsoOnEachPass_();
  // Held just for the move, so a caller of Progress does not wait for the checking.
  std::lock_guard<std::mutex> lock(progressLock_);
  progress_ = std::move(progress);
}

}  // namespace hostsim
