// The built plug-in as an independent host sees it: it links no product code,
// loads the .vdd beside an interop library that records every call, drives it
// through its seven exports and the host interfaces alone, and unloads it;
// the fakes and the loader are the shared toolkit's.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/FakeInterop.h"
#include "tests/support/LoadedPlugin.h"
#include "tests/support/Scenarios.h"

namespace {

using namespace MocapDigitalDevice;
using ::testing::ElementsAre;

const std::string kDir = RECORDING_DIR;

// The recording library stays loaded for the whole run, so the plug-in binds
// to it each time it is loaded.
FakeInterop& Recording() {
  static hostsim::LoadedLibrary library = hostsim::LoadedLibrary::Open(kDir + "/libKavrenAPI_Interop.so");
  static FakeInterop* fake = [] {
    auto get = reinterpret_cast<FakeInterop* (*)()>(library.Symbol("recording_fake"));
    FakeInterop* interop = get();
    scenarios::ThreeDevices(*interop);
    return interop;
  }();
  return *fake;
}

std::unique_ptr<LoadedPlugin> Load() {
  auto plugin = std::make_unique<LoadedPlugin>(kDir + "/KavrenQuiven.vdd");
  EXPECT_TRUE(plugin->Complete()) << plugin->Error();
  return plugin;
}

class BinaryContract : public ::testing::Test {
 protected:
  void SetUp() override { Recording().Log().Clear(); }
};

TEST_F(BinaryContract, AnswersTheVersionExchange) {
  for (const auto& c : scenarios::kVersionExchanges) {
    auto plugin = Load();
    ASSERT_TRUE(plugin->Complete());
    if (c.callHost) plugin->HostAPIVersion(c.first, c.second);
    EXPECT_EQ(plugin->PluginAPIVersion(), c.expected) << "host version (" << c.first << ", " << c.second << ")";
    plugin->Initialise(nullptr);  // without a host: nothing to log to, no crash
    EXPECT_TRUE(plugin->Unload());
  }
  EXPECT_TRUE(Recording().Log().Calls().empty())
      << "loading and the version exchange call nothing in the interop library";
}

// One full host session: definitions, instantiation, a configured session,
// frames, Shutdown, unload.
void RunSession(int frames) {
  FakeInterop& interop = Recording();
  interop.Log().Clear();
  auto plugin = Load();
  ASSERT_TRUE(plugin->Complete());
  fakes::Host host;
  plugin->HostAPIVersion(1, 1);
  ASSERT_EQ(plugin->PluginAPIVersion(), 1);
  int first = 0, second = 0;
  host.BringUp(*plugin, &first, &second);
  EXPECT_EQ(host.definitions.calls, scenarios::kThreeDeviceDeclarations);
  ASSERT_EQ(host.instantiator.accepted.size(), 3u);
  EXPECT_EQ(host.instantiator.offers[2].passThroughSecond, &second);
  EXPECT_TRUE(host.services.Logged("Instantiated kavren device: Dev-C", 1));

  host.AttachAll();
  host.Context(0).commandCount = 1;
  host.Context(0).parameters = {{"StartTrigger", false}, {"StopTrigger", true}, {"TriggerOutputs", true}};
  fakes::SessionDeclaration session;
  for (IDevice* device : host.instantiator.accepted) device->DeclareSession(9, &session);
  for (IDevice* device : host.instantiator.accepted) {
    int32_t status = 0;
    bool requested = true;
    testing_support::Eventually([&] {
      device->QueryStatus(&status, &requested);
      return status == 1;
    });
    ASSERT_EQ(status, 1);
    device->OpenSession();
  }

  // 2000 Hz × 13.5 ms gives 27 samples on 2 channels; 150 Hz gives 2 on 4; 1000 Hz gives 14.
  const std::vector<int32_t> counts = {54, 8, 14};
  const std::vector<int32_t> samplesPerChannel = {27, 2, 14};
  for (int f = 0; f < frames; ++f) interop.QueueFrame(scenarios::NumberedFrame(counts, 100000u * f));
  for (size_t d = 0; d < 3; ++d) ASSERT_TRUE(host.Context(d).WaitForFrames(static_cast<size_t>(frames)));

  for (size_t d = 0; d < 3; ++d) {
    const auto written = host.Context(d).Frames();
    ASSERT_EQ(written.size(), static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f) {
      EXPECT_EQ(written[f].firstSample, int64_t{f} * samplesPerChannel[d]) << "device " << d << " frame " << f;
      EXPECT_EQ(written[f].sessionId, 9);
      ASSERT_EQ(written[f].values.size(), static_cast<size_t>(counts[d]));
      EXPECT_EQ(written[f].values[0], 100000u * f + 1000u * d);
    }
  }

  plugin->Shutdown();
  const auto calls = interop.Log().Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(calls.end() - 3, calls.end()), ElementsAre("stop", "stop", "close"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "configure:1011"), calls.end());
  const size_t polls = interop.Polls();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(interop.Log().Calls().size(), calls.size()) << "an interop call came after Shutdown returned";
  EXPECT_EQ(interop.Polls(), polls) << "a poll came after Shutdown returned";
  for (size_t d = 0; d < 3; ++d) EXPECT_EQ(host.Context(d).Frames().size(), static_cast<size_t>(frames));
  EXPECT_TRUE(host.pool.AllReleasedOnce());
  EXPECT_TRUE(plugin->Unload());
}

TEST_F(BinaryContract, StreamsEveryFrameToTheRightDeviceAndShutsDownCleanly) { RunSession(5); }

TEST_F(BinaryContract, LoadsStreamsShutsDownAndUnloadsRepeatedly) {
  for (int cycle = 0; cycle < 15; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    RunSession(2);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
