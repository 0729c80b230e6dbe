// Faults at the interop boundary and from the host, through the built
// plug-in beside the simulated sensor system: each is handled without a
// crash or a stray access, logged once per device and kind, and costs the
// devices that are fine nothing.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/stress/DeclaredDevices.h"
#include "tests/stress/HangWatchdog.h"
#include "tests/stress/ManualClockPacer.h"
#include "tests/stress/SimulatorBlockOracle.h"
#include "tests/stress/StressHost.h"
#include "tests/stress/StressSeed.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoadedPlugin.h"
#include "tools/simulator/SimulatorControl.h"

namespace {

// What one run leaves for its case's expectations, copied out while the host still exists because
// they run after the plug-in is unloaded. A run whose plug-in did not load leaves everything
// empty.
struct FaultRun {
  std::vector<DeclaredDevice> declared;
  // Filled in the same loop as framesWritten, so an index means the same device in both; it is not
  // an index into `declared`, which also holds refused devices.
  std::vector<std::string> accepted;    // device names, in catalogue order
  std::vector<int64_t> framesWritten;   // per accepted device
  std::vector<int64_t> negativeFrames;  // per position: frames handed out with a negative count there
  std::vector<fakes::HostServices::Line> lines;

  // Counts lines, not occurrences. The colon after the name keeps one device's lines from counting
  // for another whose name merely begins the same way, and an empty `part` matches every line
  // about the device.
  size_t LinesWith(const std::string& device, const std::string& part) const {
    size_t n = 0;
    for (const auto& line : lines) {
      n += line.text.find("device " + device + ":") != std::string::npos && line.text.find(part) != std::string::npos;
    }
    return n;
  }
  std::string TextAbout(const std::string& device) const {
    std::string text;
    for (const auto& line : lines) {
      if (line.text.find("device " + device + ":") != std::string::npos) text += "\n" + line.text;
    }
    return text;
  }
  size_t LinesWith(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : lines) n += line.text.find(part) != std::string::npos;
    return n;
  }
};

// One row of the table. The last field has a default, so a row without missing values can leave it
// out.
struct FaultCase {
  const char* name;
  const char* preset;
  const char* fault;
  bool refuseEveryDevice;
  bool resultsEverywhere;
  std::function<void(const FaultRun&)> expect;
  // Must agree with `fault`: the oracle uses it to tell frames dropped at the end from lost ones.
  // With 4, it passes over frames 3, 7 and 11 there, those whose number modulo 4 is 3.
  int64_t noValuesEvery = 0;  // the N of a "novalues:N" in `fault`
};

constexpr int64_t kFramesWanted = 40;

// Loads the plug-in, streams every device until it has kFramesWanted frames,
// checking each as it comes, shuts down and unloads; the generic checks
// apply to every case.
FaultRun RunWithFault(const FaultCase& c) {
  FaultRun run;
  kavrensim_setPreset(c.preset);
  kavrensim_setFault(c.fault);
  // Declared before the host and the plug-in, hence destroyed after them: simulated time keeps
  // moving through Shutdown and Unload.
  ManualClockPacer pacer;
  HostBehaviour behaviour;
  behaviour.resultsEverywhere = c.resultsEverywhere;
  behaviour.writes.failChance = c.resultsEverywhere ? 1.0 : 0.0;
  // The oracles keep a reference to `run.declared`, still empty here. Their search by name has no
  // end condition, so the list must be filled before the plug-in is offered an instantiator.
  StressHost host(behaviour, 1, SimulatorOracles(run.declared, c.noValuesEvery));
  host.instantiator.refuseAll = c.refuseEveryDevice;

  LoadedPlugin plugin(KAVREN_PLUGIN_PATH);
  EXPECT_TRUE(plugin.Complete()) << plugin.Error();
  // Returning with `declared` empty tells the test to skip the case's expectations, which index
  // into it.
  if (!plugin.Complete()) return run;
  plugin.HostAPIVersion(1, 1);
  plugin.Initialise(&host.services);
  plugin.ProvideDeviceDefinitions(&host.definitions);
  run.declared = DeclaredDevices(host.definitions.calls);
  // An index into `declared` doubles as the system's position, both in the oracles and in the
  // count of negative frames below.
  EXPECT_EQ(static_cast<int32_t>(run.declared.size()), kavrensim_positionCount());
  plugin.BeginDeviceInstantiation(&host.instantiator);
  plugin.OnManualDeviceInstantiation(nullptr, 0, nullptr);

  fakes::SessionDeclaration session(c.resultsEverywhere ? &host.pool : nullptr);
  for (const HostTarget& target : host.targets) target.device->DeclareSession(1, &session);
  // The restart is counted as begun before the call, because a delivery thread may write a frame
  // at 0 while OpenSession is still running, and the check accepts that only with a restart to
  // explain it.
  for (const HostTarget& target : host.targets) {
    target.checker->RestartBegins();
    target.device->OpenSession();
    target.checker->RestartEnds();
  }
  // True at once when there are no targets, as in the case that refuses every device.
  auto enough = [&] {
    for (const HostTarget& target : host.targets) {
      if (target.context->FramesWritten() < kFramesWanted) return false;
    }
    return true;
  };
  // Shorter than the watchdog's limit for the case (20 s against 40 s, or 60 s against 120 s), so
  // that slow frames fail the expectation below instead of counting as a hang.
  testing_support::Eventually(enough, std::chrono::seconds(kSanitizedBuild ? 60 : 20));
  // Without devices nothing is waited for above; the pause gives a system started by mistake time
  // to be polled, which the case would then see.
  if (host.targets.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(enough()) << "the devices did not get their frames in time";
  plugin.Shutdown();
  host.ShutdownReturned();

  for (const HostTarget& target : host.targets) {
    run.accepted.push_back(target.checker->Name());
    run.framesWritten.push_back(target.context->FramesWritten());
  }
  run.negativeFrames.assign(run.declared.size(), 0);
  // The arrays in `info` last only until the next kavrensim_frameInfo call, so each frame is
  // tallied before the next is fetched.
  for (int64_t s = 0; s < kavrensim_framesPolled(); ++s) {
    KavrenSimFrameInfo info{};
    if (!kavrensim_frameInfo(s, &info)) continue;
    for (int32_t p = 0; p < info.positionCount && p < static_cast<int32_t>(run.declared.size()); ++p) {
      run.negativeFrames[static_cast<size_t>(p)] += info.counts[p] < 0;
    }
  }
  run.lines = host.services.Lines();

  EXPECT_EQ(host.faults.Count(), 0u) << host.faults.Text();
  EXPECT_EQ(host.WritesAfterShutdown(), 0) << "written after Shutdown returned";
  EXPECT_TRUE(host.pool.AllReleasedOnce()) << "a host result was not released exactly once";
  // The search is case-sensitive and wants a leading space, so the expected "Failed to instantiate
  // device" lines do not count.
  EXPECT_EQ(run.LinesWith(" failed"), 0u) << "an operation failed inside the plug-in";
  for (const DeclaredDevice& device : run.declared) {
    for (const char* kind : {"exceeded its buffer", "reported", "without counts", "brought none"}) {
      // An upper bound only, since most faults are absent from a given case; the cases themselves
      // demand the exact numbers.
      EXPECT_LE(run.LinesWith(device.name, kind), 1u) << "logged more than once: " << kind;
    }
  }
  EXPECT_TRUE(plugin.Unload()) << "the plug-in stayed loaded after it was unloaded";
  kavrensim_setFault("none");
  return run;
}

const FaultCase kCases[] = {
    {"counts larger than the buffer", "small", "oversize:3", false, false,
     [](const FaultRun& run) {
       EXPECT_EQ(run.LinesWith(run.declared[0].name, "exceeded its buffer"), 1u);
       EXPECT_EQ(run.LinesWith(run.declared[1].name, "exceeded its buffer"), 0u);
     }},
    {"negative counts", "small", "negative:3", false, false,
     [](const FaultRun& run) {
       // Shows that the fault struck at all, and keeps the totals below meaningful. With 13
       // negative frames, exactly one line must say " 13 frames dropped" or " 12 frames dropped";
       // the leading space stops 3 from matching inside 13.
       ASSERT_GT(run.negativeFrames[0], 0);
       EXPECT_EQ(run.LinesWith(run.declared[0].name, "reported -1 values"), 1u);
       // Every frame with a negative count is dropped, but one Shutdown finds
       // being handed over: nothing more is passed over then.
       EXPECT_EQ(
           run.LinesWith(run.declared[0].name, " " + std::to_string(run.negativeFrames[0]) + " frames dropped") +
               run.LinesWith(run.declared[0].name, " " + std::to_string(run.negativeFrames[0] - 1) + " frames dropped"),
           1u);
       // A busy machine may hold frames back or put a device behind real
       // time: lines about timing, not faults of the device's frames.
       const std::string& sound = run.declared[1].name;
       // The empty part counts all the device's lines, and the timing lines are taken off: two
       // held back and one caught up give 3 - 2 - 1 = 0. This works only while no line contains
       // two of these phrases.
       EXPECT_EQ(run.LinesWith(sound, "") - run.LinesWith(sound, "held the next frame back") -
                     run.LinesWith(sound, "were held back") - run.LinesWith(sound, "behind real time") -
                     run.LinesWith(sound, "caught up with real time"),
                 0u)
           << "the sound device has nothing to report:" << run.TextAbout(run.declared[1].name);
     }},
    {"polls that count values but bring none", "small", "novalues:4", false, false,
     [](const FaultRun& run) {
       for (const auto& device : run.declared) EXPECT_EQ(run.LinesWith(device.name, "but brought none"), 1u);
     },
     4},
    {"every frame fault at once", "default", "oversize:5,negative:7,novalues:11", false, false,
     [](const FaultRun& run) {
       EXPECT_EQ(run.LinesWith(run.declared[0].name, "exceeded its buffer"), 1u);
       EXPECT_EQ(run.LinesWith(run.declared[0].name, "reported -1 values"), 1u);
       // The second device has only the frames without values to report.
       EXPECT_EQ(run.LinesWith(run.declared[1].name, "but brought none"), 1u);
       // Oversized and negative counts strike the first device alone, so a line of either kind
       // here would mean a fault was charged to the wrong device.
       EXPECT_EQ(run.LinesWith(run.declared[1].name, "exceeded its buffer"), 0u);
       EXPECT_EQ(run.LinesWith(run.declared[1].name, "reported"), 0u);
     },
     11},
    {"64 KiB texts in discovery", "small", "longtexts", false, false,
     [](const FaultRun& run) {
       ASSERT_EQ(run.declared.size(), 2u);
       // 64 * 1024 characters: the name must arrive whole, not cut short.
       for (const auto& device : run.declared) EXPECT_EQ(device.name.size(), 65536u);
       EXPECT_EQ(run.accepted.size(), 2u);
     }},
    {"64 KiB sensor keys", "small", "longids", false, false,
     [](const FaultRun& run) {
       ASSERT_EQ(run.declared.size(), 2u);
       EXPECT_EQ(run.declared[0].components + run.declared[1].components, 8);
     }},
    {"4,096 entries", "default", "entries4096", false, false,
     [](const FaultRun& run) {
       ASSERT_EQ(run.declared.size(), 2u);
       EXPECT_EQ(run.declared[0].components, 1024);
       // 1024 + 3072 = 4096, so every entry ends up as a component of one of the two devices.
       EXPECT_EQ(run.declared[1].components, 3072);
       EXPECT_EQ(run.declared[0].outputs, 1024);
     }},
    {"a host that refuses every device", "small", "none", true, false,
     [](const FaultRun& run) {
       EXPECT_TRUE(run.accepted.empty());
       EXPECT_EQ(run.LinesWith("Failed to instantiate device"), run.declared.size());
       EXPECT_EQ(kavrensim_framesPolled(), 0) << "with no device, nothing starts the system";
     }},
    {"a host that hands back a result from every call", "small", "none", false, true,
     [](const FaultRun& run) { EXPECT_EQ(run.accepted.size(), 2u); }},
};

TEST(SimulatorFaults, EachIsHandledSoundlyAndCostsTheSoundDevicesNothing) {
  HangWatchdog watchdog;
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the limit covers one run and its expectations, not the whole
    // table.
    WatchedStep step(watchdog, std::string("fault case \"") + c.name + "\"",
                     std::chrono::seconds(kSanitizedBuild ? 120 : 40));
    const FaultRun run = RunWithFault(c);
    if (!run.declared.empty()) c.expect(run);
  }
}

}  // namespace
