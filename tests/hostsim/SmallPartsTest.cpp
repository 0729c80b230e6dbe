// Percentiles, write-fault plans, the command line, and what a run without
// the simulator's records measures instead: the plug-in's reported drops and
// the rate the writes show.
#include <gtest/gtest.h>

#include <cmath>

#include <sstream>

#include "tools/hostsim/CycleOutcome.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/LatencyStats.h"
#include "tools/hostsim/PluginLogLines.h"
#include "tools/hostsim/RateFit.h"
#include "tools/hostsim/ReportedDrops.h"
#include "tools/hostsim/WriteFaults.h"

namespace hostsim {
namespace {

TEST(LatencyStats, NearestRankPercentiles) {
  LatencyStats stats;
  EXPECT_EQ(stats.Median(), 0);
  for (int64_t v = 100; v >= 1; --v) stats.Add(v);
  EXPECT_EQ(stats.Median(), 50);
  EXPECT_EQ(stats.Percentile(0.99), 99);
  EXPECT_EQ(stats.Percentile(1.0), 100);
  EXPECT_EQ(stats.Percentile(0.0), 1);
  EXPECT_EQ(stats.Max(), 100);
}

TEST(WriteFaults, EveryNthAndRandomOneInN) {
  WriteFaultPlan plan;
  plan.slowMs = 5;
  plan.slowEvery = 3;
  plan.failEvery = 4;
  for (int64_t ordinal = 0; ordinal < 12; ++ordinal) {
    const WriteFaultDecision decision = DecideWriteFault(plan, 0, ordinal);
    EXPECT_EQ(decision.sleepMs, ordinal % 3 == 0 ? 5 : 0) << ordinal;
    EXPECT_EQ(decision.fail, ordinal % 4 == 0) << ordinal;
  }
  plan.slowRandom = true;
  plan.slowEvery = 10;
  int slow = 0;
  for (int64_t ordinal = 0; ordinal < 10000; ++ordinal) slow += DecideWriteFault(plan, 1, ordinal).sleepMs > 0;
  EXPECT_GT(slow, 800);
  EXPECT_LT(slow, 1200);
}

struct ParseCase {
  const char* name;
  std::vector<const char*> args;
  bool valid;
};

class HostOptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HostOptionsParse, AcceptsOrRejects) {
  std::vector<const char*> argv{"kavren_hostsim"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  std::ostringstream help;
  if (GetParam().valid) {
    EXPECT_NO_THROW(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), help));
  } else {
    EXPECT_ANY_THROW(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), help));
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, HostOptionsParse,
    ::testing::Values(
        ParseCase{"nothing", {}, true}, ParseCase{"duration_and_refuse", {"--duration", "2", "--refuse", "1"}, true},
        ParseCase{"implicit_value", {"--fail-writes"}, true}, ParseCase{"switch", {"--start-trigger"}, true},
        ParseCase{"zero_duration", {"--duration", "0"}, false}, ParseCase{"negative_device", {"--refuse", "-1"}, false},
        ParseCase{"no_cycles", {"--cycles", "0"}, false}, ParseCase{"unknown", {"--no-such-option"}, false},
        ParseCase{"not_a_number", {"--duration", "soon"}, false},
        ParseCase{"duration_nan", {"--duration", "nan"}, false},
        ParseCase{"duration_inf", {"--duration", "inf"}, false},
        ParseCase{"restart_at_nan", {"--restart-at", "nan"}, false},
        ParseCase{"shutdown_timeout_inf", {"--shutdown-timeout", "inf"}, false},
        ParseCase{"capture_failure_injected", {"--fail-capture-after", "4096"}, true},
        // The last one given is the one checked.
        ParseCase{"bad_then_good", {"--duration", "0", "--duration", "2"}, true},
        ParseCase{"good_then_bad", {"--duration", "2", "--duration", "0"}, false}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HostOptions, TheLastOfARepeatedOptionHolds) {
  // As scripts/run.sh passes its defaults and then the user's.
  const char* argv[] = {"kavren_hostsim", "--preset", "default",    "--duration", "10",       "--out",
                        "build/capture",  "--quiet",  "--duration", "5",          "--refuse", "1",
                        "--out",          "mine",     "--quiet",    "--refuse",   "0"};
  std::ostringstream help;
  const std::optional<HostOptions> options = ParseHostOptions(17, argv, help);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->durationSeconds, 5.0);
  EXPECT_EQ(options->outDir, "mine");
  EXPECT_EQ(options->preset, "default");
  EXPECT_EQ(options->refuseDevice, std::optional<int>(0));
  EXPECT_TRUE(options->quiet);
}

TEST(HostOptions, ValuesReachTheOptions) {
  const char* argv[] = {"kavren_hostsim",     "--fail-writes",
                        "--start-trigger",    "--stop-trigger=false",
                        "--refuse",           "2",
                        "--redeclare-at",     "1.5",
                        "--slow-write-ms",    "30",
                        "--slow-write-every", "7"};
  std::ostringstream help;
  const std::optional<HostOptions> options = ParseHostOptions(12, argv, help);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->failWritesEvery, 1);
  EXPECT_TRUE(options->startTrigger);
  EXPECT_FALSE(options->stopTrigger);
  EXPECT_EQ(options->refuseDevice, std::optional<int>(2));
  EXPECT_EQ(options->redeclareAtSeconds, std::optional<double>(1.5));
  EXPECT_EQ(options->slowWriteMs, 30);
  EXPECT_EQ(options->slowWriteEvery, 7);
  EXPECT_EQ(options->outDir, "capture");
}

TEST(HostOptions, HelpReturnsNothing) {
  const char* argv[] = {"kavren_hostsim", "--help"};
  std::ostringstream help;
  EXPECT_FALSE(ParseHostOptions(2, argv, help));
  // The options, then what a user cannot guess: the presets, the faults, the exit codes.
  for (const char* part : {"--duration", "--fail-capture-after", "  small ", "  grouping ", "  scale:N ", "  empty ",
                           "queue:N", "novalues[:N]", "KAVREN_SIM_CLOCK_PPM", "  2  ERROR", "  4  LOSS", "130, 143"})
    EXPECT_NE(help.str().find(part), std::string::npos) << part;
}

TEST(ReportedDrops, TheShutdownTotalOfThatDeviceOnly) {
  const std::vector<LogLine> lines = {
      {3, "Kavren: device EMG 2: 9 frames dropped (99 samples per channel)"},
      {3, "Kavren: device EMG: 4 frames (116 samples per channel) dropped so far"},
      {3, "Kavren: device EMG: the interop library reported -1 values; such frames are dropped"},
      {3, "Kavren: device EMG: 5 frames dropped (145 samples per channel)"},
      {1, "Instantiated kavren device: EMG"},
  };
  const std::optional<ReportedDrops> emg = ReportedDropsOf(lines, "EMG");
  ASSERT_TRUE(emg);
  EXPECT_EQ(emg->frames, 5);
  EXPECT_EQ(emg->samplesPerChannel, 145);
  EXPECT_EQ(ReportedDropsOf(lines, "EMG 2")->samplesPerChannel, 99);
  EXPECT_FALSE(ReportedDropsOf(lines, "ACC"));
  EXPECT_FALSE(ReportedDropsOf({lines[1]}, "EMG")) << "a running total is not the account";
}

TEST(RateFit, TheSlopeOfJitteredFrames) {
  RateFit fit;
  // 29 samples every 13.5 ms for a minute, each write up to 4 ms late.
  for (int64_t frame = 0; frame < 4444; ++frame)
    fit.Add(1'000'000'000 + frame * 13'500'000 + (frame * 7919 % 5) * 1'000'000, (frame + 1) * 29);
  ASSERT_TRUE(fit.Slope());
  EXPECT_NEAR(*fit.Slope(), 29 / 0.0135, 29 / 0.0135 * 20e-6);  // within 20 ppm
  // The error of the slope is what the jitter explains: the fit's own
  // standard error bounds it, and a perfect line has none.
  ASSERT_TRUE(fit.SlopeStandardError());
  EXPECT_GT(*fit.SlopeStandardError(), 0.0);
  EXPECT_LT(std::fabs(*fit.Slope() - 29 / 0.0135), 4.0 * *fit.SlopeStandardError());
  EXPECT_LT(*fit.SlopeStandardError(), 29 / 0.0135 * 20e-6);
  RateFit exact;
  for (int64_t frame = 0; frame < 100; ++frame) exact.Add(frame * 13'500'000, (frame + 1) * 29);
  ASSERT_TRUE(exact.SlopeStandardError());
  EXPECT_LT(*exact.SlopeStandardError(), 1e-6);
  RateFit two;
  two.Add(0, 1);
  two.Add(1000, 2);
  EXPECT_FALSE(two.Slope());
  EXPECT_FALSE(two.SlopeStandardError());
}

// A device whose writes run at `rate` against a declared 2000 Hz, frames of
// 20 samples, for 60 s.
DeviceOutcome Streamed(double rate, int64_t droppedByPlugin) {
  DeviceOutcome device;
  device.sampleRate = 2000.0;
  device.tally.frameSamples = 20;
  device.tally.frames = static_cast<int64_t>(60.0 * rate / 20.0);
  device.tally.firstFrameSamples = 20;
  device.tally.samplesPerChannel = device.tally.frames * 20 - droppedByPlugin;
  device.tally.samplesDropped = droppedByPlugin;
  device.tally.firstFrameNanos = 0;
  device.tally.lastFrameNanos = static_cast<int64_t>((device.tally.frames - 1) * 20.0 / rate * 1e9);
  return device;
}

// Samples lost before the plug-in, which displace every later one, and a
// slow sensor clock, which loses none, both show without the system's records
// only as a rate short of the declared: a FAIL, as the loss would be where
// values are checked.
TEST(CycleOutcome, WithoutRecordsARateShortOfTheDeclaredFails) {
  struct Case {
    const char* name;
    double rate;
    int64_t droppedByPlugin;
    bool extras;
    bool restarted;
    bool short_;
  };
  const Case cases[] = {
      {"at the declared rate", 2000.0, 0, false, false, false},
      {"0.05 % short: within what timing explains", 1999.0, 0, false, false, false},
      {"1 % short", 1980.0, 0, false, false, true},
      {"short by what the plug-in dropped", 2000.0, 1200, false, false, false},
      {"the system's records account instead", 1980.0, 0, true, false, false},
      {"a restart paused the system's clock", 1980.0, 0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleOutcome outcome;
    outcome.simulatorExtras = c.extras;
    outcome.systemRestarted = c.restarted;
    outcome.shutdownReturned = true;
    outcome.devices.push_back(Streamed(c.rate, c.droppedByPlugin));
    bool shortOfDeclared = false;
    for (const auto& reason : outcome.FailureReasons())
      shortOfDeclared |= reason.find("samples lost or displaced: about ") != std::string::npos &&
                         reason.find(" samples per channel fewer than the declared rate") != std::string::npos;
    EXPECT_EQ(shortOfDeclared, c.short_);
    EXPECT_EQ(outcome.Result(), c.short_ ? Verdict::kFail : Verdict::kPass);
  }
}

// The verdict on such a rate quotes the plug-in's most telling line of the
// device at level 3, which says whether it saw samples lost, a backlog or a
// clock off; where values are checked the rate is no verdict's.
TEST(CycleOutcome, WithoutRecordsTheShortRateQuotesThePluginsLine) {
  const std::string lost =
      "Kavren: device EMG 1: 1450 samples per channel (675.0 ms) never reached the plug-in: lost in the sensor "
      "system's queue; every later sample sits that much early (or the sensor system's clock runs slow)";
  const std::string lostInAll = "Kavren: device EMG 1: 1508 samples per channel never reached the plug-in in all";
  const std::string behind = "Kavren: device EMG 1 is behind real time by 3439.7 ms (7389 samples per channel wait)";
  const std::string lacking = "Kavren: device EMG 1: the trial just closed lacks about 1160 samples per channel";
  const std::string stopped =
      "Kavren: device EMG 1: 40 frames still wait in the sensor system at Shutdown: its stop throws them away";
  const std::string clock = "Kavren: device EMG 1: the sensor system's clock runs 10000 ppm slow";
  struct Case {
    const char* name;
    std::vector<LogLine> lines;
    bool extras;
    std::string account;  // empty: no verdict on the rate
  };
  const Case cases[] = {
      {"nothing logged", {}, false, "the plug-in's log says nothing of it"},
      {"samples that never reached the plug-in",
       {{3, lost}},
       false,
       "the plug-in's log says samples never reached it: \"" + lost + "\""},
      {"a backlog", {{3, behind}}, false, "the plug-in's log says it fell behind real time: \"" + behind + "\""},
      {"a lag at level 1 is no loss", {{1, behind}}, false, "the plug-in's log says nothing of it"},
      {"the trial's account",
       {{3, lacking}},
       false,
       "the plug-in's log says the trial lacks samples: \"" + lacking + "\""},
      {"a stop's", {{3, stopped}}, false, "the plug-in's log says a stop threw samples away: \"" + stopped + "\""},
      {"a slow clock",
       {{3, clock}},
       false,
       "the plug-in's log puts it down to the sensor system's clock: \"" + clock + "\""},
      {"a loss before a backlog, a stop or the clock, its latest line",
       {{3, clock}, {3, behind}, {3, lost}, {3, stopped}, {3, lostInAll}},
       false,
       "the plug-in's log says samples never reached it: \"" + lostInAll + "\""},
      {"the trial's account before a stop or a backlog",
       {{3, behind}, {3, lacking}, {3, stopped}},
       false,
       "the plug-in's log says the trial lacks samples: \"" + lacking + "\""},
      {"a stop before a backlog",
       {{3, stopped}, {3, behind}},
       false,
       "the plug-in's log says a stop threw samples away: \"" + stopped + "\""},
      {"a backlog before the clock",
       {{3, clock}, {3, behind}},
       false,
       "the plug-in's log says it fell behind real time: \"" + behind + "\""},
      {"another device's lines, named alike",
       {{3, "Kavren: device EMG 10: 9 samples per channel never reached the plug-in in all"},
        {3, "Kavren: device EMG 10 is behind real time by 80.0 ms"}},
       false,
       "the plug-in's log says nothing of it"},
      {"its own beside another's",
       {{3, "Kavren: device EMG 10 is behind real time by 80.0 ms"}, {3, clock}},
       false,
       "the plug-in's log puts it down to the sensor system's clock: \"" + clock + "\""},
      {"values checked", {{3, lost}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleOutcome outcome;
    outcome.simulatorExtras = c.extras;
    outcome.shutdownReturned = true;
    DeviceOutcome device = Streamed(1980.0, 0);
    device.name = "EMG 1";
    device.shortfallLogged = ShortfallLineOf(c.lines, device.name);
    outcome.devices.push_back(device);
    const std::vector<std::string> reasons = outcome.FailureReasons();
    if (c.account.empty()) {
      EXPECT_TRUE(reasons.empty()) << ::testing::PrintToString(reasons);
      EXPECT_EQ(outcome.Result(), Verdict::kPass);
      continue;
    }
    ASSERT_EQ(reasons.size(), 1u) << ::testing::PrintToString(reasons);
    EXPECT_EQ(reasons[0],
              "device 0: samples lost or displaced: about 1199 samples per channel fewer than the declared rate over "
              "the run, lost before the plug-in (every later sample then sits that many early in the host's "
              "timeline) or a sensor clock running slow (nothing lost); " +
                  c.account);
    EXPECT_EQ(outcome.Result(), Verdict::kFail);
    EXPECT_TRUE(outcome.LossReasons().empty()) << "never a LOSS, whose samples all sit at their true index";
  }
}

// A device's lines are those that name it whole: "EMG 1" is not "EMG 10".
TEST(PluginLogLines, ADeviceIsNamedWhole) {
  struct Case {
    const char* text;
    bool names;
  };
  const Case cases[] = {
      {"Kavren: device EMG 1: 5 frames dropped (145 samples per channel)", true},
      {"Kavren: device EMG 1 is behind real time by 80.0 ms", true},
      {"Kavren: device EMG 10: 5 frames dropped (145 samples per channel)", false},
      {"Kavren: device EMG 10 is behind real time by 80.0 ms", false},
      {"Kavren: device EMG 1 isolated: a name it is not", false},
      {"Kavren: device Big EMG 1: another device", false},
      {"Kavren: device EMG 10 and device EMG 1: both", true},
      {"Kavren: reconfiguring with about 40 frames still waiting: its stop throws them away", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesDevice(c.text, "EMG 1"), c.names) << c.text;
  const std::vector<LogLine> lines = {{3, "Kavren: device EMG 10: every later sample sits 0.1 s early"},
                                      {1, "Kavren: device EMG 1: every later sample sits 0.1 s early"}};
  EXPECT_FALSE(SaysSamplesSitEarly(lines, "EMG 1")) << "another device's line, or one below level 3";
  EXPECT_TRUE(SaysSamplesSitEarly(lines, "EMG 10"));
}

// Loss the plug-in cannot see displaces every later sample: a FAIL. Frames a
// stop leaves displace nothing: a LOSS when the plug-in had been offered them,
// nothing when they were sampled after its last poll. And where values are checked, the
// declarations must be the sensor system's.
TEST(CycleOutcome, WhatFailsAndWhatIsOnlyLoss) {
  struct Case {
    const char* name;
    int64_t overruns, discarded, untaken, stops;
    int64_t periodTicks;
    int32_t declaredCount;
    Verdict verdict;
    const char* reason;  // in the failure or loss reasons
  };
  const Case cases[] = {
      {"clean", 0, 2, 0, 1, 62845, 58, Verdict::kPass, ""},
      {"an overrun displaces", 3, 0, 0, 1, 62845, 58, Verdict::kFail,
       "device 0: samples displaced: 3 frames lost in the sensor system's queue, so every later sample sits 87 samples "
       "(0.040 s) early in the host's timeline; the plug-in cannot see this loss, and its log did not report it"},
      {"frames left at the stop", 0, 5, 3, 1, 62845, 58, Verdict::kLoss,
       "3 frames left in the sensor system at the stop and thrown away by it, which the plug-in's log did not say"},
      {"frames sampled after the last poll before each stop", 0, 40, 0, 2, 62845, 58, Verdict::kPass, ""},
      {"the period a tick off rounds to no fault", 0, 0, 0, 1, 62844, 58, Verdict::kPass, ""},
      {"the period two ticks off", 0, 0, 0, 1, 62847, 58, Verdict::kFail,
       "device 0: declared period 62847 ticks (2148.0739 Hz) for the sensor system's 2148.1481 Hz, 2.2 ticks off"},
      {"the grouping preset's wrong declaration", 0, 0, 0, 1, 62845, 116, Verdict::kFail,
       "device 0: declared value count 116, its frames carry 58..58"},
      {"a sample more than the frames", 0, 0, 0, 1, 62845, 60, Verdict::kPass, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleOutcome outcome;
    outcome.simulatorExtras = true;
    outcome.shutdownReturned = true;
    outcome.overruns = c.overruns;
    outcome.framesDiscarded = c.discarded;
    outcome.framesDiscardedUntaken = c.untaken;
    outcome.runStops = c.stops;
    DeviceOutcome device;
    device.channelCount = 2;
    device.valuesChecked = true;
    device.samplePeriodTicks = c.periodTicks;
    device.sampleRate = 135e6 / static_cast<double>(c.periodTicks);
    device.nominalRate = 58000.0 / 27.0;
    device.tally.frames = 100;
    device.tally.frameSamples = 29;
    device.tally.declaredValueCount = c.declaredCount;
    device.tally.minFrameValueCount = 58;
    device.tally.maxFrameValueCount = 58;
    device.samplesOverrun = c.overruns * 29;
    outcome.devices.push_back(device);
    EXPECT_EQ(outcome.Result(), c.verdict);
    std::string reasons;
    for (const auto& reason : outcome.FailureReasons()) reasons += reason + "\n";
    for (const auto& reason : outcome.LossReasons()) reasons += reason + "\n";
    if (*c.reason == '\0') {
      EXPECT_EQ(reasons, "");
    } else {
      EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
    }
  }
}

}  // namespace
}  // namespace hostsim
