// What a thread of ours still does with a device after the host moved it
// away: an Attach that replaces a device's context while the configuration
// notifies the host on it, and a callback on one of our threads that runs
// Shutdown and then fails, so that the thread goes on with a device
// Shutdown released. Once Attach has returned nothing reaches the old
// context; once Shutdown has returned nothing reaches the host.
//
// Every step runs under the hang watchdog, which fails the run with every
// thread's stack rather than waiting for CTest's timeout.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/stress/HangWatchdog.h"
#include "tests/stress/PluginUnderTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Scenarios.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;

class ReleasedDevices : public PluginShutDownFromACallback {
 protected:
  // The first device's declaration configured the hardware, and the
  // configuration's notifications are over: the acquisition thread has
  // polled again since.
  void Configured() {
    const size_t polls = interop.Polls();
    Declare(0);
    ASSERT_TRUE(EventuallyReady({0, 2}));
    // A cycle under way at the declaration polls once without configuring.
    ASSERT_TRUE(interop.WaitForPolls(polls + 2));
  }
};

// Attach on a host thread while the acquisition thread is inside the host's
// NotifyStatusChanged on the same device: Attach returns only once that
// call has, and every later notification goes to the new context.
enum class NotifiedBy { kTheConfiguration, kALateDeclaration };

struct ReplaceCase {
  const char* name;
  NotifiedBy by;
  bool detach;  // Attach(nullptr), else another context
};
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class AttachDuringANotification : public ReleasedDevices, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(AttachDuringANotification, WaitsForTheNotificationUnderWayOnTheOldContext) {
  const ReplaceCase c = GetParam();
  // The configuration notifies every device in turn; a late declaration, its own.
  const size_t device = c.by == NotifiedBy::kTheConfiguration ? 1 : 2;
  fakes::DeviceContext& old = host.Context(device);
  fakes::DeviceContext replacement(host.pool);
  // Atomics: set on the acquisition thread and the attaching host thread,
  // read by the test and by each other.
  std::atomic<bool> armed{false};
  std::atomic<bool> notificationEnding{false};
  std::atomic<bool> attacherStored{false};
  std::atomic<bool> attached{false};
  std::atomic<bool> attachWaited{false};
  std::atomic<int> reachedTheOldOneAfterwards{0};
  std::thread attacher;
  old.onNotify = [&] {
    if (attached.load()) reachedTheOldOneAfterwards.fetch_add(1);
    if (!armed.exchange(false)) return;
    attacher = std::thread([&] {
      host.Device(device).Attach(c.detach ? nullptr : &replacement);
      attachWaited.store(notificationEnding.load());
      attached.store(true);
    });
    attacherStored.store(true);
    // Only time can show that Attach does not return while this call is
    // under way: the sleep gives it the chance to.
    std::this_thread::sleep_for(50ms);
    notificationEnding.store(true);
  };
  if (c.by == NotifiedBy::kTheConfiguration) {
    armed.store(true);
    Declare(0);
  } else {
    Configured();
    armed.store(true);
    Declare(device);
  }
  {
    WatchedStep step(watchdog, "Attach during a notification", kStepLimit);
    ASSERT_TRUE(Eventually([&] { return attached.load() && attacherStored.load(); })) << "Attach never returned";
    attacher.join();
  }
  EXPECT_TRUE(attachWaited.load()) << "Attach returned while a notification on the old context was under way";

  // A later declaration of the device is notified on the new context alone.
  const int replacementNotified = replacement.notifications.load();
  EXPECT_EQ(replacementNotified, c.detach ? 0 : 1) << "Attach notifies the context it attached";
  const size_t polls = interop.Polls();
  Declare(device);
  ASSERT_TRUE(EventuallyReady({device}));
  ASSERT_TRUE(interop.WaitForPolls(polls + 2));
  EXPECT_EQ(replacement.notifications.load() - replacementNotified, c.detach ? 0 : 1);
  EXPECT_EQ(reachedTheOldOneAfterwards.load(), 0) << "a notification reached the old context after Attach returned";
}

INSTANTIATE_TEST_SUITE_P(
    Released, AttachDuringANotification,
    ::testing::Values(ReplaceCase{"the_configuration_another_context", NotifiedBy::kTheConfiguration, false},
                      ReplaceCase{"the_configuration_detached", NotifiedBy::kTheConfiguration, true},
                      ReplaceCase{"a_late_declaration_another_context", NotifiedBy::kALateDeclaration, false},
                      ReplaceCase{"a_late_declaration_detached", NotifiedBy::kALateDeclaration, true}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// A callback on one of our threads runs Shutdown, then throws. The thread
// goes on with a device Shutdown has released: the throw would be logged
// for that device, after Shutdown returned; nothing is.
enum class Callback { kReadParameter, kConfigurationsNotification, kLateDeclarationsNotification, kWriteFrame };

struct ShutdownCase {
  const char* name;
  Callback callback;
};
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class ShutdownThenThrow : public ReleasedDevices, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ShutdownThenThrow, LogsNothingAfterShutdownReturned) {
  const ShutdownCase c = GetParam();
  std::atomic<bool> armed{false};  // atomic: cleared by the thread whose callback runs Shutdown
  const auto shutdownThenThrow = [&] {
    if (!armed.exchange(false)) return;
    ShutdownFromCallback();
    throw std::runtime_error("the host's callback failed after its Shutdown");
  };
  switch (c.callback) {
    case Callback::kReadParameter:
      host.Context(0).onReadParameter = [&](const char*) { shutdownThenThrow(); };
      armed.store(true);
      Declare(0);
      break;
    case Callback::kConfigurationsNotification:
      host.Context(1).onNotify = shutdownThenThrow;
      armed.store(true);
      Declare(0);
      break;
    case Callback::kLateDeclarationsNotification:
      host.Context(2).onNotify = shutdownThenThrow;
      Configured();
      armed.store(true);
      Declare(2);
      break;
    case Callback::kWriteFrame:
      host.Context(1).onWriteBegins = [&](const fakes::WrittenFrame&) { shutdownThenThrow(); };
      armed.store(true);
      interop.QueueFrame(scenarios::NumberedFrame(kThreeDeviceCounts));
      break;
  }
  ASSERT_NO_FATAL_FAILURE(AwaitShutdownFromCallback());
  EXPECT_EQ(host.services.Lines().size(), linesAtShutdown.load()) << "a line was logged after Shutdown returned";
  EXPECT_EQ(host.services.CountContaining(" failed", 3) + host.services.CountContaining(" threw", 3), 0u);
  for (const auto& context : host.contexts) EXPECT_EQ(context->writesAfterShutdown.load(), 0);
  const auto calls = interop.Log().Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "close") << "an interop call came after Shutdown closed the library";
}

INSTANTIATE_TEST_SUITE_P(
    Released, ShutdownThenThrow,
    ::testing::Values(ShutdownCase{"ReadParameter_on_the_acquisition_thread", Callback::kReadParameter},
                      ShutdownCase{"the_configurations_NotifyStatusChanged", Callback::kConfigurationsNotification},
                      ShutdownCase{"a_late_declarations_NotifyStatusChanged", Callback::kLateDeclarationsNotification},
                      ShutdownCase{"WriteFrame_on_a_delivery_thread", Callback::kWriteFrame}),
    [](const ::testing::TestParamInfo<ShutdownCase>& info) { return std::string(info.param.name); });

}  // namespace
