// What a device's stream says of real time in the host's log: a lag and a
// loss found together are both heard, a lag's end only when the lag was,
// and the total a Shutdown reports is every loss of the run. The stream is driven as the acquisition thread
// drives it, with the times it is given; nothing here waits.
#include "acquisition/DeviceStream.h"

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "device/vDevice.h"
#include "tests/support/FakeHost.h"
#include "tests/support/ManualClock.h"

namespace {

// 29 samples per frame at 2148.148 Hz: 13.5 ms frames.
constexpr double kRate = 2148.148148148148;
constexpr int32_t kFrameSamples = 29;
constexpr int64_t kFrameNanos = 13'500'000;
constexpr int64_t kHeldBackNanos = 300'000'000;

class DeviceStreamTest : public ::testing::Test {
 protected:
  // From an empty poll at `from`, the host holds everything back 300 ms;
  // `lost` of the frames sampled meanwhile never reach the plug-in (the
  // sensor system's queue overran), the others come back to back, and the
  // next poll finds the queue empty.
  void HeldBackLosing(int64_t from, int lost) {
    stream.NothingWaiting(from);
    const int64_t at = from + kHeldBackNanos;
    const int ready = static_cast<int>(kHeldBackNanos / kFrameNanos);
    int64_t now = at;
    for (int k = 0; k < ready - lost; ++k, now += 20'000) stream.FrameReached(now, kFrameSamples);
    stream.NothingWaiting(now);
  }
  size_t LossLines() const { return host.CountContaining("never reached the plug-in", 3); }

  ManualClock clock;
  fakes::HostServices host;
  const boost::shared_ptr<vDevice> device =
      boost::make_shared<vDevice>(&host, kRate, kFrameSamples, 64, 1, std::vector<int32_t>{0}, 0, "D0", clock);
  DeviceStream& stream = device->stream;
};

// The lag and the loss have repeat limits of their own: a loss found right
// after the lag line is logged at once.
TEST_F(DeviceStreamTest, ALossFoundRightAfterALagIsLoggedAtOnce) {
  HeldBackLosing(clock.NowNanos(), 4);
  EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 3), 1u);
  EXPECT_EQ(LossLines(), 1u);
  EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 1u);
}

// "Caught up" follows only a lag the host heard of: a second lag within
// the lag line's repeat limit is not said to end, and the next lag after
// the limit is heard again, with its end.
TEST_F(DeviceStreamTest, ACaughtUpLineFollowsOnlyALagLine) {
  const int64_t began = clock.NowNanos();
  HeldBackLosing(began, 0);
  HeldBackLosing(began + 1'000'000'000, 0);
  EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 3), 1u);
  EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 1u);
  HeldBackLosing(began + 12'000'000'000, 0);
  EXPECT_EQ(host.CountContaining("device D0 is behind real time by", 3), 2u);
  EXPECT_EQ(host.CountContaining("device D0 caught up with real time", 1), 2u);
  EXPECT_EQ(LossLines(), 0u) << "a lag that drains without loss lost nothing";
}

// A Shutdown reports every sample found missing in the run, also those
// found while their line waited out its repeat limit; the line after the
// limit gives the total so far.
TEST_F(DeviceStreamTest, TheTotalIsEveryLossOfTheRun) {
  const int64_t began = clock.NowNanos();
  HeldBackLosing(began, 4);
  const int64_t first = stream.SamplesNeverReached();
  EXPECT_GE(first, 4 * kFrameSamples);
  EXPECT_LE(first, 5 * kFrameSamples);
  HeldBackLosing(began + 1'000'000'000, 3);  // within 10 s of the first line: counted, not logged
  EXPECT_EQ(LossLines(), 1u);
  HeldBackLosing(began + 12'000'000'000, 5);
  ASSERT_EQ(LossLines(), 2u);
  const int64_t total = stream.SamplesNeverReached();
  // Each loss is found within a frame, a little more for the frames' phase.
  EXPECT_GE(total, 12 * kFrameSamples);
  EXPECT_LE(total, 15 * kFrameSamples);
  const std::string said = "device D0: " + std::to_string(total) + " samples per channel";
  EXPECT_EQ(host.CountContaining(said, 3), 1u) << "the second line does not give the total so far";
}

}  // namespace
