#include "device/RealTimeCheck.h"

#include <cstdint>
#include <random>

#include <gtest/gtest.h>

namespace {

// A device of 29 samples per frame at 2148.148 Hz: 13.5 ms frames.
constexpr double kRate = 2148.148148148148;
constexpr int32_t kFrameSamples = 29;
constexpr int64_t kPeriodNanos = 13'500'000;

// The acquisition thread as it meets a sensor system whose frames become
// ready every `period` ns: it polls every 10 ms plus up to `jitterNanos`,
// takes every frame ready (back to back), and meets an empty queue after.
// `lost(k)` frames never reach it; `heldBack(k)` makes the thread wait
// that long before it polls again after frame k.
struct Stream {
  double periodScale = 1.0;  // the sensor clock against ours
  int64_t jitterNanos = 0;
  int64_t frames = 0;
  int64_t idleNanosFirst = 0;  // a system that makes no frames at first
  int64_t lostFrom = -1, lostCount = 0;
  int64_t heldBackAt = -1, heldBackNanos = 0;
};

struct Findings {
  int64_t missing = 0;
  int fellBehind = 0;
  int caughtUp = 0;
};

Findings Drive(const Stream& run, uint32_t seed = 1) {
  RealTimeCheck check(kRate, kFrameSamples);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> jitter(0, run.jitterNanos);
  const int64_t period = static_cast<int64_t>(static_cast<double>(kPeriodNanos) * run.periodScale);
  Findings found;
  const auto empty = [&](int64_t now) {
    const RealTimeCheck::AtEmptyPoll at = check.QueueEmpty(now);
    found.missing += at.newlyMissing;
    found.caughtUp += at.caughtUp ? 1 : 0;
  };
  int64_t now = 1'000'000'000;
  for (const int64_t idleEnd = now + run.idleNanosFirst; now < idleEnd; now += 10'000'000) empty(now);
  const int64_t origin = now;
  int64_t next = 0;  // the next frame to poll
  while (next < run.frames) {
    // Every frame ready by now, back to back.
    while (next < run.frames && origin + (next + 1) * period <= now) {
      if (next >= run.lostFrom && next < run.lostFrom + run.lostCount) {
        ++next;
        continue;
      }
      if (check.FrameArrived(now, kFrameSamples)) ++found.fellBehind;
      now += 20'000;  // the hand-over
      if (next++ == run.heldBackAt) now += run.heldBackNanos;
    }
    empty(now);
    now += 10'000'000 + jitter(random);
  }
  return found;
}

TEST(RealTimeCheck, FindsOnlyWhatIsThere) {
  struct Case {
    const char* name;
    Stream run;
    int64_t missingAtLeast, missingAtMost;
    int fellBehind, caughtUp;
  };
  const int64_t kTenMinutes = 600'000'000'000 / kPeriodNanos;
  const Case cases[] = {
      {"a clean run", {1.0, 0, 2000}, 0, 0, 0, 0},
      {"ten minutes, polls late by up to 5 ms", {1.0, 5'000'000, kTenMinutes}, 0, 0, 0, 0},
      {"ten minutes, sensor clock 200 ppm fast", {1.0 - 200e-6, 3'000'000, kTenMinutes}, 0, 0, 0, 0},
      {"ten minutes, sensor clock 200 ppm slow", {1.0 + 200e-6, 3'000'000, kTenMinutes}, 0, 0, 0, 0},
      {"no frames for two seconds first (a start signal awaited)", {1.0, 0, 500, 2'000'000'000}, 0, 0, 0, 0},
      {"held back 40 ms, nothing lost", {1.0, 0, 500, 0, -1, 0, 100, 40'000'000}, 0, 0, 0, 0},
      {"held back 200 ms, nothing lost", {1.0, 0, 500, 0, -1, 0, 100, 200'000'000}, 0, 0, 1, 1},
      // A queue of 50 overrun while the host held everything back for 2 s:
      // 98 frames of 29 samples never reached the plug-in.
      {"an overrun while held back", {1.0, 0, 600, 0, 150, 98, 149, 2'000'000'000}, 98 * 29 - 29, 98 * 29 + 29, 1, 1},
      // A few frames lost in a backlog (40 to 70 ms): loss, though fewer
      // frames than a lag must reach before it is one.
      {"3 frames lost while held back", {1.0, 0, 500, 0, 101, 3, 100, 200'000'000}, 3 * 29 - 29, 3 * 29 + 29, 1, 1},
      {"4 frames lost while held back", {1.0, 0, 500, 0, 101, 4, 100, 200'000'000}, 4 * 29 - 29, 4 * 29 + 29, 1, 1},
      {"5 frames lost while held back", {1.0, 0, 500, 0, 101, 5, 100, 200'000'000}, 5 * 29 - 29, 5 * 29 + 29, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Findings found = Drive(c.run);
    EXPECT_GE(found.missing, c.missingAtLeast);
    EXPECT_LE(found.missing, c.missingAtMost);
    EXPECT_EQ(found.fellBehind, c.fellBehind);
    EXPECT_EQ(found.caughtUp, c.caughtUp);
  }
}

// A host slow from the first frame leaves no poll empty until the end: the
// count begins where the hardware started.
TEST(RealTimeCheck, AHostSlowFromTheStartIsMeasuredFromTheHardwaresStart) {
  RealTimeCheck check(kRate, kFrameSamples);
  check.StartedAt(0);
  int fellBehind = 0;
  // Frames every 50 ms instead of 13.5: a queue of 16 overruns after a while,
  // and every frame ready from 2 s on is lost but the last 16.
  int64_t now = 0;
  for (int64_t k = 1; now < 2'000'000'000; ++k) {
    now = k * 50'000'000;
    if (check.FrameArrived(now, kFrameSamples)) ++fellBehind;
  }
  EXPECT_EQ(fellBehind, 1);
  const int64_t handed = (2'000'000'000 / 50'000'000) * kFrameSamples;
  const int64_t due = static_cast<int64_t>(2.0 * kRate);
  // What the clock says waits, a reconfiguration's stop would throw away.
  EXPECT_NEAR(static_cast<double>(check.FramesWaiting(now)), static_cast<double>(due - handed) / kFrameSamples, 1.0);
  EXPECT_NEAR(static_cast<double>(check.QueueEmpty(now + 1000).newlyMissing), static_cast<double>(due - handed),
              2.0 * kFrameSamples);
  EXPECT_EQ(check.FramesWaiting(now + 2000), 0) << "an empty poll: nothing waits";
}

TEST(RealTimeCheck, NothingIsFoundBeforeTheFirstEmptyPollOrWithoutARate) {
  RealTimeCheck check(kRate, kFrameSamples);
  // A whole second of frames before any empty poll or start: no window yet.
  for (int64_t k = 1; k < 20; ++k) EXPECT_FALSE(check.FrameArrived(k * 50'000'000, kFrameSamples));
  EXPECT_EQ(check.QueueEmpty(1'000'000'000).newlyMissing, 0);
  EXPECT_FALSE(check.FrameArrived(1'013'600'000, kFrameSamples));
  EXPECT_EQ(check.QueueEmpty(1'013'700'000).newlyMissing, 0);
  EXPECT_EQ(check.QueueEmpty(2'013'700'000).newlyMissing, 0) << "a window without frames finds nothing";

  RealTimeCheck unrated(0.0, kFrameSamples);
  unrated.QueueEmpty(0);
  EXPECT_FALSE(unrated.FrameArrived(10'000'000'000, kFrameSamples));
  EXPECT_EQ(unrated.QueueEmpty(10'000'100'000).newlyMissing, 0);
  EXPECT_EQ(unrated.FramesWaiting(20'000'000'000), 0);
}

}  // namespace
