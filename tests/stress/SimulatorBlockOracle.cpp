#include "tests/stress/SimulatorBlockOracle.h"

#include <mutex>

#include "tools/simulator/SimulatorControl.h"

namespace {
// Guards every kavrensim_frameInfo call: its arrays stay valid only until the next.
std::mutex frameInfoMutex;
}  // namespace

SimulatorBlockOracle::SimulatorBlockOracle(int32_t position, int64_t noValuesEvery)
    : position(position), channelCount(kavrensim_channelCount(position)), noValuesEvery(noValuesEvery) {}

bool SimulatorBlockOracle::Starts(const WrittenBlock& block, int32_t count, int64_t firstSample) const {
  if (block.valueCount != count) return false;
  if (count == 0) return true;
  uint32_t bits = 0;
  return kavrensim_value(position, 0, firstSample, &bits) && block.values[0] == bits;
}

std::string SimulatorBlockOracle::Check(const WrittenBlock& block) {
  int32_t count = 0;
  int64_t firstSample = 0;
  passedOver = 0;
  int64_t passedOverFrames = 0;
  {
    std::lock_guard<std::mutex> lock(frameInfoMutex);
    KavrenSimFrameInfo info{};
    int64_t firstDropped = -1;  // the first sample of the first frame dropped before this one
    for (;; ++nextSequence) {
      if (!kavrensim_frameInfo(nextSequence, &info)) {
        return "a frame written with no frame " + std::to_string(nextSequence) + " handed out for it";
      }
      if (position >= info.positionCount) return "a frame for a position the system does not have";
      count = info.counts[position];
      firstSample = info.firstSample[position];
      // The plug-in drops frames it cannot take: a negative count, or values
      // missing behind the counts, which only a block that is not this one shows.
      if (count >= 0 && Starts(block, count, firstSample)) break;
      if (firstDropped < 0) firstDropped = firstSample;
      if (++passedOverFrames > kMostDroppedInARow) {
        return "no frame handed out after frame " + std::to_string(nextSequence) + " has this block";
      }
    }
    // The dropped frames brought no samples, but their time passed: the
    // plug-in's index passes over as many.
    if (firstDropped >= 0) passedOver = firstSample - firstDropped;
  }
  const int64_t sequence = nextSequence++;
  ++framesChecked;
  const std::string frame = "frame " + std::to_string(sequence);
  if (block.valueCount != count) {
    return frame + " has " + std::to_string(block.valueCount) + " values, the system gave " + std::to_string(count);
  }
  if (channelCount <= 0) return frame + " for a position with no channels";
  if (block.samplesPerChannel != count / channelCount) return frame + " has the wrong samples per channel";
  for (int32_t sample = 0; sample < count / channelCount; ++sample) {
    for (int32_t channel = 0; channel < channelCount; ++channel) {
      uint32_t bits = 0;
      kavrensim_value(position, channel, firstSample + sample, &bits);
      if (block.values[sample * channelCount + channel] != bits) {
        return frame + ": sample " + std::to_string(sample) + " of channel " + std::to_string(channel) +
               " is not the system's";
      }
    }
  }
  return {};
}

std::string SimulatorBlockOracle::CheckNothingLost() {
  std::lock_guard<std::mutex> lock(frameInfoMutex);
  KavrenSimFrameInfo info{};
  // Frames at the end that the plug-in drops by design are not lost: a
  // negative count, or counts without values (as the simulator's fault makes
  // them, every noValuesEvery-th frame).
  while (kavrensim_frameInfo(nextSequence, &info) && position < info.positionCount &&
         (info.counts[position] < 0 ||
          (noValuesEvery > 0 && nextSequence % noValuesEvery == noValuesEvery - 1 && info.counts[position] > 0))) {
    ++nextSequence;
  }
  const int64_t polled = kavrensim_framesPolled();
  if (nextSequence < polled - 1) {
    return std::to_string(polled - nextSequence) + " of the " + std::to_string(polled) +
           " frames handed out never reached the device";
  }
  return {};
}
