// Compares one written frame with the frame the sensor system handed out:
// its size, and every value bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/hostsim/DeviceEvents.h"
#include "tools/hostsim/SimulatorSource.h"

namespace hostsim {

struct FrameValueVerdict {
  bool sourceKnown = false;  // the source still had the frame
  int32_t sourceCount = 0;
  bool countMatches = false;              // value count as the source gave it for the position
  bool samplesPerChannelMatches = false;  // source count / channel count
  int64_t valuesChecked = 0;
  int64_t valuesWrong = 0;
  std::string firstMismatch;  // empty when every value matched
  int64_t readyNanos = 0;
  int64_t polledNanos = 0;
};

// The frame is source frame `sequence`; its values are sample-major: value i
// belongs to channel i % channelCount of sample i / channelCount.
FrameValueVerdict CheckFrameValues(SimulatorSource& source, int32_t position, int32_t channelCount,
                                   const WrittenFrame& frame, int64_t sequence);

// Whether the frame can be source frame `origin`: the same count, and the
// first and last value of the block.
bool CouldBe(SimulatorSource& source, int32_t position, int32_t channelCount, const WrittenFrame& frame,
             const SourceFrame& origin);

}  // namespace hostsim
