// Nothing is allocated on the way of a frame while nothing is wrong: once
// every buffer has its size, the acquisition thread and the delivery threads
// stream frames without a single operator new. The program replaces the
// global operator new (tests/support/AllocationCount); the test's own
// thread, and the fakes' work inside host and library calls, are left out.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "tests/support/AllocationCount.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Scenarios.h"

namespace {

class UncountedInterop : public FakeInterop {
 public:
  bool PollData(KavrenFrameBuf* frame) override {
    allocation_count::Ignored fake;
    return FakeInterop::PollData(frame);
  }
};

// Checks each frame's index and first value as it is written.
class UncountedContext : public fakes::DeviceContext {
 public:
  UncountedContext(fakes::ResultPool& pool, uint32_t blockStart) : DeviceContext(pool), blockStart(blockStart) {
    keepFrames = false;
    onWriteBegins = [this](const fakes::WrittenFrame& frame) {
      const int64_t n = written.fetch_add(1);
      const bool sound = frame.firstSample == n * frame.samplesPerChannel && !frame.values.empty() &&
                         frame.values.front() == this->blockStart + 100000u * static_cast<uint32_t>(n);
      if (!sound) wrong.fetch_add(1);
    };
  }
  void WriteFrame(fakes::IHostResult** r, int32_t sessionId, int64_t firstSample, int32_t samplesPerChannel,
                  const int32_t* outputIndices, int32_t outputCount, const void* values, int32_t valueCount) override {
    allocation_count::Ignored fake;
    DeviceContext::WriteFrame(r, sessionId, firstSample, samplesPerChannel, outputIndices, outputCount, values,
                              valueCount);
  }
  const uint32_t blockStart;
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> wrong{0};
};

TEST(SteadyState, TheAcquisitionAndDeliveryThreadsAllocateNothingPerFrame) {
  allocation_count::Ignored testThread;
  // Frames of one block: 27 samples on 2 channels, 2 on 4, 14 on 1.
  const std::vector<int32_t> counts = {54, 8, 14};
  UncountedInterop interop;
  scenarios::ThreeDevices(interop);
  // Devices sized for frames of 1,000 blocks (13.5 s), so that no wait of a
  // busy machine counts as a slow host (a line, and the fake log's memory);
  // the frames streamed are smaller and fit.
  interop.SetEntries("s1+a|s1+b|s2+x|s2+y|s2+z|s3+q|s4+e|", {2000, 2000, 150, 150, 150, 150, 1000}, 1000);
  fakes::Host host;
  PluginState state(interop);
  host.BringUp(state);
  ASSERT_EQ(host.instantiator.accepted.size(), 3u);
  std::vector<std::unique_ptr<UncountedContext>> contexts;
  for (uint32_t d = 0; d < 3; ++d) {
    contexts.push_back(std::make_unique<UncountedContext>(host.pool, 1000u * d));
    host.instantiator.accepted[d]->Attach(contexts.back().get());
  }
  const auto stream = [&](int from, int to) {
    for (int f = from; f < to; ++f) interop.QueueFrame(scenarios::NumberedFrame(counts, 100000u * f));
    for (const auto& context : contexts) ASSERT_TRUE(context->WaitForFrames(static_cast<size_t>(to), 30000));
  };

  stream(0, 20);  // every thread and buffer that a first frame may need
  const int64_t before = allocation_count::Counted();
  const size_t linesBefore = host.services.Lines().size();
  stream(20, 220);
  const int64_t after = allocation_count::Counted();
  const auto lines = host.services.Lines();
  EXPECT_EQ(lines.size(), linesBefore) << "nothing is logged while nothing is wrong; the last line: "
                                       << lines.back().text;
  state.Shutdown();

  EXPECT_EQ(after - before, 0) << "operator new calls on the plug-in's threads over 200 frames";
  for (const auto& context : contexts) {
    EXPECT_EQ(context->written.load(), 220);
    EXPECT_EQ(context->wrong.load(), 0);
  }
  EXPECT_GT(allocation_count::OnThisThread(), 0) << "the counter sees this thread's own allocations";
}

}  // namespace
