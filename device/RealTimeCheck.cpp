/*
 * Weighs samples handed over against samples due by the clock since an anchor, set by StartedAt or
 * an empty poll. FrameArrived adds a frame and publishes the lag; QueueEmpty books any deficit as
 * missing and anchors afresh. The first frame after that also feeds the clock estimate.
 */
#include "device/RealTimeCheck.h"

#include <cmath>

RealTimeCheck::RealTimeCheck(double sampleRate, int32_t samplesPerFrame) noexcept
    : rate(std::isfinite(sampleRate) && sampleRate > 0 && sampleRate < 1e9 ? sampleRate : 0.0),
      frameSamples(samplesPerFrame > 0 ? samplesPerFrame : 0),
      clockRate(rate),
      clockEstimate(clockRate.Read()) {}

int64_t RealTimeCheck::Lag(int64_t nowNanos) const noexcept {
  // 100.25 ms at 2,000 Hz make 200.5 samples due, floored to 200; with 189 handed over the lag is
  // 11.
  const double due = static_cast<double>(nowNanos - anchorNanos) * 1e-9 * rate;
  return static_cast<int64_t>(std::floor(due)) - handed;
}

int64_t RealTimeCheck::Tolerance(int64_t frames) const noexcept {
  // Integer division: the ppm share stays 0 until 3,334 samples are handed over.
  return frames * frameSamples + handed * kClockTolerancePpm / 1'000'000;
}

bool RealTimeCheck::FrameArrived(int64_t nowNanos, int64_t samples) noexcept {
  if (!anchored || rate <= 0 || frameSamples <= 0) return false;
  if (fresh) {
    fresh = false;
    // Must run before this frame's samples join the count, as Point takes the samples made before
    // it.
    clockRate.Point(nowNanos, counted);
    clockEstimate.Write(clockRate.Read());
  }
  counted += samples;
  handed += samples;
  lastArrivalNanos = nowNanos;
  const int64_t lag = Lag(nowNanos);
  if (lag > largestLag) largestLag = lag;
  lastLag = lag;
  waiting.Write(Waiting{lag > 0 ? lag : 0, Tolerance(kLossFrames), Tolerance(kBehindFrames)});
  if (behind || lag <= Tolerance(kBehindFrames)) return false;
  behind = true;
  return true;
}

RealTimeCheck::AtEmptyPoll RealTimeCheck::QueueEmpty(int64_t nowNanos) noexcept {
  AtEmptyPoll found;
  if (rate <= 0 || frameSamples <= 0) return found;
  if (anchored && handed > 0) {
    const int64_t deficit = Lag(lastArrivalNanos);
    if (deficit > Tolerance(kLossFrames)) {
      found.newlyMissing = deficit;
      missing += deficit;
      // Lost samples were made too; left out, they would look like a step in the sensor clock.
      counted += deficit;
    }
  }
  // Nothing waits: whatever lag there was is gone.
  if (behind) {
    behind = false;
    found.caughtUp = true;
  }
  anchored = true;
  anchorNanos = nowNanos;
  handed = 0;
  lastLag = 0;
  fresh = true;
  waiting.Write(Waiting());
  return found;
}

int64_t RealTimeCheck::FramesWaiting(int64_t nowNanos) const noexcept {
  if (!anchored || rate <= 0 || frameSamples <= 0 || nowNanos <= anchorNanos) return 0;
  const int64_t lag = Lag(nowNanos);
  // Rounds up: a lag of 28 samples at 27 per frame is 2 frames.
  return lag > 0 ? (lag + frameSamples - 1) / frameSamples : 0;
}

int64_t RealTimeCheck::TakeLargestLag() noexcept {
  const int64_t lag = largestLag;
  largestLag = 0;
  return lag;
}
