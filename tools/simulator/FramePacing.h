// Exact frame pacing: which frames are due at a given time and how many
// samples each frame carries, in integers only, so that nothing drifts however
// long a run lasts.
#pragma once

#include <cstdint>

namespace kavrensim {

// A sample rate of num/den Hz, kept exact. The rate reported to the plug-in is a
// double and may be a rounded decimal of it.
struct ExactRate {
  int64_t num = 0;
  int64_t den = 1;
};

// One frame lasts blockCount × 13.5 ms.
constexpr int64_t kFrameNanosPerBlock = 13500000;

int64_t FramePeriodNanos(int32_t blockCount);

// Samples per channel carried by the first `frames` frames of a run:
// floor(frames × period × rate), exactly. Frame k therefore carries
// SamplesInFrames(k + 1) − SamplesInFrames(k).
int64_t SamplesInFrames(int64_t frames, ExactRate rate, int32_t blockCount);

// Frames ready at `now` of a run whose frame 0 became ready at `origin`
// (frame k at origin + k × period): 0 before the origin.
int64_t FramesDue(int64_t originNanos, int64_t nowNanos, int64_t periodNanos);

}  // namespace kavrensim
