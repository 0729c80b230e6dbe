// The host's context of one device: answers its parameter and command
// reads, and takes the frames the plug-in writes, in the order written.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostInterfaces.h"
#include "tools/hostsim/DeviceEvents.h"
#include "tools/hostsim/HostResultLedger.h"
#include "tools/hostsim/WriteFaults.h"

namespace hostsim {

struct TriggerSettings {
  bool startTrigger = false;
  bool stopTrigger = false;
  bool triggerOutputs = false;
};

// Shared by the contexts of one run.
struct HostWriteState {
  std::atomic<bool> shutdownReturned{false};    // atomic: set by the host thread, read in WriteFrame
  std::atomic<int> writesInProgress{0};         // atomic: across every device
  std::atomic<int> maxWritesInProgress{0};      // atomic: highest seen
  std::atomic<int64_t> writesAfterShutdown{0};  // atomic: counted in WriteFrame, read by the host
};

struct ContextBehaviour {
  TriggerSettings triggers;
  uint32_t commandCount = 0;
  bool failEveryCall = false;  // every call that can fail does, WriteFrame included
  WriteFaultPlan writeFaults;
};

class DeviceContextHost final : public MocapDigitalDevice::IDeviceContext {
 public:
  DeviceContextHost(int32_t position, ContextBehaviour behaviour, HostResultLedger& ledger, HostWriteState& writeState);

  void ReadParameter(MocapDigitalDevice::IHostResult** result, MocapDigitalDevice::IParameterValue* value,
                     const char* name, const char* secondName) override;
  uint32_t CommandCount() override { return behaviour_.commandCount; }
  void ReadCommands(MocapDigitalDevice::IHostResult** result, int32_t* cursor, int64_t* entries,
                    int32_t* changed) override;
  void WriteFrame(MocapDigitalDevice::IHostResult** result, int32_t sessionId, int64_t firstSample,
                  int32_t samplesPerChannel, const int32_t* outputIndices, int32_t outputCount, const void* values,
                  int32_t valueCount) override;
  void NotifyStatusChanged() override { notifications_.fetch_add(1, std::memory_order_relaxed); }

  // Host-thread events, queued in order with the frames.
  void Record(DeviceEvent event);
  std::vector<DeviceEvent> TakeEvents();

  int32_t Position() const { return position_; }
  int64_t FramesWritten() const { return framesWritten_.load(); }
  int64_t FailedWrites() const { return failedWrites_.load(); }
  int64_t FailedWriteSamples() const { return failedWriteSamples_.load(); }  // per channel
  int64_t Notifications() const { return notifications_.load(); }
  std::vector<std::string> ParameterReads() const;

 private:
  const int32_t position_;
  const ContextBehaviour behaviour_;
  HostResultLedger& ledger_;
  HostWriteState& writeState_;

  std::atomic<int64_t> framesWritten_{0};  // atomic: delivery threads write, host reads
  std::atomic<int64_t> failedWrites_{0};   // atomic: same
  std::atomic<int64_t> failedWriteSamples_{0};
  std::atomic<int64_t> notifications_{0};  // atomic: any plug-in thread
  std::atomic<bool> writing_{false};       // atomic: a WriteFrame of this device is running

  mutable std::mutex eventsLock_;  // guards events_
  std::vector<DeviceEvent> events_;
  mutable std::mutex readsLock_;  // guards parameterReads_
  std::vector<std::string> parameterReads_;
};

}  // namespace hostsim
