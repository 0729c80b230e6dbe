#include "tests/stress/RestartAwareIndexCheck.h"

std::string RestartAwareIndexCheck::WriteBegins(int64_t firstSample, int32_t samplesPerChannel) {
  const uint64_t begun = restartsBegun.load();
  endedAtWriteStart = restartsEnded.load();
  currentFirst = firstSample;
  currentSamples = samplesPerChannel;

  const bool followsZero = previousWasZero;
  if (followsZero) begunAtWriteAfterZero = begun;
  if (!haveFrame) {
    if (firstSample != 0) return "the first frame starts at " + std::to_string(firstSample) + ", not 0";
    return {};
  }
  if (firstSample == expectedFirst) {
    if (firstSample != 0 && !followsZero && endedAtPreviousWriteStart > begunAtWriteAfterZero) {
      return "a restart had ended before the previous frame, yet this frame goes on at " +
             std::to_string(firstSample);
    }
    return {};
  }
  if (firstSample == 0) {
    if (begun <= endedAtWriteEndBeforePrevious) {
      return "a frame restarts at 0 (expected " + std::to_string(expectedFirst) + ") with no restart to explain it";
    }
    return {};
  }
  return "a frame starts at " + std::to_string(firstSample) + ", expected " + std::to_string(expectedFirst) +
         (firstSample > expectedFirst ? " (a gap)" : " (an overlap)");
}

void RestartAwareIndexCheck::WriteEnds() {
  previousWasZero = currentFirst == 0;
  endedAtWriteEndBeforePrevious = endedAtPreviousWriteEnd;
  endedAtPreviousWriteEnd = restartsEnded.load();
  endedAtPreviousWriteStart = endedAtWriteStart;
  expectedFirst = currentFirst + currentSamples;
  haveFrame = true;
}
