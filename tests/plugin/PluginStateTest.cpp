/*
 * Covers the life of a PluginState as a host sees it: the version exchange, the lines logged by
 * Initialise, and what Shutdown or destruction does to the devices, the acquisition thread and the
 * interop library. The early tests use a bare state; ShutdownTest can bring up three devices,
 * which sets a thread polling the shared FakeInterop. The fake's call log and poll count are then
 * the evidence, so several tests wait for polls before stopping and read the count once the thread
 * has ended.
 */
#include "plugin/PluginState.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/weak_ptr.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/Version.h"
#include "tests/support/FakeHost.h"
#include "tests/support/Regex.h"
#include "tests/support/Scenarios.h"

namespace {

using ::testing::ElementsAre;

TEST(PluginState, AnswersTheVersionFromTheHostsSecondNumber) {
  for (const auto& c : scenarios::kVersionExchanges) {
    FakeInterop interop;
    PluginState state(interop);
    // Without callHost the version is asked for before the host has given its own.
    if (c.callHost) state.HostAPIVersion(c.first, c.second);
    EXPECT_EQ(state.PluginAPIVersion(), c.expected) << "host version (" << c.first << ", " << c.second << ")";
  }
}

TEST(PluginState, InitialiseKeepsWhateverItIsGivenAndTouchesNoHardware) {
  FakeInterop interop;
  PluginState state(interop);
  fakes::HostServices host;
  state.Initialise(nullptr);
  // The second call replaces the null pointer kept by the first.
  state.Initialise(&host);
  EXPECT_EQ(state.HostServices(), &host);
  EXPECT_TRUE(interop.Log().Calls().empty());
}

TEST(PluginState, InitialiseNamesTheBuildInOneInformationLine) {
  FakeInterop interop;
  PluginState state(interop);
  fakes::HostServices host;
  state.Initialise(&host);
  const auto lines = host.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  // Product, the whole version, the commit (or "unknown" outside a checkout), the compiler.
  const std::regex expected(std::string("Kavren Quiven plug-in ") + KavrenVersion::kFullVersion +
                            R"( \(commit ([0-9a-f]{7,}(\+changes)?|unknown), [A-Za-z]+ [0-9][^)]*\))");
  // regex_match needs the whole line to match, so extra text after the closing bracket would fail
  // the test.
  EXPECT_TRUE(std::regex_match(lines[0].text, expected)) << lines[0].text;
  EXPECT_NE(std::string(KavrenVersion::kFullVersion).find(KavrenVersion::kDeviceVersionText), std::string::npos);
}

// An interop library that reports which file it bound, or why none.
class NamedInterop final : public FakeInterop {
 public:
  NamedInterop(const char* bound, const char* unusable) : bound(bound), unusable(unusable) {}
  const char* Bound() const noexcept override { return bound; }
  const char* Unusable() const noexcept override { return unusable; }

 private:
  // Only the pointers are kept, so the strings must outlive the object; the cases below pass
  // literals.
  const char* const bound;
  const char* const unusable;
};

TEST(PluginState, InitialiseNamesTheLibraryBoundOrWhyNoneAfterTheBuild) {
  struct Case {
    const char* bound;
    const char* unusable;
    std::vector<std::pair<int32_t, std::string>> after;  // the lines after the build's
  };
  // With neither text the build line stands alone; a bound library adds one line at level 1, an
  // unusable one a line at level 3.
  const Case cases[] = {
      {nullptr, nullptr, {}},
      {"Kavren: using the maker's interop library X (file version 1.2.3.4)",
       nullptr,
       {{1, "Kavren: using the maker's interop library X (file version 1.2.3.4)"}}},
      {nullptr,
       "Kavren: cannot use KavrenAPI_Interop.dll: not found",
       {{3, "Kavren: cannot use KavrenAPI_Interop.dll: not found"}}},
  };
  for (const Case& c : cases) {
    NamedInterop interop(c.bound, c.unusable);
    PluginState state(interop);
    fakes::HostServices host;
    state.Initialise(&host);
    const auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 1 + c.after.size()) << (c.bound ? c.bound : c.unusable ? c.unusable : "neither");
    EXPECT_EQ(lines[0].text.rfind("Kavren Quiven plug-in ", 0), 0u) << lines[0].text;
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(lines[i + 1].level, c.after[i].first) << lines[i + 1].text;
      EXPECT_EQ(lines[i + 1].text, c.after[i].second);
    }
    EXPECT_TRUE(interop.Log().Calls().empty());
  }
}

class ShutdownTest : public ::testing::Test {
 protected:
  void StreamWithDevices() {
    scenarios::ThreeDevices(interop);
    host.BringUp(state);
  }

  FakeInterop interop;
  fakes::Host host;
  // There is no TearDown here: some tests leave the thread running, and it ends with state, which
  // is destroyed first because it is declared last.
  PluginState state{interop};
};

TEST_F(ShutdownTest, StopsThenClosesAlsoWithNoDevicesAndTwice) {
  state.Shutdown();
  state.Shutdown();
  // Each Shutdown sends its own stop and close, whether or not acquisition ever started, so two
  // calls leave four entries.
  EXPECT_THAT(interop.Log().Calls(), ElementsAre("stop", "close", "stop", "close"));
  EXPECT_TRUE(state.Devices()->empty());
}

TEST_F(ShutdownTest, StopsAcquisitionThenReleasesEveryDeviceAndKeepsTheCatalogue) {
  StreamWithDevices();
  ASSERT_EQ(state.Devices()->size(), 3u);
  // Weak pointers watch the devices without owning them, so they expire only once the last owner
  // has let go.
  std::vector<boost::weak_ptr<vDevice>> watched(state.Devices()->begin(), state.Devices()->end());
  ASSERT_TRUE(state.AcquisitionRunning());
  // Once polls arrive the start-up calls are already logged, so clearing the log leaves only what
  // stopping adds.
  ASSERT_TRUE(interop.WaitForPolls(2));
  interop.Log().Clear();

  state.Shutdown();

  EXPECT_FALSE(state.AcquisitionRunning());
  // The acquisition thread stops the hardware as it leaves; then Shutdown's own stop and close.
  EXPECT_THAT(interop.Log().Calls(), ElementsAre("stop", "stop", "close"));
  EXPECT_TRUE(state.Devices()->empty());
  for (const auto& w : watched) EXPECT_TRUE(w.expired());
  EXPECT_EQ(state.Catalogue().size(), 3u);
  // Three poll periods: a thread still running would have polled by now.
  const size_t polls = interop.Polls();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(interop.Polls(), polls) << "a poll came after Shutdown returned";
  EXPECT_EQ(interop.Log().Calls().size(), 3u) << "an interop call came after Shutdown returned";
}

TEST_F(ShutdownTest, ANewCycleWorksAfterShutdown) {
  StreamWithDevices();
  state.Shutdown();
  host.definitions.calls.clear();
  state.ProvideDeviceDefinitions(&host.definitions);
  EXPECT_TRUE(state.AcquisitionRunning());
  EXPECT_EQ(std::count(host.definitions.calls.begin(), host.definitions.calls.end(), "end"), 3);
  // Initialise and BeginDeviceInstantiation are not repeated, so the host and instantiator given
  // earlier must survive Shutdown.
  state.OnManualDeviceInstantiation(nullptr, 0, nullptr);
  EXPECT_EQ(state.Devices()->size(), 3u);
  const auto calls = interop.Log().Calls();
  // The log still holds the first cycle's call, so 2 means one discovery per cycle.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "initialize:2,1,1"), 2);
}

TEST_F(ShutdownTest, DefinitionsAgainBeforeShutdownNeitherRediscoverNorStartASecondThread) {
  StreamWithDevices();
  host.definitions.calls.clear();
  state.ProvideDeviceDefinitions(&host.definitions);
  EXPECT_EQ(std::count(host.definitions.calls.begin(), host.definitions.calls.end(), "end"), 3);
  const auto calls = interop.Log().Calls();
  // A single initialize shows that the second round of declarations used the catalogue already at
  // hand.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "initialize:2,1,1"), 1);
  EXPECT_EQ(host.services.CountContaining("ProvideDeviceDefinitions called again before Shutdown", 3), 1u);
  EXPECT_EQ(state.Devices()->size(), 3u);
}

// Cycles that fail go on after their pause: the first is logged at once,
// Shutdown says how many failed in all.
TEST_F(ShutdownTest, ReportsHowManyAcquisitionCyclesFailed) {
  // Installed before StreamWithDevices, because the thread starts there and its first poll must
  // already throw.
  interop.BeforeEachCall([](const char* call) {
    if (std::string(call) == "poll") throw std::runtime_error("the link is down");
  });
  StreamWithDevices();
  ASSERT_TRUE(interop.WaitForPolls(3));
  state.Shutdown();
  // Read after Shutdown, when no more polls can come; each poll threw, so this is also the number
  // of failed cycles.
  const size_t polls = interop.Polls();
  EXPECT_EQ(host.services.CountContaining("Kavren: an acquisition cycle failed: the link is down", 3), 1u);
  const auto lines = host.services.Lines();
  const auto total = std::find_if(lines.begin(), lines.end(), [](const fakes::HostServices::Line& l) {
    return l.text.find("acquisition cycles failed in all") != std::string::npos;
  });
  ASSERT_NE(total, lines.end());
  EXPECT_EQ(total->text, "Kavren: " + std::to_string(polls) + " acquisition cycles failed in all");
  EXPECT_EQ(total->level, 3);
}

TEST_F(ShutdownTest, DestroyingTheStateStopsAcquisitionWithoutShutdown) {
  auto local = std::make_unique<PluginState>(interop);
  scenarios::ThreeDevices(interop);
  host.BringUp(*local);
  ASSERT_TRUE(interop.WaitForPolls(2));
  local.reset();
  const size_t polls = interop.Polls();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(interop.Polls(), polls);
  // Destruction ends the thread but does not close the library; of the two, only Shutdown does
  // that.
  EXPECT_EQ(interop.Log().IndexOf("close"), -1);
}

}  // namespace
