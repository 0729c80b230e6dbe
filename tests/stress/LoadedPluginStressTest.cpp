// The built plug-in, loaded with dlopen beside the simulated sensor system,
// under host threads that call every device operation at random while a
// frame is ready at every poll and the host's writes are slow or fail at
// random; then Shutdown at a random moment, dlclose, and again.
#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "tests/stress/DeclaredDevices.h"
#include "tests/stress/ManualClockPacer.h"
#include "tests/stress/SimulatorBlockOracle.h"
#include "tests/stress/StressHost.h"
#include "tests/stress/StressRounds.h"
#include "tests/support/LoadedPlugin.h"
#include "tools/simulator/SimulatorControl.h"

namespace {

// One load, stream and unload round. The seed fixes the choices drawn here, though not how the
// threads interleave. It returns void because a failed ASSERT returns from the function at once.
void RunOnce(int round, uint32_t seed, const HostBehaviour& behaviour, Tally& tally) {
  std::mt19937 random(seed);
  auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const char* const presets[] = {"small", "default", "grouping"};
  const char* const preset = presets[between(0, 2)];
  const std::string where = std::string("preset ") + preset + ", seed " + std::to_string(seed);
  kavrensim_setPreset(preset);
  kavrensim_setFault("none");
  ManualClockPacer pacer;

  // Still empty when SimulatorOracles receives it; it is filled once the plug-in has declared its
  // devices, before any are instantiated. Declared ahead of host, so it is destroyed after it.
  std::vector<DeclaredDevice> declared;
  StressHost host(behaviour, seed, SimulatorOracles(declared));
  // One round in three refuses about 35 of 100 offers; in the others the limit is 0, which a draw
  // from 1 to 100 never meets.
  const int refusalPercent = between(0, 2) == 0 ? 35 : 0;
  host.instantiator.refuseChance = [&](size_t) { return between(1, 100) <= refusalPercent; };

  LoadedPlugin plugin(KAVREN_PLUGIN_PATH);
  ASSERT_TRUE(plugin.Complete()) << plugin.Error();
  plugin.HostAPIVersion(1, 1);
  ASSERT_EQ(plugin.PluginAPIVersion(), 1);
  ASSERT_TRUE(plugin.Initialise(&host.services));
  plugin.ProvideDeviceDefinitions(&host.definitions);
  declared = DeclaredDevices(host.definitions.calls);
  ASSERT_EQ(static_cast<int32_t>(declared.size()), kavrensim_positionCount()) << where;
  // Now and then the host shuts down before instantiating, or before any session.
  const int stage = between(0, 9);
  // Of the ten stages, 0 skips instantiation, 1 instantiates but starts no session, and 2 to 9 go
  // on to the host threads.
  if (stage >= 1) {
    plugin.BeginDeviceInstantiation(&host.instantiator);
    int first = 0, second = 0;
    plugin.OnManualDeviceInstantiation(&first, 0, &second);
  }
  if (stage >= 2) {
    // The first device's session starts the system; the host threads take over from there.
    fakes::SessionDeclaration session;
    // The list can be empty when offers were refused, and front() on an empty vector is undefined.
    if (!host.targets.empty()) host.targets.front().device->DeclareSession(1, &session);
    // The result pool is passed only for the behaviour that wants results everywhere; otherwise
    // the calls get null.
    RandomHostCalls calls(host.targets, 3, seed, behaviour.resultsEverywhere ? &host.pool : nullptr,
                          round % 2 == 0 ? 30 : 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(between(20, 120)));
    // Stopped before the count is read, and calls goes out of scope before Shutdown below.
    calls.Stop();
    tally.hostCalls += calls.Calls();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 15)));
  plugin.Shutdown();
  // Marked only after Shutdown has returned, so that writes made while it was still running are
  // not held against the plug-in.
  host.ShutdownReturned();

  // The poll count is taken after Shutdown and compared again up to 10 ms later; a thread still
  // polling in that time would raise it.
  const int64_t polled = kavrensim_framesPolled();
  std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 10)));
  EXPECT_EQ(kavrensim_framesPolled(), polled) << "polled after Shutdown returned; " << where;
  EXPECT_EQ(host.WritesAfterShutdown(), 0) << "written after Shutdown returned; " << where;
  tally.frames += host.FramesWritten();
  EXPECT_EQ(host.faults.Count(), 0u) << where << ":\n" << host.faults.Text();
  EXPECT_TRUE(host.pool.AllReleasedOnce()) << "a host result was not released exactly once; " << where;
  EXPECT_EQ(host.services.CountContaining(" failed", 3), 0u) << "an operation failed inside the plug-in; " << where;
  // Unloading is part of the test: a library that stayed resident would carry its static state
  // into the next round's load. Unload also clears the handle, which leaves the destructor nothing
  // to close.
  EXPECT_TRUE(plugin.Unload()) << "the plug-in stayed loaded after it was unloaded; " << where;
}

class LoadedPluginStress : public ::testing::TestWithParam<HostBehaviour> {};

TEST_P(LoadedPluginStress, LosesNothingStopsCleanlyAndUnloads) {
  // Sanitized builds run 60 rounds instead of 100.
  const int rounds = kSanitizedBuild ? 60 : 100;
  uint32_t seed = 0;
  const Tally tally =
      RunStressRounds(rounds, "loaded plug-in stress", seed,
                      [&](int round, uint32_t roundSeed, Tally& t) { RunOnce(round, roundSeed, GetParam(), t); });
  std::cout << rounds << " load-stream-unload rounds from seed " << seed << ": " << tally.frames
            << " frames checked value for value, " << tally.hostCalls << " host calls\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoadedPluginStress,
                         ::testing::Values(HostBehaviour{{0.2, 12, 0.2}, false}, HostBehaviour{{0.05, 25, 1.0}, true}),
                         [](const ::testing::TestParamInfo<HostBehaviour>& info) {
                           // The name comes from resultsEverywhere alone, which differs between
                           // the two behaviours. GoogleTest needs unique names within a suite, so
                           // a third behaviour would need a name of its own.
                           return info.param.resultsEverywhere ? std::string("ResultsEverywhere")
                                                               : std::string("SlowAndFailingWrites");
                         });

}  // namespace
