// A device's blocks as the simulated sensor system made them: the k-th frame
// the device writes must be the block of its position in the next frame the
// system handed out that the plug-in could take (it drops a negative count,
// or values missing behind the counts), value for value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/stress/BlockOracle.h"
#include "tests/stress/DeclaredDevices.h"
#include "tests/stress/StressHost.h"

class SimulatorBlockOracle final : public BlockOracle {
 public:
  // `noValuesEvery`: the system's frames come without values every that many
  // (the simulator's "novalues:N" fault); 0 for none.
  explicit SimulatorBlockOracle(int32_t position, int64_t noValuesEvery = 0);

  std::string Check(const WrittenBlock& block) override;
  std::string CheckNothingLost() override;
  int64_t SamplesPassedOver() const override { return passedOver; }
  int64_t FramesChecked() const { return framesChecked; }

 private:
  // Whether the block can be that of a frame with this count and first sample.
  bool Starts(const WrittenBlock& block, int32_t count, int64_t firstSample) const;
  static constexpr int64_t kMostDroppedInARow = 64;

  const int32_t position;
  const int32_t channelCount;
  const int64_t noValuesEvery;
  // One write at a time: the context serialises Check.
  int64_t nextSequence = 0;
  int64_t framesChecked = 0;
  int64_t passedOver = 0;
};

// Oracles for the devices of the simulated system, found by name among the
// devices the plug-in declared (filled in before the devices are offered).
inline StressHost::OracleFactory SimulatorOracles(const std::vector<DeclaredDevice>& declared,
                                                  int64_t noValuesEvery = 0) {
  return [&declared, noValuesEvery](const std::string& name, int32_t& outputCount) -> std::unique_ptr<BlockOracle> {
    size_t p = 0;
    while (declared[p].name != name) ++p;
    outputCount = declared[p].outputs;
    return std::make_unique<SimulatorBlockOracle>(static_cast<int32_t>(p), noValuesEvery);
  };
}
