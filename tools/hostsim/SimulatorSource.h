// What the checker needs to know about the frames the sensor system handed
// out: the simulated system answers it, a fake answers it in unit tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hostsim {

struct SourceFrame {
  int64_t sequence = 0;
  int64_t readyNanos = 0;            // steady clock
  int64_t polledNanos = 0;           // steady clock
  std::vector<int64_t> firstSample;  // per catalogue position
  std::vector<int32_t> counts;       // per catalogue position
};

class SimulatorSource {
 public:
  virtual ~SimulatorSource() = default;
  // Empty when the frame was not handed out yet or has left the history.
  virtual std::optional<SourceFrame> Frame(int64_t sequence) = 0;
  // Empty for a position or channel that does not exist.
  virtual std::optional<uint32_t> ValueBits(int32_t position, int32_t channel, int64_t sample) = 0;
};

}  // namespace hostsim
