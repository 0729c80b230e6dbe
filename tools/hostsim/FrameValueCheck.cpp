/*
 * Holds a written frame against the simulator's own values, at two depths. CouldBe is the cheap
 * test: it reads at most two source values to tell whether a frame fits a candidate source frame.
 * CheckFrameValues looks the source frame up by its sequence number and goes through the whole
 * block. Both turn a flat value index into a channel (the remainder by channelCount) and a sample
 * (the frame's first sample plus the quotient).
 */
#include "tools/hostsim/FrameValueCheck.h"

#include <algorithm>
#include <cstdio>

#include "tools/hostsim/Counted.h"

namespace hostsim {

bool CouldBe(SimulatorSource& source, int32_t position, int32_t channelCount, const WrittenFrame& frame,
             const SourceFrame& origin) {
  if (position < 0 || static_cast<size_t>(position) >= origin.counts.size() || channelCount <= 0) return false;
  const int32_t count = origin.counts[static_cast<size_t>(position)];
  // A negative count stands for an empty block here, so the frame must carry the same count and no
  // bits.
  if (count != frame.valueCount || static_cast<int64_t>(frame.bits.size()) != std::max(count, 0)) return false;
  if (count <= 0) return true;
  const int64_t first = origin.firstSample[static_cast<size_t>(position)];
  const int64_t last = count - 1;
  const std::optional<uint32_t> head = source.ValueBits(position, 0, first);
  // With 4 channels and a count of 12, the last value has index 11: channel 3 of sample first + 2.
  const std::optional<uint32_t> tail =
      source.ValueBits(position, static_cast<int32_t>(last % channelCount), first + last / channelCount);
  return head && tail && *head == frame.bits.front() && *tail == frame.bits.back();
}

FrameValueVerdict CheckFrameValues(SimulatorSource& source, int32_t position, int32_t channelCount,
                                   const WrittenFrame& frame, int64_t sequence) {
  FrameValueVerdict verdict;
  const std::optional<SourceFrame> origin = source.Frame(sequence);
  // An unusable position or channel count ends here with sourceKnown false, which also keeps the
  // divisions below from dividing by zero.
  if (!origin || position < 0 || static_cast<size_t>(position) >= origin->counts.size() ||
      static_cast<size_t>(position) >= origin->firstSample.size() || channelCount <= 0) {
    return verdict;
  }
  verdict.sourceKnown = true;
  verdict.readyNanos = origin->readyNanos;
  verdict.polledNanos = origin->polledNanos;
  verdict.sourceCount = origin->counts[position];
  verdict.countMatches = frame.valueCount == verdict.sourceCount;
  verdict.samplesPerChannelMatches = frame.samplesPerChannel == verdict.sourceCount / channelCount;

  const int64_t firstSample = origin->firstSample[position];
  // Values the frame lacks against the source count as wrong, and so do extras.
  const int64_t written = static_cast<int64_t>(frame.bits.size());
  const int64_t expected = std::max<int64_t>(verdict.sourceCount, 0);
  // If 10 values were written and 12 expected, 10 are compared and the other 2 are added to
  // valuesWrong below, while valuesChecked stays at 10.
  const int64_t compared = std::min(written, expected);
  for (int64_t i = 0; i < compared; ++i) {
    const int32_t channel = static_cast<int32_t>(i % channelCount);
    const int64_t sample = firstSample + i / channelCount;
    const std::optional<uint32_t> bits = source.ValueBits(position, channel, sample);
    ++verdict.valuesChecked;
    // A value the source cannot give counts as wrong too.
    if (bits && *bits == frame.bits[static_cast<size_t>(i)]) continue;
    ++verdict.valuesWrong;
    if (verdict.firstMismatch.empty()) {
      char text[160];
      std::snprintf(text, sizeof text, "value %lld (channel %d, sample %lld): written 0x%08x, expected %s%08x",
                    static_cast<long long>(i), channel, static_cast<long long>(sample),
                    frame.bits[static_cast<size_t>(i)], bits ? "0x" : "none ", bits ? *bits : 0u);
      verdict.firstMismatch = text;
    }
  }
  const int64_t unmatched = std::max(written, expected) - compared;
  verdict.valuesWrong += unmatched;
  if (unmatched > 0 && verdict.firstMismatch.empty()) {
    verdict.firstMismatch =
        Counted(written, "value", "values") + " written, the source has " + std::to_string(expected);
  }
  return verdict;
}

}  // namespace hostsim
