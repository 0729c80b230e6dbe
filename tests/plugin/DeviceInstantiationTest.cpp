/*
 * Exercises the step that turns the discovered catalogue into live devices. BringUp takes a
 * PluginState through the host's start-up calls; each buildable catalogue entry is offered to the
 * fake instantiator, and the accepted ones appear in the snapshot that Devices returns. The tests
 * set refusals or odd rates beforehand, then compare offers, log lines and device sizes. A frame
 * sent through the fake interop shows that a device's values are picked by catalogue position, not
 * by its place in the snapshot.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/PluginState.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Scenarios.h"

namespace {

using ::testing::ElementsAre;

class InstantiationTest : public ::testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& d : *state.Devices()) names.push_back(d->name);
    return names;
  }
  void TearDown() override { state.Shutdown(); }

  FakeInterop interop;
  fakes::Host host;
  // Both references point into host, so host must be declared before them; state comes last and is
  // therefore destroyed first, while the fakes it was given still exist.
  fakes::Instantiator& instantiator = host.instantiator;
  fakes::ResultPool& pool = host.pool;
  PluginState state{interop};
};

TEST_F(InstantiationTest, OffersEveryEntryAndKeepsTheAcceptedInCatalogueOrder) {
  scenarios::ThreeDevices(interop);
  instantiator.refuse = {1};
  int first = 0, second = 0;
  host.BringUp(state, &first, &second);

  ASSERT_EQ(instantiator.offers.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(instantiator.offers[i].passThroughFirst, &first);
    EXPECT_EQ(instantiator.offers[i].passThroughSecond, &second);
    EXPECT_EQ(instantiator.offers[i].name, instantiator.offers[i].nameAgain);
  }
  EXPECT_THAT(Names(), ElementsAre("Dev-A", "Dev-C"));
  // Dev-C is second in the snapshot but keeps catalogue position 2, since the refused Dev-B still
  // occupies position 1.
  EXPECT_EQ((*state.Devices())[1]->cataloguePosition, 2);
  const auto lines = host.services.LinesAfterTheBuildLine();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Instantiated kavren device: Dev-A");
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[1].text, "Failed to instantiate device. Error: refused: Dev-B");
  EXPECT_EQ(lines[1].level, 3);
  EXPECT_EQ(lines[2].text, "Instantiated kavren device: Dev-C");
  EXPECT_TRUE(pool.AllReleasedOnce());
}

TEST_F(InstantiationTest, SizesEachDeviceForOneFrame) {
  struct Case {
    int32_t blockCount;
    double rate;
    int32_t channels;
    int32_t samplesPerChannel;
    int32_t valueCount;
  };
  // One block lasts 13.5 ms, so samples per channel are blocks x 0.0135 x rate: 2000 Hz gives 27,
  // and 3 channels make 81 values. In the last row 2 x 0.0135 x 148.1481481481481 falls a hair
  // below 4, so the expected 4 shows that the result is not simply cut off.
  const Case cases[] = {
      {1, 2148.148148148148, 4, 29, 116},
      {1, 2000.0, 3, 27, 81},
      {0, 2000.0, 3, 0, 0},
      {2, 148.1481481481481, 3, 4, 12},
  };
  for (const auto& c : cases) {
    FakeInterop system;
    std::string list;
    std::vector<double> rates;
    for (int i = 0; i < c.channels; ++i) {
      list += "s+" + std::to_string(i) + "|";
      rates.push_back(c.rate);
      system.Answer("s+" + std::to_string(i), 3, "D");
    }
    system.SetEntries(list, rates, c.blockCount);
    PluginState local(system);
    fakes::Host accepting;
    accepting.BringUp(local);
    ASSERT_EQ(local.Devices()->size(), 1u);
    const vDevice& d = *(*local.Devices())[0];
    EXPECT_EQ(d.samplesPerChannel, c.samplesPerChannel) << c.rate << " Hz, block count " << c.blockCount;
    EXPECT_EQ(d.valueCount.load(), c.valueCount) << c.rate << " Hz, block count " << c.blockCount;
    EXPECT_EQ(boost::atomic_load(&d.buffer)->Capacity(), c.valueCount);
    local.Shutdown();
  }
}

TEST_F(InstantiationTest, OutputIndicesCountTheOutputs) {
  scenarios::ThreeDevices(interop);
  host.BringUp(state);
  const vDevice& b = *(*state.Devices())[1];
  EXPECT_EQ(b.outputCount, 2);
  EXPECT_THAT(b.outputIndices, ElementsAre(0, 1));
}

TEST_F(InstantiationTest, ADeviceThatCannotBeBuiltIsLoggedAndTheOthersAreStillOffered) {
  scenarios::ThreeDevices(interop);
  // The negative rate belongs to a channel of Dev-B, which fails before the host is asked: two
  // offers, not three.
  interop.SetEntries("s1+a|s1+b|s2+x|s2+y|s2+z|s3+q|s4+e|", {2000, 2000, -150, 150, 150, 150, 1000});
  host.BringUp(state);
  EXPECT_THAT(Names(), ElementsAre("Dev-A", "Dev-C"));
  EXPECT_EQ(host.services.CountContaining("could not build device Dev-B", 3), 1u);
  EXPECT_EQ(instantiator.offers.size(), 2u);
}

// A device whose numbers do not fit still streams: the value is taken as 0
// and the fault logged once at level 3.
TEST(Instantiation, NumbersThatDoNotFitAreLoggedAndTakenAsZero) {
  struct Case {
    const char* what;
    double rate;
    int32_t samplesPerChannel;
    const char* line;
  };
  // An infinite rate leaves no usable sample count, so both numbers become 0. At 1e11 Hz the
  // sample count, 1e11 x 0.0135 = 1,350,000,000, still fits and is kept; only its product with 2
  // channels, 2,700,000,000, exceeds the signed 32-bit limit of 2,147,483,647 and is zeroed.
  const Case cases[] = {
      {"an infinite rate", std::numeric_limits<double>::infinity(), 0,
       "Kavren: device Big: no samples per frame for a block count of 1 and a sample rate of inf Hz; using 0"},
      // 1.35e9 samples on each of 2 channels: more values than 32 bits count.
      {"too many values", 1e11, 1350000000,
       "Kavren: device Big: a frame of 1350000000 samples on 2 channels is too large; using 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeInterop interop;
    interop.SetEntries("s+1|s+2|", {c.rate, c.rate});
    interop.Answer("s+1", 3, "Big");
    interop.Answer("s+2", 3, "Big");
    fakes::Host host;
    PluginState state(interop);
    host.BringUp(state);
    ASSERT_EQ(state.Devices()->size(), 1u);
    const vDevice& device = *(*state.Devices())[0];
    EXPECT_EQ(device.valueCount.load(), 0);
    EXPECT_EQ(device.samplesPerChannel, c.samplesPerChannel);
    EXPECT_TRUE(host.services.Logged(c.line, 3));
    EXPECT_EQ(host.services.CountContaining("Kavren: device Big:", 3), 1u);
    state.Shutdown();
  }
}

TEST_F(InstantiationTest, ASecondCallOffersOnlyWhatTheHostDoesNotHold) {
  scenarios::ThreeDevices(interop);
  instantiator.refuse = {1};
  host.BringUp(state);
  const DeviceSnapshot before = state.Devices();
  state.OnManualDeviceInstantiation(nullptr, 0, nullptr);
  // Three offers come from the first pass and one from the second. Dev-B was offer 1 and is now
  // offer 3, so the refusal of 1 no longer applies to it.
  ASSERT_EQ(instantiator.offers.size(), 4u);
  EXPECT_EQ(instantiator.offers[3].name, "Dev-B");
  EXPECT_THAT(Names(), ElementsAre("Dev-A", "Dev-B", "Dev-C"));
  // Pointer equality shows that held devices are carried over, not rebuilt; Dev-C moves from index
  // 1 to 2 as Dev-B takes its place.
  EXPECT_EQ((*state.Devices())[0], (*before)[0]);
  EXPECT_EQ((*state.Devices())[2], (*before)[1]);
}

TEST_F(InstantiationTest, CallsOutOfOrderCreateNothing) {
  scenarios::ThreeDevices(interop);
  state.Initialise(&host.services);
  state.ProvideDeviceDefinitions(&host.definitions);
  state.OnManualDeviceInstantiation(nullptr, 0, nullptr);  // no instantiator yet
  EXPECT_TRUE(state.Devices()->empty());
  EXPECT_EQ(host.services.CountContaining("before Initialise or BeginDeviceInstantiation", 3), 1u);

  PluginState fresh(interop);
  fresh.BeginDeviceInstantiation(&instantiator);
  // With no host there is nowhere to log, so the call must simply return with no device made.
  fresh.OnManualDeviceInstantiation(nullptr, 0, nullptr);  // no host, no catalogue
  EXPECT_TRUE(fresh.Devices()->empty());
}

TEST_F(InstantiationTest, FramesReachTheRightDevicesAroundARefusedOne) {
  scenarios::ThreeDevices(interop);
  instantiator.refuse = {1};
  host.BringUp(state);
  host.AttachAll();
  // Numbers in a block start at 1000 times its catalogue position, so 2000 is the first value of
  // the third block. Dev-B's 8 values have to be stepped over although no device takes them.
  interop.QueueFrame(scenarios::NumberedFrame({4, 8, 1}));
  ASSERT_TRUE(host.Context(0).WaitForFrames(1));
  ASSERT_TRUE(host.Context(1).WaitForFrames(1));
  EXPECT_THAT(host.Context(0).Frames()[0].values, ElementsAre(0u, 1u, 2u, 3u));
  EXPECT_THAT(host.Context(1).Frames()[0].values, ElementsAre(2000u));
}

}  // namespace
