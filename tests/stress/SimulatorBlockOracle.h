// A device's blocks as the simulated sensor system made them: the k-th frame
// the device writes must be the block of its position in the next frame the
// system handed out whose count for that position is not negative (those the
// plug-in drops), value for value.
#pragma once

#include <cstdint>
#include <string>

#include "tests/stress/BlockOracle.h"

class SimulatorBlockOracle final : public BlockOracle {
 public:
  explicit SimulatorBlockOracle(int32_t position);

  std::string Check(const WrittenBlock& block) override;
  std::string CheckNothingLost() override;
  int64_t FramesChecked() const { return framesChecked; }

 private:
  const int32_t position;
  const int32_t channelCount;
  // One write at a time: the context serialises Check.
  int64_t nextSequence = 0;
  int64_t framesChecked = 0;
};
