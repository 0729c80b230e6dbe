#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "tests/fakes/FakeHost.h"
#include "tests/fakes/Scenarios.h"

namespace {

using ::testing::ElementsAre;

const std::vector<std::string> kThreeDeviceDeclarations = {
    "device:Kavren|Dev-A|1.0.14|Dev-A|EMG|Add Kavren System|Kavren Quiven System",
    "output:Probe (1)|20",
    "component:EMG 1.1",
    "component:EMG 1.2",
    "parameter:StartTrigger|Start Input|Quiven will wait for a start signal|Triggering|0|1false|null",
    "parameter:StopTrigger|Stop Trigger|Quiven will wait for a stop signal|Triggering|0|1false|null",
    "parameter:TriggerOutputs|Trigger Outputs||Triggering|0|1false|null",
    "command:Start",
    "end",
    "device:Kavren|Dev-B|1.0.14|Dev-B|EMG|Add Kavren System|Kavren Quiven System",
    "output:Probe (2)|8",
    "component:ACC X 2.1",
    "component:ACC Y 2.2",
    "component:ACC Z 2.3",
    "output:Probe (3)|12",
    "component:Rate 3.1",
    "end",
    "device:Kavren|Dev-C|1.0.14|Dev-C|EMG|Add Kavren System|Kavren Quiven System",
    "output:Probe (4)|13",
    "component:Force 4.1",
    "end",
};

class DefinitionsTest : public ::testing::Test {
 protected:
  void TearDown() override { state.Shutdown(); }
  FakeInterop interop;
  fakes::ResultPool pool;
  fakes::HostServices host;
  PluginState state{interop};
};

TEST_F(DefinitionsTest, DeclaresEveryDeviceThenStartsAcquisition) {
  scenarios::ThreeDevices(interop);
  fakes::Definitions definitions;
  state.Initialise(&host);
  state.ProvideDeviceDefinitions(&definitions);
  EXPECT_EQ(definitions.calls, kThreeDeviceDeclarations);
  ASSERT_EQ(definitions.defaults.size(), 3u);
  EXPECT_NE(definitions.defaults[0], definitions.defaults[1]);
  EXPECT_NE(definitions.defaults[1], definitions.defaults[2]);
  EXPECT_NE(definitions.defaults[0], definitions.defaults[2]);
  EXPECT_TRUE(state.AcquisitionRunning());
  EXPECT_TRUE(interop.WaitForPolls(1));
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(DefinitionsTest, AHostThatFailsEveryDeclarationGetsTheSameCalls) {
  scenarios::ThreeDevices(interop);
  fakes::Definitions failing(&pool);
  state.Initialise(&host);
  state.ProvideDeviceDefinitions(&failing);
  EXPECT_EQ(failing.calls, kThreeDeviceDeclarations);
  EXPECT_EQ(pool.Made(), static_cast<int>(kThreeDeviceDeclarations.size()));
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_TRUE(host.Lines().empty());
}

TEST_F(DefinitionsTest, AnEmptyCatalogueDeclaresNothingAndStillStartsAcquisition) {
  interop.SetEntries("no bars here", {});
  fakes::Definitions definitions;
  state.Initialise(&host);
  state.ProvideDeviceDefinitions(&definitions);
  EXPECT_TRUE(definitions.calls.empty());
  EXPECT_TRUE(state.AcquisitionRunning());
  EXPECT_TRUE(interop.WaitForPolls(1));
}

}  // namespace
