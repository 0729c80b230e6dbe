// Knows, for one device, which block each of its frames must carry: the
// k-th frame the device writes is the block of its position in the next
// frame the sensor system handed out that the device can take.
#pragma once

#include <cstdint>
#include <string>

struct WrittenBlock {
  int32_t samplesPerChannel;
  const uint32_t* values;
  int32_t valueCount;
};

class BlockOracle {
 public:
  virtual ~BlockOracle() = default;
  // Empty when the block is the one expected next, else what is wrong. Called
  // for one write at a time.
  virtual std::string Check(const WrittenBlock& block) = 0;
  // The samples per channel of the frames the last Check passed over: frames
  // the plug-in drops, whose samples its index passes over too.
  virtual int64_t SamplesPassedOver() const { return 0; }
  // After Shutdown: empty when every frame the system handed out after the
  // device's first one reached it, but the last, which Shutdown may have cut
  // short while it was being handed over.
  virtual std::string CheckNothingLost() = 0;
};
