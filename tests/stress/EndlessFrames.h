// The scriptable fake interop library with a frame ready at every poll, as
// from a system whose frames come as fast as the 10 ms cycle takes them.
// Each value names its frame, position and place: (sequence << 12) |
// (position << 8) | index, so a block can be checked wherever it lands.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/FakeInterop.h"
#include "tests/stress/BlockOracle.h"

class EndlessFrames final : public FakeInterop {
 public:
  // One count per catalogue position, each below 256.
  explicit EndlessFrames(std::vector<int32_t> counts) : counts(std::move(counts)) {}

  bool PollData(KavrenFrameBuf* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    values.clear();
    for (size_t p = 0; p < counts.size(); ++p) {
      for (int32_t i = 0; i < counts[p]; ++i) values.push_back(Value(handedOut, static_cast<uint32_t>(p), i));
    }
    frame->counts = counts.data();
    frame->values = values.data();
    ++handedOut;
    return true;
  }
  int64_t HandedOut() const {
    std::lock_guard<std::mutex> lock(mutex);
    return handedOut;
  }
  int32_t Count(size_t position) const { return counts[position]; }

  static uint32_t Value(int64_t sequence, uint32_t position, int32_t index) {
    return static_cast<uint32_t>(sequence) << 12 | position << 8 | static_cast<uint32_t>(index);
  }

 private:
  const std::vector<int32_t> counts;
  mutable std::mutex mutex;  // guards values and handedOut
  std::vector<uint32_t> values;  // the last frame's; valid until the next poll
  int64_t handedOut = 0;
};

// A device of an EndlessFrames system: from its first frame on, it must get
// the block of every later frame, in order.
class NumberedBlockOracle final : public BlockOracle {
 public:
  NumberedBlockOracle(const EndlessFrames& system, int32_t position, int32_t channelCount)
      : system(system), position(position), channelCount(channelCount) {}

  std::string Check(const WrittenBlock& block) override {
    const int32_t count = system.Count(static_cast<size_t>(position));
    if (block.valueCount != count) return "a block of " + std::to_string(block.valueCount) + " values, not " + std::to_string(count);
    if (block.samplesPerChannel != count / channelCount) return "wrong samples per channel";
    if (count == 0) return {};
    const int64_t sequence = block.values[0] >> 12;
    if (lastSequence >= 0 && sequence != lastSequence + 1) {
      return "frame " + std::to_string(sequence) + " follows frame " + std::to_string(lastSequence);
    }
    lastSequence = sequence;
    for (int32_t i = 0; i < count; ++i) {
      if (block.values[i] != EndlessFrames::Value(sequence, static_cast<uint32_t>(position), i)) {
        return "value " + std::to_string(i) + " of frame " + std::to_string(sequence) + " is not its own";
      }
    }
    return {};
  }

  std::string CheckNothingLost() override {
    const int64_t last = system.HandedOut() - 1;
    if (lastSequence >= 0 && lastSequence != last) {
      return "the last frame written is " + std::to_string(lastSequence) + ", the last handed out " + std::to_string(last);
    }
    return {};
  }

 private:
  const EndlessFrames& system;
  const int32_t position;
  const int32_t channelCount;
  int64_t lastSequence = -1;  // one write at a time: the context serialises Check
};
