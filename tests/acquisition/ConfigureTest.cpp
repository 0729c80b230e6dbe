#include "acquisition/Configure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/FakeHost.h"
#include "tests/fakes/FakeInterop.h"

namespace {

using ::testing::ElementsAre;

// Records every device's status at the moment the hardware is stopped.
class StatusProbe : public FakeInterop {
 public:
  using FakeInterop::FakeInterop;
  void Stop() override {
    for (const auto& d : *devices) statusAtStop.push_back(d->status.load());
    FakeInterop::Stop();
  }
  const DeviceVector* devices = nullptr;
  std::vector<int32_t> statusAtStop;
};

class ConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      contexts.push_back(std::make_unique<fakes::DeviceContext>(pool, &log, "dev" + std::to_string(i) + ":"));
      devices.push_back(boost::make_shared<vDevice>(&host, 100.0, 1, 1, 0, std::vector<int32_t>{}, i, "D"));
      devices.back()->Attach(contexts.back().get());
      devices.back()->status.store(1);
    }
    devices[0]->reconfigureRequested.store(true);
    interop.devices = &devices;
    log.Clear();
  }

  CallLog log;
  StatusProbe interop{&log};
  fakes::ResultPool pool;
  fakes::HostServices host;
  std::vector<std::unique_ptr<fakes::DeviceContext>> contexts;
  DeviceVector devices;
};

TEST_F(ConfigureTest, ReadsTheFirstDeviceStopsConfiguresStartsAndReportsReady) {
  contexts[0]->parameters = {{"StartTrigger", true}, {"StopTrigger", false}, {"TriggerOutputs", true}};
  contexts[1]->parameters = {{"StartTrigger", false}, {"StopTrigger", true}, {"TriggerOutputs", false}};
  Configure(interop, devices, &host);

  EXPECT_THAT(interop.statusAtStop, ElementsAre(0, 0, 0));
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
  Configure(interop, devices, &host);
  EXPECT_NE(log.IndexOf("configure:1101"), -1);
  EXPECT_EQ(pool.Made(), 1);
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(ConfigureTest, AFailedConfigureStillStartsAndReportsReady) {
  interop.SetConfigureResult(false);
  Configure(interop, devices, &host);
  EXPECT_NE(log.IndexOf("start"), -1);
  for (const auto& d : devices) EXPECT_EQ(d->status.load(), 1);
  for (const auto& c : contexts) EXPECT_EQ(c->notifications.load(), 2);  // Attach, then ready
}

TEST_F(ConfigureTest, AFirstDeviceWithoutContextReadsNothingAndConfiguresWithFalse) {
  devices.insert(devices.begin(), boost::make_shared<vDevice>(&host, 100.0, 1, 1, 0, std::vector<int32_t>{}, 0, "U"));
  interop.devices = &devices;
  Configure(interop, devices, &host);
  EXPECT_NE(log.IndexOf("configure:1000"), -1);
  EXPECT_EQ(log.IndexOf("dev1:read:StartTrigger|"), -1);
  EXPECT_EQ(devices[0]->status.load(), 1);
}

}  // namespace
