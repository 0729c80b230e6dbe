// A fake interop library with a frame ready at every poll, as from a system
// whose frames come as fast as the 10 ms cycle takes them. Each value names
// its frame, position and place: (sequence << 12) | (position << 8) | index,
// so a block can be checked wherever it lands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/stress/BlockOracle.h"
#include "tests/support/FakeInterop.h"

inline uint32_t EndlessValue(int64_t sequence, uint32_t position, int32_t index) {
  return static_cast<uint32_t>(sequence) << 12 | position << 8 | static_cast<uint32_t>(index);
}

// One count per catalogue position, each below 256.
inline void MakeEndlessFrames(FakeInterop& interop, std::vector<int32_t> counts) {
  interop.MakeFramesWith([counts](int64_t sequence, FakeInterop::Frame& frame) {
    frame.counts = counts;
    for (size_t p = 0; p < counts.size(); ++p) {
      for (int32_t i = 0; i < counts[p]; ++i)
        frame.values.push_back(EndlessValue(sequence, static_cast<uint32_t>(p), i));
    }
    return true;
  });
}

// A device of an endless system: from its first frame on, it must get the
// block of every later frame, in order.
class NumberedBlockOracle final : public BlockOracle {
 public:
  NumberedBlockOracle(const FakeInterop& system, int32_t position, int32_t count, int32_t channelCount)
      : system(system), position(position), count(count), channelCount(channelCount) {}

  std::string Check(const WrittenBlock& block) override {
    if (block.valueCount != count)
      return "a block of " + std::to_string(block.valueCount) + " values, not " + std::to_string(count);
    if (block.samplesPerChannel != count / channelCount) return "wrong samples per channel";
    if (count == 0) return {};
    const int64_t sequence = block.values[0] >> 12;
    if (lastSequence >= 0 && sequence != lastSequence + 1) {
      return "frame " + std::to_string(sequence) + " follows frame " + std::to_string(lastSequence);
    }
    lastSequence = sequence;
    for (int32_t i = 0; i < count; ++i) {
      if (block.values[i] != EndlessValue(sequence, static_cast<uint32_t>(position), i)) {
        return "value " + std::to_string(i) + " of frame " + std::to_string(sequence) + " is not its own";
      }
    }
    return {};
  }

  std::string CheckNothingLost() override {
    const int64_t last = system.FramesHandedOut() - 1;
    if (lastSequence >= 0 && lastSequence < last - 1) {
      return "the last frame written is " + std::to_string(lastSequence) + ", the last handed out " +
             std::to_string(last);
    }
    return {};
  }

 private:
  const FakeInterop& system;
  const int32_t position;
  const int32_t count;
  const int32_t channelCount;
  int64_t lastSequence = -1;  // one write at a time: the checker serialises Check
};
