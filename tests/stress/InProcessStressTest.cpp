// The plug-in's state with the fake interop library, under host threads that
// call every device operation at random while frames come at every poll and
// the host's writes are slow or fail at random; then Shutdown at a random
// moment, and again, many times.
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "tests/stress/EndlessFrames.h"
#include "tests/stress/StressHost.h"
#include "tests/stress/StressRounds.h"
#include "tests/support/Scenarios.h"

namespace {

// ThreeDevices: 27 samples on 2 channels, 2 on 4, 14 on 1.
const std::vector<int32_t> kCounts = {54, 8, 14};

void RunOnce(int round, uint32_t seed, const HostBehaviour& behaviour, Tally& tally) {
  std::mt19937 random(seed);
  auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };

  FakeInterop interop;
  scenarios::ThreeDevices(interop);
  MakeEndlessFrames(interop, kCounts);
  PluginState state(interop);
  const DeviceCatalogue& catalogue = state.Catalogue();
  StressHost host(behaviour, seed, [&](const std::string& name, int32_t& outputCount) {
    size_t p = 0;
    while (catalogue[p].name != name) ++p;
    outputCount = static_cast<int32_t>(catalogue[p].outputs.size());
    return std::make_unique<NumberedBlockOracle>(interop, static_cast<int32_t>(p), kCounts[p],
                                                 catalogue[p].channelCount);
  });
  const int refusalPercent = between(0, 1) == 0 ? 0 : 40;
  host.instantiator.refuseChance = [&](size_t) { return between(1, 100) <= refusalPercent; };

  state.HostAPIVersion(1, 1);
  state.Initialise(&host.services);
  state.ProvideDeviceDefinitions(&host.definitions);
  // Now and then the host shuts down before instantiating, or before any host call.
  const int stage = between(0, 9);
  if (stage >= 1) {
    state.BeginDeviceInstantiation(&host.instantiator);
    state.OnManualDeviceInstantiation(nullptr, 0, nullptr);
  }
  if (stage >= 2) {
    RandomHostCalls calls(host.targets, 3, seed, behaviour.resultsEverywhere ? &host.pool : nullptr,
                          round % 2 == 0 ? 30 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(between(10, 80)));
    // Offering again while frames flow adds the devices refused before.
    host.instantiator.refuseChance = [](size_t) { return false; };
    if (between(0, 2) == 0) state.OnManualDeviceInstantiation(nullptr, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(between(10, 80)));
    calls.Stop();
    tally.hostCalls += calls.Calls();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 15)));
  state.Shutdown();
  host.ShutdownReturned();

  const int64_t handedOut = interop.FramesHandedOut();
  std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 10)));
  EXPECT_EQ(interop.FramesHandedOut(), handedOut) << "polled after Shutdown returned; seed " << seed;
  EXPECT_EQ(host.WritesAfterShutdown(), 0) << "written after Shutdown returned; seed " << seed;
  tally.frames += host.FramesWritten();
  EXPECT_EQ(host.faults.Count(), 0u) << "seed " << seed << ":\n" << host.faults.Text();
  EXPECT_TRUE(host.pool.AllReleasedOnce()) << "a host result was not released exactly once; seed " << seed;
  EXPECT_EQ(host.services.CountContaining(" failed", 3), 0u) << "an operation failed inside the plug-in; seed " << seed;
}

class InProcessStress : public ::testing::TestWithParam<HostBehaviour> {};

TEST_P(InProcessStress, LosesNothingAndStopsCleanly) {
  const int rounds = kSanitizedBuild ? 30 : 40;
  uint32_t seed = 0;
  const Tally tally = RunStressRounds(rounds, "in-process stress", seed, [&](int round, uint32_t roundSeed, Tally& t) {
    RunOnce(round, roundSeed, GetParam(), t);
  });
  std::cout << rounds << " rounds from seed " << seed << ": " << tally.frames << " frames checked, " << tally.hostCalls
            << " host calls\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, InProcessStress,
                         ::testing::Values(HostBehaviour{{0.2, 12, 0.2}, false},   // slow and failing writes
                                           HostBehaviour{{0.05, 25, 1.0}, true}),  // a result from every call
                         [](const ::testing::TestParamInfo<HostBehaviour>& info) {
                           return info.param.resultsEverywhere ? std::string("ResultsEverywhere")
                                                               : std::string("SlowAndFailingWrites");
                         });

}  // namespace
