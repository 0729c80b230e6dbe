#include "acquisition/FrameSplitter.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FakeHost.h"
#include "tests/support/Scenarios.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A catalogue with the given channel counts, and one attached device for
// each position listed in `accepted`.
class SplitterTest : public ::testing::Test {
 protected:
  void Build(const std::vector<int32_t>& channelCounts, const std::vector<int32_t>& accepted,
             int32_t initialValueCount = 16) {
    for (int32_t c : channelCounts) {
      CatalogueDevice d;
      d.name = "D" + std::to_string(catalogue.size());
      d.channelCount = c;
      catalogue.push_back(d);
    }
    for (int32_t position : accepted) {
      contexts.push_back(std::make_unique<fakes::DeviceContext>(pool));
      devices.push_back(boost::make_shared<vDevice>(&host, 100.0, 1, initialValueCount, 1, std::vector<int32_t>{0},
                                                    position, "D" + std::to_string(position)));
      devices.back()->Attach(contexts.back().get());
    }
  }
  void HandOver(const FakeInterop::Frame& f) {
    KavrenFrameBuf frame{};
    frame.counts = f.nullCounts ? nullptr : f.counts.data();
    frame.values = f.nullValues ? nullptr : f.values.data();
    HandOverFrame(frame, devices, catalogue);
  }
  void TearDown() override { JoinDeliveries(devices); }

  fakes::ResultPool pool;
  fakes::HostServices host;
  DeviceCatalogue catalogue;
  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  DeviceVector devices;
};

std::vector<uint32_t> Range(uint32_t from, uint32_t count) {
  std::vector<uint32_t> v(count);
  for (uint32_t i = 0; i < count; ++i) v[i] = from + i;
  return v;
}

TEST_F(SplitterTest, EachDeviceGetsItsOwnBlockAtTheRunningOffset) {
  Build({4, 2, 3}, {0, 1, 2});
  HandOver(scenarios::NumberedFrame({8, 4, 12}));
  JoinDeliveries(devices);
  const auto a = contexts[0]->Frames(), b = contexts[1]->Frames(), c = contexts[2]->Frames();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(a[0].values, Range(0, 8));
  EXPECT_EQ(b[0].values, Range(1000, 4));
  EXPECT_EQ(c[0].values, Range(2000, 12));
  EXPECT_EQ(a[0].samplesPerChannel, 2);
  EXPECT_EQ(b[0].samplesPerChannel, 2);
  EXPECT_EQ(c[0].samplesPerChannel, 4);
}

TEST_F(SplitterTest, CountsThatAreNotAMultipleOfTheChannelsAreCopiedWhole) {
  Build({4}, {0});
  HandOver(scenarios::NumberedFrame({10}));
  JoinDeliveries(devices);
  const auto frames = contexts[0]->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].valueCount, 10);
  EXPECT_EQ(frames[0].samplesPerChannel, 2);
  EXPECT_EQ(frames[0].values, Range(0, 10));
}

TEST_F(SplitterTest, AZeroCountIsStillDelivered) {
  Build({1, 1}, {0, 1});
  HandOver(scenarios::NumberedFrame({0, 3}));
  JoinDeliveries(devices);
  ASSERT_EQ(contexts[0]->Frames().size(), 1u);
  EXPECT_EQ(contexts[0]->Frames()[0].valueCount, 0);
  EXPECT_EQ(contexts[0]->Frames()[0].samplesPerChannel, 0);
  EXPECT_EQ(contexts[1]->Frames()[0].values, Range(1000, 3));
}

TEST_F(SplitterTest, ARefusedDeviceShiftsNothing) {
  Build({1, 1, 1}, {0, 2});  // the host refused position 1
  HandOver(scenarios::NumberedFrame({2, 5, 3}));
  JoinDeliveries(devices);
  EXPECT_EQ(contexts[0]->Frames()[0].values, Range(0, 2));
  EXPECT_EQ(contexts[1]->Frames()[0].values, Range(2000, 3));
}

TEST_F(SplitterTest, AFrameLargerThanTheBufferGrowsItAndArrivesWhole) {
  Build({1, 1}, {0, 1}, /*initialValueCount=*/2);
  HandOver(scenarios::NumberedFrame({2, 6}));
  HandOver(scenarios::NumberedFrame({2, 7}, 50));
  JoinDeliveries(devices);
  const auto frames = contexts[1]->Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].values, Range(1000, 6));
  EXPECT_EQ(frames[1].values, Range(1050, 7));
  EXPECT_EQ(boost::atomic_load(&devices[1]->buffer)->Capacity(), 7);
  EXPECT_EQ(contexts[0]->Frames()[1].values, Range(50, 2));
  EXPECT_EQ(host.CountContaining("device D1: a frame of 6 values exceeded its buffer of 2", 3), 1u);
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
  EXPECT_EQ(devices[1]->framesDropped.load(), 3);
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
  EXPECT_EQ(devices[0]->framesDropped.load(), 1);
  EXPECT_EQ(devices[1]->framesDropped.load(), 2);
}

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
  EXPECT_FALSE(secondHandedOver.load());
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
