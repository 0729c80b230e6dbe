/*
 * Checks each write of a fake device context from the callbacks that Watch installs. The start of
 * a write is compared with the expected outputs, then with the oracle, and the samples the oracle
 * reports as passed over go on to the index check. A mismatch is added to the shared fault record
 * under this checker's name, and checking goes on.
 */
#include "tests/stress/FrameChecker.h"

#include <utility>

FrameChecker::FrameChecker(std::string name, int32_t outputCount, std::unique_ptr<BlockOracle> oracle,
                           FaultRecord& faults)
    : name(std::move(name)), outputCount(outputCount), faults(faults), oracle(std::move(oracle)) {}

// The callbacks hold a bare this, so the checker must outlive their use by the context.
void FrameChecker::Watch(fakes::DeviceContext& context) {
  context.keepFrames = false;
  context.onWriteBegins = [this](const fakes::WrittenFrame& frame) { WriteBegins(frame); };
  context.onWriteEnds = [this] { WriteEnds(); };
}

void FrameChecker::WriteBegins(const fakes::WrittenFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex);
  if (frame.outputCount != outputCount) faults.Add(name + ": a frame names the wrong number of outputs");
  for (int32_t i = 0; i < frame.outputCount && i < outputCount; ++i) {
    if (frame.outputIndices[static_cast<size_t>(i)] != i) faults.Add(name + ": a frame names its outputs out of order");
  }
  int64_t passedOver = 0;
  if (frame.valuesMissing) {
    faults.Add(name + ": a frame counts values but has none");
  } else {
    const std::string blockFault =
        oracle->Check(WrittenBlock{frame.samplesPerChannel, frame.values.data(), frame.valueCount});
    if (!blockFault.empty()) faults.Add(name + ": " + blockFault);
    passedOver = oracle->SamplesPassedOver();
  }
  const std::string indexFault = indices.WriteBegins(frame.firstSample, frame.samplesPerChannel, passedOver);
  if (!indexFault.empty()) faults.Add(name + ": " + indexFault);
}

void FrameChecker::WriteEnds() {
  std::lock_guard<std::mutex> lock(mutex);
  indices.WriteEnds();
}
