#include "acquisition/FrameSplitter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FakeHost.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Regex.h"
#include "tests/support/Scenarios.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A catalogue with the given channel counts, and one attached device for
// each position listed in `accepted`.
struct SplitterRig {
  // `clock` times the devices' streams and must outlive the rig.
  explicit SplitterRig(const Clock& clock = SteadyClock()) : clock(clock) {}
  void Build(const std::vector<int32_t>& channelCounts, const std::vector<int32_t>& accepted,
             int32_t initialValueCount = 16, double rate = 100.0, int32_t samplesPerChannel = 1) {
    for (int32_t c : channelCounts) {
      CatalogueDevice d;
      d.name = "D" + std::to_string(catalogue.size());
      d.channelCount = c;
      catalogue.push_back(d);
    }
    for (int32_t position : accepted) {
      contexts.push_back(std::make_unique<fakes::DeviceContext>(pool));
      devices.push_back(boost::make_shared<vDevice>(&host, rate, samplesPerChannel, initialValueCount, 1,
                                                    std::vector<int32_t>{0}, position, "D" + std::to_string(position),
                                                    clock));
      devices.back()->Attach(contexts.back().get());
    }
  }
  void HandOver(const FakeInterop::Frame& f) {
    KavrenFrameBuf frame{};
    frame.counts = f.nullCounts ? nullptr : f.counts.data();
    frame.values = f.nullValues ? nullptr : f.values.data();
    HandOverFrame(frame, devices, catalogue);
  }
  ~SplitterRig() { JoinDeliveries(devices); }

  const Clock& clock;
  fakes::ResultPool pool;
  fakes::HostServices host;
  DeviceCatalogue catalogue;
  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  DeviceVector devices;
};

class SplitterTest : public ::testing::Test, public SplitterRig {};

// The same on a clock the test drives: the driven clock is made before the
// devices and goes after them.
struct DrivenClock {
  ManualClock driven;
};
class DrivenSplitterTest : public ::testing::Test, public DrivenClock, public SplitterRig {
 protected:
  DrivenSplitterTest() : SplitterRig(driven) {}
};

std::vector<uint32_t> Range(uint32_t from, uint32_t count) {
  std::vector<uint32_t> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = from + i;
  return v;
}

// Where each accepted device's block begins: at the running offset over
// every count before it, the counts of refused devices included, negative
// counts taking no room.
TEST_F(SplitterTest, EachDeviceGetsItsOwnBlockAtItsCataloguePosition) {
  struct Block {
    uint32_t firstValue;
    int32_t valueCount;
    int32_t samplesPerChannel;
  };
  struct Case {
    const char* what;
    std::vector<int32_t> channelCounts;
    std::vector<int32_t> accepted;
    std::vector<int32_t> counts;
    std::vector<Block> expected;  // one per accepted device
  };
  const Case cases[] = {
      {"every device accepted", {4, 2, 3}, {0, 1, 2}, {8, 4, 12}, {{0, 8, 2}, {1000, 4, 2}, {2000, 12, 4}}},
      {"a count not a multiple of the channels is copied whole", {4}, {0}, {10}, {{0, 10, 2}}},
      {"a zero count is still delivered", {1, 1}, {0, 1}, {0, 3}, {{0, 0, 0}, {1000, 3, 3}}},
      {"a refused device in the middle", {1, 1, 1}, {0, 2}, {2, 5, 3}, {{0, 2, 2}, {2000, 3, 3}}},
      {"a refused device first", {2, 1, 1}, {1, 2}, {4, 1, 2}, {{1000, 1, 1}, {2000, 2, 2}}},
      {"a refused device's negative count", {1, 1, 1}, {0, 2}, {2, -5, 3}, {{0, 2, 2}, {2000, 3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitterRig t;
    t.Build(c.channelCounts, c.accepted);
    t.HandOver(scenarios::NumberedFrame(c.counts));
    JoinDeliveries(t.devices);
    ASSERT_EQ(t.contexts.size(), c.expected.size());
    for (size_t d = 0; d < c.expected.size(); ++d) {
      const auto frames = t.contexts[d]->Frames();
      ASSERT_EQ(frames.size(), 1u) << "device " << d;
      EXPECT_EQ(frames[0].values, Range(c.expected[d].firstValue, c.expected[d].valueCount)) << "device " << d;
      EXPECT_EQ(frames[0].valueCount, c.expected[d].valueCount) << "device " << d;
      EXPECT_EQ(frames[0].samplesPerChannel, c.expected[d].samplesPerChannel) << "device " << d;
      EXPECT_EQ(frames[0].firstSample, 0) << "device " << d;
    }
  }
}

// A frame the device cannot take is a gap of its samples: those it counted
// when it counted any, the device's own frame size otherwise. Its line says
// so once; the next frame carries the index after the gap.
TEST_F(SplitterTest, ADroppedFramePassesOverItsSamplesAndIsLoggedOnce) {
  constexpr int32_t kNominal = 5;  // the device's own samples per frame
  struct Case {
    const char* what;
    FakeInterop::Frame dropped;
    int64_t passedOver;
    const char* line;
  };
  FakeInterop::Frame noValues = scenarios::NumberedFrame({6});
  noValues.nullValues = true;
  FakeInterop::Frame noCounts;
  noCounts.nullCounts = true;
  const Case cases[] = {
      {"counts without values", noValues, 3, "device D0: a frame counted 6 values but brought none"},
      {"a negative count", scenarios::NumberedFrame({-4}), kNominal,
       "device D0: the interop library reported -4 values; such frames are dropped, each leaving a gap of 5 "
       "samples per channel"},
      {"no counts", noCounts, kNominal,
       "device D0: a frame came without counts; such frames are dropped, each leaving a gap of 5 samples per "
       "channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitterRig t;
    t.Build({2}, {0}, 16, 100.0, kNominal);
    t.HandOver(c.dropped);
    t.HandOver(c.dropped);
    t.HandOver(scenarios::NumberedFrame({4}, 70));
    JoinDeliveries(t.devices);
    const auto frames = t.contexts[0]->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].firstSample, 2 * c.passedOver);
    EXPECT_EQ(frames[0].values, Range(70, 4));
    EXPECT_EQ(t.devices[0]->stream.framesDropped.load(), 2);
    EXPECT_EQ(t.devices[0]->stream.samplesDropped.load(), 2 * c.passedOver);
    EXPECT_EQ(t.host.CountContaining(c.line, 3), 1u);
    EXPECT_EQ(t.host.Lines().size(), 1u);
  }
}

TEST_F(SplitterTest, AFrameLargerThanTheBufferGrowsItAndArrivesWhole) {
  // A frame lasts 100 s, so no wait for a slot on a busy machine is slow
  // enough to add the slow-host line to the one line expected here.
  Build({1, 1}, {0, 1}, /*initialValueCount=*/2, /*rate=*/0.01);
  HandOver(scenarios::NumberedFrame({2, 6}));
  HandOver(scenarios::NumberedFrame({2, 7}, 50));
  JoinDeliveries(devices);
  const auto frames = contexts[1]->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].values, Range(1000, 6));
  EXPECT_EQ(frames[1].values, Range(1050, 7));
  EXPECT_EQ(boost::atomic_load(&devices[1]->buffer)->Capacity(), 7);
  EXPECT_EQ(contexts[0]->Frames()[1].values, Range(50, 2));
  // Nothing is lost: information.
  EXPECT_EQ(host.CountContaining("device D1: a frame of 6 values exceeded its buffer of 2", 1), 1u);
  EXPECT_EQ(host.Lines().size(), 1u);
}

TEST_F(SplitterTest, UnusableCountsDropOnlyTheirDeviceAndAreLoggedOnce) {
  Build({1, 1, 1}, {0, 1, 2});
  for (int i = 0; i < 3; ++i) HandOver(scenarios::NumberedFrame({2, -4, 3}));
  JoinDeliveries(devices);
  EXPECT_EQ(contexts[0]->Frames().size(), 3u);
  EXPECT_TRUE(contexts[1]->Frames().empty());
  ASSERT_EQ(contexts[2]->Frames().size(), 3u);
  // The negative count takes nothing: the next block starts right after the first.
  EXPECT_EQ(contexts[2]->Frames()[0].values, Range(2000, 3));
  EXPECT_EQ(devices[1]->stream.framesDropped.load(), 3);
  EXPECT_EQ(host.CountContaining("device D1: the interop library reported -4 values", 3), 1u);
}

TEST_F(SplitterTest, MissingValuesOrCountsDropTheFrameWithoutACrash) {
  Build({1, 1}, {0, 1});
  FakeInterop::Frame noValues = scenarios::NumberedFrame({0, 4});
  noValues.nullValues = true;
  HandOver(noValues);
  FakeInterop::Frame noCounts;
  noCounts.nullCounts = true;
  HandOver(noCounts);
  JoinDeliveries(devices);
  EXPECT_EQ(contexts[0]->Frames().size(), 1u);  // a count of 0 needs no values
  EXPECT_TRUE(contexts[1]->Frames().empty());
  EXPECT_EQ(devices[0]->stream.framesDropped.load(), 1);
  EXPECT_EQ(devices[1]->stream.framesDropped.load(), 2);
}

// The write is held well past the slot's 100 ms recheck: only the freed
// slot lets the next frame in, however long the host takes.
TEST_F(SplitterTest, ASlowWriteHoldsBackTheNextFrameUntilItsSlotIsFree) {
  Build({1, 1}, {0, 1});
  contexts[0]->Close();
  std::atomic<bool> secondHandedOver{false};
  std::thread acquisition([&] {
    HandOver(scenarios::NumberedFrame({2, 2}));
    HandOver(scenarios::NumberedFrame({2, 2}, 500));
    secondHandedOver.store(true);
  });
  ASSERT_TRUE(contexts[0]->WaitUntilInWrite());
  ASSERT_TRUE(contexts[1]->WaitForFrames(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(secondHandedOver.load());
  EXPECT_EQ(contexts[0]->FramesWritten(), 0);
  contexts[0]->Open();
  acquisition.join();
  JoinDeliveries(devices);
  const auto a = contexts[0]->Frames(), b = contexts[1]->Frames();
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  // Had the second frame been copied during the first write, the host would
  // have read its values for the first frame.
  EXPECT_EQ(a[0].values, Range(0, 2));
  EXPECT_EQ(a[1].values, Range(500, 2));
  EXPECT_EQ(a[1].firstSample, a[0].firstSample + 2);
  EXPECT_EQ(contexts[0]->overlappingWrites.load(), 0);
  // The wait is longer than the device's 10 ms frame: the host hears of it,
  // as information (nothing is lost by the wait), naming its own write.
  EXPECT_EQ(host.CountContaining("device D0: the host's WriteFrame held the next frame back for", 1), 1u);
  EXPECT_EQ(host.CountContaining("longer than a frame (10.0 ms; WriteFrame took", 1), 1u);
  EXPECT_EQ(host.CountContaining("frames wait in the sensor system meanwhile", 1), 1u);
}

// Ongoing trouble is heard at once, then at most every 10 s with what went
// on meanwhile: a device whose slot is held back by slow writes (each wait
// and write 300 ms on the driven clock) and one whose frames drop.
TEST_F(DrivenSplitterTest, OngoingSlowWritesAndDropsAreReportedAgainAfterTenSeconds) {
  Build({1, 1}, {0, 1});
  constexpr int64_t kSlowWrite = 300'000'000;
  const auto frame = scenarios::NumberedFrame({1, -1});  // D1's frames all drop
  const auto handOverSlowly = [&] {
    HandOver(frame);
    JoinDeliveries(devices);
    devices[0]->stream.SlotWaited(kSlowWrite, kSlowWrite);
    driven.Advance(std::chrono::nanoseconds(kSlowWrite));
  };
  for (int i = 0; i < 3; ++i) handOverSlowly();
  EXPECT_EQ(host.CountContaining("device D0: the host's WriteFrame held the next frame back for 300.0 ms", 1), 1u);
  EXPECT_EQ(host.CountContaining("device D1: the interop library reported -1 values", 3), 1u);
  EXPECT_EQ(host.CountContaining(" more time", 1), 0u);
  EXPECT_EQ(host.CountContaining("dropped so far", 3), 0u);

  driven.Advance(std::chrono::milliseconds(10'200));
  for (int i = 0; i < 4; ++i) handOverSlowly();
  const auto lines = host.Lines();
  const auto repeat = std::find_if(lines.begin(), lines.end(), [](const fakes::HostServices::Line& l) {
    return l.text.find("device D0: frames were held back ") != std::string::npos;
  });
  ASSERT_NE(repeat, lines.end());
  EXPECT_EQ(repeat->level, 1);
  // The two waits after the first line, and the one that came 10 s later.
  EXPECT_NE(repeat->text.find(" held back 3 more times since, the longest for 300.0 ms (the last by the host's "
                              "WriteFrame; WriteFrame took 300.0 ms)"),
            std::string::npos)
      << repeat->text;
  EXPECT_EQ(host.CountContaining(" more time", 1), 1u);
  // Every drop is counted, one sample each (D1's own frame).
  EXPECT_EQ(host.CountContaining("device D1: 4 frames (4 samples per channel) dropped so far", 3), 1u);
  EXPECT_EQ(host.CountContaining("dropped so far", 3), 1u);
  EXPECT_EQ(contexts[0]->FramesWritten(), 7);
}

// One wait since the first line is one time, not "1 more times".
TEST_F(DrivenSplitterTest, ASingleRepeatedWaitIsOneTime) {
  Build({1}, {0});
  constexpr int64_t kSlowWrite = 300'000'000;
  const auto frame = scenarios::NumberedFrame({1});
  const auto handOverSlowly = [&] {
    HandOver(frame);
    JoinDeliveries(devices);
    devices[0]->stream.SlotWaited(kSlowWrite, kSlowWrite);
    driven.Advance(std::chrono::nanoseconds(kSlowWrite));
  };
  handOverSlowly();
  driven.Advance(std::chrono::milliseconds(10'200));
  handOverSlowly();
  EXPECT_EQ(host.CountContaining("device D0: frames were held back 1 more time since, the longest for 300.0 ms", 1),
            1u);
  EXPECT_EQ(host.CountContaining("more times", 1), 0u);
}

TEST_F(SplitterTest, DevicesWriteFromThreadsOfTheirOwn) {
  Build({1, 1}, {0, 1});
  contexts[0]->Close();
  HandOver(scenarios::NumberedFrame({1, 1}));
  ASSERT_TRUE(contexts[1]->WaitForFrames(1));  // B is written while A's write still blocks
  contexts[0]->Open();
  JoinDeliveries(devices);
  const auto a = contexts[0]->Frames()[0].thread, b = contexts[1]->Frames()[0].thread;
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::this_thread::get_id());
}

TEST_F(SplitterTest, ABufferReplacedDuringAWriteStaysValidForThatWrite) {
  Build({1}, {0});
  contexts[0]->Close();
  HandOver(scenarios::NumberedFrame({3}, 7));
  ASSERT_TRUE(contexts[0]->WaitUntilInWrite());
  fakes::SessionDeclaration session;
  devices[0]->DeclareSession(1, &session);  // frees nothing the write still reads
  contexts[0]->Open();
  JoinDeliveries(devices);
  EXPECT_EQ(contexts[0]->Frames()[0].values, Range(7, 3));
}

}  // namespace
