// Frames that the simulated system cannot make: a poll that says true but
// brings no values behind its counts, or no counts at all. Through the
// plug-in's state and its acquisition thread, with sound frames around them:
// each is dropped, logged once per device, and leaves a gap of its samples.
#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Scenarios.h"

namespace {

TEST(InteropFaults, AFrameWithoutValuesOrCountsIsDroppedAndLoggedOncePerDevice) {
  const struct {
    const char* name;
    bool nullCounts;
    bool nullValues;
    const char* logged;
  } cases[] = {
      {"counts with no values behind them", false, true, "a frame counted"},
      {"no counts at all", true, false, "a frame came without counts"},
  };
  const std::vector<int32_t> counts = {54, 8, 14};
  const std::vector<int32_t> samplesPerChannel = {27, 2, 14};
  const std::vector<int> broken = {3, 6};
  constexpr int kFrames = 10;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInterop interop;
    scenarios::ThreeDevices(interop);
    fakes::Host host;
    PluginState state(interop);
    host.BringUp(state);
    ASSERT_EQ(host.instantiator.accepted.size(), 3u);
    host.AttachAll();
    const auto& contexts = host.contexts;
    for (int f = 0; f < kFrames; ++f) {
      FakeInterop::Frame frame = scenarios::NumberedFrame(counts, 100000u * f);
      const bool bad = std::find(broken.begin(), broken.end(), f) != broken.end();
      frame.nullCounts = bad && c.nullCounts;
      frame.nullValues = bad && c.nullValues;
      interop.QueueFrame(frame);
    }
    const size_t good = kFrames - broken.size();
    for (const auto& context : contexts) ASSERT_TRUE(context->WaitForFrames(good));
    state.Shutdown();

    for (size_t d = 0; d < contexts.size(); ++d) {
      const auto frames = contexts[d]->Frames();
      ASSERT_EQ(frames.size(), good) << "device " << d;
      int k = 0;
      for (int f = 0; f < kFrames; ++f) {
        if (std::find(broken.begin(), broken.end(), f) != broken.end()) continue;
        const auto& frame = frames[static_cast<size_t>(k)];
        // A dropped frame leaves a gap of its samples: the frames after it keep their true index.
        EXPECT_EQ(frame.firstSample, int64_t{f} * samplesPerChannel[d]) << "device " << d << " frame " << f;
        ASSERT_EQ(frame.values.size(), static_cast<size_t>(counts[d]));
        EXPECT_EQ(frame.values.front(), 100000u * f + 1000u * d) << "device " << d << " frame " << f;
        EXPECT_EQ(frame.values.back(), 100000u * f + 1000u * d + counts[d] - 1);
        ++k;
      }
      const std::string name = "Dev-" + std::string(1, static_cast<char>('A' + d));
      EXPECT_EQ(host.services.CountContaining("device " + name + ": " + c.logged, 3), 1u) << name;
      EXPECT_EQ(host.services.CountContaining("device " + name + ": 2 frames dropped (" +
                                                  std::to_string(2 * samplesPerChannel[d]) + " samples per channel)",
                                              3),
                1u)
          << name;
    }
  }
}

}  // namespace
