// The per-device-and-frame path: the acquisition thread's hand-off of one
// block (slot, buffer, copy, thread start) and the delivery thread's write to
// a host that does nothing, until the delivery thread is joined; beside it,
// the bare start and join of one plug-in thread with the delivery threads'
// stack, the floor that the one-thread-per-frame design cannot go under, and
// the same with the 512 KiB stack delivery threads had before, to show what
// the larger stack costs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "acquisition/FrameSplitter.h"
#include "catalogue/DeviceCatalogue.h"
#include "device/vDevice.h"
#include "host/PluginThread.h"
#include "tests/support/FakeHost.h"

namespace {

using namespace MocapDigitalDevice;

// The stack delivery threads had before they got the platform's default.
constexpr int64_t kOldStackKiB = 512;
int64_t DeliveryStackKiB() { return static_cast<int64_t>(PluginThread::DeliveryStackBytes() >> 10); }

void NoWork(void*) noexcept {}

// The default preset's EMG device: 16 channels of 29 samples per frame.
constexpr int32_t kChannels = 16;
constexpr int32_t kSamplesPerChannel = 29;
constexpr int32_t kValues = kChannels * kSamplesPerChannel;

// The toolkit's host context, keeping no frame: a write costs it a counter.
struct DiscardingContext : fakes::DeviceContext {
  explicit DiscardingContext(fakes::ResultPool& pool) : fakes::DeviceContext(pool) { keepFrames = false; }
};

void BM_HandOverAndDelivery(benchmark::State& state) {
  fakes::ResultPool pool;
  fakes::HostServices host;
  DiscardingContext context(pool);
  const DeviceVector devices{boost::make_shared<vDevice>(&host, 2148.148148148148, kSamplesPerChannel, kValues, 1,
                                                         std::vector<int32_t>{0}, 0, "Quiven EMG")};
  vDevice& device = *devices.front();
  device.Attach(&context);
  std::vector<uint32_t> block(kValues, 0x3a83126fu);
  for (auto _ : state) {
    HandOverBlock(device, block.data(), kValues, kChannels);
    JoinDeliveries(devices);
  }
  benchmark::DoNotOptimize(device.sampleClock.Index());
}
BENCHMARK(BM_HandOverAndDelivery)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Arg: the stack in KiB.
void BM_BareThreadStartJoin(benchmark::State& state) {
  const size_t stackBytes = static_cast<size_t>(state.range(0)) << 10;
  PluginThread thread;
  for (auto _ : state) {
    if (!thread.Start(&NoWork, nullptr, stackBytes)) state.SkipWithError("no thread");
    thread.Join();
  }
}
BENCHMARK(BM_BareThreadStartJoin)
    ->Arg(kOldStackKiB)
    ->Arg(DeliveryStackKiB())
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// One polled frame cut up and delivered to N devices of the EMG device's
// size, until every delivery has been joined: the acquisition thread's cycle
// work for N devices plus the last delivery; beside it, N bare threads
// started one after another and then joined.
void BM_FrameToDevices(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  fakes::ResultPool pool;
  fakes::HostServices host;
  DiscardingContext context(pool);
  DeviceCatalogue catalogue(count);
  DeviceVector devices;
  for (size_t p = 0; p < count; ++p) {
    catalogue[p].name = "EMG " + std::to_string(p);
    catalogue[p].channelCount = kChannels;
    devices.push_back(boost::make_shared<vDevice>(&host, 2148.148148148148, kSamplesPerChannel, kValues, 1,
                                                  std::vector<int32_t>{0}, static_cast<int32_t>(p), catalogue[p].name));
    devices.back()->Attach(&context);
  }
  const std::vector<int32_t> counts(count, kValues);
  const std::vector<uint32_t> values(count * kValues, 0x3a83126fu);
  KavrenFrameBuf frame{};
  frame.counts = counts.data();
  frame.values = values.data();
  for (auto _ : state) {
    HandOverFrame(frame, devices, catalogue);
    JoinDeliveries(devices);
  }
}
BENCHMARK(BM_FrameToDevices)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

// Args: the number of threads, the stack in KiB.
void BM_BareThreadsStartJoin(benchmark::State& state) {
  const size_t stackBytes = static_cast<size_t>(state.range(1)) << 10;
  std::vector<PluginThread> threads(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    for (auto& thread : threads) {
      if (!thread.Start(&NoWork, nullptr, stackBytes)) state.SkipWithError("no thread");
    }
    for (auto& thread : threads) thread.Join();
  }
}
BENCHMARK(BM_BareThreadsStartJoin)
    ->Args({1, DeliveryStackKiB()})
    ->Args({4, DeliveryStackKiB()})
    ->Args({16, DeliveryStackKiB()})
    ->Args({64, DeliveryStackKiB()})
    ->Args({64, kOldStackKiB})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
