// Everything the host checks about one device's stream, event by event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/hostsim/DeviceEvents.h"
#include "tools/hostsim/IndexContinuity.h"
#include "tools/hostsim/LatencyStats.h"
#include "tools/hostsim/SimulatorSource.h"

namespace hostsim {

struct DeviceTally {
  int64_t frames = 0;
  int64_t samplesPerChannel = 0;  // summed over the frames
  int64_t restarts = 0;
  int64_t inFlightContinuations = 0;
  int64_t gaps = 0;
  int64_t overlaps = 0;
  int64_t notRestarted = 0;
  int64_t valuesChecked = 0;
  int64_t valuesWrong = 0;
  int64_t framesUnknownToSource = 0;
  int64_t countMismatches = 0;              // value count against the source's count
  int64_t samplesPerChannelMismatches = 0;  // against source count / channel count
  int64_t declaredCountMismatches = 0;      // value count against SetValueCount
  int32_t declaredValueCount = -1;          // the latest; -1 before any declaration
  int32_t minFrameValueCount = -1;
  int32_t maxFrameValueCount = -1;
  int64_t wrongOutputIndices = 0;
  int64_t wrongSessionIds = 0;
  int64_t missingValues = 0;
  int64_t overlappingWrites = 0;
  int64_t writesAfterShutdown = 0;
  int64_t maxQueueNanos = 0;  // ready to polled, in the source
  LatencyStats latency;       // ready to WriteFrame
  LatencyStats delivery;      // polled to WriteFrame: the plug-in's own part
  std::vector<std::string> faults;  // the first few, in words

  int64_t IndexFaults() const { return gaps + overlaps + notRestarted; }
  // Faults that lose, misplace or corrupt what the host receives.
  bool HasFault() const;
};

class DeviceCheck {
 public:
  // `source` may be null: then values, sizes and latency are not checked.
  DeviceCheck(int32_t position, int32_t channelCount, int32_t outputCount,
              SimulatorSource* source);

  void Apply(const DeviceEvent& event);
  const DeviceTally& Tally() const { return tally_; }
  int32_t Position() const { return position_; }
  bool ValuesChecked() const { return source_ != nullptr; }

  static constexpr size_t kFaultsKept = 8;

 private:
  void Check(const WrittenFrame& frame);
  void Fault(const WrittenFrame& frame, const std::string& what);

  const int32_t position_;
  const int32_t channelCount_;
  const int32_t outputCount_;
  SimulatorSource* const source_;
  IndexContinuity index_;
  std::string lastRestartCall_;
  std::optional<int32_t> sessionId_;
  std::optional<int32_t> previousSessionId_;
  DeviceTally tally_;
};

}  // namespace hostsim
