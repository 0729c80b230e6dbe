// A sensor system in memory for the checker's tests: every position carries
// `samplesPerChannel` samples of `channels` channels per frame, numbered on
// from frame to frame, and every value is a function of where it belongs.
#pragma once

#include <map>

#include "tools/hostsim/DeviceEvents.h"
#include "tools/hostsim/SimulatorSource.h"

namespace hostsim::testing {

class FakeSource final : public SimulatorSource {
 public:
  FakeSource(int positions, int channels, int samplesPerChannel)
      : positions_(positions), channels_(channels), samplesPerChannel_(samplesPerChannel) {}

  static uint32_t Bits(int32_t position, int32_t channel, int64_t sample) {
    return static_cast<uint32_t>(position * 1000003 + channel * 7919 + sample * 31 + 17);
  }

  std::optional<SourceFrame> Frame(int64_t sequence) override {
    if (sequence < 0 || sequence >= handedOut) return std::nullopt;
    SourceFrame frame;
    frame.sequence = sequence;
    frame.readyNanos = sequence * 1000;
    frame.polledNanos = sequence * 1000 + 10;
    for (int p = 0; p < positions_; ++p) {
      frame.firstSample.push_back(sequence * samplesPerChannel_);
      frame.counts.push_back(samplesPerChannel_ * channels_);
    }
    return frame;
  }

  std::optional<uint32_t> ValueBits(int32_t position, int32_t channel, int64_t sample) override {
    if (position < 0 || position >= positions_ || channel < 0 || channel >= channels_) return std::nullopt;
    return Bits(position, channel, sample);
  }

  // The frame the plug-in should write as its `ordinal`-th to `position`,
  // with the host's first-sample index `firstSample`.
  WrittenFrame Written(int32_t position, int64_t ordinal, int64_t firstSample, int32_t sessionId = 101) const {
    WrittenFrame frame;
    frame.ordinal = ordinal;
    frame.writeNanos = ordinal * 1000 + 500;
    frame.sessionId = sessionId;
    frame.firstSample = firstSample;
    frame.samplesPerChannel = samplesPerChannel_;
    frame.outputIndices = {0};
    frame.valueCount = samplesPerChannel_ * channels_;
    for (int s = 0; s < samplesPerChannel_; ++s)
      for (int c = 0; c < channels_; ++c) frame.bits.push_back(Bits(position, c, ordinal * samplesPerChannel_ + s));
    return frame;
  }

  int64_t handedOut = 1 << 20;

 private:
  const int positions_;
  const int channels_;
  const int samplesPerChannel_;
};

}  // namespace hostsim::testing
