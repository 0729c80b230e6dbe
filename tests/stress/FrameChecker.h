// Checks one device's frames as its fake context receives them: the
// first-sample index while host threads restart the count, the output
// indices, and the block, against an oracle that knows which block must come.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tests/stress/BlockOracle.h"
#include "tests/stress/FaultRecord.h"
#include "tests/stress/RestartAwareIndexCheck.h"
#include "tests/support/FakeHost.h"

class FrameChecker {
 public:
  FrameChecker(std::string name, int32_t outputCount, std::unique_ptr<BlockOracle> oracle, FaultRecord& faults);
  FrameChecker(const FrameChecker&) = delete;
  FrameChecker& operator=(const FrameChecker&) = delete;

  // Checks every write to `context` from now on.
  void Watch(fakes::DeviceContext& context);
  // Host threads bracket each OpenSession and SoftwareStart of the device with these.
  void RestartBegins() { indices.RestartBegins(); }
  void RestartEnds() { indices.RestartEnds(); }

  BlockOracle& Oracle() { return *oracle; }
  const std::string& Name() const { return name; }

 private:
  void WriteBegins(const fakes::WrittenFrame& frame);
  void WriteEnds();

  const std::string name;
  const int32_t outputCount;
  FaultRecord& faults;
  std::mutex mutex;  // guards indices' write state and oracle: one write checked at a time
  RestartAwareIndexCheck indices;
  std::unique_ptr<BlockOracle> oracle;
};
