// Percentiles, write-fault plans, the command line, and what a run without
// the simulator's records measures instead: the plug-in's reported drops and
// the rate the writes show.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/hostsim/CycleOutcome.h"
#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/LatencyStats.h"
#include "tools/hostsim/PluginLogLines.h"
#include "tools/hostsim/RateFit.h"
#include "tools/hostsim/ReportedDrops.h"
#include "tools/hostsim/RunSummary.h"
#include "tools/hostsim/SimulatedSettings.h"
#include "tools/hostsim/WriteFaults.h"

namespace hostsim {
namespace {

// The values go in from 100 down to 1, so a percentile taken in the order of arrival would be
// wrong: the 50th value added is 51, the 50th smallest is 50. Nearest rank answers with a value
// that was added, never a mean of two.
TEST(LatencyStats, NearestRankPercentiles) {
  LatencyStats stats;
  // With nothing added yet the median is 0, not an error, so a caller may ask before the first
  // write.
  EXPECT_EQ(stats.Median(), 0);
  for (int64_t v = 100; v >= 1; --v) stats.Add(v);
  // Rank 50 of 100 values is 50; a median that averages the two middle values would give 50.5 and
  // fail here.
  EXPECT_EQ(stats.Median(), 50);
  EXPECT_EQ(stats.Percentile(0.99), 99);
  EXPECT_EQ(stats.Percentile(1.0), 100);
  // A share of 0 would mean rank 0, which no value holds; the smallest value is expected instead.
  EXPECT_EQ(stats.Percentile(0.0), 1);
  EXPECT_EQ(stats.Max(), 100);
}

// The plan has two ways to pick slow writes: each Nth by its ordinal, or one in N at random. The
// first can be checked write by write, the second only by its count over many writes.
TEST(WriteFaults, EveryNthAndRandomOneInN) {
  WriteFaultPlan plan;
  plan.slowMs = 5;
  plan.slowEvery = 3;
  plan.failEvery = 4;
  // Slowness and failure are decided apart from each other: over ordinals 0 to 11 the writes 0, 3,
  // 6 and 9 sleep, 0, 4 and 8 fail, and write 0 does both. Counting starts at 0, so the very first
  // write is hit.
  for (int64_t ordinal = 0; ordinal < 12; ++ordinal) {
    const WriteFaultDecision decision = DecideWriteFault(plan, 0, ordinal);
    EXPECT_EQ(decision.sleepMs, ordinal % 3 == 0 ? 5 : 0) << ordinal;
    EXPECT_EQ(decision.fail, ordinal % 4 == 0) << ordinal;
  }
  // From here slowEvery is read as odds, not as a step: 10 means that about one write in ten is
  // slow.
  plan.slowRandom = true;
  plan.slowEvery = 10;
  int slow = 0;
  // The comparison adds 1 for each write that sleeps, whatever the length of the sleep.
  for (int64_t ordinal = 0; ordinal < 10000; ++ordinal) slow += DecideWriteFault(plan, 1, ordinal).sleepMs > 0;
  // About 1000 of 10000 writes should be slow. With independent draws the standard deviation is
  // about 30, so the limits of 800 and 1200 lie more than six deviations away and a right plan
  // does not fail by chance.
  EXPECT_GT(slow, 800);
  EXPECT_LT(slow, 1200);
}

// One command line and whether the parser takes it. The name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores, or GoogleTest refuses it.
struct ParseCase {
  const char* name;
  // The arguments after the program's name, which the test puts in front. They point at string
  // literals, so they outlive the parameter's copies.
  std::vector<const char*> args;
  bool valid;
};

// Holds no state of its own; it only hands each ParseCase to the test below.
class HostOptionsParse : public ::testing::TestWithParam<ParseCase> {};

// Checks only whether the parser throws. The text of a refusal and the values that reach the
// options are the business of the HostOptions tests further down.
TEST_P(HostOptionsParse, AcceptsOrRejects) {
  // The parser expects main's layout, with the program's name first, so the case's arguments are
  // appended behind it.
  std::vector<const char*> argv{"kavren_hostsim"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  std::ostringstream help;
  if (GetParam().valid) {
    EXPECT_NO_THROW(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), help));
  } else {
    // Any exception counts as a refusal here, so a change of its type does not break this test.
    EXPECT_ANY_THROW(ParseHostOptions(static_cast<int>(argv.size()), argv.data(), help));
  }
}

// The rows cover an empty command line, an option with its value left out, a switch, and values
// that are out of range or no number. NaN needs its own rows because each ordered comparison with
// it is false, so a check written as "refuse if below or above" would let it through. The lambda
// at the end names each test after its row.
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

// Every number the command line takes, outside its range, as NaN or as text:
// refused with the option, the value and the range (main makes it
// "RESULT: ERROR <line>" with status 2).
struct BadValue {
  // What follows the program's name. An option and its value may be two arguments or one joined by
  // "=", and both forms must give the same line. One row sets --duration first, because the limit
  // of --restart-at depends on it.
  std::vector<const char*> args;
  // The whole text of the exception, compared exactly, so a change of wording or of a range in the
  // parser has to be made here too.
  const char* line;
};

// Three rules show in these rows. NaN, infinity and text are "not a number", while 1.5 for a whole
// number is "out of range". The value is quoted as typed, so 1e13 stays 1e13. The duration in
// force is added only when the value breaks no other limit: --redeclare-at 10 gets "(10 s)" from
// the default duration, -0.5 does not. The row 99999999999 exceeds 32 bits, so the range must be
// checked before the value is narrowed.
const BadValue kBadValues[] = {
    {{"--duration", "0"}, "--duration 0 is out of range: it takes above 0, at most 604800 s"},
    {{"--duration", "604801"}, "--duration 604801 is out of range: it takes above 0, at most 604800 s"},
    {{"--duration", "nan"}, "--duration nan is not a number: it takes above 0, at most 604800 s"},
    {{"--duration", "soon"}, "--duration soon is not a number: it takes above 0, at most 604800 s"},
    {{"--refuse", "-1"}, "--refuse -1 is out of range: it takes 0 to 1023, a whole number"},
    {{"--refuse", "1.5"}, "--refuse 1.5 is out of range: it takes 0 to 1023, a whole number"},
    {{"--refuse", "first"}, "--refuse first is not a number: it takes 0 to 1023, a whole number"},
    {{"--redeclare-at", "-0.5"}, "--redeclare-at -0.5 is out of range: it takes 0 to 604800 s, below --duration"},
    {{"--redeclare-at", "nan"}, "--redeclare-at nan is not a number: it takes 0 to 604800 s, below --duration"},
    {{"--redeclare-at", "10"}, "--redeclare-at 10 is out of range: it takes 0 to 604800 s, below --duration (10 s)"},
    {{"--restart-at", "-1"}, "--restart-at -1 is out of range: it takes 0 to 604800 s, below --duration"},
    {{"--restart-at", "inf"}, "--restart-at inf is not a number: it takes 0 to 604800 s, below --duration"},
    {{"--duration", "2", "--restart-at", "3"},
     "--restart-at 3 is out of range: it takes 0 to 604800 s, below --duration (2 s)"},
    {{"--slow-write-ms", "-1"}, "--slow-write-ms -1 is out of range: it takes 0 to 10000 ms, a whole number"},
    {{"--slow-write-ms", "10001"}, "--slow-write-ms 10001 is out of range: it takes 0 to 10000 ms, a whole number"},
    {{"--slow-write-every", "0"}, "--slow-write-every 0 is out of range: it takes 1 to 1000000, a whole number"},
    {{"--slow-write-every", "x"}, "--slow-write-every x is not a number: it takes 1 to 1000000, a whole number"},
    {{"--fail-writes", "-1"}, "--fail-writes -1 is out of range: it takes 0 to 1000000, a whole number"},
    {{"--fail-writes=-1"}, "--fail-writes -1 is out of range: it takes 0 to 1000000, a whole number"},
    {{"--fail-writes", "1000001"}, "--fail-writes 1000001 is out of range: it takes 0 to 1000000, a whole number"},
    {{"--fail-writes", "nan"}, "--fail-writes nan is not a number: it takes 0 to 1000000, a whole number"},
    {{"--fail-capture-after", "-1"},
     "--fail-capture-after -1 is out of range: it takes 0 to 1099511627776 bytes, a whole number"},
    {{"--fail-capture-after", "1e13"},
     "--fail-capture-after 1e13 is out of range: it takes 0 to 1099511627776 bytes, a whole number"},
    {{"--cycles", "0"}, "--cycles 0 is out of range: it takes 1 to 10000, a whole number"},
    {{"--cycles", "99999999999"}, "--cycles 99999999999 is out of range: it takes 1 to 10000, a whole number"},
    {{"--ready-timeout", "0.5"}, "--ready-timeout 0.5 is out of range: it takes 1 to 600 s"},
    {{"--ready-timeout", "601"}, "--ready-timeout 601 is out of range: it takes 1 to 600 s"},
    {{"--shutdown-timeout", "0"}, "--shutdown-timeout 0 is out of range: it takes 1 to 600 s"},
    {{"--shutdown-timeout", "0.9"}, "--shutdown-timeout 0.9 is out of range: it takes 1 to 600 s"},
    {{"--shutdown-timeout", "inf"}, "--shutdown-timeout inf is not a number: it takes 1 to 600 s"},
    {{"--plot-seconds", "-2"}, "--plot-seconds -2 is out of range: it takes above 0, at most 3600 s"},
    {{"--plot-seconds", "0"}, "--plot-seconds 0 is out of range: it takes above 0, at most 3600 s"},
    {{"--plot-seconds", "nan"}, "--plot-seconds nan is not a number: it takes above 0, at most 3600 s"},
    {{"--load", "fast"}, "--load fast is not a way to load: it takes plain or altered"},
};

// Parses each row on its own and compares the exception's text with the row's line. A mismatch
// does not end the loop, so one run shows all rows that differ.
TEST(HostOptions, EveryBadValueIsRefusedWithItsRange) {
  for (const BadValue& bad : kBadValues) {
    std::vector<const char*> argv{"kavren_hostsim"};
    argv.insert(argv.end(), bad.args.begin(), bad.args.end());
    std::ostringstream help;
    // Stays in place if the parser does not throw, so a bad value that slips through shows up as
    // "(accepted)" in the failure message.
    std::string said = "(accepted)";
    try {
      ParseHostOptions(static_cast<int>(argv.size()), argv.data(), help);
    } catch (const std::exception& error) {
      // Copied, because the exception and its text are gone once the handler ends.
      said = error.what();
    }
    EXPECT_EQ(said, bad.line) << ::testing::PrintToString(bad.args);
  }
}

// Each range's ends are inside it.
TEST(HostOptions, TheEndsOfEachRangeAreTaken) {
  // The ends are taken together on one command line, so they must also suit each other:
  // --restart-at has to lie below --duration, so its highest value here is 604799.5 for a duration
  // of 604800, not 604800 itself.
  const char* argv[] = {"kavren_hostsim",
                        "--duration",
                        "604800",
                        "--refuse",
                        "1023",
                        "--redeclare-at",
                        "0",
                        "--restart-at",
                        "604799.5",
                        "--slow-write-ms",
                        "10000",
                        "--slow-write-every",
                        "1000000",
                        "--fail-writes",
                        "0",
                        "--fail-capture-after",
                        "1099511627776",
                        "--cycles",
                        "10000",
                        "--ready-timeout",
                        "1",
                        "--shutdown-timeout",
                        "600",
                        "--plot-seconds",
                        "3600"};
  std::ostringstream help;
  // The array has no closing null pointer as main's has, so the count is what bounds it; std::size
  // keeps it right when an option is added.
  const std::optional<HostOptions> options = ParseHostOptions(static_cast<int>(std::size(argv)), argv, help);
  // Stops the test here if nothing came back, since the lines below dereference the result.
  ASSERT_TRUE(options);
  EXPECT_EQ(options->durationSeconds, 604800.0);
  EXPECT_EQ(options->refuseDevice, std::optional<int>(1023));
  // Comparing doubles exactly is sound here: 604799.5 and the whole numbers around it have exact
  // binary forms.
  EXPECT_EQ(options->restartAtSeconds, std::optional<double>(604799.5));
  EXPECT_EQ(options->slowWriteEvery, 1000000);
  EXPECT_EQ(options->failWritesEvery, 0);
  // This is 2 to the power of 40, so the option needs a 64-bit field; 32 bits would cut it to 0.
  EXPECT_EQ(options->failCaptureAfterBytes, 1099511627776);
  EXPECT_EQ(options->cycles, 10000);
  EXPECT_EQ(options->readyTimeoutSeconds, 1.0);
  EXPECT_EQ(options->shutdownTimeoutSeconds, 600.0);
  EXPECT_EQ(options->plotSeconds, 3600.0);
}

// The simulated system's settings, as the host simulator reads them before
// it loads anything: each bad one named with its range.
TEST(SimulatedSettings, EveryBadSettingIsRefusedWithItsRange) {
  // A preset, the environment as the simulator would find it, and the complaint expected. Where
  // the line holds no text, the settings are to be accepted.
  struct Case {
    const char* preset;
    std::map<std::string, std::string> variables;
    std::string line;
  };
  // Ends each refusal of a preset, so it is kept once here. The rows try the first number outside
  // each range: scale:0, devices:65 and block:17.
  const std::string presets =
      " (it has default, small, grouping, empty, scale:N with N = 1 to 1024, devices:N with N = 1 to 64, block:N "
      "with N = 1 to 16)";
  // The same for the faults. The text starts with a space because it follows the closing quote of
  // the fault that was refused.
  const std::string faults =
      " (it knows oversize[:N], negative[:N], novalues[:N] with N = 1 to 1000000, queue:N with N = 1 to 4096, "
      "longtexts, longids, entries4096, none)";
  // The first three rows must pass, among them the ends of several ranges at once. Faults are a
  // comma-separated list: for novalues:5,queue:4097 the line opens with the whole setting but then
  // names only queue:4097, the item that is wrong. A broken number is worded by its setting: 1.5
  // is "not a whole number" for the start signal, while -1000.5 ppm, where fractions are allowed,
  // is out of range.
  const Case cases[] = {
      {"default", {}, ""},
      {"scale:1024", {{"KAVREN_SIM_CLOCK_PPM", "-1000"}, {"KAVREN_SIM_FAULT", "queue:4096,oversize:1000000"}}, ""},
      {"small", {{"KAVREN_SIM_CLOCK_PPM", ""}, {"KAVREN_SIM_START_SIGNAL_MS", "3600000"}}, ""},
      {"nosuch", {}, "--preset nosuch: the simulated system has no preset \"nosuch\"" + presets},
      {"scale:0", {}, "--preset scale:0: the simulated system has no preset \"scale:0\"" + presets},
      {"devices:65", {}, "--preset devices:65: the simulated system has no preset \"devices:65\"" + presets},
      {"block:17", {}, "--preset block:17: the simulated system has no preset \"block:17\"" + presets},
      {"small",
       {{"KAVREN_SIM_FAULT", "bogus"}},
       "KAVREN_SIM_FAULT=bogus: the simulated system does not know a fault asked for: \"bogus\"" + faults},
      {"small",
       {{"KAVREN_SIM_FAULT", "novalues:5,queue:4097"}},
       "KAVREN_SIM_FAULT=novalues:5,queue:4097: the simulated system does not know a fault asked for: \"queue:4097\"" +
           faults},
      {"small",
       {{"KAVREN_SIM_FAULT", "oversize:0"}},
       "KAVREN_SIM_FAULT=oversize:0: the simulated system does not know a fault asked for: \"oversize:0\"" + faults},
      {"small",
       {{"KAVREN_SIM_CLOCK_PPM", "2000"}},
       "KAVREN_SIM_CLOCK_PPM=2000 is out of range: it takes -1000 to 1000 ppm"},
      {"small",
       {{"KAVREN_SIM_CLOCK_PPM", "-1000.5"}},
       "KAVREN_SIM_CLOCK_PPM=-1000.5 is out of range: it takes -1000 to 1000 ppm"},
      {"small",
       {{"KAVREN_SIM_CLOCK_PPM", "nan"}},
       "KAVREN_SIM_CLOCK_PPM=nan is not a number: it takes -1000 to 1000 ppm"},
      {"small",
       {{"KAVREN_SIM_CLOCK_PPM", "abc"}},
       "KAVREN_SIM_CLOCK_PPM=abc is not a number: it takes -1000 to 1000 ppm"},
      {"small",
       {{"KAVREN_SIM_START_SIGNAL_MS", "-5"}},
       "KAVREN_SIM_START_SIGNAL_MS=-5 is out of range: it takes whole milliseconds, 0 to 3600000"},
      {"small",
       {{"KAVREN_SIM_START_SIGNAL_MS", "3600001"}},
       "KAVREN_SIM_START_SIGNAL_MS=3600001 is out of range: it takes whole milliseconds, 0 to 3600000"},
      {"small",
       {{"KAVREN_SIM_START_SIGNAL_MS", "1.5"}},
       "KAVREN_SIM_START_SIGNAL_MS=1.5 is not a whole number: it takes whole milliseconds, 0 to 3600000"},
  };
  for (const Case& c : cases) {
    // Takes the place of the process environment, so the cases neither depend on the shell that
    // runs the test nor leave variables behind for other tests. A name missing from the case's map
    // counts as unset.
    const auto lookup = [&c](const std::string& name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    // The whole answer is compared, so a second complaint or a missing list of choices fails as
    // well.
    EXPECT_EQ(SimulatedSettingsProblem(c.preset, lookup), c.line) << c.preset;
  }
}

// Options given twice must not be refused or gathered into a list: the later value replaces the
// earlier one.
TEST(HostOptions, TheLastOfARepeatedOptionHolds) {
  // As scripts/run.sh passes its defaults and then the user's.
  const char* argv[] = {"kavren_hostsim", "--preset", "default",    "--duration", "10",       "--out",
                        "build/capture",  "--quiet",  "--duration", "5",          "--refuse", "1",
                        "--out",          "mine",     "--quiet",    "--refuse",   "0"};
  std::ostringstream help;
  // The count is written out and must match the array: too high reads past its end, too low drops
  // the last options without a word.
  const std::optional<HostOptions> options = ParseHostOptions(17, argv, help);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->durationSeconds, 5.0);
  EXPECT_EQ(options->outDir, "mine");
  EXPECT_EQ(options->preset, "default");
  // 0 is a real choice of device, distinct from no refusal at all, which is why the field is
  // optional and the test compares against an optional holding 0.
  EXPECT_EQ(options->refuseDevice, std::optional<int>(0));
  // A switch given twice stays on; it does not toggle.
  EXPECT_TRUE(options->quiet);
}

// Follows values from the command line into the fields, for the forms that are easy to get wrong:
// an option whose value is left out, a switch alone, a switch with "=false", and an option not
// given at all.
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
  // --fail-writes is followed by another option, which must not be swallowed as its value; left
  // without one, it counts as 1.
  EXPECT_EQ(options->failWritesEvery, 1);
  EXPECT_TRUE(options->startTrigger);
  // A switch can also be turned off by its value, which has to be joined by "=".
  EXPECT_FALSE(options->stopTrigger);
  EXPECT_EQ(options->refuseDevice, std::optional<int>(2));
  EXPECT_EQ(options->redeclareAtSeconds, std::optional<double>(1.5));
  EXPECT_EQ(options->slowWriteMs, 30);
  EXPECT_EQ(options->slowWriteEvery, 7);
  // --out is not on this command line, so this is the default directory.
  EXPECT_EQ(options->outDir, "capture");
}

// Asking for help is not an error: the parser writes the text to the stream it was given and
// returns an empty optional, so the caller can tell it from a parsed command line without catching
// anything.
TEST(HostOptions, HelpReturnsNothing) {
  const char* argv[] = {"kavren_hostsim", "--help"};
  std::ostringstream help;
  EXPECT_FALSE(ParseHostOptions(2, argv, help));
  // The options, then what a user cannot guess: the presets, the faults, the exit codes.
  for (const char* part : {"--duration", "--fail-capture-after", "  small ", "  grouping ", "  scale:N ", "  empty ",
                           "queue:N", "novalues[:N]", "KAVREN_SIM_CLOCK_PPM", "  2  ERROR", "  4  LOSS", "130, 143"})
    EXPECT_NE(help.str().find(part), std::string::npos) << part;
}

// The account must come from the one line that states a device's total. Near it stand a device
// whose name starts alike, a running total marked "so far", and a line about dropped frames
// without a total; taking any of them would give wrong counts, such as 9 frames from EMG 2 or 4
// from the running total.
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
  // The longer name finds its own line, 9 frames with 99 samples, and not one of the lines for
  // EMG.
  EXPECT_EQ(ReportedDropsOf(lines, "EMG 2")->samplesPerChannel, 99);
  EXPECT_FALSE(ReportedDropsOf(lines, "ACC"));
  // Only the running total is passed in, so there is nothing to report, even though the line names
  // the device and a number of frames.
  EXPECT_FALSE(ReportedDropsOf({lines[1]}, "EMG")) << "a running total is not the account";
}

// Each point is a write's time in nanoseconds and the samples delivered up to then; the slope
// comes out in samples per second. 29 samples every 13.5 ms make about 2148.15.
TEST(RateFit, TheSlopeOfJitteredFrames) {
  // The times start at one second, not at zero, so the slope must not depend on where the clock
  // begins. The delays cycle through 0, 4, 3, 2 and 1 ms and are the same on each run, so the
  // result is repeatable.
  RateFit fit;
  // 29 samples every 13.5 ms for a minute, each write up to 4 ms late.
  for (int64_t frame = 0; frame < 4444; ++frame)
    fit.Add(1'000'000'000 + frame * 13'500'000 + (frame * 7919 % 5) * 1'000'000, (frame + 1) * 29);
  ASSERT_TRUE(fit.Slope());
  // 20 ppm of 2148.15 is about 0.043 samples per second. A rate taken from the first and last
  // write alone could be off by more, since 4 ms in 60 s is about 67 ppm.
  EXPECT_NEAR(*fit.Slope(), 29 / 0.0135, 29 / 0.0135 * 20e-6);  // within 20 ppm
  // The error of the slope is what the jitter explains: the fit's own
  // standard error bounds it, and a perfect line has none.
  ASSERT_TRUE(fit.SlopeStandardError());
  EXPECT_GT(*fit.SlopeStandardError(), 0.0);
  // Ties the two results together: the true rate must lie within four of the standard errors that
  // the fit itself claims.
  EXPECT_LT(std::fabs(*fit.Slope() - 29 / 0.0135), 4.0 * *fit.SlopeStandardError());
  // Keeps the check above from passing merely because the claimed error is large.
  EXPECT_LT(*fit.SlopeStandardError(), 29 / 0.0135 * 20e-6);
  RateFit exact;
  // Evenly spaced frames lie on a line, so only rounding is left; the limit is near zero rather
  // than zero for that reason.
  for (int64_t frame = 0; frame < 100; ++frame) exact.Add(frame * 13'500'000, (frame + 1) * 29);
  ASSERT_TRUE(exact.SlopeStandardError());
  EXPECT_LT(*exact.SlopeStandardError(), 1e-6);
  // A line passes through two points whatever their noise, which leaves nothing to judge the error
  // by. The fit therefore gives neither a slope nor an error for so few.
  RateFit two;
  two.Add(0, 1);
  two.Add(1000, 2);
  EXPECT_FALSE(two.Slope());
  EXPECT_FALSE(two.SlopeStandardError());
}

// A device whose writes run at `rate` against a declared 2000 Hz, frames of
// 20 samples, for 60 s.
DeviceOutcome Streamed(double rate, int64_t droppedByPlugin) {
  // Builds only what the rate check needs: counts, and the times of the first and last write. A
  // rate of 2000 gives 6000 frames, 1980 gives 5940.
  DeviceOutcome device;
  device.sampleRate = 2000.0;
  device.tally.frameSamples = 20;
  device.tally.frames = static_cast<int64_t>(60.0 * rate / 20.0);
  device.tally.firstFrameSamples = 20;
  // Dropped samples are taken off the delivered count. At 2000 Hz with 1200 dropped this leaves
  // 118800, just what 1980 Hz delivers with none dropped, so the dropped count and the times must
  // tell the two apart.
  device.tally.samplesPerChannel = device.tally.frames * 20 - droppedByPlugin;
  device.tally.samplesDropped = droppedByPlugin;
  device.tally.firstFrameNanos = 0;
  // There is one interval fewer than there are frames: 6000 frames of 10 ms span 59.99 s, not 60
  // s. The first frame's samples mark the start of the span and do not belong to it.
  device.tally.lastFrameNanos = static_cast<int64_t>((device.tally.frames - 1) * 20.0 / rate * 1e9);
  return device;
}

// Samples lost before the plug-in, which displace every later one, and a
// slow sensor clock, which loses none, both show without the system's records
// only as a rate short of the declared: a FAIL, as the loss would be where
// values are checked.
TEST(CycleOutcome, WithoutRecordsARateShortOfTheDeclaredFails) {
  // The last field says whether the rate must be reported as short; its underscore is there
  // because short is a keyword.
  struct Case {
    const char* name;
    double rate;
    int64_t droppedByPlugin;
    bool extras;
    bool restarted;
    bool short_;
  };
  // Only the 1 % row fails. 1999 Hz is some 60 samples short over the run, little enough for the
  // timing of writes to explain. The 1200 samples the plug-in dropped are already accounted for.
  // With the simulator's records, or after a restart, the rate is not judged at all.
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
    // Marks the shutdown as completed, so the rate is what decides the verdict.
    outcome.shutdownReturned = true;
    outcome.devices.push_back(Streamed(c.rate, c.droppedByPlugin));
    // Set only if both phrases stand in the same reason, so two unrelated reasons cannot add up to
    // a match.
    bool shortOfDeclared = false;
    for (const auto& reason : outcome.FailureReasons())
      shortOfDeclared |= reason.find("samples lost or displaced: about ") != std::string::npos &&
                         reason.find(" samples per channel fewer than the declared rate") != std::string::npos;
    EXPECT_EQ(shortOfDeclared, c.short_);
    // Also shows that the rows expected to pass have no other reason to fail.
    EXPECT_EQ(outcome.Result(), c.short_ ? Verdict::kFail : Verdict::kPass);
  }
}

// The verdict on such a rate quotes the plug-in's most telling line of the
// device at level 3, which says whether it saw samples lost, a backlog or a
// clock off; where values are checked the rate is no verdict's.
TEST(CycleOutcome, WithoutRecordsTheShortRateQuotesThePluginsLine) {
  // One line for each kind of explanation, except that lost and lostInAll are of the same kind,
  // the second being a total. Their numbers play no part in the verdict's own figure, which comes
  // from the writes alone.
  const std::string lost =
      "Kavren: device EMG 1: 1450 samples per channel (675.0 ms) never reached the plug-in: lost in the sensor "
      "system's queue; every later sample sits that much early (or the sensor system's clock runs slow)";
  const std::string lostInAll = "Kavren: device EMG 1: 1508 samples per channel never reached the plug-in in all";
  const std::string behind = "Kavren: device EMG 1 is behind real time by 3439.7 ms (7389 samples per channel wait)";
  const std::string lacking = "Kavren: device EMG 1: the trial just closed lacks about 1160 samples per channel";
  const std::string stopped =
      "Kavren: device EMG 1: 40 frames still wait in the sensor system at Shutdown: its stop throws them away";
  const std::string clock = "Kavren: device EMG 1: the sensor system's clock runs 10000 ppm slow";
  // What the plug-in logged, whether the simulator's records are there, and the words expected at
  // the end of the verdict.
  struct Case {
    const char* name;
    std::vector<LogLine> lines;
    bool extras;
    std::string account;  // empty: no verdict on the rate
  };
  // The kind of line decides, not its place in the log. Samples that never arrived go before a
  // stop, a backlog and the clock; the trial's account goes before a stop and a backlog; a stop
  // goes before a backlog, and a backlog before the clock. Within one kind the latest line is
  // quoted, so lostInAll replaces lost. Lines below level 3 or of EMG 10 are passed over.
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
    // 1 % short with nothing dropped, so without the records each case has a shortfall to explain
    // and only the log differs.
    DeviceOutcome device = Streamed(1980.0, 0);
    device.name = "EMG 1";
    // The line is chosen once from the whole log and kept with the device; FailureReasons has no
    // log to search and quotes what it finds here. The name must be set first, since the choice
    // depends on it.
    device.shortfallLogged = ShortfallLineOf(c.lines, device.name);
    outcome.devices.push_back(device);
    const std::vector<std::string> reasons = outcome.FailureReasons();
    // With the records present the rate gives no reason, so there is no text to compare and the
    // rest of the loop does not apply.
    if (c.account.empty()) {
      EXPECT_TRUE(reasons.empty()) << ::testing::PrintToString(reasons);
      EXPECT_EQ(outcome.Result(), Verdict::kPass);
      continue;
    }
    // Ends the test unless there is exactly one reason, because the next check reads the first
    // element.
    ASSERT_EQ(reasons.size(), 1u) << ::testing::PrintToString(reasons);
    // The figure 1199 follows from Streamed: the last write comes after 5939 intervals, about
    // 59.99 s, in which 2000 Hz would bring 119979 samples, while 118780 came after the first
    // frame.
    EXPECT_EQ(reasons[0],
              "device 0: samples lost or displaced: about 1199 samples per channel fewer than the declared rate over "
              "the run, lost before the plug-in (every later sample then sits that many early in the host's "
              "timeline) or a sensor clock running slow (nothing lost); " +
                  c.account);
    EXPECT_EQ(outcome.Result(), Verdict::kFail);
    EXPECT_TRUE(outcome.LossReasons().empty()) << "never a LOSS, whose samples all sit at their true index";
  }
}

// The verdict says what the host got: device frames against the system's,
// writes the host failed as lost to it, one and many each in its number.
TEST(Verdict, SaysWhatHappenedToTheHost) {
  // The counts put into each device and the line they must print, with its newline.
  struct Case {
    const char* name;
    int devices;
    int64_t frames;  // per device
    int64_t failedWrites, failedSamples, dropped, droppedSamples;
    const char* line;
  };
  // The rows differ in what went wrong and in singular or plural. A write the host failed and a
  // frame the plug-in dropped are both a LOSS, but worded apart, since the plug-in counts the
  // first as delivered. 742 failed writes of 29 samples make 21518.
  const Case cases[] = {
      {"one of each", 1, 1, 0, 0, 0, 0,
       "RESULT: PASS 1 cycle, 1 device, 1 device frame (1 from the sensor system), 1 value checked bit-exact, no "
       "gap, no loss\n"},
      {"device frames are not the system's", 2, 742, 0, 0, 0, 0,
       "RESULT: PASS 1 cycle, 2 devices, 1484 device frames (742 from the sensor system), 1484 values checked "
       "bit-exact, no gap, no loss\n"},
      {"a write the host failed", 1, 742, 1, 29, 0, 0,
       "RESULT: LOSS device 0: 1 write the host failed (29 samples per channel the host lost; the plug-in counted "
       "them delivered, so no later sample moved); every delivered sample at its true index, 742 values checked "
       "bit-exact\n"},
      {"every write failed", 1, 742, 742, 21518, 0, 0,
       "RESULT: LOSS device 0: 742 writes the host failed (21518 samples per channel the host lost; the plug-in "
       "counted them delivered, so no later sample moved); every delivered sample at its true index, 742 values "
       "checked bit-exact\n"},
      {"one frame dropped", 1, 742, 0, 0, 1, 1,
       "RESULT: LOSS device 0: 1 frame (1 sample per channel) dropped by the plug-in; every delivered sample at its "
       "true index, 742 values checked bit-exact\n"},
  };
  for (const Case& c : cases) {
    CycleOutcome outcome;
    outcome.simulatorExtras = true;
    outcome.shutdownReturned = true;
    outcome.pluginUnloaded = true;
    // The system's frames are counted once however many devices share them: two devices with 742
    // frames each print 1484 device frames, but 742 from the sensor system.
    outcome.framesPolled = c.frames;
    for (int i = 0; i < c.devices; ++i) {
      DeviceOutcome device;
      device.position = i;
      device.valuesChecked = true;
      device.tally.frames = c.frames;
      // One value for each frame keeps the expected totals easy to follow: 2 devices times 742
      // make 1484 values.
      device.tally.valuesChecked = c.frames;
      device.tally.framesDropped = c.dropped;
      device.tally.samplesDropped = c.droppedSamples;
      device.failedWrites = c.failedWrites;
      device.failedWriteSamples = c.failedSamples;
      outcome.devices.push_back(device);
    }
    std::ostringstream verdict;
    // The verdict covers a list of cycles; a list of one gives the "1 cycle" in the lines above.
    PrintVerdict({outcome}, verdict);
    EXPECT_EQ(verdict.str(), c.line) << c.name;
  }
}

// One waiting frame is "it", several are "them all"; both forms of the sentence are checked.
TEST(Verdict, TheEndOfTheRunInItsNumber) {
  // The first pair spells out its type, from which the list's element type is deduced; the second
  // can then be a plain pair of braces.
  for (const auto& [waiting, line] :
       {std::pair<int64_t, std::string>{1, "with 1 frame waiting; the plug-in had taken it after"},
        {3, "with 3 frames waiting; the plug-in had taken them all after"}}) {
    CycleOutcome outcome;
    outcome.simulatorExtras = true;
    outcome.shutdownReturned = true;
    // The number of waiting frames is given together with this flag, which says that the run's end
    // was waited for.
    outcome.endWaited = true;
    outcome.framesWaitingAtEnd = waiting;
    std::ostringstream summary;
    PrintCycleSummary(outcome, summary);
    // The summary holds other lines too, so this looks for the sentence and prints the whole
    // summary if it is not there.
    EXPECT_NE(summary.str().find("End of the run: the sensors stopped " + line), std::string::npos) << summary.str();
  }
}

// A device's lines are those that name it whole: "EMG 1" is not "EMG 10".
TEST(PluginLogLines, ADeviceIsNamedWhole) {
  // A log line and whether it speaks of EMG 1.
  struct Case {
    const char* text;
    bool names;
  };
  // Neither the start nor the end of the name may be loose. "Big EMG 1" ends alike, "EMG 10"
  // starts alike, and "EMG 1 isolated" would pass a check for " is" without the space after it.
  // The line naming EMG 10 and then EMG 1 shows that the search must go on after a first near
  // match.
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
  // Each line meets one condition for EMG 1 and misses the other: the first has the level but
  // another name, the second the name but level 1. Checking name and level over the log as a
  // whole, and not on the same line, would wrongly find a match.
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
  // The records of the sensor system, what the plug-in declared, and the verdict with a part of
  // its reason.
  struct Case {
    const char* name;
    // Frames lost in the system's queue, frames a stop threw away, how many of those the plug-in
    // had been offered but not taken, and the number of stops.
    int64_t overruns, discarded, untaken, stops;
    int64_t periodTicks;
    int32_t declaredCount;
    Verdict verdict;
    const char* reason;  // in the failure or loss reasons
  };
  // 3 overrun frames of 29 samples are 87 samples, or 0.040 s at 2148.15 Hz. The exact period is
  // about 62844.83 ticks: 62844 and 62845 are less than one tick off and pass, 62847 is 2.2 off
  // and fails. Frames carry 58 values, so a declared 60, one sample more on two channels, passes
  // while 116 does not. 40 discarded frames pass because none was untaken.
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
    // Derived from the declared ticks, at 135 million ticks a second, so the declared rate and
    // period of a case cannot disagree. The nominal rate below is the system's own and stays
    // fixed.
    device.sampleRate = 135e6 / static_cast<double>(c.periodTicks);
    device.nominalRate = 58000.0 / 27.0;
    device.tally.frames = 100;
    device.tally.frameSamples = 29;
    device.tally.declaredValueCount = c.declaredCount;
    // Smallest and largest frame are the same, which is why the reason reads "58..58".
    device.tally.minFrameValueCount = 58;
    device.tally.maxFrameValueCount = 58;
    // The same loss counted in samples per channel, 29 for each frame, so that it agrees with the
    // overruns set above.
    device.samplesOverrun = c.overruns * 29;
    outcome.devices.push_back(device);
    EXPECT_EQ(outcome.Result(), c.verdict);
    // Failure and loss reasons are joined into one text, so a case need not say in which list its
    // reason stands; the verdict checked above tells that.
    std::string reasons;
    for (const auto& reason : outcome.FailureReasons()) reasons += reason + "\n";
    for (const auto& reason : outcome.LossReasons()) reasons += reason + "\n";
    // A search for an empty text succeeds in any string, so a case without a reason has to be
    // compared with an empty result instead, which also proves that nothing was reported.
    if (*c.reason == '\0') {
      EXPECT_EQ(reasons, "");
    } else {
      EXPECT_NE(reasons.find(c.reason), std::string::npos) << reasons;
    }
  }
}

}  // namespace
}  // namespace hostsim
