// The plug-in's state over the fake interop library, brought up by the fake
// host to the three attached devices of scenarios::ThreeDevices, every
// interop call recorded. Its last Shutdown runs under the hang watchdog, so
// that a test whose threads never end fails with their stacks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "device/vDevice.h"
#include "host/Clock.h"
#include "plugin/PluginState.h"
#include "tests/stress/HangWatchdog.h"
#include "tests/stress/StressSeed.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/FakeInterop.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Scenarios.h"

// The values of a ThreeDevices frame, device by device: 27 samples on 2
// channels, 2 on 4, 14 on 1 (13.5 ms frames).
inline const std::vector<int32_t> kThreeDeviceCounts = {54, 8, 14};
// How long one watched step may take before it counts as a hang.
inline constexpr std::chrono::seconds kStepLimit{kSanitizedBuild ? 120 : 30};

class PluginUnderTest : public ::testing::Test {
 protected:
  // The fake hands frames over when a test queues them, not at a rate, so
  // on the machine's clock a busy machine's delays would read as lag or
  // loss against real time: the state runs on a clock of the fixture's own,
  // which moves only as the state's pauses ask.
  PluginUnderTest() : stateClock(ownClock) {}
  // `clock` times the state's pauses; it must outlive the fixture.
  explicit PluginUnderTest(const Clock& clock) : stateClock(clock) {}

  void SetUp() override {
    scenarios::ThreeDevices(interop);
    host.BringUp(*state);
    host.AttachAll();
    ASSERT_EQ(host.contexts.size(), 3u);
    for (const auto& device : *state->Devices()) watched.push_back(device);
  }
  void TearDown() override {
    WatchedStep step(watchdog, "the last Shutdown", kStepLimit);
    state->Shutdown();
    state.reset();
  }

  // A state on the fixture's clock, for a test that destroyed the first one.
  std::unique_ptr<PluginState> NewState() { return std::make_unique<PluginState>(interop, stateClock); }

  void Declare(size_t device) {
    fakes::SessionDeclaration session;
    host.Device(device).DeclareSession(1, &session);
  }
  int32_t Status(size_t device) {
    int32_t status = -1;
    bool declare = false;
    host.Device(device).QueryStatus(&status, &declare);
    return status;
  }
  bool EventuallyReady(std::initializer_list<size_t> devices) {
    return testing_support::Eventually([&] {
      for (const size_t device : devices) {
        if (Status(device) != kStatusReady) return false;
      }
      return true;
    });
  }
  // A device lives on while a thread of ours still uses it.
  bool AllReleased() const {
    for (const auto& device : watched) {
      if (!device.expired()) return false;
    }
    return true;
  }

  HangWatchdog watchdog;
  FakeInterop interop;
  fakes::Host host;
  ManualClock ownClock;
  const Clock& stateClock;  // declared before the state, which is built with it
  std::unique_ptr<PluginState> state = NewState();
  std::vector<boost::weak_ptr<vDevice>> watched;
};

// For cases in which the host runs Shutdown from a callback on one of our
// threads: what reaches the host after that Shutdown returned is counted.
class PluginShutDownFromACallback : public PluginUnderTest {
 protected:
  PluginShutDownFromACallback() = default;
  explicit PluginShutDownFromACallback(const Clock& clock) : PluginUnderTest(clock) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PluginUnderTest::SetUp());
    for (auto& context : host.contexts) context->shutDown = &shutDown;
  }
  // Shutdown as the host calls it from a callback: the calls that reach the
  // host after it returned are counted from then on.
  void ShutdownFromCallback() {
    state->Shutdown();
    shutDown.store(true);
    linesAtShutdown.store(host.services.Lines().size());
    returned.store(true);
  }
  // The thread that ran the callback logs what it logs before it lets go of
  // its devices: once they are all gone, it can log nothing more.
  void AwaitShutdownFromCallback() {
    WatchedStep step(watchdog, "Shutdown from a callback", kStepLimit);
    ASSERT_TRUE(testing_support::Eventually([&] { return returned.load(); })) << "Shutdown did not return";
    ASSERT_TRUE(testing_support::Eventually([&] { return AllReleased(); })) << "a device was never released";
  }

  // Atomics: set on the thread whose callback runs Shutdown, read by the
  // test, and by the fake host on every thread that writes.
  std::atomic<bool> shutDown{false};
  std::atomic<bool> returned{false};
  std::atomic<size_t> linesAtShutdown{0};
};
