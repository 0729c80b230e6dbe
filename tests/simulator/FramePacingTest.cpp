/*
 * Checks the arithmetic that turns a number of frames into a number of samples, and an elapsed
 * time into a number of due frames. The parameterized suite compares SamplesInFrames with the
 * plain product from Direct, and the tests after it use closed forms for years of frames, then
 * zero, negative and unusable input. The last test pins the frame grid, where the frame at the
 * origin counts as due at once.
 */
#include "tools/simulator/FramePacing.h"

#include <gtest/gtest.h>

namespace kavrensim {
namespace {

// floor(frames × blockCount × 13.5 ms × num/den Hz), written out without any
// reduction; valid while the product fits in 64 bits.
int64_t Direct(int64_t frames, ExactRate r, int32_t blockCount) {
  // 13.5 ms is 27/2000 s, so a rate of 2500/9 Hz with one block gives 3.75 samples per frame, and
  // four frames give 15.
  return frames * blockCount * 27 * r.num / (2000 * r.den);
}

struct RateCase {
  ExactRate rate;
  int32_t blockCount;
};

class SamplesInFramesTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(SamplesInFramesTest, MatchesTheExactProductFrameByFrameAndAfterAMillionFrames) {
  const RateCase c = GetParam();
  for (int64_t frames = 0; frames <= 5000; ++frames) {
    ASSERT_EQ(SamplesInFrames(frames, c.rate, c.blockCount), Direct(frames, c.rate, c.blockCount))
        << "frames " << frames;
  }
  EXPECT_EQ(SamplesInFrames(1000000, c.rate, c.blockCount), Direct(1000000, c.rate, c.blockCount));
  EXPECT_EQ(SamplesInFrames(999999, c.rate, c.blockCount), Direct(999999, c.rate, c.blockCount));
}

INSTANTIATE_TEST_SUITE_P(Rates, SamplesInFramesTest,
                         ::testing::Values(RateCase{{58000, 27}, 1}, RateCase{{4000, 27}, 1}, RateCase{{2500, 9}, 1},
                                           RateCase{{2500, 9}, 3}, RateCase{{1000, 1}, 1}, RateCase{{2000, 1}, 2},
                                           RateCase{{1111, 7}, 5}));

TEST(SamplesInFrames, StaysExactOverYearsOfFrames) {
  // Ten years of 13.5 ms frames: the direct product would overflow 64 bits for
  // some rates, the closed forms below do not.
  const int64_t frames = 23360000000;
  EXPECT_EQ(SamplesInFrames(frames, {58000, 27}, 1), 29 * frames);
  EXPECT_EQ(SamplesInFrames(frames, {4000, 27}, 1), 2 * frames);
  // The frame count divides by 4, so adding 1 leaves a fraction: 3.75 samples floor to 3 on top of
  // the whole part.
  EXPECT_EQ(SamplesInFrames(frames + 1, {2500, 9}, 1), (frames + 1) * 15 / 4);
  EXPECT_EQ(SamplesInFrames(frames + 3, {2500, 9}, 3), (frames + 3) * 45 / 4);
}

TEST(SamplesInFrames, NothingForNoFramesOrAnUnusableRate) {
  EXPECT_EQ(SamplesInFrames(0, {58000, 27}, 1), 0);
  EXPECT_EQ(SamplesInFrames(-5, {58000, 27}, 1), 0);
  EXPECT_EQ(SamplesInFrames(10, {0, 1}, 1), 0);
  EXPECT_EQ(SamplesInFrames(10, {58000, 27}, 0), 0);
}

TEST(FramesDue, FrameKIsReadyAtOriginPlusKPeriods) {
  const int64_t period = FramePeriodNanos(1);
  ASSERT_EQ(period, 13500000);
  EXPECT_EQ(FramePeriodNanos(4), 54000000);
  const int64_t origin = 1000;
  EXPECT_EQ(FramesDue(origin, origin - 1, period), 0);
  EXPECT_EQ(FramesDue(origin, origin, period), 1);
  EXPECT_EQ(FramesDue(origin, origin + period - 1, period), 1);
  EXPECT_EQ(FramesDue(origin, origin + period, period), 2);
  // Both ends count: frames 0 to 1,000,000 make 1,000,001.
  EXPECT_EQ(FramesDue(origin, origin + 1000000 * period, period), 1000001);
}

}  // namespace
}  // namespace kavrensim
