#include "tests/stress/RestartAwareIndexCheck.h"

std::string RestartAwareIndexCheck::WriteBegins(int64_t firstSample, int32_t samplesPerChannel, int64_t passedOver) {
  const uint64_t begun = restartsBegun.load();
  currentFirst = firstSample;
  currentSamples = samplesPerChannel;
  // Past dropped frames, a restart may have come before, between or after them.
  const bool restartAtZero = firstSample == 0 || (firstSample > 0 && firstSample < passedOver);
  current = Write{restartAtZero, begun, 0, 0};
  expectedFirst += passedOver;
  if (!haveFrame) {
    if (firstSample > passedOver) return "the first frame starts at " + std::to_string(firstSample) + ", not 0";
    return {};
  }
  if (firstSample == expectedFirst) {
    if (firstSample == 0) return {};
    // Restarts that certainly came after the previous frame took its index:
    // those begun after the frame before it was done, unless the previous
    // frame was itself a restart, which one of them may explain.
    const uint64_t before = previous.atZero ? previous.begunAtStart : beforePrevious.begunAtEnd;
    if (previous.endedAtEnd > before) {
      return "a restart came after the previous frame took its index, yet this frame goes on at " +
             std::to_string(firstSample);
    }
    return {};
  }
  if (restartAtZero) {
    if (begun <= beforePrevious.endedAtEnd) {
      return "a frame restarts at 0 (expected " + std::to_string(expectedFirst) + ") with no restart to explain it";
    }
    return {};
  }
  return "a frame starts at " + std::to_string(firstSample) + ", expected " + std::to_string(expectedFirst) +
         (firstSample > expectedFirst ? " (a gap)" : " (an overlap)");
}

void RestartAwareIndexCheck::WriteEnds() {
  current.begunAtEnd = restartsBegun.load();
  current.endedAtEnd = restartsEnded.load();
  beforePrevious = previous;
  previous = current;
  expectedFirst = currentFirst + currentSamples;
  haveFrame = true;
}
