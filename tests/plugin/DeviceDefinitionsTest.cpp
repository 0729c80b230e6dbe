/*
 * Checks how PluginState declares the devices it discovers to a host. The tests script
 * FakeInterop, hand the state a host with Initialise and then call ProvideDeviceDefinitions, which
 * both makes the declaration calls and starts the acquisition thread. A recording fake keeps the
 * calls for comparison, and TearDown ends the thread through Shutdown before the fixture's members
 * are destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Scenarios.h"

namespace {

using ::testing::ElementsAre;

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
  EXPECT_EQ(definitions.calls, scenarios::kThreeDeviceDeclarations);
  ASSERT_EQ(definitions.defaults.size(), 3u);
  EXPECT_NE(definitions.defaults[0], definitions.defaults[1]);
  EXPECT_NE(definitions.defaults[1], definitions.defaults[2]);
  EXPECT_NE(definitions.defaults[0], definitions.defaults[2]);
  EXPECT_TRUE(state.AcquisitionRunning());
  EXPECT_TRUE(interop.WaitForPolls(1));
  EXPECT_TRUE(host.LinesAfterTheBuildLine().empty());
}

TEST_F(DefinitionsTest, AHostThatFailsEveryDeclarationGetsTheSameCalls) {
  scenarios::ThreeDevices(interop);
  fakes::Definitions failing(&pool);
  state.Initialise(&host);
  state.ProvideDeviceDefinitions(&failing);
  EXPECT_EQ(failing.calls, scenarios::kThreeDeviceDeclarations);
  // Each failing call hands out one result from the pool, so there must be as many results as
  // calls, and the plug-in must release each exactly once.
  EXPECT_EQ(pool.Made(), static_cast<int>(scenarios::kThreeDeviceDeclarations.size()));
  EXPECT_TRUE(pool.AllReleasedOnce());
  EXPECT_TRUE(host.LinesAfterTheBuildLine().empty());
}

TEST_F(DefinitionsTest, AnEmptyCatalogueDeclaresNothingAndStillStartsAcquisition) {
  // Entries are ended by a bar, so text without one yields no device.
  interop.SetEntries("no bars here", {});
  fakes::Definitions definitions;
  state.Initialise(&host);
  state.ProvideDeviceDefinitions(&definitions);
  EXPECT_TRUE(definitions.calls.empty());
  EXPECT_TRUE(state.AcquisitionRunning());
  EXPECT_TRUE(interop.WaitForPolls(1));
}

}  // namespace
