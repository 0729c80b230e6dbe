#include "acquisition/Configure.h"

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FakeHost.h"
#include "tests/support/FakeInterop.h"
#include "tests/support/ManualClock.h"

namespace {

using ::testing::ElementsAre;

class ConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }

  // Three attached devices, ready, the first asking for a configuration.
  void Build() {
    devices.clear();
    contexts.clear();
    statusAtStop.clear();
    for (int i = 0; i < 3; ++i) {
      contexts.push_back(std::make_unique<fakes::DeviceContext>(pool, &log, "dev" + std::to_string(i) + ":"));
      devices.push_back(
          boost::make_shared<vDevice>(&host, 100.0, 1, 1, 0, std::vector<int32_t>{}, i, "D" + std::to_string(i)));
      devices.back()->Attach(contexts.back().get());
      devices.back()->status.store(kStatusReady);
    }
    devices[0]->reconfigureRequested.store(true);
    // Every device's status at the moment the hardware is stopped.
    interop.BeforeEachCall([this](const char* call) {
      if (std::string(call) != "stop") return;
      for (const auto& d : devices) statusAtStop.push_back(d->status.load());
    });
    log.Clear();
  }

  CallLog log;
  FakeInterop interop{&log};
  Cycle cycle;
  std::vector<int32_t> statusAtStop;
  fakes::ResultPool pool;
  fakes::HostServices host;
  std::atomic<MocapDigitalDevice::IHostServices*> hostServices{&host};
  RunGate gate{interop, hostServices, cycle};
  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  DeviceVector devices;
};

TEST_F(ConfigureTest, ReadsTheFirstDeviceStopsConfiguresStartsAndReportsReady) {
  contexts[0]->parameters = {{"StartTrigger", true}, {"StopTrigger", false}, {"TriggerOutputs", true}};
  contexts[1]->parameters = {{"StartTrigger", false}, {"StopTrigger", true}, {"TriggerOutputs", false}};
  Configure(gate, devices, SteadyClock());

  EXPECT_THAT(statusAtStop, ElementsAre(kStatusNotReady, kStatusNotReady, kStatusNotReady));
  EXPECT_THAT(log.Calls(),
              ElementsAre("stop", "dev0:read:StartTrigger|", "dev0:read:StopTrigger|", "dev0:read:TriggerOutputs|",
                          "configure:1101", "start", "dev0:notify", "dev1:notify", "dev2:notify"));
  for (const auto& d : devices) EXPECT_EQ(d->status.load(), 1);
  EXPECT_FALSE(devices[0]->reconfigureRequested.load());
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ConfigureTest, AFailedReadCountsAsFalseAndIsReleasedUnread) {
  contexts[0]->parameters = {{"StartTrigger", true}, {"StopTrigger", true}, {"TriggerOutputs", true}};
  contexts[0]->failingParameters = {"StopTrigger"};
  Configure(gate, devices, SteadyClock());
  EXPECT_NE(log.IndexOf("configure:1101"), -1);
  EXPECT_EQ(pool.Made(), 1);
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_TRUE(host.Lines().empty());
}

// A callback of the host's that throws counts as returned, a read as off and
// a notification as given; its one line, the first time on that device,
// names the device, the call, and what it means for the capture.
TEST_F(ConfigureTest, AThrowingCallbackIsOneLineNamingTheDeviceAndWhatItMeans) {
  struct Case {
    const char* what;
    bool readThrows;  // otherwise the second device's notification throws
    const char* configured;
    const char* line;
  };
  const Case cases[] = {
      {"a read", true, "configure:1101",
       "Kavren: device D0: the host's ReadParameter of StopTrigger threw (no setting today); the sensor system is "
       "configured with the setting off"},
      {"a notification", false, "configure:1111",
       "Kavren: device D1: the host's NotifyStatusChanged threw (no status today); the host may still show the "
       "device's old status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Build();
    contexts[0]->parameters = {{"StartTrigger", true}, {"StopTrigger", true}, {"TriggerOutputs", true}};
    if (c.readThrows) {
      contexts[0]->onReadParameter = [](const char* name) {
        if (std::string(name) == "StopTrigger") throw std::runtime_error("no setting today");
      };
    } else {
      contexts[1]->onNotify = [] { throw std::runtime_error("no status today"); };
    }
    host.Clear();
    for (int run = 0; run < 2; ++run) {
      devices[0]->reconfigureRequested.store(true);
      Configure(gate, devices, SteadyClock());
    }
    EXPECT_NE(log.IndexOf(c.configured), -1);
    for (const auto& d : devices) EXPECT_EQ(d->status.load(), kStatusReady);
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 1u) << "a throw that repeats is logged once";
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(lines[0].level, 3);
  }
}

TEST_F(ConfigureTest, AFailedConfigureStillStartsAndReportsReady) {
  interop.SetConfigureResult(false);
  Configure(gate, devices, SteadyClock());
  EXPECT_NE(log.IndexOf("start"), -1);
  for (const auto& d : devices) EXPECT_EQ(d->status.load(), 1);
  for (const auto& c : contexts) EXPECT_EQ(c->notifications.load(), 2);  // Attach, then ready
}

TEST_F(ConfigureTest, AFirstDeviceWithoutContextReadsNothingAndConfiguresWithFalse) {
  // The attached devices behind it carry settings that must not be read in its place.
  for (const auto& context : contexts) {
    context->parameters = {{"StartTrigger", true}, {"StopTrigger", true}, {"TriggerOutputs", true}};
  }
  devices.insert(devices.begin(), boost::make_shared<vDevice>(&host, 100.0, 1, 1, 0, std::vector<int32_t>{}, 0, "U"));
  devices[0]->reconfigureRequested.store(true);
  Configure(gate, devices, SteadyClock());
  EXPECT_NE(log.IndexOf("configure:1000"), -1);
  for (const auto& context : contexts) EXPECT_EQ(context->readCount, 0) << "a device behind the first was read";
  EXPECT_EQ(devices[0]->status.load(), kStatusReady);
}

// A host slow to take its notifications (100 ms each here) holds the
// acquisition thread while the sensors already sample: those frames wait in
// the sensor system, and the count against real time must have begun with
// the hardware for a stop's account to include them.
TEST_F(ConfigureTest, RealTimeIsCountedFromTheHardwaresStartNotFromTheLastNotification) {
  ManualClock clock;
  for (const auto& context : contexts) context->onNotify = [&] { clock.Advance(std::chrono::milliseconds(100)); };
  Configure(gate, devices, clock);
  // 100 Hz, a sample a frame: 300 ms of notifications make 30 frames.
  for (const auto& d : devices) EXPECT_EQ(d->stream.FramesWaiting(clock.NowNanos()), 30);
}

}  // namespace
