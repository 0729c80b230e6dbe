// Percentiles, write-fault plans and the command line.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/hostsim/HostOptions.h"
#include "tools/hostsim/LatencyStats.h"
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
  for (int64_t ordinal = 0; ordinal < 10000; ++ordinal)
    slow += DecideWriteFault(plan, 1, ordinal).sleepMs > 0;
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
    ::testing::Values(ParseCase{"nothing", {}, true}, ParseCase{"duration_and_refuse", {"--duration", "2", "--refuse", "1"}, true},
                      ParseCase{"implicit_value", {"--fail-writes"}, true}, ParseCase{"switch", {"--start-trigger"}, true},
                      ParseCase{"zero_duration", {"--duration", "0"}, false}, ParseCase{"negative_device", {"--refuse", "-1"}, false},
                      ParseCase{"no_cycles", {"--cycles", "0"}, false}, ParseCase{"unknown", {"--no-such-option"}, false},
                      ParseCase{"not_a_number", {"--duration", "soon"}, false},
                      // The last one given is the one checked.
                      ParseCase{"bad_then_good", {"--duration", "0", "--duration", "2"}, true},
                      ParseCase{"good_then_bad", {"--duration", "2", "--duration", "0"}, false}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HostOptions, TheLastOfARepeatedOptionHolds) {
  // As scripts/run.sh passes its defaults and then the user's.
  const char* argv[] = {"kavren_hostsim", "--preset", "default", "--duration", "10", "--out", "build/capture",
                        "--quiet", "--duration", "5", "--refuse", "1", "--out", "mine", "--quiet", "--refuse", "0"};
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
  const char* argv[] = {"kavren_hostsim", "--fail-writes", "--start-trigger", "--stop-trigger=false",
                        "--refuse", "2", "--redeclare-at", "1.5", "--slow-write-ms", "30",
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
  EXPECT_NE(help.str().find("--duration"), std::string::npos);
}

}  // namespace
}  // namespace hostsim
